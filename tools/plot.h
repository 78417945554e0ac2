// One picture of an analysis: the loudness envelope, a tick per beat (detected and inserted
// beats told apart), bar lines, sections as shaded bands, tempo and duration in the title.
// Dense pieces stay readable: where beats would merge they are drawn by bar, and where
// bars would too, every second, fourth, ... bar; section labels that would overlap another
// are left out (the band's tooltip still names it).
#ifndef PULSOR_TOOLS_PLOT_H
#define PULSOR_TOOLS_PLOT_H

#include <string>

#include "pulsor/engine.h"

namespace pulsor::cli {

inline constexpr size_t kEnvelopePoints = 2400;

// A standalone SVG document of result, titled name, over the analysed time (from the first
// analysed block, so a range is drawn across the whole width). What depends on the time axis
// lies in one group (id "timeline"). With a cursor, it also holds a playback cursor line
// (id "cursor").
std::string RenderSvg(const Result& result, const std::string& name, bool withCursor);

// An HTML page: the picture, an <audio> element playing audioUrl, and a cursor that follows
// playback (clicking the picture seeks). The picture zooms and pans over the whole analysis
// (the wheel, a drag, an overview strip below it with the window in view, buttons and keys)
// and steps by bar and section (plot_script.cpp). When the browser cannot play the file
// (known up front for some kinds, e.g. WMA, or found when loading fails), the page says so
// and how to make a playable copy of musicName. Nothing is fetched from a network.
std::string RenderHtml(const Result& result, const std::string& name, const std::string& audioUrl,
                       const std::string& musicName);

}  // namespace pulsor::cli

#endif
