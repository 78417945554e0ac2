/*
 * Rates how well a beat list forms bars: harmony is gathered per beat, each beat is scored as a
 * downbeat, and the scores at the decoded bar starts are averaged.
 */
#include "precise/bar_evidence.h"

#include <vector>

namespace pulsor::precise {

double BarEvidence(std::span<const int32_t> beatFrames, const FrameFeatures& features, const DownbeatParams& params) {
  if (beatFrames.empty()) return 0.0;
  const std::vector<double> sync = BeatSynchronousHarmony(beatFrames, features.harmony);
  const std::vector<double> scores = DownbeatScores(beatFrames, sync, features.odf, features.odfLow, params);
  const MeterPath path = DecodeMeter(scores, params);
  double sum = 0.0;
  int32_t count = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    if (path.position[i] == 0) {
      sum += scores[i];
      ++count;
    }
  }
  // A path without any downbeat yields 0 instead of dividing by zero.
  return count > 0 ? sum / count : 0.0;
}

}  // namespace pulsor::precise
