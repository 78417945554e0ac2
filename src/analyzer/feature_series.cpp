// The series a feature cache file holds, taken from the analyzer and put back into it.
#include "analyzer/beat_analyzer.h"
#include "cache/feature_cache.h"

namespace pulsor {

static_assert(kFeatureCacheBands == kBandCount);

FeatureCacheView BeatAnalyzer::FeatureSeries() const {
  FeatureCacheView view;
  view.sampleRate = sampleRate;
  view.blockCount = blockCount;
  view.duration = duration;
  view.maxVolume = maxVolume;
  view.volumeSeries = volumeSeries;
  view.volumeImpulsePeak = volumeImpulsePeak;
  view.volumeImpulse = volumeImpulse;
  view.subbandOnsetCount = subbandOnsetCount;
  for (int band = 0; band < kBandCount; ++band) {
    view.subbandSeries[band] = subbandSeries[band];
    view.subbandImpulse[band] = subbandImpulse[band];
    view.subbandInterval[band] = subbandInterval[band];
  }
  return view;
}

void BeatAnalyzer::RestoreFeatureSeries(FeatureCacheContents&& contents) {
  sampleRate = contents.sampleRate;
  blockDuration = static_cast<float>(kBlockSamples) / static_cast<float>(sampleRate);
  blockCount = contents.blockCount;
  duration = contents.duration;
  maxVolume = contents.maxVolume;
  volumeSeries.swap(contents.volumeSeries);
  volumeImpulsePeak = contents.volumeImpulsePeak;
  volumeImpulse.swap(contents.volumeImpulse);
  subbandOnsetCount.swap(contents.subbandOnsetCount);
  subbandSeries.swap(contents.subbandSeries);
  subbandImpulse.swap(contents.subbandImpulse);
  subbandInterval.swap(contents.subbandInterval);
  skippedBlocks = 0;  // the file from its start
}

}  // namespace pulsor
