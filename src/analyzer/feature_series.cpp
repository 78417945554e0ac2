// The series a feature cache file holds, taken from the analyzer and put back into it.
#include "analyzer/beat_analyzer.h"
#include "cache/feature_cache.h"

namespace pulsor::analyzer {

// The loop in FeatureSeries indexes the cache's bands up to kBandCount, so both constants have to
// agree.
static_assert(cache::kFeatureCacheBands == features::kBandCount);

// Joins block and onset series into one view. Block duration and the skipped block count are left
// out: RestoreFeatureSeries derives the first and sets the second to 0.
cache::FeatureCacheView BeatAnalyzer::FeatureSeries() const {
  const BlockSeries& b = blockSeries_;
  const OnsetSeries& o = onsetSeries_;
  cache::FeatureCacheView view;
  view.sampleRate = b.sampleRate;
  view.blockCount = b.blockCount;
  view.duration = b.duration;
  view.maxVolume = b.maxVolume;
  view.volumeSeries = b.volume;
  view.volumeImpulsePeak = o.volumeImpulsePeak;
  view.volumeImpulse = o.volumeImpulse;
  view.subbandOnsetCount = o.subbandOnsetCount;
  for (int band = 0; band < features::kBandCount; ++band) {
    view.subbandSeries[band] = b.subbands[band];
    view.subbandImpulse[band] = o.subbandImpulse[band];
    view.subbandInterval[band] = o.subbandInterval[band];
  }
  return view;
}

// Takes the series out of contents by moving them, so the caller must not use them afterwards.
void BeatAnalyzer::RestoreFeatureSeries(cache::FeatureCacheContents&& contents) {
  BlockSeries blocks;
  blocks.sampleRate = contents.sampleRate;
  // Follows the stored rate: 1024 samples at 48000 Hz give about 0.0213 s, against 0.0232 s at
  // 44100 Hz.
  blocks.blockDuration = static_cast<float>(features::kBlockSamples) / static_cast<float>(contents.sampleRate);
  blocks.blockCount = contents.blockCount;
  blocks.duration = contents.duration;
  blocks.maxVolume = contents.maxVolume;
  blocks.volume = std::move(contents.volumeSeries);
  blocks.subbands = std::move(contents.subbandSeries);
  blocks.skippedBlocks = 0;  // the file from its start
  OnsetSeries onsets;
  onsets.volumeImpulsePeak = contents.volumeImpulsePeak;
  onsets.volumeImpulse = std::move(contents.volumeImpulse);
  onsets.subbandOnsetCount = std::move(contents.subbandOnsetCount);
  onsets.subbandImpulse = std::move(contents.subbandImpulse);
  onsets.subbandInterval = std::move(contents.subbandInterval);
  // Both sets are replaced only once complete, and together, because the grid stage reads them by
  // the same block index.
  blockSeries_ = std::move(blocks);
  onsetSeries_ = std::move(onsets);
}

}  // namespace pulsor::analyzer
