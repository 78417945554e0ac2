// Development program: decodes one music file through the library's own decoding (the same
// blocks the engine delivers), runs the precise method and prints the result as JSON in the
// shape of `pulsor analyze --format json` (startMs, flags: 0x001 bar start, 0x080 last).
//
//   precise_run FILE
//   precise_run --engine FILE    the same through the public engine (Method::kPrecise), as a
//                                host sees it: records with their flags, sections included
//
// PRECISE_PARAMS="name=value,..." overrides method parameters for experiments (see Apply).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "decoding/decode_session.h"
#include "decoding/graph.h"
#include "precise/frame_processor.h"
#include "precise/activation.h"
#include "precise/bar_evidence.h"
#include "precise/beat_refine.h"
#include "precise/beat_viterbi.h"
#include "precise/phase_check.h"
#include "precise/downbeat_model.h"
#include "precise/downbeats.h"
#include "precise/metrical_level.h"
#include "precise/precise_analysis.h"
#include "pulsor/engine.h"
#include "pulsor/pulsor.h"

namespace {

using namespace pulsor::precise;

// Bridge between the decoding graph and the front end: the graph calls it with one block at a time
// and it hands the block straight to the processor, keeping no samples itself. What the processor
// has gathered is read later through Finish(), once main has waited for the end of decoding.
class Sink final : public IBlockSink {
 public:
  explicit Sink(FrameProcessor& processor) : processor_(processor) {}
  virtual ~Sink() = default;
  void AnalyzeBlockSamples(const float* left, const float* right, int32_t count) override {
    processor_.Push(left, right, count);
  }
  void OnEndOfStream() override { ended_ = true; }
  std::atomic<bool> ended_{false};

 private:
  // Held by reference and not owned, so the processor must outlive the sink. main declares the
  // processor first, which makes it the later of the two to be destroyed.
  FrameProcessor& processor_;
};

// Matches the name exactly, case included, and writes the value into one of the two parameter
// sets; an unknown name changes nothing and returns false. Values arrive as double: whole-number
// parameters are cut toward zero (3.9 becomes 3) and the switches compared with 0.0 are on for a
// nonzero value. One name can set more than one field: "lambda" sets both the first beat search
// and the level stage, which keeps the two equal.
bool Apply(const std::string& name, double v, PreciseParams& p, FrontEndParams& f) {
  if (name == "decimation") f.harmonyDecimation = static_cast<int32_t>(v);
  else if (name == "fluxReference") f.fluxReference = static_cast<int32_t>(v);
  else if (name == "logScale") f.logScale = v;
  else if (name == "priorBpm") p.priorBpm = v;
  else if (name == "tracking") p.trackingFunction = static_cast<int32_t>(v);
  else if (name == "phaseMargin") p.phaseMargin = v;
  else if (name == "phaseMinGain") p.phaseMinGain = v;
  else if (name == "phaseLowDominance") p.phaseLowDominance = v;
  else if (name == "phaseLowMinGain") p.phaseLowMinGain = v;
  else if (name == "phaseLowMargin") p.phaseLowMargin = v;
  else if (name == "priorSigma") p.priorSigma = v;
  else if (name == "priorWeight") p.priorWeight = v;
  else if (name == "lambda") p.lambda = p.level.lambda = v;
  else if (name == "level") p.levelStage = v != 0.0;
  else if (name == "centreBpm") p.level.centreBpm = v;
  else if (name == "sigma") p.level.sigma = v;
  else if (name == "tempoWeight") p.level.tempoWeight = v;
  else if (name == "midWeight") p.level.midWeight = v;
  else if (name == "lowMidWeight") p.level.lowMidWeight = v;
  else if (name == "fasterMinGain") p.level.fasterMinGain = v;
  else if (name == "phaseShares") p.phaseShares = v == 1.0 ? std::array<int32_t, 3>{2, 0, 0} : std::array<int32_t, 3>{2, 3, 4};
  else if (name == "levelPhaseCheck") p.levelPhaseCheck = v != 0.0;
  else if (name == "barWeight") p.level.barWeight = v;
  else if (name == "tripleBarWeight") p.level.tripleBarWeight = v;
  else if (name == "levelBarMeters56") p.levelBarMeters = v != 0.0 ? std::vector<int32_t>{3, 4, 5, 6} : std::vector<int32_t>{3, 4};
  else if (name == "rateExponent") p.level.rateExponent = v;
  else if (name == "levelMaxBpm") p.level.maxBpm = v;
  else if (name == "levelWindow") p.level.window = v;
  else if (name == "followWindow") p.followWindow = v;
  else if (name == "followSlowWindow") p.followSlowWindow = v;
  else if (name == "followPriorSigma") p.followPriorSigma = v;
  else if (name == "followPriorWeight") p.followPriorWeight = v;
  else if (name == "followMinAgreement") p.followMinAgreement = v;
  else if (name == "undoPhaseSlips") p.undoPhaseSlips = v != 0.0;
  else if (name == "slipMinGain") p.phaseSlips.minGain = v;
  else if (name == "slipMaxIntervals") p.phaseSlips.maxSlipIntervals = static_cast<int32_t>(v);
  else if (name == "slipLow") p.phaseSlips.slipLow = v;
  else if (name == "slipHigh") p.phaseSlips.slipHigh = v;
  else if (name == "slipStep") p.phaseSlips.stepTolerance = v;
  else if (name == "slipSteady") p.phaseSlips.steadyTolerance = v;
  else if (name == "slipSpan") p.phaseSlips.medianSpan = static_cast<int32_t>(v);
  else if (name == "levelMinBpm") p.level.minBpm = v;
  else if (name == "tripleMargin") p.level.tripleMargin = v;
  else if (name == "actScale") p.activation.scale = v;
  else if (name == "chromaWeight") p.downbeat.chromaWeight = v;
  else if (name == "bassWeight") p.downbeat.bassWeight = v;
  else if (name == "lowOnsetWeight") p.downbeat.lowOnsetWeight = v;
  else if (name == "onsetWeight") p.downbeat.onsetWeight = v;
  else if (name == "barPhaseJump") p.bars.phaseJump = v;
  else if (name == "barCost3") p.bars.meterCosts[0] = v;
  else if (name == "barCost5") p.bars.meterCosts[2] = v;
  else if (name == "barCost6") p.bars.meterCosts[3] = v;
  else if (name == "chordChange1") p.bars.chordChange1 = v;
  else if (name == "chordChange2") p.bars.chordChange2 = v;
  else if (name == "chordChange4") p.bars.chordChange4 = v;
  else if (name == "bassChange") p.bars.bassChange = v;
  else if (name == "lowOnset") p.bars.lowOnset = v;
  else if (name == "barUnity") p.bars.barUnity = v;
  else if (name == "accent") p.bars.accent = v;
  else if (name == "highOnset") p.bars.highOnset = v;
  else if (name == "heardShare") p.bars.heardShare = v;
  else if (name == "accentBeyond") p.bars.accentBeyond = v;
  else if (name == "decisiveMargin") p.bars.decisiveMargin = v;
  else if (name == "meters56") p.downbeat.meters = v != 0.0 ? std::vector<int32_t>{3, 4, 5, 6} : std::vector<int32_t>{3, 4};
  else return false;
  // Reached from each branch that matched, because the closing else has already returned for the
  // names that did not.
  return true;
}

}  // namespace

// Prints the engine's own result instead of the method's. The return value becomes the exit code:
// 2 when the engine cannot be created, 1 when the analysis fails, 0 on success.
int RunThroughEngine(const std::string& path) {
  pulsor::Options options;
  options.method = pulsor::Method::kPrecise;
  options.fold = false;
  std::string problem;
  std::unique_ptr<pulsor::Engine> engine = pulsor::Engine::Create(options, &problem);
  if (!engine) {
    std::fprintf(stderr, "precise_run: %s\n", problem.c_str());
    return 2;
  }
  const pulsor::Result r = engine->AnalyzeFile(path);
  if (r.status != pulsor::Status::kOk) {
    std::fprintf(stderr, "precise_run: %s: %s\n", path.c_str(), r.message.c_str());
    return 1;
  }
  std::printf("{\"file\": \"%s\", \"durationMs\": %d, \"tempoBpm\": %.6f, \"meter\": %d,\n \"beats\": [\n", path.c_str(),
              r.durationMs, static_cast<double>(r.tempo), r.meter);
  // The loop is bounded by the records alone but also reads the beat at the same index, so the two
  // lists have to run in parallel with a beat for each record.
  for (size_t i = 0; i < r.records.size(); ++i) {
    // JSON allows no comma after the last element: with three records, indexes 0 and 1 get one and
    // index 2 gets none.
    std::printf("  {\"startMs\": %d, \"position\": %d, \"flags\": %d}%s\n", r.records[i].startMs, r.beats[i].position,
                r.records[i].flags, i + 1 < r.records.size() ? "," : "");
  }
  std::printf("]}\n");
  return 0;
}

// Exit codes: 2 for wrong usage, a bad parameter or an engine that cannot be created, 1 when the
// file cannot be decoded or analysed, 0 otherwise. Standard output carries just the JSON result;
// errors and the phase report go to standard error, so the output can be piped into a parser.
int main(int argc, char** argv) {
  // This branch returns before the environment is read, so neither PRECISE_PARAMS nor the dump
  // variables affect an engine run.
  if (argc == 3 && std::string(argv[1]) == "--engine") return RunThroughEngine(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: precise_run [--engine] FILE\n");
    return 2;
  }
  PreciseParams params;
  FrontEndParams front;
  if (const char* env = std::getenv("PRECISE_PARAMS")) {
    std::string text(env);
    size_t start = 0;
    // Walks the comma-separated items. For "lambda=100,sigma=0.5" the first item is characters 0
    // to 9 and start moves to 11; the second search finds no comma, so end becomes the length 20,
    // start becomes 21 and the loop stops. A single trailing comma is accepted, since start then
    // equals the length, but an empty item between two commas is refused below.
    while (start < text.size()) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(start, end - start);
      const size_t eq = item.find('=');
      // The name is checked but the number is not: atof gives 0.0 for text it cannot read, so
      // "level=" turns the level stage off. Spaces are not trimmed, so a blank after a comma
      // becomes part of the name and the item is refused.
      if (eq == std::string::npos || !Apply(item.substr(0, eq), std::atof(item.c_str() + eq + 1), params, front)) {
        std::fprintf(stderr, "precise_run: unknown parameter '%s'\n", item.c_str());
        return 2;
      }
      start = end + 1;
    }
  }
  // Built after the overrides are parsed, because the front end's parameters enter through the
  // constructor and shape the features while blocks are being pushed. The method's parameters are
  // needed later, by AnalyzePrecise.
  FrameProcessor processor(front);
  Sink sink(processor);
  auto graph = pulsor::decoding::CreateGraph();
  const std::string path = argv[1];
  namespace dec = pulsor::decoding;
  std::atomic<bool> endOfStream{false};
  dec::ClearGraph(graph.get());
  // The steps depend on each other and the first failure skips the rest: both filters must be in
  // the graph before they can be connected by name, and connected before the graph runs. The graph
  // is given the addresses of sink and endOfStream, so both have to stay alive while it delivers.
  if (!dec::AddSourceForFile(*graph, path) || !dec::AddBlockRenderer(*graph, &sink, &endOfStream) ||
      !dec::Succeeded(dec::ConnectFiltersByName(graph.get(), dec::kSourceFilterName, dec::kRendererFilterName)) ||
      !dec::Succeeded(dec::RunGraph(graph.get()))) {
    std::fprintf(stderr, "precise_run: cannot decode %s\n", path.c_str());
    return 1;
  }
  // Finish() must not run before this returns, or the features would lack the blocks still to
  // come.
  dec::WaitForDecodingEnd(*graph, endOfStream);
  dec::ClearGraph(graph.get());
  // The clock starts after decoding, so analysisMs covers Finish() and AnalyzePrecise() but not
  // the front end's work inside Push().
  const auto t0 = std::chrono::steady_clock::now();
  const FrameFeatures features = processor.Finish();
  const PreciseResult result = AnalyzePrecise(features, params);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("{\"file\": \"%s\", \"durationMs\": %d, \"tempoBpm\": %.6f, \"meter\": %d, \"analysisMs\": %.3f,\n \"beats\": [\n",
              path.c_str(), static_cast<int>(result.seconds * 1000.0), result.tempo, result.meter, ms);
  for (size_t i = 0; i < result.beats.size(); ++i) {
    const PreciseBeat& b = result.beats[i];
    // The two bits combine, and are printed in decimal: a bar start gives 1, a last beat inside a
    // bar 128, and a last beat that also starts a bar 129.
    int flags = (b.position == 1 ? 0x001 : 0) | (i + 1 == result.beats.size() ? 0x080 : 0);
    // Frames are 10 ms apart (100 a second), so a beat at frame 123 starts at 1230 ms.
    std::printf("  {\"startMs\": %d, \"position\": %d, \"flags\": %d}%s\n", static_cast<int>(b.frame * 10), b.position,
                flags, i + 1 < result.beats.size() ? "," : "");
  }
  std::printf("]}\n");
  // The variable names a directory that must already exist; if the file cannot be opened the dump
  // is skipped silently and the exit code stays 0. PRECISE_FEATDUMP, PRECISE_BARDUMP and
  // PRECISE_DUMP build the same file name from the music file, so they need different directories
  // when used together, or a later dump overwrites an earlier one.
  if (const char* dump = std::getenv("PRECISE_FEATDUMP")) {
    // The front end's per-frame series and the method's beats, for studying later steps.
    std::string name = path.substr(path.find_last_of('/') + 1);
    FILE* out = std::fopen((std::string(dump) + "/" + name + ".json").c_str(), "w");
    if (out) {
      // Takes float, double and integer series alike by casting each value to double; nine
      // significant digits are enough to restore a float exactly. The caller supplies what follows
      // the array, a comma or the closing brace.
      auto series = [&](const char* key, const auto& v, const char* sep) {
        std::fprintf(out, "\"%s\": [", key);
        for (size_t i = 0; i < v.size(); ++i) std::fprintf(out, "%s%.9g", i ? "," : "", static_cast<double>(v[i]));
        std::fprintf(out, "]%s\n", sep);
      };
      std::fprintf(out, "{\"seconds\": %.6f,\n", features.Seconds());
      series("odf", features.odf, ",");
      series("odfLow", features.odfLow, ",");
      series("odfBalanced", features.odfBalanced, ",");
      series("harmony", features.harmony, ",");
      std::vector<int32_t> frames, positions;
      for (const PreciseBeat& b : result.beats) {
        frames.push_back(b.frame);
        positions.push_back(b.position);
      }
      series("beats", frames, ",");
      // Must stay the last series, since its separator closes the JSON object.
      series("positions", positions, "}");
      std::fclose(out);
    }
  }
  if (const char* dump = std::getenv("PRECISE_BARDUMP")) {
    // The downbeat measures of the result's beats (as the bars weigh them), for fitting the
    // bars' weights (eval/bars/fit_bars.py).
    std::string name = path.substr(path.find_last_of('/') + 1);
    FILE* out = std::fopen((std::string(dump) + "/" + name + ".json").c_str(), "w");
    if (out) {
      std::vector<int32_t> frames, positions, meters;
      std::vector<double> times;
      for (const PreciseBeat& b : result.beats) {
        frames.push_back(b.frame);
        times.push_back(b.time);
        positions.push_back(b.position);
        meters.push_back(b.meter);
      }
      // Unlike the helper of the feature dump, this one writes the comma before its key. The
      // object can then end after any series, which the optional measures below rely on. Seventeen
      // significant digits restore a double exactly.
      auto series = [&](const char* key, const auto& v) {
        std::fprintf(out, ",\n\"%s\": [", key);
        for (size_t i = 0; i < v.size(); ++i) std::fprintf(out, "%s%.17g", i ? "," : "", static_cast<double>(v[i]));
        std::fprintf(out, "]");
      };
      std::fprintf(out, "{\"file\": \"%s\"", path.c_str());
      series("frames", frames);
      series("times", times);
      series("positions", positions);
      series("meter", meters);
      series("meters", params.bars.meters);
      // With too few beats for bars the measures are left out, and the file is still a complete
      // JSON object with the beats and meters.
      if (frames.size() >= static_cast<size_t>(params.minBeatsForBars)) {
        // Harmony is first gathered per beat, because the downbeat measures compare beats rather
        // than frames. Using params.bars here makes the dump follow any overrides of the bar
        // parameters.
        const std::vector<double> sync = BeatSynchronousHarmony(frames, features.harmony);
        const DownbeatMeasures m = MeasureDownbeats(frames, sync, features.odf, features.odfLow, params.bars);
        series("chordChange1", m.chordChange1);
        series("chordChange2", m.chordChange2);
        series("chordChange4", m.chordChange4);
        series("bassChange", m.bassChange);
        series("lowOnset", m.lowOnset);
        series("accent", m.accent);
        series("highOnset", m.highOnset);
        std::fprintf(out, ",\n\"accentMargin\": %.17g, \"highOnsetMargin\": %.17g", m.accentMargin, m.highOnsetMargin);
        // One series per candidate meter, matched by index with params.bars.meters: meter 3 is
        // written as "barUnity3".
        for (size_t i = 0; i < m.barUnity.size(); ++i) {
          series(("barUnity" + std::to_string(params.bars.meters[i])).c_str(), m.barUnity[i]);
        }
      }
      std::fprintf(out, "}\n");
      std::fclose(out);
    }
  }
  // The variable's presence is enough, whatever its value.
  if (std::getenv("PRECISE_PHASE")) {
    // The last phase check's measures of the result's beats and their moves.
    const size_t frames = features.odf.size();
    std::vector<double> act(frames), beatLog(frames), restLog(frames);
    // The observation logs are computed from the activation, so this call has to come first.
    ComputeActivation(features.odf, params.activation, act);
    ObservationLogs(act, params.restStates, beatLog, restLog);
    std::vector<int32_t> on;
    for (const PreciseBeat& b : result.beats) on.push_back(b.frame);
    // Prints one line of measures for a beat list, so that the beats as found can be compared with
    // their shifted versions on the same scale.
    auto report = [&](const char* name, const std::vector<int32_t>& list) {
      double low = 0.0, all = 0.0;
      for (const int32_t b : list) {
        low += WindowMax(features.odfLow, b, 2);
        all += WindowMax(features.odf, b, 2);
      }
      // An empty list is divided by 1 and reports averages of 0 instead of dividing by zero.
      const double n = static_cast<double>(std::max<size_t>(1, list.size()));
      std::fprintf(stderr, "%s: gain %.3f bars %.3f odf %.3f low %.3f\n", name,
                   BeatEvidence(list, beatLog, restLog, features.Seconds()),
                   BarEvidence(list, features, params.downbeat), all / n, low / n);
    };
    report("beats", on);
    // Each shift starts from the result's own beats, not from the previous shift. All three shares
    // are reported whatever params.phaseShares holds.
    for (const int32_t share : {2, 3, 4}) {
      const std::string name = "1/" + std::to_string(share);
      report(name.c_str(), ShiftedBeats(on, share, features.odf, params.refineRadius));
    }
  }
  if (const char* dump = std::getenv("PRECISE_DUMP")) {
    // Every metrical-level candidate with its measures, for studying the level decision.
    const size_t frames = features.odf.size();
    // The level decision is run again here from the first beat search on, because the dump needs
    // the candidates that were not chosen as well. The steps use the same parameter set as the
    // analysis above, so overrides apply to both.
    std::vector<double> act(frames), beatLog(frames), restLog(frames);
    ComputeActivation(features.odf, params.activation, act);
    ObservationLogs(act, params.restStates, beatLog, restLog);
    BeatViterbiSpec search;
    // A beat interval in frames is 6000 / BPM at 100 frames a second, so the highest tempo gives
    // the shortest interval. Rounding outward keeps both limits inside the search: 215 BPM gives
    // 27.9, taken as 27, and 55 BPM gives 109.1, taken as 110.
    search.minInterval = static_cast<int32_t>(std::floor(6000.0 / params.maxBpm));
    search.maxInterval = static_cast<int32_t>(std::ceil(6000.0 / params.minBpm));
    search.lambda = params.lambda;
    search.framePrior = TempoPriorPerFrame(search.minInterval, search.maxInterval, 100.0, params.priorBpm, params.priorSigma,
                                         params.priorWeight);
    const std::vector<int32_t> first = RefineBeats(TrackBeats(beatLog, restLog, search), features.odf, params.refineRadius);
    // A copy, so that the meters weighed during the level decision can differ from those in
    // params.downbeat, which allBars below uses for the phase check.
    DownbeatParams barParams = params.downbeat;
    barParams.meters = params.levelBarMeters;
    LevelHooks hooks;
    // The hooks capture local variables by reference and must not be used beyond this block.
    hooks.barEvidence = [&](std::span<const int32_t> list) { return BarEvidence(list, features, barParams); };
    PhaseCheckParams phase;
    phase.margin = params.phaseMargin;
    phase.minGain = params.phaseMinGain;
    phase.lowDominance = params.phaseLowDominance;
    phase.lowMinGain = params.phaseLowMinGain;
    phase.lowMargin = params.phaseLowMargin;
    phase.refineRadius = params.refineRadius;
    const BarEvidenceFn allBars = [&](std::span<const int32_t> list) { return BarEvidence(list, features, params.downbeat); };
    // When the check is switched off the hook stays empty. When it is on, it receives the list by
    // non-const reference and can move the beats in place.
    if (params.levelPhaseCheck) {
      hooks.phaseCheck = [&](std::vector<int32_t>& list) {
        return CheckPhase(list, features.odf, features.odfLow, beatLog, restLog, features.Seconds(), allBars, phase);
      };
    }
    const LevelDecision d = ChooseMetricalLevel(first, act, features.odf, features.odfLow, beatLog, restLog, 100.0,
                                                params.level, hooks);
    double lowMean = 0.0;
    for (const double v : features.odfLow) lowMean += v;
    // The small addend keeps the divisions below finite when the low band is silent, and the lower
    // bound of 1 does the same for a series without frames.
    lowMean = lowMean / static_cast<double>(std::max<size_t>(1, frames)) + 1e-9;
    std::string name = path.substr(path.find_last_of('/') + 1);
    FILE* out = std::fopen((std::string(dump) + "/" + name + ".json").c_str(), "w");
    if (out) {
      std::fprintf(out, "{\"file\": \"%s\", \"chosen\": %d, \"seconds\": %.3f, \"candidates\": [", path.c_str(), d.chosen, features.Seconds());
      for (size_t i = 0; i < d.candidates.size(); ++i) {
        const LevelCandidate& c = d.candidates[i];
        double lowBeat = 0.0, lowMid = 0.0;
        const std::vector<int32_t>& cb = c.found.beats;
        // A list of n beats has n - 1 midpoints, hence the extra test before looking at the next
        // beat.
        for (size_t k = 0; k < cb.size(); ++k) {
          lowBeat += WindowMax(features.odfLow, cb[k], 2);
          if (k + 1 < cb.size()) lowMid += WindowMax(features.odfLow, MidpointFrame(cb[k], cb[k + 1]), 2);
        }
        // Expressed relative to the piece's mean low-band value, so files of different loudness
        // can be compared: a sum of 6 over 4 beats with a mean of 0.5 gives 3, three times the
        // average.
        lowBeat /= static_cast<double>(cb.size()) * lowMean;
        // A single beat has no midpoint; the sum is then 0 and the divisor is held at 1.
        lowMid /= static_cast<double>(std::max<size_t>(1, cb.size() - 1)) * lowMean;
        // The same candidate on its off-beats: midpoints, refined.
        std::vector<int32_t> off;
        for (size_t k = 0; k + 1 < cb.size(); ++k) off.push_back(MidpointFrame(cb[k], cb[k + 1]));
        off = RefineBeats(off, features.odf, params.refineRadius);
        const double offGain = BeatEvidence(off, beatLog, restLog, features.Seconds());
        // Keys with a leading c (cnorm, cmid, cbar, and later cgain and clowMid) come from the
        // candidate's checked beats; bar, gain, norm and mid are the same kinds of measure for its
        // beats as found.
        std::fprintf(out, "%s\n {\"num\": %d, \"den\": %d, \"moved\": %d, \"score\": %.6f, \"cnorm\": %.6f, \"cmid\": %.6f, \"cbar\": %.6f, \"bar\": %.6f, \"bpm\": %.4f, \"gain\": %.6f, \"norm\": %.6f, \"mid\": %.6f, \"lowBeat\": %.6f, \"lowMid\": %.6f, \"offGain\": %.6f, \"beats\": [",
                     i ? "," : "", c.num, c.den, c.moved ? 1 : 0, c.score, c.checked.normalised, c.checked.midpoint, c.checked.bar, c.found.bar, c.bpm, c.found.gain, c.found.normalised, c.found.midpoint, lowBeat, lowMid, offGain);
        // Beat lists in this dump are in seconds, not frames or milliseconds: frame 1234 is
        // written as 12.34.
        for (size_t k = 0; k < cb.size(); ++k) std::fprintf(out, "%s%.2f", k ? "," : "", cb[k] / 100.0);
        std::fprintf(out, "], \"checked\": [");
        for (size_t k = 0; k < c.checked.beats.size(); ++k) std::fprintf(out, "%s%.2f", k ? "," : "", c.checked.beats[k] / 100.0);
        std::fprintf(out, "], \"evenOnly\": %d, \"cgain\": %.6f, \"clowMid\": %.6f, \"off\": [", c.evenOnly ? 1 : 0, c.checked.gain, c.checked.lowMidpoint);
        for (size_t k = 0; k < off.size(); ++k) std::fprintf(out, "%s%.2f", k ? "," : "", off[k] / 100.0);
        std::fprintf(out, "]}");
      }
      std::fprintf(out, "]}\n");
      std::fclose(out);
    }
  }
  return 0;
}
