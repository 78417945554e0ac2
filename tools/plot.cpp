/*
 * Turns one analysis into a picture held in a string: RenderSvg draws it as SVG, and RenderHtml
 * places that same SVG in a page with an audio player, a zoom strip and a script. RenderSvg builds
 * one Canvas, which maps seconds to pixels, and passes it to the helpers for the bands, the
 * envelope and the marks, so that they share one time axis. PlotData gives the script the same
 * axis start, geometry and beats as numbers, so a change to how the drawing is laid out has to
 * hold in both. Nothing here writes a file or keeps state between calls.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "plot_script.h"
#include "pulsor/no_beat.h"
#include "text.h"

namespace pulsor::cli {
namespace {

// Geometry of the picture, in pixels.
constexpr double kWidth = 1200.0;
constexpr double kHeight = 400.0;
constexpr double kLeft = 48.0;
constexpr double kRight = kWidth - 16.0;
constexpr double kTop = 48.0;            // top of the bands
constexpr double kEnvelopeBase = 290.0;  // baseline of the envelope
constexpr double kTickTop = 300.0;
constexpr double kTickBottom = 330.0;
constexpr double kAxis = 340.0;
// Marks closer than this merge into a band: fewer are drawn.
constexpr double kClosestMarks = 3.0;
// Section labels: 12 px sans-serif, at most this wide per character.
constexpr double kLabelCharWidth = 7.5;
// Baselines at y 62 and 76. Both lie above y 82, the highest point Envelope draws to, so labels
// stay clear of the loudness outline.
constexpr double kLabelRows[] = {kTop + 14.0, kTop + 28.0};

// Tenths of a pixel for coordinates. The decimal sign follows the C locale, and both SVG and JSON
// need a dot, so the numeric locale has to stay one that writes it.
std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// Cuts off instead of rounding, so a time is never shown later than it is: 125.97 s becomes 1259
// tenths, then 2:05.9, or 2:05 without tenths.
std::string Clock(double seconds, bool tenths) {
  // A negated test, because comparisons with NaN are false: NaN becomes 0 here along with negative
  // times.
  if (!(seconds >= 0.0)) seconds = 0.0;
  // The cap keeps the conversion to an integer in range, even for an infinite time.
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

// The smallest step that cuts the duration into at most 12 parts. For 200 s, a step of 15 gives
// 13.3 parts and is passed over, and 30 gives 6.7 and is taken. Past twelve hours the step is a
// whole number of hours: 50000 s gives 7200.
double AxisStep(double duration) {
  static const double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
  for (const double step : kSteps) {
    if (duration / step <= 12.0) return step;
  }
  return std::ceil(duration / 12.0 / 3600.0) * 3600.0;
}

// Draw one mark in every `stride` when marks `gap` pixels apart would merge: 1, 2, 4, ...
size_t Stride(double gap) {
  // A gap of 0.8 px goes 0.8, 1.6, 3.2 and answers 4. The upper bound ends the loop for a gap of
  // zero or less, which no doubling would bring up to kClosestMarks.
  size_t stride = 1;
  while (gap * static_cast<double>(stride) < kClosestMarks && stride < (size_t{1} << 30)) stride *= 2;
  return stride;
}

// The mean distance in pixels between consecutive times.
double MeanGap(double first, double last, size_t count, double scale) {
  // n marks have n - 1 gaps between them. A single mark has none, and the full width stands in,
  // which makes Stride answer 1.
  return count > 1 ? (last - first) / static_cast<double>(count - 1) * scale : kWidth;
}

// The time axis: start (the first analysed block; later than 0 for a range) to start plus the
// analysed duration, across the plot's width.
class Canvas {
 public:
  // The plot is 1136 px wide, so a piece of 284 s gets 4 px per second. A duration of zero or less
  // counts as one second, which avoids dividing by zero.
  Canvas(double start, double duration)
      : start_(start), scale_((kRight - kLeft) / (duration > 0.0 ? duration : 1.0)) {}
  // Times before start land on the left edge. Times after the end are not held at kRight, so
  // callers that need that limit apply it themselves.
  double X(double seconds) const { return kLeft + std::clamp(seconds - start_, 0.0, 1e9) * scale_; }
  double Scale() const { return scale_; }

 private:
  double start_;
  double scale_;
};

// Gives plain text, not markup: RenderSvg passes the whole title through Xml, so nothing may be
// escaped here already.
std::string Title(const Result& r, const std::string& name) {
  std::string title = PrintableName(name) + " \u2014 ";
  if (!HasTempo(r)) {
    title += NoBeatReason(r);
  } else {
    title += std::to_string(r.tempoRounded) + " BPM";
    if (r.foldFactor > 1) {
      title += " (folded \u00d7" + std::to_string(r.foldFactor) + " from " + Number(r.tempoBeforeFold) + ")";
    }
  }
  title += ", " + Clock(r.duration, true) + ", " + std::to_string(r.beats.size()) + " beats, " +
           std::to_string(r.bars.size()) + " bars, " + std::to_string(r.sections.size()) +
           (r.sections.size() == 1 ? " section" : " sections");
  return title;
}

// cssClass goes into the markup unescaped, so pass only fixed names, and ones that the style sheet
// in RenderSvg knows.
std::string Line(const std::string& cssClass, double x1, double y1, double x2, double y2) {
  return "<line class=\"" + cssClass + "\" x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) +
         "\" y2=\"" + Number(y2) + "\"/>\n";
}

// Bands behind everything, named S1, S2, ...; a label goes in the first row where it
// overlaps no other label, else it is left out.
std::string SectionBands(const Result& r, const Canvas& canvas) {
  std::string out;
  std::string labels;  // after every band, so that no band covers a label
  // Where the last label of each row ends. The start value lies far left of the picture, so the
  // first label always fits.
  double rowEnds[std::size(kLabelRows)];
  std::fill(std::begin(rowEnds), std::end(rowEnds), -1e9);
  for (size_t s = 0; s < r.sections.size(); ++s) {
    const Section& section = r.sections[s];
    const double x0 = canvas.X(section.start);
    // A section that ends before it starts gets width 0, since SVG does not allow a negative
    // width.
    const double x1 = std::max(x0, canvas.X(section.end));
    out += "<rect class=\"section " + std::string(s % 2 == 0 ? "even" : "odd") + "\" x=\"" + Number(x0) + "\" y=\"" +
           Number(kTop) + "\" width=\"" + Number(x1 - x0) + "\" height=\"" + Number(kTickBottom - kTop) + "\"><title>" +
           "section " + std::to_string(s + 1) + ": " + Clock(section.start, true) + " to " + Clock(section.end, true) +
           "</title></rect>\n";
    const std::string label = std::string("S").append(std::to_string(s + 1));  // not "S" + ...: GCC 12's -Wrestrict
    const double width = kLabelCharWidth * static_cast<double>(label.size());
    // Three pixels inside its band, but moved left where the estimated width would run past the
    // plot's right edge.
    const double x = std::min(x0 + 3.0, kRight - width);
    // Example: S1 at x 51 is 15 px wide and blocks the first row up to 70. A label at 60 goes to
    // the second row and blocks it up to 79, and one at 65 then fits in neither. Its band still
    // names the section in its title element.
    for (size_t row = 0; row < std::size(kLabelRows); ++row) {
      if (x < rowEnds[row]) continue;
      labels += "<text class=\"section-label\" x=\"" + Number(x) + "\" y=\"" + Number(kLabelRows[row]) + "\">" +
                label + "</text>\n";
      rowEnds[row] = x + width + 4.0;
      break;
    }
  }
  return out + labels;
}

// The loudness as one filled outline, scaled to its own peak: the largest value of each of
// at most kEnvelopePoints stretches.
std::string Envelope(const Result& r, const Canvas& canvas) {
  const std::vector<float>& loudness = r.loudness;
  const size_t points = std::min(loudness.size(), kEnvelopePoints);
  if (points == 0) return "";
  std::vector<float> envelope(points);
  for (size_t k = 0; k < points; ++k) {
    // Integer bounds make the stretches join without gap or overlap: 10 blocks in 4 points give
    // 0-2, 2-5, 5-7 and 7-10. There are never more points than blocks, so no stretch is empty.
    const size_t from = k * loudness.size() / points;
    const size_t to = std::max(from + 1, (k + 1) * loudness.size() / points);
    envelope[k] = *std::max_element(loudness.begin() + static_cast<std::ptrdiff_t>(from),
                                    loudness.begin() + static_cast<std::ptrdiff_t>(to));
  }
  // Seconds per point on average; the stretches themselves may differ by one block.
  const double step = static_cast<double>(loudness.size()) / static_cast<double>(points) * r.loudnessBlockSeconds;
  float peak = 0.0f;
  for (const float v : envelope) {
    // One infinite value would otherwise become the peak and flatten all the rest.
    if (std::isfinite(v)) peak = std::max(peak, v);
  }
  const double height = kEnvelopeBase - (kTop + 34.0);
  // The outline starts and ends on the baseline, so that closing it fills the area below the
  // curve.
  std::string path = "M" + Number(canvas.X(r.loudnessStart)) + "," + Number(kEnvelopeBase);
  for (size_t k = 0; k < points; ++k) {
    // Each point stands at the middle of its stretch, hence the half step.
    const double t = r.loudnessStart + (static_cast<double>(k) + 0.5) * step;
    // Silence, where the peak is 0, and values that are not finite lie on the baseline. Half the
    // peak rises half of the 208 px, to y 186.
    const double level = peak > 0.0f && std::isfinite(envelope[k]) ? std::clamp(envelope[k] / peak, 0.0f, 1.0f) : 0.0;
    path += " L" + Number(canvas.X(t)) + "," + Number(kEnvelopeBase - level * height);
  }
  path += " L" + Number(canvas.X(r.loudnessStart + static_cast<double>(points) * step)) + "," + Number(kEnvelopeBase) + " Z";
  return "<path class=\"envelope\" d=\"" + path + "\"/>\n";
}

// Bar lines at each bar's first beat and a tick per beat below the envelope; where ticks
// would merge, a tick per bar (or per 2, 4, ... bars), and so for the bar lines. Strides
// follow the mean distance; a mark that would still fall closer than kClosestMarks to the
// one before it (a short bar, a beat inserted near another) is left out. Answers what a
// tick stands for, for the legend.
std::string Marks(const Result& r, const Canvas& canvas, std::string& out) {
  // An index outside the beats answers 0.0 instead of reading past the list.
  const auto beatTime = [&](int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < r.beats.size() ? r.beats[static_cast<size_t>(index)].time : 0.0;
  };
  const double barGap = r.bars.empty() ? kWidth
                                       : MeanGap(beatTime(r.bars.front().firstBeat), beatTime(r.bars.back().firstBeat),
                                                 r.bars.size(), canvas.Scale());
  const size_t barStride = Stride(barGap);
  double lastBar = -1e9;
  for (size_t b = 0; b < r.bars.size(); b += barStride) {
    const double x = canvas.X(beatTime(r.bars[b].firstBeat));
    // Measured from the last bar line drawn, not the last one looked at, so a run of close bars
    // still gets a line every few pixels.
    if (x - lastBar < kClosestMarks) continue;
    lastBar = x;
    out += Line("bar", x, kTop, x, kEnvelopeBase);
  }
  const double beatGap =
      r.beats.empty() ? kWidth : MeanGap(r.beats.front().time, r.beats.back().time, r.beats.size(), canvas.Scale());
  double lastTick = -1e9;
  // Relies on being called in time order: a beat earlier than the last tick gives a negative
  // distance and is left out.
  const auto tick = [&](const Beat& beat) {
    const double x = canvas.X(beat.time);
    if (x - lastTick < kClosestMarks) return;
    lastTick = x;
    out += Line(beat.kind == BeatKind::kInserted ? "beat inserted" : "beat detected", x, kTickTop, x, kTickBottom);
  };
  // On a piece drawn at 4 px per second, beats 0.5 s apart are 2 px apart, too close, so ticks go
  // by bars; bars of four beats are 8 px apart and each gets one. Without bars to fall back on,
  // every 2nd, 4th, ... beat is ticked instead.
  if (beatGap >= kClosestMarks || r.bars.empty()) {
    for (size_t i = 0; i < r.beats.size(); i += Stride(beatGap)) tick(r.beats[i]);
    return Stride(beatGap) == 1 ? "" : "ticks: one per " + std::to_string(Stride(beatGap)) + " beats";
  }
  // The same stride as the bar lines above, which lets the legend describe both with one number.
  for (size_t b = 0; b < r.bars.size(); b += barStride) {
    const int32_t first = r.bars[b].firstBeat;
    if (first >= 0 && static_cast<size_t>(first) < r.beats.size()) tick(r.beats[static_cast<size_t>(first)]);
  }
  return barStride == 1 ? "ticks: one per bar" : "ticks and bar lines: one per " + std::to_string(barStride) + " bars";
}

// The analysis as the page's script reads it: the time axis and the plot's geometry, each
// beat's time and kind, each bar's first beat, each section's span, and every block's
// loudness as thousandths of the piece's peak. Numbers only.
std::string PlotData(const Result& r) {
  // JSON has no way to write NaN or infinity, so these become 0.
  const auto fixed = [](double value, int decimals) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::isfinite(value) ? value : 0.0);
    return std::string(buffer);
  };
  // The same rule as in RenderSvg: the script's axis must begin where the drawn one does.
  const double start = std::isfinite(r.loudnessStart) && r.loudnessStart > 0.0 ? r.loudnessStart : 0.0;
  const double span = r.duration > 0.0f ? r.duration : (r.beats.empty() ? 1.0 : r.beats.back().end - start);
  // A block's time is its index times blockSeconds, so an error there grows along the piece. Four
  // decimals could be off by 0.00005 s, half a second at block 10000; hence nine.
  std::string out = "{\"start\": " + fixed(start, 4) + ", \"end\": " + fixed(start + span, 4) +
                    ", \"loudnessStart\": " + fixed(r.loudnessStart, 6) +
                    ", \"blockSeconds\": " + fixed(r.loudnessBlockSeconds, 9) + ", \"geometry\": {\"left\": " +
                    Number(kLeft) + ", \"right\": " + Number(kRight) + ", \"top\": " + Number(kTop) +
                    ", \"envelopeBase\": " + Number(kEnvelopeBase) + ", \"tickTop\": " + Number(kTickTop) +
                    ", \"tickBottom\": " + Number(kTickBottom) + ", \"axis\": " + Number(kAxis) + "},\n\"beats\": [";
  for (size_t i = 0; i < r.beats.size(); ++i) {
    out.append(i == 0 ? "" : ",").append("[").append(fixed(r.beats[i].time, 4));
    out.append(r.beats[i].kind == BeatKind::kInserted ? ",1]" : ",0]");
  }
  out += "],\n\"bars\": [";
  // Bars with an index outside the beats are skipped, so the loop's position cannot tell whether a
  // comma is due. A bar is written as an index into the beats list above, which therefore has to
  // hold every beat in order.
  bool first = true;
  for (const Bar& bar : r.bars) {
    if (bar.firstBeat < 0 || static_cast<size_t>(bar.firstBeat) >= r.beats.size()) continue;
    out.append(first ? "" : ",").append(std::to_string(bar.firstBeat));
    first = false;
  }
  out += "],\n\"sections\": [";
  for (size_t i = 0; i < r.sections.size(); ++i) {
    out.append(i == 0 ? "" : ",").append("[").append(fixed(r.sections[i].start, 4)).append(",");
    out.append(fixed(r.sections[i].end, 4)).append("]");
  }
  out += "],\n\"loudness\": [";
  float peak = 0.0f;
  for (const float v : r.loudness) {
    if (std::isfinite(v)) peak = std::max(peak, v);
  }
  for (size_t i = 0; i < r.loudness.size(); ++i) {
    const float v = r.loudness[i];
    // A loudness of 0.5 with a peak of 0.8 is written as 625.
    const long level = peak > 0.0f && std::isfinite(v) ? std::lround(std::clamp(v / peak, 0.0f, 1.0f) * 1000.0f) : 0;
    out.append(i == 0 ? "" : ",").append(std::to_string(level));
  }
  return out + "]}";
}

}  // namespace

// SVG paints later elements over earlier ones, so the order of the calls is the order of the
// layers: background, bands, envelope, marks, axis, and the cursor on top.
std::string RenderSvg(const Result& r, const std::string& name, bool withCursor) {
  // Without a duration the axis runs to the end of the last beat, and without beats for one
  // second, so there is always a span to divide by.
  const double span = r.duration > 0.0f ? r.duration : (r.beats.empty() ? 1.0 : r.beats.back().end);
  const double start = std::isfinite(r.loudnessStart) && r.loudnessStart > 0.0 ? r.loudnessStart : 0.0;
  const Canvas canvas(start, span);
  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"plot\" width=\"" + Number(kWidth) + "\" height=\"" +
         Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) + "\"";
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
  svg += "<text class=\"title\" x=\"" + Number(kLeft) + "\" y=\"24\">" + Xml(Title(r, name)) + "</text>\n";
  // What depends on the time axis, in one group that the HTML page draws again as it zooms.
  svg += "<g id=\"timeline\">\n";
  svg += SectionBands(r, canvas);
  svg += Envelope(r, canvas);
  std::string marks;
  // Marks fills the drawing and answers the legend's note, which is kept until the legend is
  // written after the group.
  const std::string thinned = Marks(r, canvas, marks);
  svg += marks;

  svg += Line("axis", kLeft, kAxis, kRight, kAxis);
  const double step = AxisStep(span);
  // Labels fall on multiples of the step: a start of 47 s with a step of 30 begins at 60. The
  // small subtraction keeps a start that is itself a multiple from being rounded up to the next
  // one.
  const double firstTick = std::ceil(start / step - 1e-9) * step;
  // Each time is computed from k, so rounding errors do not add up. AxisStep allows about 13
  // ticks; the limit of 100 only bounds the loop.
  for (int64_t k = 0; firstTick + static_cast<double>(k) * step <= start + span + 1e-9 && k < 100; ++k) {
    const double t = firstTick + static_cast<double>(k) * step;
    const double x = canvas.X(t);
    svg += Line("axis", x, kAxis, x, kAxis + 5.0);
    svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(kAxis + 18.0) + "\" text-anchor=\"middle\">" + Clock(t, false) +
           "</text>\n";
  }

  svg += "</g>\n";

  const double ly = kHeight - 14.0;
  svg += Line("beat detected", kLeft, ly - 10, kLeft, ly + 2);
  svg += "<text x=\"" + Number(kLeft + 6) + "\" y=\"" + Number(ly) + "\">detected beat</text>\n";
  svg += Line("beat inserted", kLeft + 120, ly - 10, kLeft + 120, ly + 2);
  svg += "<text x=\"" + Number(kLeft + 126) + "\" y=\"" + Number(ly) + "\">inserted beat</text>\n";
  svg += "<text id=\"legend\" x=\"" + Number(kLeft + 240) + "\" y=\"" + Number(ly) +
         "\">grey lines: bars; bands: sections; blue: loudness" +
         (thinned.empty() ? "" : "; " + thinned) + "</text>\n";

  // Outside the timeline group, so drawing that group again leaves the cursor in place.
  if (withCursor) svg += "<line id=\"cursor\" x1=\"" + Number(kLeft) + "\" y1=\"" + Number(kTop) + "\" x2=\"" +
                         Number(kLeft) + "\" y2=\"" + Number(kTickBottom) + "\"/>\n";
  svg += "</svg>\n";
  return svg;
}

// audioUrl must already be a valid URL, as it is only escaped for XML here. musicName is the file
// name used in the message and its commands.
std::string RenderHtml(const Result& result, const std::string& name, const std::string& audioUrl,
                       const std::string& musicName) {
  // Kinds of file that browsers do not play; for the others the page finds out itself.
  const std::filesystem::path music(musicName);
  const bool knownUnplayable = AsciiLower(music.extension().native()) == ".wma";
  // Only the last extension is replaced, and the folder stays: song.wma gives song.playable.wav.
  const std::string copy = std::filesystem::path(music).replace_extension(".playable.wav").native();
  std::string html =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>pulsor: " +
      Xml(PrintableName(name)) +
      "</title>\n"
      "<style>body { font-family: sans-serif; margin: 1em; } svg { max-width: 100%; height: auto; "
      "cursor: pointer; } audio { width: 100%; max-width: 1200px; } #unplayable { color: #a00; } "
      "code { background: #f3f3f3; padding: 0 0.2em; } #plot { touch-action: none; } "
      "#overview { max-width: 100%; height: auto; display: block; cursor: ew-resize; touch-action: none; } "
      "#overview-envelope { fill: #5b84c4; fill-opacity: 0.55; } "
      "#overview-window { fill: #2f5597; fill-opacity: 0.15; stroke: #2f5597; stroke-width: 1.5; } "
      ".controls { margin: 0.3em 0; } #range { margin-left: 1em; color: #333; }</style>\n"
      "</head>\n<body>\n";
  html += RenderSvg(result, name, true);
  html += "<p><audio id=\"audio\" controls=\"controls\" preload=\"metadata\" src=\"" + Xml(audioUrl) +
          "\"></audio></p>\n";
  // The paragraph is in every page and merely hidden when the format may play. In the commands the
  // quoting for the shell comes first and the XML escaping goes around it: the browser undoes the
  // outer layer, so the text a user copies is quoted correctly.
  html += "<p id=\"unplayable\"" + std::string(knownUnplayable ? "" : " hidden=\"hidden\"") +
          ">This browser cannot play " + Xml(PrintableName(musicName)) +
          ". Make a copy it can play, and draw that one (the beats stay where they are):<br/>\n<code>ffmpeg -i " +
          Xml(ShellWord(musicName)) + " " + Xml(ShellWord(copy)) + "</code><br/>\n<code>pulsor plot " + Xml(ShellWord(copy)) +
          " -o page.html</code></p>\n";
  html +=
      "<p class=\"controls\"><button id=\"zoom-out\" type=\"button\" title=\"zoom out (-)\">\u2212</button> "
      "<button id=\"zoom-in\" type=\"button\" title=\"zoom in (+)\">+</button> "
      "<button id=\"whole\" type=\"button\" title=\"the whole piece (0)\">whole piece</button> "
      "<span id=\"range\"></span></p>\n";
  html += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"overview\" width=\"1200\" height=\"40\" viewBox=\"0 0 1200 40\">"
          "<rect x=\"0\" y=\"0\" width=\"1200\" height=\"40\" fill=\"#f4f4f4\"/>"
          "<path id=\"overview-envelope\" d=\"M0,40 Z\"/>"
          "<rect id=\"overview-window\" x=\"0\" y=\"0\" width=\"1200\" height=\"40\"/></svg>\n";
  // The analysis for the script (numbers only, so nothing in it can end the element), and
  // the script in a CDATA section, so that the page stays well-formed XML too.
  html += "<script type=\"application/json\" id=\"pulsor-data\">" + PlotData(result) + "</script>\n";
  // The slashes hide the CDATA markers from JavaScript when the page is read as HTML. kPlotScript
  // must not contain the sequence that closes a CDATA section, nor a closing script tag.
  html += "<script>//<![CDATA[\n";
  html += kPlotScript;
  html += "//]]></script>\n</body>\n</html>\n";
  return html;
}

}  // namespace pulsor::cli
