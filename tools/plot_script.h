// The script of the HTML plot: zoom and pan over the whole analysis (the wheel, a drag, the
// overview strip, keys), the next or previous bar and section, and a cursor that follows the
// music. It reads the page's data block (id "pulsor-data") and the element ids RenderHtml
// writes. The page holds it in a CDATA section: it never holds "]]>" or an end tag.
#ifndef PULSOR_TOOLS_PLOT_SCRIPT_H
#define PULSOR_TOOLS_PLOT_SCRIPT_H

namespace pulsor::cli {

extern const char kPlotScript[];

}  // namespace pulsor::cli

#endif
