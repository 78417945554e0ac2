// pulsor plot: one fresh analysis (no beat cache: the plot needs the analyzer's own state,
// which a cache answer does not restore) drawn as SVG or as an HTML page.
#include <cstdio>
#include <filesystem>

#include "analysis.h"
#include "commands.h"
#include "console.h"
#include "inputs.h"
#include "interrupt.h"
#include "monitor.h"
#include "output_file.h"
#include "plot.h"
#include "text.h"

namespace pulsor::cli {
namespace fs = std::filesystem;

namespace {

// The music file as the page's <audio> finds it: relative to the page's folder, or a file
// URL when no relative path exists.
std::string AudioUrl(const fs::path& music, const fs::path& page) {
  const fs::path relative = music.lexically_relative(page.parent_path());
  if (!relative.empty()) return PercentEncodePath(relative.native());
  return "file://" + PercentEncodePath(music.native());
}

}  // namespace

int RunPlot(const PlotOptions& options) {
  Console console(options.choices.progress);
  const fs::path music = AbsolutePath(options.file);
  const std::string name = PrintableName(options.file);
  if (std::optional<std::string> problem = ReadProblem(music)) {
    console.Message(name + ": " + *problem);
    return 1;
  }
  AnalysisSettings settings;
  settings.choices = options.choices;
  std::vector<std::unique_ptr<Worker>> workers;
  workers.push_back(std::make_unique<Worker>());
  workers.front()->analyzer = FileAnalyzer::Create(settings);
  if (!workers.front()->analyzer) {
    console.Message("cannot create an analyzer (out of memory)");
    return 1;
  }
  Worker& worker = *workers.front();
  const std::vector<std::string> names{name};
  std::atomic<size_t> finished{0};
  Outcome outcome;
  {
    Monitor monitor(workers, names, finished, 1, console, nullptr);
    worker.file = 0;
    outcome = worker.analyzer->Analyze(music, &worker.progress);
    worker.file = -1;
  }
  if (Interrupted()) {
    console.Message(name + ": aborted");
    return kInterruptedStatus;
  }
  if (!outcome.ok) {
    console.Message(name + ": " + outcome.reason);
    return 1;
  }
  outcome.analysis.display = options.file;

  const PlotData data = CollectPlotData(worker.analyzer->Engine(), outcome.analysis);
  const std::string text =
      options.html ? RenderHtml(data, AudioUrl(music, AbsolutePath(options.output)))
                   : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + RenderSvg(data, false);
  std::string error;
  if (!WriteFileWhole(options.output, text, error)) {
    if (Interrupted()) return kInterruptedStatus;
    console.Message("cannot write " + PrintableName(options.output) + ": " + error);
    return 1;
  }
  if (options.choices.profile) std::fputs(ProfileReport().c_str(), stderr);
  return 0;
}

}  // namespace pulsor::cli
