// pulsor analyze: the files analysed by a pool of workers, one engine each, and the results
// written in input order, so that the output is the same for any number of jobs.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "analysis.h"
#include "commands.h"
#include "console.h"
#include "formats.h"
#include "inputs.h"
#include "interrupt.h"
#include "monitor.h"
#include "outcome_board.h"
#include "output_file.h"
#include "pulsor/failure.h"
#include "text.h"

namespace pulsor::cli {
namespace {

// Output either goes to standard output file by file, or is gathered for one write at the
// end (-o, and a JSON array, which is only whole once it is closed).
class OutputSink {
 public:
  // Streams unless -o is given or a JSON array is wanted. Jsonl streams even when asArray is true,
  // since MakeFormat gives it no brackets to close.
  OutputSink(const AnalyzeOptions& options, bool asArray)
      : format_(MakeFormat(options.format, asArray)),
        output_(options.output),
        stream_(!options.output && !(options.format == Format::Json && asArray)) {}

  // The header travels with the first file's text, so a run in which every file fails puts out no
  // lone header. False means standard output refused the text; gathering always succeeds.
  bool Add(const Analysed& analysed) {
    std::string text;
    if (first_) text = format_->Header();
    text += format_->File(analysed, first_);
    first_ = false;
    return Emit(text);
  }
  // Nothing is written when no file was analysed.
  bool Finish(std::string& error, const std::function<void()>& onWait) {
    if (first_) return true;
    if (!Emit(format_->Footer())) {
      error = "cannot write to standard output";
      return false;
    }
    // Without -o, streamed text is already out by now; only a gathered JSON array is left to
    // write.
    if (!output_) return stream_ || WriteOrSay(error);
    if (!WriteFileWhole(*output_, gathered_, error, onWait)) {
      error = "cannot write " + PrintableName(*output_) + ": " + error;
      return false;
    }
    return true;
  }

 private:
  bool Emit(const std::string& text) {
    if (stream_) return WriteStandardOutput(text);
    gathered_ += text;
    return true;
  }
  bool WriteOrSay(std::string& error) {
    if (WriteStandardOutput(gathered_)) return true;
    error = "cannot write to standard output";
    return false;
  }

  std::unique_ptr<OutputFormat> format_;
  std::optional<std::string> output_;
  bool stream_;
  bool first_ = true;
  std::string gathered_;
};

// Body of each worker thread. The shared counter next hands every index to one worker only, and
// the outcome is put on the board under that index, so files may finish in any order.
void Analyse(Worker& worker, const std::vector<InputFile>& inputs, std::atomic<size_t>& next,
             std::atomic<size_t>& finished, OutcomeBoard& board) {
  // Relaxed is enough: the fraction is a number for display, and no other data is published
  // through it.
  const ProgressCallback progress = [&worker](double fraction) {
    worker.progress.store(fraction, std::memory_order_relaxed);
  };
  for (;;) {
    if (Interrupted()) break;
    const size_t index = next.fetch_add(1);
    // Each worker that runs out of inputs adds one more to next, so it ends above inputs.size();
    // it must not be read as a count of files.
    if (index >= inputs.size()) break;
    const InputFile& input = inputs[index];
    Outcome outcome;
    outcome.display = input.display;
    // An input that already failed needs no engine, but it still gets an outcome, because the
    // reader takes every index in turn.
    if (input.error) {
      outcome.result.status = Status::kCannotOpen;
      outcome.result.message = *input.error;
    } else {
      // Goes back to 0 before file names the new index, so that the last file's fraction is not
      // paired with this one.
      worker.progress.store(0.0, std::memory_order_relaxed);
      worker.file = static_cast<int64_t>(index);
      outcome.result = worker.engine->AnalyzeFile(input.path.native(), progress);
      worker.file = -1;
    }
    // Put comes before the count, so finished never runs ahead of what the board holds.
    board.Put(index, std::move(outcome));
    finished.fetch_add(1);
  }
  board.WorkerDone();
}

// Touched only by the thread that runs RunAnalyze, hence plain counters.
struct Tally {
  size_t analysed = 0;
  size_t fromCache = 0;
  size_t failed = 0;

  size_t Done() const { return analysed + fromCache + failed; }
  std::string Counts() const {
    return std::to_string(analysed) + " analysed, " + std::to_string(fromCache) + " from cache, " +
           std::to_string(failed) + " failed";
  }
};

// The one line an interrupted run ends with: how far it got. The files counted are those
// reported (written out, or named as failed); the others were cut short or never started.
std::string InterruptedLine(const Tally& tally, size_t total) {
  return "interrupted after " + std::to_string(tally.Done()) + " of " + std::to_string(total) +
         (total == 1 ? " file (" : " files (") + tally.Counts() + ")";
}

}  // namespace

// Workers analyse; this thread alone takes the outcomes, in input order, and feeds the sink.
int RunAnalyze(const AnalyzeOptions& options) {
  Skipped skipped;
  const std::vector<InputFile> inputs = ExpandInputs(options.paths, options.recursive, &skipped);
  if (TakesOneFile(options.format) && inputs.size() > 1) {
    std::fprintf(stderr, "pulsor analyze: --format %s describes one piece; %zu files were given\n%s",
                 FormatName(options.format), inputs.size(), UsageHint("analyze").c_str());
    return kUsageStatus;
  }
  Console console(options.choices.progress);

  if (options.featureCache && options.choices.method != Method::kClassic) {
    console.Message(
        "warning: --feature-cache keeps the classic method's block measurements; the precise method decodes each file");
  }
  std::string warning;
  const Options engineOptions = EngineOptions(options.choices, options.featureCache, warning);
  if (!warning.empty()) console.Message("warning: " + warning);

  const size_t analysable =
      static_cast<size_t>(std::count_if(inputs.begin(), inputs.end(), [](const InputFile& f) { return !f.error; }));
  size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs) : std::max(1u, std::thread::hardware_concurrency());
  // With 8 jobs and 3 analysable files, 3 workers start. With none analysable the minimum is 0 and
  // is raised to 1, as a worker must still pass on the inputs' errors.
  jobs = std::max<size_t>(1, std::min(jobs, analysable));
  std::vector<std::unique_ptr<Worker>> workers;
  for (size_t i = 0; i < jobs; ++i) {
    auto worker = std::make_unique<Worker>();
    std::string problem;
    // All engines exist before the first thread starts, so a failure here can return with nothing
    // to join.
    worker->engine = MakeEngine(engineOptions, problem);
    if (!worker->engine) {
      console.Message(problem);
      return 1;
    }
    workers.push_back(std::move(worker));
  }

  std::vector<std::string> names;
  for (const InputFile& input : inputs) names.push_back(PrintableName(input.display));
  OutcomeBoard board(inputs.size(), Interrupted);
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  // One file named directly gives a single object; a folder holding one file gives an array of
  // one. With no inputs the first test is already true, so front() is not reached.
  const bool asArray = inputs.size() != 1 || inputs.front().fromFolder;
  OutputSink sink(options, asArray);
  Tally tally;
  bool writeFailed = false;
  bool cacheWarned = false;
  std::string writeError;
  {
    Monitor monitor(workers, names, finished, inputs.size(), console, [&board] { board.Wake(); });
    std::vector<std::thread> threads;
    for (const std::unique_ptr<Worker>& worker : workers) {
      threads.emplace_back(Analyse, std::ref(*worker), std::cref(inputs), std::ref(next), std::ref(finished),
                           std::ref(board));
    }
    for (size_t i = 0; i < inputs.size() && !Interrupted(); ++i) {
      std::optional<Outcome> outcome = board.Take(i, workers.size());
      // Asked again after the wait: an analysis cut short by the interrupt must not be tallied or
      // named as a failure.
      if (!outcome || Interrupted()) break;
      const Result& result = outcome->result;
      if (result.status != Status::kOk) {
        ++tally.failed;
        console.Message(PrintableName(outcome->display) + ": " + FailureReason(result));
        continue;
      }
      // Only a beat cache hit counts as from cache; a result from the feature cache counts as
      // analysed.
      ++(result.source == Source::kBeatCache ? tally.fromCache : tally.analysed);
      // A full disk or a folder gone read-only: said once per run, as an unusable folder is.
      if (!result.cacheProblem.empty() && !cacheWarned) {
        cacheWarned = true;
        console.Message("warning: " + PrintableName(result.cacheProblem));
      }
      if (options.choices.profile) console.Text(ProfileReport(names[i], result));
      // After a failed write the loop goes on, so later files are still tallied and their failures
      // named, but nothing more is added.
      if (!writeFailed && !sink.Add({outcome->display, result})) {
        writeFailed = true;
        writeError = "cannot write to standard output";
      }
    }
    // Reached after a break too: the threads hold references to locals here, and destroying an
    // unjoined std::thread ends the process.
    for (std::thread& thread : threads) thread.join();
  }

  const auto waiting = [&] { console.Message(WaitingForReaderLine(*options.output)); };
  // An interrupted run skips Finish, so gathered results are not written in part. Interrupted is
  // asked once more below because the interrupt may arrive during Finish.
  if (!Interrupted() && !writeFailed && !sink.Finish(writeError, waiting)) writeFailed = true;
  if (Interrupted()) {
    console.ClearProgress();
    console.Message(InterruptedLine(tally, inputs.size()));
    return InterruptedStatus();
  }
  if (writeFailed) console.Message(writeError);
  const std::string count = std::to_string(inputs.size());
  console.Finish(ProgressLine(1.0, count + "/" + count), tally.Counts());
  if (!skipped.Empty()) console.Message(SkippedLine(skipped));
  return tally.failed > 0 || writeFailed ? 1 : 0;
}

}  // namespace pulsor::cli
