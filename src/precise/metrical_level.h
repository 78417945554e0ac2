// The metrical-level decision: the beat search is run again, without a tempo prior, in a
// narrow tempo window around simple ratios of the first tempo, and the candidate beat lists
// are compared by the search's own evidence. All in double; ties keep the earlier candidate.
#ifndef PULSOR_PRECISE_METRICAL_LEVEL_H
#define PULSOR_PRECISE_METRICAL_LEVEL_H

#include <cstdint>
#include <functional>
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
  double centreBpm = 150.0;   // the tempo preference of the octave choice
  double sigma = 0.5;         // its width in natural log
  double tempoWeight = 6.0;
  double midWeight = 9.0;
  double lowMidWeight = 0.0;   // weight of the low-band onsets at the half-beat points
  double lowMidCap = 10.0;     // their strength counts up to this many times the mean
  // A candidate at twice the tempo of another in the octave family is passed over when its
  // evidence is below this share of the slower one's: its extra beats fall, in sum, where
  // nothing sounds.
  double fasterMinGain = 0.95;
  // Bar evidence (bar_evidence.h) of each candidate, when the caller measures it: added with
  // barWeight to the octave stage's score and with tripleBarWeight to both sides of the
  // duple/triple test. At twice the music's beat rate every other decoded downbeat falls
  // between the bar lines, so the clearer bars speak for the slower level there; at the
  // halved level the evidence stays, and the search's own evidence speaks for the faster one.
  double barWeight = 3.0;
  double tripleBarWeight = 1.5;
  // An even pulse: the candidate at twice the chosen one's rate is taken instead when it has
  // at least evenGainShare times the chosen one's evidence (nearly every added beat is as
  // strong as the others), its alternate beats are alike (AlternateLikeness at least
  // evenLikeness on the onset function and on the low band) and all its beats nearly equal
  // (HitSpread at most evenSpread), while the chosen level's bars are unclear (bar evidence
  // below evenMaxBar): unaccented clicks are counted one by one, where music
  // accents its beats against what lies between them (a kick on the beat, hats between) and
  // varies from hit to hit. Such a candidate may lie above maxBpm, up to evenMaxBpm (whole
  // multiples of the first tempo only, measured without the phase check).
  double evenGainShare = 1.9;
  double evenLikeness = 0.85;
  double evenSpread = 0.3;
  double evenMaxBar = 1.5;
  double evenMaxBpm = 310.0;
};

// What the level stage measures of one beat list.
struct LevelMeasures {
  std::vector<int32_t> beats;   // refined beat frames
  double gain = 0.0;            // evidence per second of audio
  double normalised = 0.0;      // gain / (bpm / 60)^rateExponent
  double midpoint = 0.0;        // mean activation peak at the half-beat points
  double lowMidpoint = 0.0;     // mean low-band onset peak there, over the file's mean, capped, / cap
  double bar = 0.0;             // bar evidence (0 when not measured)
};

struct LevelCandidate {
  int32_t num = 1, den = 1;     // ratio to the first tempo
  double bpm = 0.0;             // 6000 / median interval of the search's beats
  // The search's beats, and the same list after the phase check (a copy of them when the
  // check is not given or keeps them).
  LevelMeasures found, checked;
  bool moved = false;           // the phase check moved the beats to their midpoints
  bool evenOnly = false;        // above maxBpm: eligible as an even pulse only
  double score = 0.0;           // the octave stage's score (of the checked list)
};

struct LevelDecision {
  std::vector<int32_t> beats;            // the chosen level's (checked) beat frames
  int32_t chosen = -1;                   // index into candidates; -1: the first beats kept
  std::vector<LevelCandidate> candidates;
};

// Evidence of a beat list: sum over beats of beatLog[b] - restLog[b], divided by seconds.
double BeatEvidence(std::span<const int32_t> beats, std::span<const double> beatLog, std::span<const double> restLog,
                    double seconds);

// Mean over consecutive beat pairs of the largest act within midRadius of their midpoint
// (rounded half to even); 0 with fewer than two beats.
double MidpointStrength(std::span<const int32_t> beats, std::span<const double> act, int32_t midRadius);

// How alike the alternate beats of a list are in series: the smaller over the larger of the
// mean window maximum (radius frames) at the even-numbered and at the odd-numbered beats; 1
// when both are 0 or the list has fewer than two beats.
double AlternateLikeness(std::span<const int32_t> beats, std::span<const double> series, int32_t radius);

// How much the hits at the beats vary: the standard deviation over the mean (population
// deviation) of series summed over [b - radius, b + radius] at every beat b (the sum, not the
// largest value: an onset between two frames splits its flux over both); 0 for no beat or an
// all-zero series.
double HitSpread(std::span<const int32_t> beats, std::span<const double> series, int32_t radius);

// Ratios tried, in this order (ties go to the earlier one): 1, 2, 1/2, 3/2, 2/3, 3, 1/3.
// Stage A starts from ratio 1 and moves to 3/2, then 2/3, when its normalised evidence plus
// tripleBarWeight * bar is more than tripleMargin times the current choice's normalised
// evidence plus tripleBarWeight times its bar. Stage B picks, among the choice and the
// candidates at twice or half its ratio, the highest
//   normalised - tempoWeight * 0.5 (ln(bpm / centreBpm) / sigma)^2 + midWeight * midpoint
//   + lowMidWeight * lowMidpoint + barWeight * bar,
// passing over a member whose evidence is below fasterMinGain times that of the member at
// half its tempo
// (bass and kick onsets half-way between the beats say that the half-beats are still eighths
// of the music rather than sixteenths). odfLow may be empty (no low-band term). barEvidence,
// when given, measures a beat list (else every bar is 0); phaseCheck, when given, may move a
// candidate's beats to their other phase (it returns whether it did; it is asked only for
// candidates at the first tempo or faster: the midpoints of a slower list are beats of the
// first one). Stage A and the passing-over rule compare the search's own beats (found); the
// octave score and the chosen beats use the checked lists: an off-beat candidate at the
// music's level must not lose to one at twice its rate that holds both phases. Last, the
// even-pulse rule (see evenGainShare) may move the choice to twice its rate.
using BarEvidenceFn = std::function<double(std::span<const int32_t>)>;
using PhaseCheckFn = std::function<bool(std::vector<int32_t>&)>;
struct LevelHooks {
  BarEvidenceFn barEvidence;
  PhaseCheckFn phaseCheck;
};
LevelDecision ChooseMetricalLevel(std::span<const int32_t> firstBeats, std::span<const double> act,
                                  std::span<const double> odf, std::span<const double> odfLow,
                                  std::span<const double> beatLog,
                                  std::span<const double> restLog, double framesPerSecond, const LevelParams& params,
                                  const LevelHooks& hooks = {});

}  // namespace pulsor::precise

#endif
