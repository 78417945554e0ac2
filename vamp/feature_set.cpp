/*
 * Describes the plug-in's outputs and builds the features that fill them. OutputIndex ties the two
 * together: it is the place of a descriptor in the list and the key of its features in the set.
 * Features have to keep the shape their descriptor promises, so the helpers come in pairs:
 * Instants with At, PieceValue with PieceFeature. MakeFeatures ends early for a failed analysis or
 * one without a tempo, with a single feature that gives the reason, and otherwise fills the
 * outputs from the result.
 */
#include "feature_set.h"

#include <cstdio>

#include "pulsor/failure.h"
#include "pulsor/no_beat.h"

namespace pulsor::vamp {
namespace {

using Descriptor = ::Vamp::Plugin::OutputDescriptor;
using ::Vamp::RealTime;

// Nine significant digits: enough to give a float back exactly.
std::string Bpm(float bpm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(bpm));
  return text;
}

Descriptor Instants(const char* identifier, const char* name, const char* description) {
  Descriptor d;
  d.identifier = identifier;
  d.name = name;
  d.description = description;
  d.hasFixedBinCount = true;
  // No bins: these features carry a time and a label but no values.
  d.binCount = 0;
  // Each feature brings its own timestamp, which At sets; the rate of 0 claims no time resolution.
  d.sampleType = Descriptor::VariableSampleRate;
  d.sampleRate = 0.0f;
  d.hasDuration = false;
  return d;
}

Descriptor PieceValue(const char* identifier, const char* name, const char* description, const char* unit) {
  Descriptor d = Instants(identifier, name, description);
  d.unit = unit;
  // PieceFeature pushes exactly one value and sets a duration, so both have to be declared here.
  d.binCount = 1;
  d.hasDuration = true;
  return d;
}

::Vamp::Plugin::Feature At(RealTime time, std::string label) {
  ::Vamp::Plugin::Feature f;
  f.hasTimestamp = true;
  f.timestamp = time;
  f.label = std::move(label);
  return f;
}

// One value over the piece (the tempo and fold outputs).
::Vamp::Plugin::Feature PieceFeature(RealTime origin, RealTime duration, float value, std::string label) {
  ::Vamp::Plugin::Feature f = At(origin, std::move(label));
  f.hasDuration = true;
  f.duration = duration;
  f.values.push_back(value);
  return f;
}

}  // namespace

::Vamp::Plugin::OutputList Outputs() {
  ::Vamp::Plugin::OutputList list(kOutputCount);
  list[kBeatsOutput] = Instants("beats", "Beats",
                                "One instant per beat, labelled bar.beat (bars and beats counted from 1), "
                                "with (inserted) after the beats the grid filled in");
  list[kInsertedOutput] = Instants("inserted", "Inserted beats",
                                   "Only the beats the grid filled in where no onset was found");
  list[kBarsOutput] = Instants("bars", "Bars", "One instant per bar start (downbeat), labelled with the bar's number");
  Descriptor sections = Instants("sections", "Sections",
                                 "One region per section, where loudness and onset density hold; "
                                 "its value is the section's number");
  sections.binCount = 1;
  sections.hasDuration = true;
  sections.isQuantized = true;
  sections.quantizeStep = 1.0f;
  list[kSectionsOutput] = sections;
  list[kTempoOutput] = PieceValue("tempo", "Tempo",
                                  "The tempo of the beat grid over the whole piece, unrounded; where none was "
                                  "found, 0 with a label saying why (silence, no steady beat, no tempo: ...)",
                                  "bpm");
  Descriptor fold = PieceValue("fold", "Fold factor",
                               "With the fold on: 2 or 4 when a fast grid was folded to half or quarter tempo, "
                               "else 1; the label gives the tempo before the fold, or says that the precise "
                               "method does not fold",
                               "");
  fold.isQuantized = true;
  fold.quantizeStep = 1.0f;
  list[kFoldOutput] = fold;
  return list;
}

std::string BeatLabel(const Beat& beat) {
  // beat.bar counts from 0 but beat.position already from 1, so bar 11 and position 3 give "12.3".
  std::string label = std::to_string(beat.bar + 1) + "." + std::to_string(beat.position);
  if (beat.kind == BeatKind::kInserted) label += " (inserted)";
  return label;
}

::Vamp::Plugin::FeatureSet NoResultFeatures(const std::string& why, RealTime origin) {
  ::Vamp::Plugin::FeatureSet set;
  // Without a Result the length of the piece is not known here, hence the zero duration.
  set[kTempoOutput].push_back(PieceFeature(origin, RealTime::zeroTime, 0.0f, "no tempo: " + why));
  return set;
}

::Vamp::Plugin::FeatureSet MakeFeatures(const Result& result, RealTime origin, bool fold) {
  if (result.status != Status::kOk) {
    return NoResultFeatures(FailureReason(result), origin);
  }
  ::Vamp::Plugin::FeatureSet set;
  const RealTime whole = RealTime::fromSeconds(result.duration);
  if (!HasTempo(result)) {
    // The length is known here, so the value 0 covers the whole piece. The other outputs stay
    // empty, the fold output too.
    set[kTempoOutput].push_back(PieceFeature(origin, whole, 0.0f, NoBeatReason(result)));
    return set;
  }
  // Times in the result count from the piece's first frame: with an origin of 2 s, a beat at 1.5 s
  // is reported at 3.5 s.
  const auto time = [origin](double seconds) { return origin + RealTime::fromSeconds(seconds); };

  for (const Beat& beat : result.beats) {
    set[kBeatsOutput].push_back(At(time(beat.time), BeatLabel(beat)));
    if (beat.kind == BeatKind::kInserted) set[kInsertedOutput].push_back(At(time(beat.time), BeatLabel(beat)));
  }
  for (size_t i = 0; i < result.bars.size(); ++i) {
    set[kBarsOutput].push_back(At(time(result.bars[i].start), std::to_string(i + 1)));
  }
  for (size_t i = 0; i < result.sections.size(); ++i) {
    // firstBar counts from 0, so the last bar's number is firstBar + barCount with nothing added:
    // 4 and 8 give "bars 5-12".
    const Section& s = result.sections[i];
    ::Vamp::Plugin::Feature f = At(time(s.start), "S" + std::to_string(i + 1) + " (bars " +
                                                      std::to_string(s.firstBar + 1) + "-" +
                                                      std::to_string(s.firstBar + s.barCount) + ")");
    f.hasDuration = true;
    // A length, not a point in time, so the origin is not added.
    f.duration = RealTime::fromSeconds(s.end - s.start);
    f.values.push_back(static_cast<float>(i + 1));
    set[kSectionsOutput].push_back(f);
  }

  set[kTempoOutput].push_back(PieceFeature(origin, whole, result.tempo, Bpm(result.tempo) + " BPM"));
  if (fold) {
    std::string label = "not folded";
    // The precise method is tested first, so that its label gives the reason whatever the factor.
    // With the classic method, a tempo of 87.5 folded by 2 is labelled "folded by 2 from 175 BPM".
    if (result.method == Method::kPrecise) {
      label = "not folded: the precise method does not fold";
    } else if (result.foldFactor > 1) {
      label = "folded by " + std::to_string(result.foldFactor) + " from " + Bpm(result.tempoBeforeFold) + " BPM";
    }
    set[kFoldOutput].push_back(PieceFeature(origin, whole, static_cast<float>(result.foldFactor), label));
  }
  return set;
}

}  // namespace pulsor::vamp
