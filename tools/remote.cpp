// The interface through tixor serve: every command of the tool made of the service's SCPI
// commands, with the same output as on the library in this process. Each message ends with
// SYSTem:ERRor?, so that it always has a line of answers, and the errors it queued come back
// with it: a port failure in the service (-240, with the library's report), an interface the
// service cannot reach (-241), or any other refusal.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "scpiclient.h"
#include "socketpaths.h"
#include "tixor.h"

namespace tixor {

namespace {

constexpr double connectseconds = 10;  // for a connection to be made
constexpr double identityseconds = 30;  // for *IDN?, which waits for the service's first worker

// SCPI errors that a command of the tool meets.
constexpr int nofault = 0, datastale = -230, dataquestionable = -231, hardwareerror = -240, hardwaremissing = -241;
// STATus:QUEStionable: a scan's buffer dropped readings.
constexpr unsigned bufferoverflow = 1u << 9;

struct Error {
  int number = 0;
  std::string text;    // "Hardware error;the report"
  std::string detail;  // what follows the standard text: "the report"
};

Error parseerror(const std::string &answer) {
  Error error;
  const size_t comma = answer.find(',');
  error.number = static_cast<int>(std::strtol(answer.c_str(), nullptr, 10));
  error.text = comma == std::string::npos ? answer : unquoted(answer.substr(comma + 1));
  const size_t semicolon = error.text.find(';');
  if (semicolon != std::string::npos) error.detail = error.text.substr(semicolon + 1);
  return error;
}

class ServiceInterface;

// Both inputs as a scan of the service: sweeps of (@0,1) on its timer, taken out of its buffer
// as they come, with the time of each sweep's first reading from the scan's start.
class ServiceSampling : public Sampling {
 public:
  ServiceSampling(ServiceInterface &service, const SamplingPlan &plan);
  bool next(Sample &sample) override;
  std::string lost() const override;

 private:
  bool fetch();

  ServiceInterface &service_;
  SamplingPlan plan_;
  std::vector<Sample> ready_;
  size_t taken_ = 0;  // of ready_
  Sample partial_;    // a sweep whose channel 1 is still to come
  bool halfway_ = false;
  uint64_t delivered_ = 0;
  unsigned questionable_ = 0;
  bool over_ = false;
};

class ServiceInterface : public Interface {
 public:
  ServiceInterface(std::string where, const char *command) : where_(std::move(where)), command_(command) {}

  ScpiClient &client() { return client_; }

  // The first exchange: the peer must be a tixor service.
  void identify() {
    const std::optional<std::string> line = client_.ask("*IDN?", identityseconds);
    if (!line) throw Failure(exitservice, where_ + " does not answer: " + client_.error());
    if (line->rfind("lxtixor,", 0) != 0) {
      throw Failure(exitservice, where_ + " is not a tixor service: it answered '" + *line + "'");
    }
  }

  // Sends the commands with SYSTem:ERRor? after them, and returns the answers before its
  // own; throws the errors that the message queued. With `stoppable`, nullopt when a stop
  // request ended the wait (the connection is then of no more use).
  std::optional<std::vector<std::string>> query(const std::string &commands, bool stoppable = false,
                                                int tolerated = nofault) {
    const std::optional<std::string> line = client_.ask(commands + ";:SYSTem:ERRor?", -1, stoppable);
    if (!line) {
      if (!client_.lost()) return std::nullopt;
      lostconnection();
    }
    std::vector<std::string> answers = responses(*line);
    std::vector<Error> errors;
    for (Error error = parseerror(answers.back()); error.number != nofault;) {
      errors.push_back(error);
      const std::optional<std::string> next = client_.ask("SYSTem:ERRor?");
      if (!next) lostconnection();
      error = parseerror(*next);
    }
    answers.pop_back();
    std::erase_if(errors, [tolerated](const Error &error) { return error.number == tolerated; });
    raise(errors, commands);
    return answers;
  }

  // The answers of commands that must give `count` of them.
  std::vector<std::string> answers(const std::string &commands, size_t count) {
    std::vector<std::string> out = *query(commands);
    if (out.size() != count) {
      throw Failure(exitfailure, where_ + " answered '" + commands + "' with " + std::to_string(out.size()) +
                                     " answers, not " + std::to_string(count));
    }
    return out;
  }

  const Texts &texts() override {
    if (!filled_) {
      const std::vector<std::string> items = elements(answers("SYSTem:INTerface:INFOrmation?", 1)[0]);
      std::map<std::string, std::string> found;
      for (size_t i = 0; i + 1 < items.size(); i += 2) found[unquoted(items[i])] = unquoted(items[i + 1]);
      const auto text = [&](const std::string &key) {
        const auto entry = found.find(key);
        if (entry == found.end()) throw Failure(exitfailure, where_ + " does not say its interface's " + key);
        return entry->second;
      };
      texts_.library = text("library");
      texts_.title = text("title");
      texts_.detail = text("detail");
      for (int channel = 0; channel < 4; ++channel) {
        texts_.inputnames[channel] = text((channel < 2 ? "input" : "action") + std::to_string(channel));
      }
      for (int channel = 0; channel < 2; ++channel) texts_.inputlabels[channel] = text("label" + std::to_string(channel));
      texts_.outputname = text("output0");
      texts_.outputvalue = std::atoi(text("outputvalue0").c_str());
      for (int channel = 0; channel < 2; ++channel) {
        texts_.binarynames[channel] = text("binary" + std::to_string(channel));
        texts_.binaryvalues[channel] = std::atoi(text("binaryvalue" + std::to_string(channel)).c_str());
      }
      for (int relay = 0; relay < 4; ++relay) texts_.relaynames[relay] = text("relay" + std::to_string(relay));
      filled_ = true;
    }
    return texts_;
  }

  std::vector<lxtixor::Reading> read(const std::vector<int> &channels) override {
    const std::vector<std::string> counts = elements(answers("MEASure:VOLTage:RAW? " + list(channels), 1)[0]);
    if (counts.size() != channels.size()) {
      throw Failure(exitfailure, where_ + " answered " + std::to_string(counts.size()) + " readings for " +
                                     std::to_string(channels.size()) + " channels");
    }
    std::vector<lxtixor::Reading> out;
    for (size_t i = 0; i < channels.size(); ++i) {
      const int count = std::atoi(counts[i].c_str());
      out.push_back({channels[i], count, lxtixor::tovolts(count)});
    }
    return out;
  }

  void relay(int number, bool on) override {
    answers(std::string(on ? "ROUTe:CLOSe " : "ROUTe:OPEN ") + list({number}), 0);
  }

  bool relay(int number) override { return answers("ROUTe:CLOSe? " + list({number}), 1)[0] == "1"; }
  void restoreprinter() override { answers("PORT:RESTore", 0); }
  void reinitialise() override { answers("PORT:REINitialize", 0); }

  std::unique_ptr<Sampling> sample(const SamplingPlan &plan) override {
    return std::make_unique<ServiceSampling>(*this, plan);
  }

  std::string service() const override { return where_; }

 private:
  static std::string list(const std::vector<int> &channels) {
    std::string out = "(@";
    for (size_t i = 0; i < channels.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(channels[i]);
    return out + ")";
  }

  // The errors of a message, the gravest first: a port failure in the service as the
  // library's own would end the command (status 5, after its report), an interface the
  // service cannot reach as a device that cannot be opened (status 3), anything else as a
  // command that failed. A scan's questionable data is the scan's to say (STATus:QUEStionable).
  void raise(const std::vector<Error> &errors, const std::string &commands) const {
    for (const Error &error : errors) {
      if (error.number == hardwareerror) {
        throw Failure(exitinterface,
                      std::string("the interface failed during ") + command_ + ", in " + where_ +
                          " (the library's report is above)",
                      error.detail.empty() ? error.text : error.detail);
      }
    }
    for (const Error &error : errors) {
      if (error.number == hardwaremissing) {
        throw Failure(exitdevice, where_ + " cannot reach the interface: " + error.detail);
      }
    }
    for (const Error &error : errors) {
      if (error.number != dataquestionable) {
        throw Failure(exitfailure,
                      where_ + " refused '" + commands + "': " + std::to_string(error.number) + ", " + error.text);
      }
    }
  }

  [[noreturn]] void lostconnection() const {
    throw Failure(exitservice, where_ + " ended the connection during " + command_ + " (" + client_.error() + ")");
  }

  std::string where_;
  const char *command_;
  ScpiClient client_;
  Texts texts_;
  bool filled_ = false;
};

ServiceSampling::ServiceSampling(ServiceInterface &service, const SamplingPlan &plan) : service_(service), plan_(plan) {
  char interval[64];
  std::snprintf(interval, sizeof interval, "%.17g", plan.interval);
  // TRIGger:COUNt goes to 2^31 - 1: a longer plan is an endless scan, ended here.
  const std::string count = plan.samples == 0 || plan.samples > 2147483647 ? "INFinity" : std::to_string(plan.samples);
  service_.answers(std::string("CONFigure:VOLTage (@0,1);:TRIGger:SOURce TIMer;:TRIGger:TIMer ") + interval +
                       ";:TRIGger:COUNt " + count + ";:INITiate",
                   0);
}

// Takes what the buffer holds, whole sweeps, or waits for the next sweep when it holds none.
// false when a stop request ended the wait, or the scan lost readings and is over.
bool ServiceSampling::fetch() {
  const std::vector<std::string> points = service_.answers("DATA:POINts?", 1);
  const long held = std::atol(points[0].c_str());
  const bool waiting = held < 2;
  const std::string take = waiting ? "DATA:REMove? 2,WAIT" : "DATA:REMove? " + std::to_string(held - held % 2);
  // An empty buffer once the scan is over is -230, which says just that.
  const std::optional<std::vector<std::string>> got =
      service_.query(take + ";:STATus:QUEStionable?", waiting, datastale);
  if (!got || got->empty()) return false;
  questionable_ |= static_cast<unsigned>(std::atol(got->back().c_str()));
  if (got->size() < 2) {
    // No readings before the register's answer: the scan is over and its buffer empty. It
    // ends by itself only with the plan, or short of it when its buffer dropped readings;
    // otherwise the service ended it (it is stopping, and the next exchange says so).
    if ((questionable_ & bufferoverflow) == 0) {
      service_.answers("*OPC?", 1);
      throw Failure(exitfailure, service_.service() + " ended the scan after " + std::to_string(delivered_) + " samples");
    }
    return false;
  }
  const std::vector<std::string> values = elements(got->front());
  ready_.clear();
  taken_ = 0;
  // volts,seconds,channel for each reading; a sweep is channel 0 then channel 1, and the
  // readings of a batch are whole sweeps. Only a buffer that dropped its oldest reading can
  // begin with a channel 1 whose channel 0 is gone (lost() says so): that one is left out.
  for (size_t i = 0; i + 3 <= values.size(); i += 3) {
    const int count = static_cast<int>(std::lround(std::strtod(values[i].c_str(), nullptr) * 1024 / 5));
    if (values[i + 2] == "0") {
      partial_.seconds = std::strtod(values[i + 1].c_str(), nullptr);
      partial_.counts[0] = count;
      halfway_ = true;
    } else if (halfway_) {
      partial_.counts[1] = count;
      ready_.push_back(partial_);
      halfway_ = false;
    }
  }
  return !ready_.empty() || halfway_;
}

bool ServiceSampling::next(Sample &sample) {
  if (over_ || plan_.done(delivered_)) return false;
  if (stoprequested()) return false;
  while (taken_ >= ready_.size()) {
    if (!fetch()) {
      over_ = true;  // stopped, or the scan lost readings and ended short of the plan
      return false;
    }
  }
  sample = ready_[taken_++];
  if (plan_.pastend(sample.seconds)) {
    gaveup_ = true;
    over_ = true;
    return false;
  }
  ++delivered_;
  return true;
}

std::string ServiceSampling::lost() const {
  if ((questionable_ & bufferoverflow) == 0) return {};
  return "the scan buffer of " + service_.service() +
         " overflowed: it dropped samples that this run did not take in time";
}

std::string describe(const std::string &target) { return "the service at " + target; }

}  // namespace

std::unique_ptr<Interface> connectservice(const std::string &target, const char *command) {
  auto service = std::make_unique<ServiceInterface>(describe(target), command);
  if (service->client().connect(target, connectseconds) != ScpiClient::Outcome::connected) {
    throw Failure(exitservice, "cannot reach " + describe(target) + ": " + service->client().error());
  }
  service->identify();
  return service;
}

std::unique_ptr<Interface> findservice(const char *command) {
  for (const std::string &path : service::servicesockets()) {
    auto service = std::make_unique<ServiceInterface>(describe(path), command);
    const ScpiClient::Outcome outcome = service->client().connect(path, connectseconds);
    if (outcome == ScpiClient::Outcome::absent) continue;
    if (outcome == ScpiClient::Outcome::refused) {
      note("the service's socket " + path + " is there, but " + service->client().error() +
           ": the command runs without it");
      continue;
    }
    service->identify();
    return service;
  }
  return nullptr;
}

}  // namespace tixor
