// pulsor plot: one analysis (from the cache when it holds it) drawn as SVG or as an HTML page.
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
#include "pulsor/failure.h"
#include "text.h"

namespace pulsor::cli {
namespace fs = std::filesystem;

namespace {

// The music file as the page's <audio> finds it: relative to the page's folder, or a file
// URL when no relative path exists.
std::string AudioUrl(const fs::path& music, const fs::path& page) {
  // The comparison is purely textual and never touches the disk: music /a/m/x.mp3 and page
  // /a/out/p.html give ../m/x.mp3. An empty result means no relative path exists, as between an
  // absolute and a relative path.
  const fs::path relative = music.lexically_relative(page.parent_path());
  if (!relative.empty()) return PercentEncodePath(relative.native());
  return "file://" + PercentEncodePath(music.native());
}

}  // namespace

int RunPlot(const PlotOptions& options) {
  Console console(options.choices.progress);
  const fs::path music = AbsolutePath(options.file);
  const std::string name = PrintableName(options.file);
  std::string warning;
  const Options engineOptions = EngineOptions(options.choices, false, warning);
  if (!warning.empty()) console.Message("warning: " + warning);
  std::vector<std::unique_ptr<Worker>> workers;
  workers.push_back(std::make_unique<Worker>());
  std::string problem;
  workers.front()->engine = MakeEngine(engineOptions, problem);
  if (!workers.front()->engine) {
    console.Message(problem);
    return 1;
  }
  Worker& worker = *workers.front();
  const std::vector<std::string> names{name};
  std::atomic<size_t> finished{0};
  Result result;
  {
    // The block ends the monitor's life before the progress line is cleared and messages are
    // printed. The workers, names and counter are declared outside it, so they outlive the
    // monitor.
    Monitor monitor(workers, names, finished, 1, console, nullptr);
    worker.file = 0;
    result = worker.engine->AnalyzeFile(music.native(), [&worker](double fraction) {
      // Relaxed order is enough because the fraction stands alone: no other data is handed over
      // through it.
      worker.progress.store(fraction, std::memory_order_relaxed);
    });
    worker.file = -1;
  }
  console.ClearProgress();
  // Tested before the status, so an aborted run returns the interrupt status rather than a plain
  // 1.
  if (Interrupted()) {
    console.Message(name + ": aborted");
    return InterruptedStatus();
  }
  if (result.status != Status::kOk) {
    console.Message(name + ": " + FailureReason(result));
    return 1;
  }
  // A cache problem costs only a warning; the picture is still drawn.
  if (!result.cacheProblem.empty()) console.Message("warning: " + PrintableName(result.cacheProblem));

  std::string error;
  // Standard output gets the SVG even when html is set.
  if (options.output == "-") {
    if (!WriteStandardOutput("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + RenderSvg(result, options.file, false))) {
      console.Message("cannot write to standard output");
      return 1;
    }
  } else {
    // The output path is made absolute to match music, since AudioUrl needs both in the same form.
    const std::string text =
        options.html ? RenderHtml(result, options.file, AudioUrl(music, AbsolutePath(options.output)), options.file)
                     : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + RenderSvg(result, options.file, false);
    if (!WriteFileWhole(options.output, text, error,
                        [&] { console.Message(WaitingForReaderLine(options.output)); })) {
      // An interrupted write returns without an error message.
      if (Interrupted()) return InterruptedStatus();
      console.Message("cannot write " + PrintableName(options.output) + ": " + error);
      return 1;
    }
  }
  // Reached only once the picture is written; earlier failures print no profile.
  if (options.choices.profile) console.Text(ProfileReport(name, result));
  return 0;
}

}  // namespace pulsor::cli
