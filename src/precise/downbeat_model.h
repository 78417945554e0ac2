// The bars the precise method gives: each beat's evidence of being a bar's first beat, from
// its harmony and onsets (downbeat_features.h), and the (meter, position) search over it
// (downbeats.h). The weights were fitted to the bar phase of pieces with known bars (General
// MIDI renders and chord charts played in 3, 4, 5 and 6 beats to the bar); what each measure
// says:
//   - the chords change at the bar line: chroma novelty over one, two and four beats each
//     side, and the chroma of the bar from the beat on alike (one chord a bar);
//   - the bass changes there: bass chroma novelty, one beat each side;
//   - a low hit there: low-band onsets at the beat;
//   - an accent there: the beat's chroma apart from both neighbours', and the onsets above the
//     low band. Both also mark beats that are not the bar's first (the snare on 2 and 4, a
//     chord stab on the off-beat), so each weighs by how clearly it singles out one beat of a
//     cycle in this piece (PeriodicMargin); a chroma accent that singles one out beyond any
//     music's margin (an accented click) decides. The novelties cannot tell such a lone beat
//     from its neighbours: a change into it and a change out of it look alike.
// A bar of 4 is the most common: each other meter pays a small cost per beat, so that a
// decision between meters whose evidence is alike, or no evidence at all (identical clicks),
// keeps 4.
#ifndef PULSOR_PRECISE_DOWNBEAT_MODEL_H
#define PULSOR_PRECISE_DOWNBEAT_MODEL_H

#include <cstdint>
#include <span>
#include <vector>

#include "precise/downbeats.h"

namespace pulsor::precise {

struct BarParams {
  std::vector<int32_t> meters = {3, 4, 5, 6};
  std::vector<double> meterCosts = {0.05, 0.0, 0.2, 0.2};  // per beat, one for each of meters
  double phaseJump = 1e-6;    // probability of a jump inside a bar (a pickup, a beat dropped)
  double meterChange = 1e-4;  // probability of a change of meter at a bar line
  // Weights of the z-scored measures.
  double chordChange1 = 0.39, chordChange2 = 1.48, chordChange4 = 0.59;
  double bassChange = 0.41;
  double lowOnset = 0.64;
  double barUnity = 0.99;
  double accent = 0.20, highOnset = 0.52;  // times PeriodicMargin ^ marginPower
  double marginPower = 1.5;
  // The chroma accent also weighs this much per unit of its margin beyond decisiveMargin: an
  // accent that singles out one beat by more than that (the bell or high block of a
  // metronome, a click an octave up) decides the bars, as no music's chord changes do.
  double accentBeyond = 8.0, decisiveMargin = 1.4;
  std::vector<int32_t> marginCycles = {3, 4, 5};
  int32_t onsetRadius = 3;     // onset frames summed each side of a beat
  double changeFloor = 1e-3;   // deviation floors (ZScore) of the novelties and the accent
  double unityFloor = 5e-4;    // and of the bar unity
  double onsetSpread = 0.2;    // SpreadWeightedZ of the onset sums
  // A harmony measure at a beat counts only where every beat it reads is heard (HeardBeats
  // with this share of the median beat's chroma, or bass for the bass change); 0: every beat.
  double heardShare = 0.2;
};

// The measures of every beat, each brought to one scale as the evidence weighs it (ZScore with
// its floor, SpreadWeightedZ for the onset sums), with the accents' periodic margins.
struct DownbeatMeasures {
  std::vector<double> chordChange1, chordChange2, chordChange4;  // HarmonyNovelty of the chroma
  std::vector<double> bassChange;                                // of the bass, over one beat
  std::vector<double> lowOnset;                                  // OnsetSums of odfLow
  std::vector<double> accent;                                    // ChromaAccent
  std::vector<double> highOnset;                                 // OnsetSums above the low band
  double accentMargin = 0.0, highOnsetMargin = 0.0;              // PeriodicMargin over marginCycles
  std::vector<std::vector<double>> barUnity;                     // BarUnity, one per meter of params
};

// The measures of beatFrames: syncHarmony from BeatSynchronousHarmony of the same beats; odf
// and odfLow the onset functions.
DownbeatMeasures MeasureDownbeats(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                                  std::span<const double> odf, std::span<const double> odfLow, const BarParams& params);

// The downbeat evidence of every beat for every meter of params (one series per meter, in
// that order): the weighted sum of the measures (in the order of DownbeatMeasures; the
// accents' weights raised by their margins), the bar unity over a bar of that meter, less the
// meter's cost times its beats per bar.
std::vector<std::vector<double>> CombineDownbeatMeasures(const DownbeatMeasures& measures, const BarParams& params);

// CombineDownbeatMeasures of MeasureDownbeats.
std::vector<std::vector<double>> DownbeatEvidence(std::span<const int32_t> beatFrames,
                                                  std::span<const double> syncHarmony, std::span<const double> odf,
                                                  std::span<const double> odfLow, const BarParams& params);

// The bars: DecodeMeterEmissions over DownbeatEvidence.
MeterPath DecodeBars(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                     std::span<const double> odf, std::span<const double> odfLow, const BarParams& params);

}  // namespace pulsor::precise

#endif
