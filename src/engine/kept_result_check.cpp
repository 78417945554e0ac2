/*
 * Decides whether a result could have come from an analysis by testing its values and
 * cross-references, without recomputing or altering any of it. Four checks go from single numbers
 * to list sizes, then to beats, and last to bars, sections and loudness. Each returns a fixed
 * phrase for the first thing it rejects, or null, and the entry point passes on the first phrase
 * it gets.
 */
#include "engine/kept_result_check.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cache/result_bounds.h"
#include "grid/grid_numbers.h"

namespace pulsor::engine {
namespace {

// No beat lies closer to the next than one onset frame of the precise method (10 ms), so
// no tempo is above 6000 BPM.
constexpr double kHighestTempo = 6000.0;
// Blocks of 1024 samples at 1 kHz, the lowest rate a feed takes, last 1.024 s.
constexpr double kLongestBlockSeconds = 1.024;
// Every flag a record may carry.
constexpr int32_t kKnownFlags = PULSOR_BEAT_BAR_START | PULSOR_BEAT_SECTION_START | PULSOR_BEAT_LAST |
                                PULSOR_BEAT_ONSET_AT_BEAT | PULSOR_BEAT_ONSET_AT_HALF_BEAT;
// Beats lie in the analysed span; a beat's end may reach one beat past it.
constexpr double kTimeSlackSeconds = 60.0;

bool Finite(double value) { return std::isfinite(value); }
bool Inside(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }
// The sum is taken in 64 bits, since two large int32_t values would overflow. An empty run may
// start right at the end: first 8, count 0 of 8 passes, while first 6, count 3 does not.
bool RunInside(int32_t first, int32_t count, size_t total) {
  return first >= 0 && count >= 0 && static_cast<uint64_t>(first) + static_cast<uint64_t>(count) <= total;
}
// Callers use this before RunInside has seen the run. A negative first turns huge as size_t and
// matches no list index; a negative count turns huge too and can match, which the later RunInside
// call rejects. With first 8 and count 4, index 11 is in and 12 is out.
bool InRun(size_t index, int32_t first, int32_t count) {
  return index >= static_cast<size_t>(first) && index - static_cast<size_t>(first) < static_cast<size_t>(count);
}

const char* WhyNoScalars(const Result& r) {
  if (r.method != Method::kClassic && r.method != Method::kPrecise) return "an unknown method";
  if (!cache::IsResultDuration(r.duration)) return "a duration no analysis gives";
  if (r.durationMs != grid::TruncateToInt32(r.duration * 1000.0f)) return "a duration that disagrees with its milliseconds";
  // NaN compares false with both bounds, so the finite test is what stops it.
  if (!Finite(r.tempo) || r.tempo < 0.0f || r.tempo > kHighestTempo) return "a tempo no analysis gives";
  // Adding a half before truncating rounds 127.6 to 128; the tempo is already known not to be
  // negative, where this would round differently.
  if (r.tempoRounded != grid::TruncateToInt32(r.tempo + 0.5f)) return "a rounded tempo that disagrees with the tempo";
  if (!Finite(r.tempoBeforeFold) || r.tempoBeforeFold < 0.0f || r.tempoBeforeFold > kHighestTempo) {
    return "a tempo before the fold no analysis gives";
  }
  if (r.foldFactor != 1 && r.foldFactor != 2 && r.foldFactor != 4) return "a fold that is none of 1, 2 and 4";
  if (r.meter < 0 || r.meter > kMostBeatsPerBar) return "a meter above 12";
  // Zero is refused as well because WhyNoCounts divides by this value.
  if (!Finite(r.loudnessBlockSeconds) || r.loudnessBlockSeconds <= 0.0 || r.loudnessBlockSeconds > kLongestBlockSeconds) {
    return "a block length no analysis gives";
  }
  if (!Finite(r.loudnessStart) || r.loudnessStart < 0.0 || r.loudnessStart > cache::kLongestResultSeconds) {
    return "a start no analysis gives";
  }
  return nullptr;
}

const char* WhyNoCounts(const Result& r) {
  const double seconds = static_cast<double>(r.duration);
  if (static_cast<double>(r.beats.size()) > seconds * cache::kMostBeatsPerSecond + cache::kBeatCountSlack) {
    return "more beats than the duration holds";
  }
  if (r.bars.size() > r.beats.size() || r.sections.size() > r.bars.size()) return "more bars or sections than beats";
  // WhyNoBeats reads records at each beat's index and relies on this.
  if (r.records.size() != r.beats.size()) return "records and beats of different counts";
  if (static_cast<double>(r.loudness.size()) > seconds / r.loudnessBlockSeconds + cache::kBlockCountSlack) {
    return "more loudness values than the duration holds";
  }
  return nullptr;
}

const char* WhyNoBeats(const Result& r) {
  // A span that starts at 30 s and lasts 100 s allows beat ends up to 190 s.
  const double last = r.loudnessStart + static_cast<double>(r.duration) + kTimeSlackSeconds;
  for (size_t i = 0; i < r.beats.size(); ++i) {
    const Beat& b = r.beats[i];
    if (!Finite(b.time) || !Finite(b.end) || b.time < 0.0 || b.end < b.time || b.end > last) {
      return "a beat time no analysis gives";
    }
    // Equal times pass, and a beat may end after the next one starts; only the starts are ordered.
    if (i > 0 && b.time < r.beats[i - 1].time) return "beat times that run backwards";
    if (b.index != static_cast<int32_t>(i)) return "a beat out of its place";
    if (!Inside(b.bar, r.bars.size()) || !Inside(b.section, r.sections.size())) return "a beat in no bar or section";
    const Bar& bar = r.bars[static_cast<size_t>(b.bar)];
    if (!InRun(i, bar.firstBeat, bar.beatCount) || bar.section != b.section) return "a beat outside its bar";
    if (b.position < 1 || b.position > kMostBeatsPerBar) return "a position outside the bar";
    if (b.kind != BeatKind::kDetected && b.kind != BeatKind::kInserted) return "an unknown kind of beat";
    if ((b.flags & ~kKnownFlags) != 0) return "unknown flags";
    const BeatRecord& record = r.records[i];
    if (record.startMs != b.startMs || record.endMs != b.endMs || record.flags != b.flags) {
      return "a record that is not its beat's";
    }
    const auto count = static_cast<int32_t>(r.beats.size());
    // The count itself is allowed: with 8 beats, 0 to 8 pass. Bars and sections cannot outnumber
    // beats by now, so one limit does for all three.
    if (record.sectionIndex < 0 || record.sectionIndex > count || record.barIndex < 0 || record.barIndex > count ||
        record.beatIndex < 0 || record.beatIndex > count) {
      return "a record index outside the beats";
    }
  }
  return nullptr;
}

const char* WhyNoBarsOrSections(const Result& r) {
  for (size_t i = 0; i < r.bars.size(); ++i) {
    const Bar& b = r.bars[i];
    // WhyNoBeats saw only bars that some beat names; the rest get their first test here.
    if (!RunInside(b.firstBeat, b.beatCount, r.beats.size()) || !Inside(b.section, r.sections.size())) {
      return "a bar outside the beats or sections";
    }
    if (!Finite(b.start) || !Finite(b.end) || b.end < b.start || !std::isfinite(b.meanVolume)) {
      return "a bar's time or loudness no analysis gives";
    }
    const Section& s = r.sections[static_cast<size_t>(b.section)];
    if (!InRun(i, s.firstBar, s.barCount)) return "a bar outside its section";
  }
  for (const Section& s : r.sections) {
    if (!RunInside(s.firstBar, s.barCount, r.bars.size()) || !RunInside(s.firstBeat, s.beatCount, r.beats.size())) {
      return "a section outside the bars or beats";
    }
    if (!Finite(s.start) || !Finite(s.end) || s.end < s.start || !std::isfinite(s.meanVolume)) {
      return "a section's time or loudness no analysis gives";
    }
  }
  for (const float v : r.loudness) {
    if (!std::isfinite(v)) return "a loudness that is not finite";
  }
  return nullptr;
}

}  // namespace

const char* WhyNoAnalysisResult(const Result& result) {
  // Keep this order, since the later checks divide and index by what the earlier ones have proved.
  for (const auto check : {WhyNoScalars, WhyNoCounts, WhyNoBeats, WhyNoBarsOrSections}) {
    if (const char* why = check(result)) return why;
  }
  return nullptr;
}

}  // namespace pulsor::engine
