// What the plug-in reports: its outputs, and a result turned into their features.
#ifndef PULSOR_VAMP_FEATURE_SET_H
#define PULSOR_VAMP_FEATURE_SET_H

#include <string>

#include <vamp-sdk/Plugin.h>

#include "pulsor/engine.h"

namespace pulsor::vamp {

// Output numbers, in the order of Outputs().
enum OutputIndex : int {
  kBeatsOutput = 0,     // an instant per beat, labelled "bar.beat" ("12.3"; "12.3 (inserted)")
  kInsertedOutput = 1,  // an instant per inserted beat only, labelled as in kBeatsOutput
  kBarsOutput = 2,      // an instant per bar start, labelled with the bar's number from 1
  kSectionsOutput = 3,  // a region per section: value its number from 1, label "S2 (bars 5-12)"
  kTempoOutput = 4,     // one value over the piece: the exact tempo in BPM, or a label saying
                        // why there is none
  kFoldOutput = 5,      // one value over the piece, with the fold on: 1, 2 or 4 (always 1,
                        // saying why, for the precise method, which does not fold)
  kOutputCount = 6,
};

::Vamp::Plugin::OutputList Outputs();

// A beat's label: its bar's number from 1, a dot and its place in the bar from 1; an
// inserted beat says so.
std::string BeatLabel(const Beat& beat);

// The features of every output. origin: the host's time of the piece's first frame, added to
// every time of the result. fold: whether the fold output reports (it does only with the
// fold on). A result without beats gives only one feature, on the tempo output, labelled
// "silence" or "no steady beat" (valued 0), so that a host's user sees why nothing was found.
::Vamp::Plugin::FeatureSet MakeFeatures(const Result& result, ::Vamp::RealTime origin, bool fold);

// For an analysis that gave no result: one feature on the tempo output at origin, labelled
// "no tempo: " and why (valued 0).
::Vamp::Plugin::FeatureSet NoResultFeatures(const std::string& why, ::Vamp::RealTime origin);

}  // namespace pulsor::vamp

#endif
