#include "precise/downbeat_model.h"

#include <algorithm>

#include "precise/det_math.h"
#include "precise/downbeat_features.h"

namespace pulsor::precise {
namespace {

std::vector<double> Floored(std::vector<double> v, double floor) {
  ZScore(v, floor);
  return v;
}

// w * z[k] added to sum[k], in beat order.
void AddWeighted(std::vector<double>& sum, double w, std::span<const double> z) {
  if (w == 0.0) return;
  for (size_t k = 0; k < sum.size(); ++k) sum[k] += w * z[k];
}

}  // namespace

std::vector<std::vector<double>> DownbeatEvidence(std::span<const int32_t> beatFrames,
                                                  std::span<const double> syncHarmony, std::span<const double> odf,
                                                  std::span<const double> odfLow, const BarParams& params) {
  const size_t n = beatFrames.size();
  std::vector<double> high(odf.size());
  for (size_t t = 0; t < odf.size(); ++t) high[t] = std::max(0.0, odf[t] - (t < odfLow.size() ? odfLow[t] : 0.0));

  std::vector<double> score(n, 0.0);
  const double floor = params.changeFloor;
  AddWeighted(score, params.chordChange1, Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kChroma, 1), floor));
  AddWeighted(score, params.chordChange2, Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kChroma, 2), floor));
  AddWeighted(score, params.chordChange4, Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kChroma, 4), floor));
  AddWeighted(score, params.bassChange, Floored(HarmonyNovelty(syncHarmony, HarmonyPart::kBass, 1), floor));
  AddWeighted(score, params.lowOnset, SpreadWeightedZ(OnsetSums(beatFrames, odfLow, params.onsetRadius), params.onsetSpread));
  // The accents, each by how clearly it marks one beat of a cycle.
  auto marginWeight = [&](double w, std::span<const double> z) {
    const double margin = PeriodicMargin(z, params.marginCycles);
    return margin > 0.0 ? w * DetExp(params.marginPower * DetLog(margin)) : 0.0;
  };
  const std::vector<double> accent = Floored(ChromaAccent(syncHarmony), floor);
  const double accentMargin = PeriodicMargin(accent, params.marginCycles);
  AddWeighted(score,
              marginWeight(params.accent, accent) + params.accentBeyond * std::max(0.0, accentMargin - params.decisiveMargin),
              accent);
  const std::vector<double> highOnsets = SpreadWeightedZ(OnsetSums(beatFrames, high, params.onsetRadius), params.onsetSpread);
  AddWeighted(score, marginWeight(params.highOnset, highOnsets), highOnsets);

  std::vector<std::vector<double>> out;
  for (size_t mi = 0; mi < params.meters.size(); ++mi) {
    const int32_t m = params.meters[mi];
    std::vector<double> e = score;
    AddWeighted(e, params.barUnity, Floored(BarUnity(syncHarmony, m), params.unityFloor));
    const double cost = (mi < params.meterCosts.size() ? params.meterCosts[mi] : 0.0) * static_cast<double>(m);
    for (double& x : e) x -= cost;
    out.push_back(std::move(e));
  }
  return out;
}

MeterPath DecodeBars(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                     std::span<const double> odf, std::span<const double> odfLow, const BarParams& params) {
  const std::vector<std::vector<double>> evidence = DownbeatEvidence(beatFrames, syncHarmony, odf, odfLow, params);
  const std::vector<std::span<const double>> series(evidence.begin(), evidence.end());
  return DecodeMeterEmissions(series, params.meters, params.phaseJump, params.meterChange);
}

}  // namespace pulsor::precise
