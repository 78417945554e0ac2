// What a C++ host does with the engine, written once and compiled against either form of
// <pulsor/engine.h>: the first release's (tests/engine/v1, in the host cpp_host_v1.cpp, run
// on today's library) and today's (in cpp_host_v1_test.cpp). It calls everything the first
// release's header offers and writes down everything that comes back, numbers bit for bit
// (hexadecimal floats) and every record, so that the two transcripts match line for line
// when the host gets what today's engine gives. Wall-clock times are left out (only each
// step's name, and whether every time is a number of at least zero).
#ifndef PULSOR_TESTS_ENGINE_CPP_HOST_TRANSCRIPT_H
#define PULSOR_TESTS_ENGINE_CPP_HOST_TRANSCRIPT_H

#include <pulsor/engine.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace host_transcript {

inline uint64_t Fnv1a(const void* data, size_t bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  return hash;
}

inline void WriteOptions(std::ostream& out, const pulsor::Options& o) {
  out << "options method " << static_cast<int>(o.method) << " fold " << o.fold << " range " << o.rangeStart << ' '
      << o.rangeEnd << " throttle " << o.throttle << ' ' << o.throttleInterval << ' ' << o.throttleSleepMs
      << " cache [" << o.cacheFolder << "] " << o.readCache << o.writeCache << o.featureCache << '\n';
}

inline void WriteResult(std::ostream& out, const pulsor::Result& r) {
  out << "status " << static_cast<int>(r.status) << ' ' << pulsor::StatusName(r.status) << '\n'
      << "message [" << r.message << "]\n"
      << "path [" << r.path << "]\n"
      << "source " << pulsor::SourceName(r.source) << " method " << static_cast<int>(r.method) << '\n'
      << "duration " << r.duration << ' ' << r.durationMs << " tempo " << r.tempo << ' ' << r.tempoRounded << ' '
      << r.tempoBeforeFold << " fold " << r.foldFactor << " meter " << r.meter << '\n';
  for (const pulsor::Beat& b : r.beats) {
    out << "beat " << b.time << ' ' << b.end << ' ' << b.startMs << ' ' << b.endMs << ' ' << b.index << ' ' << b.bar
        << ' ' << b.section << ' ' << b.position << ' ' << static_cast<int>(b.kind) << ' ' << b.flags << '\n';
  }
  for (const pulsor::Bar& b : r.bars) {
    out << "bar " << b.start << ' ' << b.end << ' ' << b.firstBeat << ' ' << b.beatCount << ' ' << b.section << ' '
        << b.meanVolume << ' ' << b.onsetSum << ' ' << b.onsetPerBeat << '\n';
  }
  for (const pulsor::Section& s : r.sections) {
    out << "section " << s.start << ' ' << s.end << ' ' << s.firstBar << ' ' << s.barCount << ' ' << s.firstBeat << ' '
        << s.beatCount << ' ' << s.meanVolume << ' ' << s.onsetSum << ' ' << s.onsetPerBeat << '\n';
  }
  for (const BeatRecord& x : r.records) {
    out << "record " << x.startMs << ' ' << x.endMs << ' ' << x.sectionIndex << ' ' << x.barIndex << ' ' << x.beatIndex
        << ' ' << x.flags << '\n';
  }
  out << "loudness " << r.loudness.size() << " fnv "
      << Fnv1a(r.loudness.data(), r.loudness.size() * sizeof(float)) << " block " << r.loudnessBlockSeconds
      << " start " << r.loudnessStart << '\n';
  bool timed = true;
  out << "steps";
  for (const pulsor::StepTime& step : r.steps) {
    out << ' ' << step.step;
    timed = timed && std::isfinite(step.milliseconds) && step.milliseconds >= 0.0;
  }
  out << (timed ? " (timed)" : " (A TIME IS WRONG)") << '\n';
}

// Analyses music with a progress callback and writes the result, and whether the fractions
// were reported in order within 0..1.
inline void Analyze(std::ostream& out, pulsor::Engine& engine, const std::string& music) {
  std::vector<double> fractions;
  const pulsor::Result r = engine.AnalyzeFile(music, [&fractions](double f) { fractions.push_back(f); });
  bool ordered = true;
  for (size_t i = 0; i < fractions.size(); ++i) {
    ordered = ordered && fractions[i] >= 0.0 && fractions[i] <= 1.0 && (i == 0 || fractions[i] >= fractions[i - 1]);
  }
  out << "progress " << (fractions.empty() ? "none" : ordered ? "in order" : "OUT OF ORDER") << '\n';
  WriteResult(out, r);
}

inline std::unique_ptr<pulsor::Engine> Create(std::ostream& out, const pulsor::Options& options) {
  std::string problem = "(untouched)";
  std::unique_ptr<pulsor::Engine> engine = pulsor::Engine::Create(options, &problem);
  out << "create " << (engine ? "made" : "refused") << " [" << problem << "]\n";
  if (engine) WriteOptions(out, engine->GetOptions());
  return engine;
}

inline void WriteUsage(std::ostream& out, const char* what, pulsor::Status status, const pulsor::CacheUsage& u,
                       const std::string& problem) {
  out << what << ' ' << pulsor::StatusName(status) << " results " << u.resultFiles << ' ' << u.resultBytes
      << " blocks " << u.blockFiles << ' ' << u.blockBytes << " total " << u.Files() << ' ' << u.Bytes() << " ["
      << problem << "]\n";
}

// 6 s of clicks at 120 BPM as 16-bit mono at 44 100 Hz (the analysis rate: every build
// takes it, with or without a resampler).
inline std::vector<int16_t> Clicks() {
  std::vector<int16_t> samples(44100 * 6, 0);
  for (size_t beat = 0; beat < samples.size(); beat += 22050) {
    for (size_t i = 0; i < 200 && beat + i < samples.size(); ++i) {
      samples[beat + i] = static_cast<int16_t>(20000.0 * std::exp(-0.02 * static_cast<double>(i)) * ((i % 2) ? 1 : -1));
    }
  }
  return samples;
}

// classic: options of the classic method as the host makes them (the first release's header:
// its defaults). work: an empty folder of the host's.
inline std::string Transcript(const std::string& music, const std::string& work, const pulsor::Options& classic) {
  std::ostringstream out;
  out << std::hexfloat << std::boolalpha;
  out << "version " << pulsor::EngineVersion() << "\nstatus names";
  for (int s = 0; s <= 9; ++s) out << ' ' << pulsor::StatusName(static_cast<pulsor::Status>(s));
  out << "\nsource names";
  for (int s = 0; s <= 3; ++s) out << ' ' << pulsor::SourceName(static_cast<pulsor::Source>(s));
  out << '\n';

  // Each method and option, with a progress callback.
  pulsor::Options cut = classic;
  cut.fold = false;
  cut.rangeStart = 3.5;
  cut.rangeEnd = 21.0;
  pulsor::Options precise = classic;
  precise.method = pulsor::Method::kPrecise;
  precise.throttle = true;
  precise.throttleInterval = 64;
  precise.throttleSleepMs = 0;
  for (const pulsor::Options& options : {classic, cut, precise}) {
    out << "-- analysis\n";
    if (const auto engine = Create(out, options)) Analyze(out, *engine, music);
  }

  out << "-- cache folder\n";
  pulsor::Options cached = classic;
  cached.cacheFolder = work + "/cache";
  cached.featureCache = true;
  if (const auto engine = Create(out, cached)) {
    Analyze(out, *engine, music);  // decoded, and kept
    Analyze(out, *engine, music);  // the kept result
  }
  cached.fold = false;
  cached.writeCache = false;
  if (const auto engine = Create(out, cached)) Analyze(out, *engine, music);  // the kept blocks
  pulsor::CacheUsage usage;
  std::string problem;
  WriteUsage(out, "measure", pulsor::MeasureCacheFolder(cached.cacheFolder, &usage, &problem), usage, problem);
  WriteUsage(out, "clear", pulsor::ClearCacheFolder(cached.cacheFolder, &usage, &problem), usage, problem);
  WriteUsage(out, "measure", pulsor::MeasureCacheFolder(cached.cacheFolder, &usage, &problem), usage, problem);
  out << "clear without usage " << pulsor::StatusName(pulsor::ClearCacheFolder(cached.cacheFolder, nullptr, nullptr))
      << '\n';
  const std::string zero("a\0b", 3);
  for (const std::string& folder : {std::string(), zero, music, work + "/none"}) {
    problem = "(untouched)";
    WriteUsage(out, "measure", pulsor::MeasureCacheFolder(folder, &usage, &problem), usage, problem);
  }

  out << "-- samples\n";
  const std::vector<int16_t> clicks = Clicks();
  if (auto engine = Create(out, classic)) {
    for (const pulsor::SampleSpec& wrong : {pulsor::SampleSpec{44100, 0, pulsor::SampleFormat::kInt16, false},
                                            pulsor::SampleSpec{999, 1, pulsor::SampleFormat::kInt16, false}}) {
      problem = "(untouched)";
      out << "begin " << (engine->BeginSamples(wrong, &problem) ? "open" : "refused") << " [" << problem << "]\n";
    }
    const pulsor::SampleSpec mono{44100, 1, pulsor::SampleFormat::kInt16, false};
    problem = "(untouched)";
    std::unique_ptr<pulsor::SampleFeed> feed = engine->BeginSamples(mono, &problem);
    out << "begin " << (feed ? "open" : "refused") << " [" << problem << "]\n";
    if (feed) {
      out << "second begin " << (engine->BeginSamples(mono, &problem) ? "open" : "refused") << " [" << problem << "]\n";
      const size_t pieces[] = {0, 1000, 90000, clicks.size()};
      for (size_t i = 0; i + 1 < sizeof pieces / sizeof pieces[0]; ++i) {
        const void* data = clicks.data() + pieces[i];
        out << "push " << feed->Push(&data, static_cast<int64_t>(pieces[i + 1] - pieces[i])) << '\n';
      }
      WriteResult(out, feed->Finish());
      const void* data = clicks.data();
      out << "push after finish " << feed->Push(&data, 10) << '\n';
      WriteResult(out, feed->Finish());
      feed.reset();
    }
    // A feed whose engine goes first.
    feed = engine->BeginSamples(mono, nullptr);
    engine.reset();
    if (feed) {
      const void* data = clicks.data();
      out << "push without engine " << feed->Push(&data, 1000) << '\n';
      WriteResult(out, feed->Finish());
    }
  }

  out << "-- failures\n";
  pulsor::Options backwards = classic;
  backwards.rangeStart = 5.0;
  backwards.rangeEnd = 2.0;
  Create(out, backwards);
  pulsor::Options zeroFolder = classic;
  zeroFolder.cacheFolder = zero;
  Create(out, zeroFolder);
  if (const auto engine = Create(out, classic)) {
    WriteResult(out, engine->AnalyzeFile(work + "/missing.wav"));
    WriteResult(out, engine->AnalyzeFile(music + std::string(1, '\0') + "x"));
    WriteResult(out, engine->AnalyzeFile(work));
    // Cancelled before it starts: the next analysis ends as aborted, the one after runs.
    engine->Cancel();
    WriteResult(out, engine->AnalyzeFile(music));
    out << "after the cancel " << pulsor::StatusName(engine->AnalyzeFile(music).status) << '\n';
  }
  return out.str();
}

}  // namespace host_transcript

#endif
