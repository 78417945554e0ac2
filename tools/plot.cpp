#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "grid/records.h"
#include "text.h"

namespace pulsor::cli {
namespace {

// Geometry of the picture, in pixels.
constexpr double kWidth = 1200.0;
constexpr double kHeight = 400.0;
constexpr double kLeft = 48.0;
constexpr double kRight = kWidth - 16.0;
constexpr double kTop = 48.0;           // top of the bands
constexpr double kEnvelopeBase = 290.0; // baseline of the envelope
constexpr double kTickTop = 300.0;
constexpr double kTickBottom = 330.0;
constexpr double kAxis = 340.0;

std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

std::string Clock(double seconds, bool tenths) {
  if (!(seconds >= 0.0)) seconds = 0.0;
  const int64_t tenthsTotal = static_cast<int64_t>(std::min(seconds, 1e9) * 10.0);
  const int64_t whole = tenthsTotal / 10;
  char buffer[48];
  if (tenths) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60), static_cast<long long>(tenthsTotal % 10));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return buffer;
}

std::string Xml(std::string_view text) {
  std::string out;
  AppendXmlText(out, text);
  return out;
}

double AxisStep(double duration) {
  static const double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
  for (const double step : kSteps) {
    if (duration / step <= 12.0) return step;
  }
  return std::ceil(duration / 12.0 / 3600.0) * 3600.0;
}

class Canvas {
 public:
  explicit Canvas(const PlotData& data) {
    const double span = data.duration > 0.0f ? data.duration : 1.0;
    scale_ = (kRight - kLeft) / span;
  }
  double X(double seconds) const { return kLeft + std::clamp(seconds, 0.0, 1e9) * scale_; }
  double Scale() const { return scale_; }

 private:
  double scale_ = 1.0;
};

std::string Title(const PlotData& d, size_t beats, size_t bars) {
  std::string title = d.name + " \u2014 " + std::to_string(d.tempo) + " BPM";
  if (d.fold > 1) {
    title += " (folded \u00d7" + std::to_string(d.fold) + " from " + Number(d.tempoBeforeFold) + ")";
  }
  title += ", " + Clock(d.duration, true) + ", " + std::to_string(beats) + " beats, " + std::to_string(bars) +
           " bars, " + std::to_string(d.sections.size()) + (d.sections.size() == 1 ? " section" : " sections");
  return title;
}

}  // namespace

PlotData CollectPlotData(const BeatAnalyzer& engine, const Analysis& analysis) {
  PlotData data;
  data.name = analysis.display;
  data.duration = analysis.duration;
  data.tempo = analysis.tempo;
  data.tempoBpm = analysis.tempoBpm;
  data.fold = analysis.fold;
  data.tempoBeforeFold = analysis.tempoBeforeFold;

  const std::vector<float>& volume = engine.volumeSeries;
  const size_t blocks = std::min(volume.size(), static_cast<size_t>(std::max(engine.blockCount, 0)));
  const size_t points = std::min(blocks, kEnvelopePoints);
  if (points > 0) {
    data.envelope.resize(points);
    for (size_t k = 0; k < points; ++k) {
      const size_t from = k * blocks / points;
      const size_t to = std::max(from + 1, (k + 1) * blocks / points);
      data.envelope[k] = *std::max_element(volume.begin() + static_cast<std::ptrdiff_t>(from),
                                           volume.begin() + static_cast<std::ptrdiff_t>(to));
    }
    data.envelopeStep = static_cast<float>(static_cast<double>(blocks) / static_cast<double>(points) *
                                           static_cast<double>(engine.blockDuration));
  }

  for (const SectionEntry& section : engine.sectionEntries) {
    PlotSection plotted;
    for (const BarEntry& bar : section.bars) {
      PlotBar plottedBar;
      for (const BeatEntry& beat : bar.beats) plottedBar.beats.push_back({beat.time, beat.kind == Detected});
      if (!plottedBar.beats.empty()) plotted.bars.push_back(std::move(plottedBar));
    }
    if (plotted.bars.empty()) continue;
    plotted.start = section.bars.front().beats.front().time;
    plotted.end = section.bars.back().beats.back().endTime;
    data.sections.push_back(std::move(plotted));
  }
  return data;
}

std::string RenderSvg(const PlotData& d, bool withCursor) {
  const Canvas canvas(d);
  size_t beats = 0;
  size_t bars = 0;
  for (const PlotSection& section : d.sections) {
    bars += section.bars.size();
    for (const PlotBar& bar : section.bars) beats += bar.beats.size();
  }

  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"plot\" width=\"" + Number(kWidth) + "\" height=\"" +
         Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) + "\"";
  if (withCursor) svg += " data-x0=\"" + Number(kLeft) + "\" data-scale=\"" + RoundTripFloat(static_cast<float>(canvas.Scale())) + "\"";
  svg += ">\n";
  svg +=
      "<style>\n"
      "  text { font-family: sans-serif; font-size: 12px; fill: #333; }\n"
      "  .title { font-size: 15px; font-weight: bold; }\n"
      "  .section.even { fill: #e8eef8; } .section.odd { fill: #f6efe2; }\n"
      "  .envelope { fill: #5b84c4; fill-opacity: 0.55; stroke: #2f5597; stroke-width: 0.6; }\n"
      "  .bar { stroke: #666; stroke-width: 0.8; stroke-opacity: 0.6; }\n"
      "  .beat { stroke-width: 1.2; }\n"
      "  .beat.detected { stroke: #1a1a1a; } .beat.inserted { stroke: #d9480f; stroke-dasharray: 3 2; }\n"
      "  .axis { stroke: #333; stroke-width: 1; }\n"
      "  #cursor { stroke: #c00; stroke-width: 1.5; }\n"
      "</style>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Number(kWidth) + "\" height=\"" + Number(kHeight) + "\" fill=\"#fff\"/>\n";
  svg += "<text class=\"title\" x=\"" + Number(kLeft) + "\" y=\"24\">" + Xml(Title(d, beats, bars)) + "</text>\n";

  // Sections: bands behind everything, named S1, S2, ...
  for (size_t s = 0; s < d.sections.size(); ++s) {
    const PlotSection& section = d.sections[s];
    const double x0 = canvas.X(section.start);
    const double x1 = std::max(x0, canvas.X(section.end));
    svg += "<rect class=\"section " + std::string(s % 2 == 0 ? "even" : "odd") + "\" x=\"" + Number(x0) + "\" y=\"" +
           Number(kTop) + "\" width=\"" + Number(x1 - x0) + "\" height=\"" + Number(kTickBottom - kTop) + "\"><title>" +
           "section " + std::to_string(s + 1) + ": " + Clock(section.start, true) + " to " + Clock(section.end, true) +
           "</title></rect>\n";
    svg += "<text x=\"" + Number(x0 + 3.0) + "\" y=\"" + Number(kTop + 14.0) + "\">S" + std::to_string(s + 1) +
           "</text>\n";
  }

  // Loudness: the envelope as one filled outline, scaled to its own peak.
  if (!d.envelope.empty()) {
    const float peak = *std::max_element(d.envelope.begin(), d.envelope.end());
    const double height = kEnvelopeBase - (kTop + 20.0);
    std::string points = "M" + Number(canvas.X(0.0)) + "," + Number(kEnvelopeBase);
    for (size_t k = 0; k < d.envelope.size(); ++k) {
      const double t = (static_cast<double>(k) + 0.5) * d.envelopeStep;
      const double level = peak > 0.0f && std::isfinite(d.envelope[k]) ? std::clamp(d.envelope[k] / peak, 0.0f, 1.0f) : 0.0;
      points += " L" + Number(canvas.X(t)) + "," + Number(kEnvelopeBase - level * height);
    }
    points += " L" + Number(canvas.X(static_cast<double>(d.envelope.size()) * d.envelopeStep)) + "," +
              Number(kEnvelopeBase) + " Z";
    svg += "<path class=\"envelope\" d=\"" + points + "\"/>\n";
  }

  // Bar lines at each bar's first beat, and a tick per beat below the envelope.
  std::string barLines;
  std::string ticks;
  for (const PlotSection& section : d.sections) {
    for (const PlotBar& bar : section.bars) {
      const std::string x = Number(canvas.X(bar.beats.front().time));
      barLines += "<line class=\"bar\" x1=\"" + x + "\" y1=\"" + Number(kTop) + "\" x2=\"" + x + "\" y2=\"" +
                  Number(kEnvelopeBase) + "\"/>\n";
      for (const PlotBeat& beat : bar.beats) {
        const std::string bx = Number(canvas.X(beat.time));
        ticks += "<line class=\"beat " + std::string(beat.detected ? "detected" : "inserted") + "\" x1=\"" + bx +
                 "\" y1=\"" + Number(kTickTop) + "\" x2=\"" + bx + "\" y2=\"" + Number(kTickBottom) + "\"/>\n";
      }
    }
  }
  svg += barLines + ticks;

  // Time axis.
  svg += "<line class=\"axis\" x1=\"" + Number(kLeft) + "\" y1=\"" + Number(kAxis) + "\" x2=\"" + Number(kRight) +
         "\" y2=\"" + Number(kAxis) + "\"/>\n";
  const double step = AxisStep(d.duration);
  for (int64_t k = 0; static_cast<double>(k) * step <= d.duration + 1e-9 && k < 100; ++k) {
    const double t = static_cast<double>(k) * step;
    const std::string x = Number(canvas.X(t));
    svg += "<line class=\"axis\" x1=\"" + x + "\" y1=\"" + Number(kAxis) + "\" x2=\"" + x + "\" y2=\"" +
           Number(kAxis + 5.0) + "\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + Number(kAxis + 18.0) + "\" text-anchor=\"middle\">" + Clock(t, false) +
           "</text>\n";
  }

  // Legend.
  const double ly = kHeight - 14.0;
  svg += "<line class=\"beat detected\" x1=\"" + Number(kLeft) + "\" y1=\"" + Number(ly - 10) + "\" x2=\"" +
         Number(kLeft) + "\" y2=\"" + Number(ly + 2) + "\"/>\n";
  svg += "<text x=\"" + Number(kLeft + 6) + "\" y=\"" + Number(ly) + "\">detected beat</text>\n";
  svg += "<line class=\"beat inserted\" x1=\"" + Number(kLeft + 120) + "\" y1=\"" + Number(ly - 10) + "\" x2=\"" +
         Number(kLeft + 120) + "\" y2=\"" + Number(ly + 2) + "\"/>\n";
  svg += "<text x=\"" + Number(kLeft + 126) + "\" y=\"" + Number(ly) + "\">inserted beat</text>\n";
  svg += "<text x=\"" + Number(kLeft + 240) + "\" y=\"" + Number(ly) +
         "\">grey lines: bars; bands: sections; blue: loudness</text>\n";

  if (withCursor) {
    svg += "<line id=\"cursor\" x1=\"" + Number(kLeft) + "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(kLeft) +
           "\" y2=\"" + Number(kTickBottom) + "\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string RenderHtml(const PlotData& data, const std::string& audioUrl) {
  std::string html =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>pulsor: " +
      Xml(data.name) +
      "</title>\n"
      "<style>body { font-family: sans-serif; margin: 1em; } svg { max-width: 100%; height: auto; "
      "cursor: pointer; } audio { width: 100%; max-width: 1200px; }</style>\n"
      "</head>\n<body>\n";
  html += RenderSvg(data, true);
  html += "<p><audio id=\"audio\" controls=\"controls\" preload=\"metadata\" src=\"" + Xml(audioUrl) +
          "\"></audio></p>\n";
  // No '<' or '&' in the script, so the page stays well-formed XML too.
  html +=
      "<script>\n"
      "(function () {\n"
      "  var audio = document.getElementById('audio');\n"
      "  var svg = document.getElementById('plot');\n"
      "  var cursor = document.getElementById('cursor');\n"
      "  var x0 = Number(svg.getAttribute('data-x0')), scale = Number(svg.getAttribute('data-scale'));\n"
      "  function place() {\n"
      "    var x = x0 + audio.currentTime * scale;\n"
      "    cursor.setAttribute('x1', x); cursor.setAttribute('x2', x);\n"
      "  }\n"
      "  function frame() { place(); if (!audio.paused) requestAnimationFrame(frame); }\n"
      "  audio.addEventListener('play', function () { requestAnimationFrame(frame); });\n"
      "  audio.addEventListener('timeupdate', place);\n"
      "  audio.addEventListener('seeked', place);\n"
      "  svg.addEventListener('click', function (event) {\n"
      "    var point = svg.createSVGPoint(); point.x = event.clientX; point.y = event.clientY;\n"
      "    var t = (point.matrixTransform(svg.getScreenCTM().inverse()).x - x0) / scale;\n"
      "    if (t >= 0) { audio.currentTime = t; place(); }\n"
      "  });\n"
      "})();\n"
      "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace pulsor::cli
