/*
 * Goes from beats, harmony rows and two onset series to a decoded meter and bar position for each
 * beat. The measures are computed and scaled first, then summed with weights into one evidence
 * series per meter, and the decoder searches over those series. The per-meter lists follow the
 * order of params.meters throughout, so measuring, combining and decoding need the same params.
 * The harmony must hold one row per beat frame, because measures from both sources are added index
 * by index.
 */
#include "precise/downbeat_model.h"

#include <algorithm>

#include "precise/det_math.h"
#include "precise/downbeat_features.h"

namespace pulsor::precise {
namespace {

// Takes v by value, so a freshly computed measure is moved in, scaled in place and handed back.
std::vector<double> Floored(std::vector<double> v, std::span<const uint8_t> mask, double floor) {
  ZScoreMasked(v, mask, floor);
  return v;
}

// w * z[k] added to sum[k], in beat order.
void AddWeighted(std::vector<double>& sum, double w, std::span<const double> z) {
  if (w == 0.0) return;
  for (size_t k = 0; k < sum.size(); ++k) sum[k] += w * z[k];
}

}  // namespace

DownbeatMeasures MeasureDownbeats(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                                  std::span<const double> odf, std::span<const double> odfLow, const BarParams& params) {
  std::vector<double> high(odf.size());
  // What the low band does not account for: 0.9 against 0.3 leaves 0.6, and 0.2 against 0.5 is cut
  // to 0. Frames past the end of odfLow count as having no low part.
  for (size_t t = 0; t < odf.size(); ++t) high[t] = std::max(0.0, odf[t] - (t < odfLow.size() ? odfLow[t] : 0.0));
  DownbeatMeasures m;
  const double floor = params.changeFloor;
  // Each harmony measure where the beats it reads are heard (a novelty over w beats reads w
  // each side, the accent a beat each side, the unity of a bar its beats).
  const std::vector<uint8_t> chord = HeardBeats(syncHarmony, HarmonyPart::kChroma, params.heardShare);
  // Judged apart from the chroma, so a passage without bass drops out of the bass change alone.
  const std::vector<uint8_t> bass = HeardBeats(syncHarmony, HarmonyPart::kBass, params.heardShare);
  m.chordChange1 = Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kChroma, 1), WindowHeard(chord, 1, 0), floor);
  // Beat k belongs to the later side of a novelty, so width w reads k - w to k + w - 1: hence 2
  // and 1 here, 4 and 3 below.
  m.chordChange2 = Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kChroma, 2), WindowHeard(chord, 2, 1), floor);
  m.chordChange4 = Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kChroma, 4), WindowHeard(chord, 4, 3), floor);
  m.bassChange = Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kBass, 1), WindowHeard(bass, 1, 0), floor);
  m.lowOnset = SpreadWeightedZ(OnsetSums(beatFrames, odfLow, params.onsetRadius), params.onsetSpread);
  m.accent = Floored(ChromaAccent(syncHarmony), WindowHeard(chord, 1, 1), floor);
  // Read from the scaled accent, where beats rejected by the mask enter the phase means as 0.
  m.accentMargin = PeriodicMargin(m.accent, params.marginCycles);
  m.highOnset = SpreadWeightedZ(OnsetSums(beatFrames, high, params.onsetRadius), params.onsetSpread);
  m.highOnsetMargin = PeriodicMargin(m.highOnset, params.marginCycles);
  for (const int32_t meter : params.meters) {
    m.barUnity.push_back(Floored(BarUnity(syncHarmony, meter), WindowHeard(chord, 0, meter - 1), params.unityFloor));
  }
  return m;
}

std::vector<std::vector<double>> CombineDownbeatMeasures(const DownbeatMeasures& m, const BarParams& params) {
  std::vector<double> score(m.chordChange1.size(), 0.0);
  AddWeighted(score, params.chordChange1, m.chordChange1);
  AddWeighted(score, params.chordChange2, m.chordChange2);
  AddWeighted(score, params.chordChange4, m.chordChange4);
  AddWeighted(score, params.bassChange, m.bassChange);
  AddWeighted(score, params.lowOnset, m.lowOnset);
  // The accents, each by how clearly it marks one beat of a cycle.
  auto marginWeight = [&](double w, double margin) {
    // Computes w * margin ^ marginPower. With the default power 1.5, a margin of 0.25 leaves an
    // eighth of w, and a margin of 1 leaves w whole. A margin of 0 is answered without taking its
    // logarithm.
    return margin > 0.0 ? w * DetExp(params.marginPower * DetLog(margin)) : 0.0;
  };
  // With the defaults, a margin of 1.5 gives about 0.37 from the power term and 8 * 0.1 = 0.8 from
  // the part beyond 1.4, so about 1.17 in all.
  AddWeighted(score,
              marginWeight(params.accent, m.accentMargin) +
                  params.accentBeyond * std::max(0.0, m.accentMargin - params.decisiveMargin),
              m.accent);
  AddWeighted(score, marginWeight(params.highOnset, m.highOnsetMargin), m.highOnset);

  std::vector<std::vector<double>> out;
  for (size_t mi = 0; mi < params.meters.size(); ++mi) {
    const int32_t meter = params.meters[mi];
    std::vector<double> e = score;
    AddWeighted(e, params.barUnity, m.barUnity[mi]);
    // The decoder reads evidence only at a bar's first beat, so the per-beat cost is charged for
    // the whole bar there: by default 0.15 for a bar of 3, 1.0 for a bar of 5 and nothing for a
    // bar of 4.
    const double cost = (mi < params.meterCosts.size() ? params.meterCosts[mi] : 0.0) * static_cast<double>(meter);
    for (double& x : e) x -= cost;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::vector<double>> DownbeatEvidence(std::span<const int32_t> beatFrames,
                                                  std::span<const double> syncHarmony, std::span<const double> odf,
                                                  std::span<const double> odfLow, const BarParams& params) {
  return CombineDownbeatMeasures(MeasureDownbeats(beatFrames, syncHarmony, odf, odfLow, params), params);
}

MeterPath DecodeBars(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                     std::span<const double> odf, std::span<const double> odfLow, const BarParams& params) {
  const std::vector<std::vector<double>> evidence = DownbeatEvidence(beatFrames, syncHarmony, odf, odfLow, params);
  // Views into evidence, which has to stay alive and unchanged until the decoder returns.
  const std::vector<std::span<const double>> series(evidence.begin(), evidence.end());
  return DecodeMeterEmissions(series, params.meters, params.phaseJump, params.meterChange);
}

}  // namespace pulsor::precise
