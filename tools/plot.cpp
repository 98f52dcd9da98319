// The SVG plot of a recording: both inputs in volts against time, on the converter's full
// range (0 to 5 V), with a grid, labelled ticks, axis titles with units, and a legend; and
// the series it is drawn from, which keeps memory flat however long the recording runs.
#include <cmath>
#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

constexpr double width = 800, height = 480;
constexpr double left = 80, right = 770, top = 76, bottom = 410;  // the plot area
constexpr double fullscale = 5.0;                                  // volts at the top
const char *const colours[2] = {"#1f5fbf", "#d0452b"};

std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `wanted` intervals.
double tickstep(double span, int wanted) {
  const double raw = span / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= raw) return factor * power;
  }
  return 10 * power;
}

std::string ticklabel(double value, double step) {
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

PlotSeries::PlotSeries(double width) : width_(width > 0 ? width : 1) {}

void PlotSeries::add(double seconds, const int counts[2]) {
  while (seconds / width_ >= static_cast<double>(limit)) {
    // Twice as long a time per bucket: neighbours merged in pairs.
    for (size_t i = 0; i < buckets_.size(); i += 2) {
      Bucket merged = buckets_[i];
      if (i + 1 < buckets_.size()) {
        const Bucket &next = buckets_[i + 1];
        if (merged.samples == 0) {
          merged = next;
        } else if (next.samples != 0) {
          merged.samples += next.samples;
          for (int channel = 0; channel < 2; ++channel) {
            if (next.low[channel].count < merged.low[channel].count) merged.low[channel] = next.low[channel];
            if (next.high[channel].count > merged.high[channel].count) merged.high[channel] = next.high[channel];
          }
        }
      }
      buckets_[i / 2] = merged;
    }
    buckets_.resize((buckets_.size() + 1) / 2);
    width_ *= 2;
  }
  const size_t index = static_cast<size_t>(seconds / width_);
  if (index >= buckets_.size()) buckets_.resize(index + 1);
  Bucket &bucket = buckets_[index];
  for (int channel = 0; channel < 2; ++channel) {
    const Extreme sample{seconds, counts[channel]};
    if (bucket.samples == 0 || sample.count < bucket.low[channel].count) bucket.low[channel] = sample;
    if (bucket.samples == 0 || sample.count > bucket.high[channel].count) bucket.high[channel] = sample;
  }
  ++bucket.samples;
  ++samples_;
  last_ = seconds;
}

std::vector<PlotSeries::Extreme> PlotSeries::line(int channel) const {
  std::vector<Extreme> points;
  for (const Bucket &bucket : buckets_) {
    if (bucket.samples == 0) continue;
    Extreme first = bucket.low[channel], second = bucket.high[channel];
    if (second.seconds < first.seconds) std::swap(first, second);
    points.push_back(first);
    if (bucket.samples > 1) points.push_back(second);
  }
  return points;
}

void writeplot(FILE *to, const PlotSeries &series, const std::string names[2], const std::string &title, double end) {
  const auto x = [&](double seconds) { return left + (right - left) * seconds / end; };
  const auto y = [&](double volts) { return bottom - (bottom - top) * volts / fullscale; };

  std::fprintf(to,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\" "
               "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n"
               "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
               "<text x=\"%g\" y=\"32\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">%s%s both inputs</text>\n",
               width, height, width, height, (left + right) / 2, escaped(title).c_str(),
               !title.empty() && title.back() == ':' ? "" : ":");

  // Grid and ticks: time along the bottom, volts up the left side.
  const double timestep = tickstep(end, 8);
  std::fprintf(to, "<g stroke=\"#dddddd\" stroke-width=\"1\">\n");
  for (double t = 0; t <= end + timestep * 1e-6; t += timestep) {
    std::fprintf(to, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\"/>\n", x(t), top, x(t), bottom);
  }
  for (double v = 0; v <= fullscale + 1e-9; v += 0.5) {
    std::fprintf(to, "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\"/>\n", left, y(v), right, y(v));
  }
  std::fprintf(to, "</g>\n<g text-anchor=\"middle\">\n");
  for (double t = 0; t <= end + timestep * 1e-6; t += timestep) {
    std::fprintf(to, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"black\"/>", x(t), bottom, x(t),
                 bottom + 6);
    std::fprintf(to, "<text x=\"%.2f\" y=\"%g\">%s</text>\n", x(t), bottom + 22, ticklabel(t, timestep).c_str());
  }
  std::fprintf(to, "</g>\n<g text-anchor=\"end\">\n");
  for (double v = 0; v <= fullscale + 1e-9; v += 0.5) {
    std::fprintf(to, "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"black\"/>", left - 6, y(v), left, y(v));
    std::fprintf(to, "<text x=\"%g\" y=\"%.2f\">%.1f</text>\n", left - 10, y(v) + 4.5, v);
  }
  std::fprintf(to,
               "</g>\n"
               "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"black\"/>\n"
               "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">time (s)</text>\n"
               "<text x=\"24\" y=\"%g\" text-anchor=\"middle\" transform=\"rotate(-90 24 %g)\">voltage (V)</text>\n",
               left, top, right - left, bottom - top, (left + right) / 2, bottom + 48, (top + bottom) / 2,
               (top + bottom) / 2);

  // The two inputs; markers too when the samples are few enough to be told apart (each is
  // then a point of its own in the series).
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<PlotSeries::Extreme> points = series.line(channel);
    std::fprintf(to, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"",
                 colours[channel]);
    for (const PlotSeries::Extreme &p : points) std::fprintf(to, "%.2f,%.2f ", x(p.seconds), y(lxtixor::tovolts(p.count)));
    std::fprintf(to, "\"/>\n");
    if (series.samples() <= 100) {
      std::fprintf(to, "<g fill=\"%s\">", colours[channel]);
      for (const PlotSeries::Extreme &p : points) {
        std::fprintf(to, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.5\"/>", x(p.seconds), y(lxtixor::tovolts(p.count)));
      }
      std::fprintf(to, "</g>\n");
    }
  }

  // Legend, in a row between the title and the plot area, where it hides no sample.
  for (int channel = 0; channel < 2; ++channel) {
    const double entry = (left + right) / 2 - 170 + channel * 190, row = top - 18;
    std::fprintf(to,
                 "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" stroke-width=\"2.5\"/>"
                 "<text x=\"%g\" y=\"%g\">%d: %s</text>\n",
                 entry, row, entry + 28, row, colours[channel], entry + 36, row + 4.5, channel,
                 escaped(names[channel]).c_str());
  }
  std::fprintf(to, "</svg>\n");
}

}  // namespace tixor
