// One picture of an analysis: the loudness envelope, a tick per beat (detected and inserted
// beats told apart), bar lines, sections as shaded bands, tempo and duration in the title.
#ifndef PULSOR_TOOLS_PLOT_H
#define PULSOR_TOOLS_PLOT_H

#include <string>
#include <vector>

#include "analysis.h"
#include "analyzer/beat_analyzer.h"

namespace pulsor::cli {

struct PlotBeat {
  float time = 0.0f;  // seconds
  bool detected = false;
};
struct PlotBar {
  std::vector<PlotBeat> beats;
};
struct PlotSection {
  float start = 0.0f;  // seconds: the first beat of its first bar
  float end = 0.0f;    // seconds: the end of the last beat of its last bar
  std::vector<PlotBar> bars;
};

struct PlotData {
  std::string name;
  float duration = 0.0f;  // seconds
  int32_t tempo = 0;
  float tempoBpm = 0.0f;
  int32_t fold = 1;
  float tempoBeforeFold = 0.0f;
  std::vector<float> envelope;  // at most kEnvelopePoints, the largest volume of each stretch
  float envelopeStep = 0.0f;    // seconds per envelope point
  std::vector<PlotSection> sections;
};

inline constexpr size_t kEnvelopePoints = 2400;

// The sections, bars and beats as the result records are built from them, one beat per
// record, with each beat's kind.
PlotData CollectPlotData(const BeatAnalyzer& engine, const Analysis& analysis);

// A standalone SVG document. With a cursor, it also holds a playback cursor line (id
// "cursor") and the time axis in its data-x0 and data-scale attributes (pixels per second).
std::string RenderSvg(const PlotData& data, bool withCursor);
// An HTML page: the picture, an <audio> element playing audioUrl, and a cursor that
// follows playback (clicking the picture seeks). Nothing is fetched from a network.
std::string RenderHtml(const PlotData& data, const std::string& audioUrl);

}  // namespace pulsor::cli

#endif
