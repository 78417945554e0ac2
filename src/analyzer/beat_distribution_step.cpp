// The beat period, the beats and the tempo.
#include <span>

#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "onsets/beat_distribution.h"

namespace pulsor {

void BeatAnalyzer::GenerateBeatDistribution_zelk() {
  ProfileScope scope("GenerateBeatDistribution_zelk", false);
  beatEntries.clear();
  tempo = 0.0f;
  const size_t n = blockCount > 0 ? static_cast<size_t>(blockCount) : 0;
  bool complete = volumeSeries.size() >= n && volumeImpulse.size() >= n;
  for (int b = 0; b < kBandCount; ++b) {
    complete = complete && subbandImpulse[b].size() >= n && subbandInterval[b].size() >= n;
  }
  if (!complete) return;

  // Without a period (no band keeps a steady interval) the piece has no beats and tempo 0.
  const BeatPeriod period = FindBeatPeriod(subbandInterval, blockCount, blockDuration);
  if (!period.found) return;

  // The band intervals have served; each band's series now holds the classes of its onsets.
  for (int b = 0; b < kBandCount; ++b) {
    ClassifyBandSupport(std::span<const float>(subbandImpulse[b]).first(n), period.blocks, period.tolerance,
                        std::span<float>(subbandInterval[b]).first(n));
  }
  std::vector<float> beatCandidate(n, 0.0f);
  BuildBeatCandidates(subbandInterval, beatCandidate);
  std::vector<float> snapshot(n, 0.0f);
  ThinBeatCandidates(beatCandidate, period.blocks, period.tolerance, snapshot);

  const std::span<const float> volume = std::span<const float>(volumeSeries).first(n);
  std::vector<int32_t> beatMarks(n, NotMarked);
  MarkBeats(beatCandidate, volume, std::span<const float>(volumeImpulse).first(n), beatMarks);
  FillGaps(beatMarks, period.seconds, blockDuration);
  tempo = BuildBeatList(beatMarks, blockDuration, LastAudibleBlock(volume), beatEntries);
}

}  // namespace pulsor
