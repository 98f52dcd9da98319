// The interface a command works: through the service that --connect names, or through the
// one that answers on the default socket, or else the library loaded in this process, as
// every command did before there was a service. --sim and --library always mean the library
// in this process: the simulator of the run's own, or the file named.
#include "tixor.h"

namespace tixor {

namespace {

// Both inputs on the clock of this process: sample k at k * interval after the first.
class LibrarySampling : public Sampling {
 public:
  LibrarySampling(const lxtixor::Library &library, const SamplingPlan &plan) : library_(library), plan_(plan) {}

  bool next(Sample &sample) override {
    if (plan_.done(slot_)) return false;
    if (slot_ == 0) clock_gettime(CLOCK_MONOTONIC, &start_);
    const double due = static_cast<double>(slot_) * plan_.interval;
    if (slot_ > 0 && elapsed(start_) < due && !sleepuntil(later(start_, due))) return false;
    if (stoprequested()) return false;
    const double now = slot_ == 0 ? 0.0 : elapsed(start_);
    if (plan_.pastend(now)) {
      gaveup_ = true;
      return false;
    }
    sample.seconds = now;
    sample.counts[0] = library_.count(0);
    sample.counts[1] = library_.count(1);
    ++slot_;
    return true;
  }

 private:
  const lxtixor::Library &library_;
  SamplingPlan plan_;
  uint64_t slot_ = 0;
  timespec start_{};
};

class LibraryInterface : public Interface {
 public:
  explicit LibraryInterface(lxtixor::Library &library) : library_(library) {}

  const Texts &texts() override {
    if (!filled_) {
      filled_ = true;
      texts_.library = library_.path();
      texts_.title = library_.title();
      texts_.detail = library_.detail();
      for (int channel = 0; channel < 4; ++channel) texts_.inputnames[channel] = library_.inputname(channel);
      for (int channel = 0; channel < lxtixor::analoginputs; ++channel) texts_.inputlabels[channel] = library_.inputlabel(channel);
      texts_.outputname = library_.outputname(0);
      texts_.outputvalue = library_.outputvalue(0);
      for (int channel = 0; channel < lxtixor::binaryinputs; ++channel) {
        texts_.binarynames[channel] = library_.binaryinputname(channel);
        texts_.binaryvalues[channel] = library_.binaryinput(channel);
      }
      for (int relay = 0; relay < lxtixor::relays; ++relay) texts_.relaynames[relay] = library_.relayname(relay);
    }
    return texts_;
  }

  std::vector<lxtixor::Reading> read(const std::vector<int> &channels) override {
    std::vector<lxtixor::Reading> out;
    for (int channel : channels) out.push_back(library_.read(channel));
    return out;
  }

  void relay(int number, bool on) override { library_.relay(number, on); }
  bool relay(int number) override { return library_.relay(number); }
  void restoreprinter() override { library_.restoreprinter(); }
  void reinitialise() override { library_.reinitialise(); }

  std::unique_ptr<Sampling> sample(const SamplingPlan &plan) override {
    return std::make_unique<LibrarySampling>(library_, plan);
  }

 private:
  lxtixor::Library &library_;
  Texts texts_;
  bool filled_ = false;
};

}  // namespace

Interface &Invocation::interface() {
  if (!interface_) {
    if (has("--connect")) {
      interface_ = connectservice(options.at("--connect"), command->name);
    } else if (!has("--sim") && !has("--library")) {
      interface_ = findservice(command->name);
    }
    if (!interface_) interface_ = std::make_unique<LibraryInterface>(library());
  }
  return *interface_;
}

}  // namespace tixor
