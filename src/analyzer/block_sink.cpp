// Block delivery: AnalyzeBlockSamples on the decoding thread, PostProcessAllBlocks after it.
#include <algorithm>
#include <atomic>
#include <limits>

#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "features/block_measure.h"
#include "features/block_series.h"
#include "features/series_statistics.h"

namespace pulsor {
namespace {

// progressStart + (progressEnd - progressStart) * delivered / expected, capped at
// progressEnd. In 64 bits: a host range as wide as int32 must not overflow on the way.
int32_t ProgressValue(int32_t start, int32_t end, int64_t delivered, int32_t expected) {
  int64_t value = start + (static_cast<int64_t>(end) - start) * delivered / expected;
  if (value > end) value = end;
  // Only a range that counts downwards can leave int32 (blocks beyond the expected count).
  return static_cast<int32_t>(std::max<int64_t>(value, std::numeric_limits<int32_t>::min()));
}

// One call of the block callback; may throw only when memory runs out.
void MeasureDeliveredBlock(BeatAnalyzer& analyzer, const float* left, const float* right, int32_t count) {
  ProfileScope scope("AnalyzeBlockSamples", false);
  // IBlockSink is in the public header: a missing channel is dropped like a short block.
  if (count != kBlockSamples || left == nullptr || right == nullptr) return;
  if (analyzer.abortRequested) {
    analyzer.endOfStream = true;
    return;
  }

  // The block's index in the stream: blocks passed over before the range, then those kept.
  const int64_t n = analyzer.skippedBlocks + static_cast<int64_t>(analyzer.blocks.size());
  if (analyzer.throttleEnabled) {
    if (n == 0) analyzer.threadControl->LowerPriority();
    const uint32_t interval = analyzer.throttleInterval == 0 ? 1u : analyzer.throttleInterval;
    if (static_cast<uint32_t>(n) % interval == 0) {
      analyzer.threadControl->SleepMs(analyzer.throttleSleepMs, analyzer.abortRequested);
    }
  }

  if (analyzer.PastRangeEnd(n)) {
    analyzer.endOfStream = true;
    return;
  }
  if (analyzer.BeforeRangeStart(n)) {
    ++analyzer.skippedBlocks;
    if (analyzer.blockProgress != nullptr) {
      analyzer.blockProgress->OnBlockMeasured(static_cast<int64_t>(analyzer.blocks.size()), n + 1,
                                              analyzer.expectedBlockCount);
    }
    return;
  }

  SpectrumWorkspace work;
  analyzer.blocks.push_back(MeasureBlock(BlockChannel(left, kBlockSamples), BlockChannel(right, kBlockSamples),
                                         analyzer.subbandEdges, work));
  if (analyzer.blockObserver != nullptr) analyzer.blockObserver->OnBlockKept(left, right, kBlockSamples);

  if (analyzer.progressOut != nullptr && analyzer.expectedBlockCount != 0) {
    const int32_t value = ProgressValue(analyzer.progressStart, analyzer.progressEnd,
                                        static_cast<int64_t>(analyzer.blocks.size()), analyzer.expectedBlockCount);
    // The host may read its integer on another thread while blocks arrive.
    std::atomic_ref<int32_t>(*analyzer.progressOut).store(value, std::memory_order_relaxed);
  }
  if (analyzer.blockProgress != nullptr) {
    analyzer.blockProgress->OnBlockMeasured(static_cast<int64_t>(analyzer.blocks.size()), n + 1,
                                            analyzer.expectedBlockCount);
  }
}

}  // namespace

bool BeatAnalyzer::PastRangeEnd(int64_t block) const {
  if (!(rangeEnd > 0.0 && rangeEnd > rangeStart)) return false;
  return static_cast<double>(block) * static_cast<double>(blockDuration) >= rangeEnd;
}

bool BeatAnalyzer::BeforeRangeStart(int64_t block) const {
  return skipBeforeRangeStart && static_cast<double>(block) * static_cast<double>(blockDuration) < rangeStart;
}

MeasureOutcome BeatAnalyzer::RestoreMeasuredBlocks(std::span<const BlockFeatures> whole) {
  BeginMeasurement();
  expectedBlockCount = 0;
  if (!abortRequested) {
    for (size_t n = 0; n < whole.size(); ++n) {
      const auto block = static_cast<int64_t>(n);
      if (PastRangeEnd(block)) break;
      if (BeforeRangeStart(block)) {
        ++skippedBlocks;
        continue;
      }
      blocks.push_back(whole[n]);
    }
  }
  return FinishMeasurement();
}

void BeatAnalyzer::AnalyzeBlockSamples(const float* left, const float* right, int32_t count) {
  try {
    MeasureDeliveredBlock(*this, left, right, count);
  } catch (...) {
    // Out of memory: a block that cannot be kept would shift every later block in time,
    // so the decoding ends as failed, as after an abort, instead of analysing a gap.
    blockLost = true;
    abortRequested = true;
    endOfStream = true;
  }
}

bool BeatAnalyzer::PostProcessAllBlocks() {
  ProfileScope scope("PostProcessAllBlocks", false);
  const int32_t n = static_cast<int32_t>(blocks.size());
  if (n == 0) {
    blockCount = 0;
    return false;
  }

  // Every new series exists before any field changes: a failed allocation leaves the
  // previous analysis's series whole.
  std::vector<float> volume(static_cast<size_t>(n));
  std::array<std::vector<float>, kBandCount> bands;
  std::array<std::span<float>, kBandCount> bandSpans;
  for (int i = 0; i < kBandCount; ++i) {
    bands[i].resize(static_cast<size_t>(n));
    bandSpans[i] = bands[i];
  }
  SplitBlockFeatures(blocks, volume, bandSpans);

  blockCount = n;
  duration = BlockSeriesDuration(n, sampleRate);
  volumeSeries = std::move(volume);
  subbandSeries = std::move(bands);
  std::vector<BlockFeatures>().swap(blocks);

  int32_t maxIndex = 0;
  int32_t minIndex = 0;
  float sum = 0.0f;
  float minValue = 0.0f;
  SeriesStatistics(volumeSeries.data(), n, &maxIndex, &maxVolume, &sum, &minIndex, &minValue);
  return true;
}

}  // namespace pulsor
