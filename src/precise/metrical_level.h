// The metrical-level decision: the beat search is run again, without a tempo prior, in a
// narrow tempo window around simple ratios of the first tempo, and the candidate beat lists
// are compared by the search's own evidence. All in double; ties keep the earlier candidate.
#ifndef PULSOR_PRECISE_METRICAL_LEVEL_H
#define PULSOR_PRECISE_METRICAL_LEVEL_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

struct LevelParams {
  double minBpm = 50.0, maxBpm = 250.0;  // candidates outside are skipped
  double window = 1.08;                  // tempo window of a candidate: Tc / window .. Tc * window
  double lambda = 300.0;
  int32_t minBeats = 4;
  int32_t refineRadius = 2;
  int32_t midRadius = 2;
  double rateExponent = 0.5;  // evidence per second divided by (beats per second)^rateExponent
  double tripleMargin = 1.1;  // a 3/2 or 2/3 candidate wins with this factor more evidence
  double centreBpm = 145.0;   // the tempo preference of the octave choice
  double sigma = 0.6;         // its width in natural log
  double tempoWeight = 6.0;
  double midWeight = 6.0;
  double lowMidWeight = 0.0;   // weight of the low-band onsets at the half-beat points
  double lowMidCap = 10.0;     // their strength counts up to this many times the mean
  // A candidate at twice the tempo of another in the octave family is passed over when its
  // evidence is below this share of the slower one's: its extra beats fall, in sum, where
  // nothing sounds.
  double fasterMinGain = 0.95;
};

struct LevelCandidate {
  int32_t num = 1, den = 1;     // ratio to the first tempo
  std::vector<int32_t> beats;   // refined beat frames
  double bpm = 0.0;             // 6000 / median interval
  double gain = 0.0;            // evidence per second of audio
  double normalised = 0.0;      // gain / (bpm / 60)^rateExponent
  double midpoint = 0.0;        // mean activation peak at the half-beat points
  double lowMidpoint = 0.0;     // mean low-band onset peak there, over the file's mean, capped, / cap
  double score = 0.0;           // the octave stage's score
};

struct LevelDecision {
  std::vector<int32_t> beats;            // the chosen level's refined beat frames
  int32_t chosen = -1;                   // index into candidates; -1: the first beats kept
  std::vector<LevelCandidate> candidates;
};

// Evidence of a beat list: sum over beats of beatLog[b] - restLog[b], divided by seconds.
double BeatEvidence(std::span<const int32_t> beats, std::span<const double> beatLog, std::span<const double> restLog,
                    double seconds);

// Mean over consecutive beat pairs of the largest act within midRadius of their midpoint
// (rounded half to even); 0 with fewer than two beats.
double MidpointStrength(std::span<const int32_t> beats, std::span<const double> act, int32_t midRadius);

// Ratios tried, in this order (ties go to the earlier one): 1, 2, 1/2, 3/2, 2/3, 3, 1/3.
// Stage A starts from ratio 1 and moves to 3/2, then 2/3, when its normalised evidence is
// more than tripleMargin times the current choice's. Stage B picks, among the choice and the
// candidates at twice or half its ratio, the highest
//   normalised - tempoWeight * 0.5 (ln(bpm / centreBpm) / sigma)^2 + midWeight * midpoint
//   + lowMidWeight * lowMidpoint,
// passing over a member whose evidence is below fasterMinGain times that of the member at
// half its tempo
// (bass and kick onsets half-way between the beats say that the half-beats are still eighths
// of the music rather than sixteenths). odfLow may be empty (no low-band term).
LevelDecision ChooseMetricalLevel(std::span<const int32_t> firstBeats, std::span<const double> act,
                                  std::span<const double> odf, std::span<const double> odfLow,
                                  std::span<const double> beatLog,
                                  std::span<const double> restLog, double framesPerSecond, const LevelParams& params);

}  // namespace pulsor::precise

#endif
