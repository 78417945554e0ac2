// Block delivery: AnalyzeBlockSamples on the decoding thread, PostProcessAllBlocks after it.
#include <algorithm>
#include <atomic>
#include <limits>

#include "analyzer/beat_analyzer.h"
#include "features/block_measure.h"
#include "features/block_series.h"
#include "features/series_statistics.h"

namespace pulsor::analyzer {

using features::BlockChannel;
using features::BlockFeatures;
using features::kBandCount;
using features::kBlockSamples;
using features::kSampleRate;

namespace {

// The duration of a delivered block: decoded audio is always 44 100 Hz.
constexpr float kDeliveredBlockSeconds = static_cast<float>(kBlockSamples) / static_cast<float>(kSampleRate);

double BlockStart(int64_t block) {
  return static_cast<double>(block) * static_cast<double>(kDeliveredBlockSeconds);
}

// progressStart + (progressEnd - progressStart) * delivered / expected, capped at
// progressEnd. In 64 bits: a host range as wide as int32 must not overflow on the way.
int32_t ProgressAt(int32_t start, int32_t end, int64_t delivered, int32_t expected) {
  int64_t value = start + (static_cast<int64_t>(end) - start) * delivered / expected;
  if (value > end) value = end;
  // Only a range that counts downwards can leave int32 (blocks beyond the expected count).
  return static_cast<int32_t>(std::max<int64_t>(value, std::numeric_limits<int32_t>::min()));
}

}  // namespace

bool BeatAnalyzer::PastRangeEnd(int64_t block) const {
  return settings_.range.HasEnd() && BlockStart(block) >= settings_.range.end;
}

bool BeatAnalyzer::BeforeRangeStart(int64_t block) const {
  return settings_.range.skipBeforeStart && BlockStart(block) < settings_.range.start;
}

// One call of the block callback; allocates nothing while the kept blocks fit the room made
// for the expected count, and may throw only when memory runs out.
void BeatAnalyzer::MeasureDeliveredBlock(const float* left, const float* right, int32_t count) {
  ProfileScope scope(ProfileStep::kAnalyzeBlockSamples, profile_);
  // IBlockSink is in the public header: a missing channel is dropped like a short block.
  if (count != kBlockSamples || left == nullptr || right == nullptr) return;
  if (abortRequested_) {
    endOfStream_ = true;
    return;
  }

  // The block's index in the stream: blocks passed over before the range, then those kept.
  const int64_t n = skippedBlocks_ + static_cast<int64_t>(measured_.size());
  if (settings_.throttle.enabled) {
    if (n == 0) threadControl_->LowerPriority();
    if (static_cast<uint32_t>(n) % settings_.throttle.interval == 0) {
      threadControl_->SleepMs(settings_.throttle.sleepMs, abortRequested_);
    }
  }

  if (PastRangeEnd(n)) {
    endOfStream_ = true;
    return;
  }
  if (BeforeRangeStart(n)) {
    ++skippedBlocks_;
    if (blockProgress_ != nullptr) {
      blockProgress_->OnBlockMeasured(static_cast<int64_t>(measured_.size()), n + 1, expectedBlockCount_);
    }
    return;
  }

  const BlockChannel leftBlock(left, kBlockSamples);
  const BlockChannel rightBlock(right, kBlockSamples);
  if (measured_.KeepsBands()) {
    measured_.Add(features::MeasureBlock(leftBlock, rightBlock, subbandEdges_, workspace_));
  } else {
    features::BlockFeatures loudness;
    loudness.volume = features::MeanVolume(leftBlock, rightBlock);
    measured_.Add(loudness);
  }
  if (blockObserver_ != nullptr) blockObserver_->OnBlockKept(left, right, kBlockSamples);

  const analyzer::ProgressValue& progress = settings_.progress;
  if (progress.out != nullptr && expectedBlockCount_ != 0) {
    const int32_t value =
        ProgressAt(progress.start, progress.end, static_cast<int64_t>(measured_.size()), expectedBlockCount_);
    // The host may read its integer on another thread while blocks arrive.
    std::atomic_ref<int32_t>(*progress.out).store(value, std::memory_order_relaxed);
  }
  if (blockProgress_ != nullptr) {
    blockProgress_->OnBlockMeasured(static_cast<int64_t>(measured_.size()), n + 1, expectedBlockCount_);
  }
}

void BeatAnalyzer::AnalyzeBlockSamples(const float* left, const float* right, int32_t count) {
  try {
    MeasureDeliveredBlock(left, right, count);
  } catch (...) {
    // Out of memory: a block that cannot be kept would shift every later block in time,
    // so the decoding ends as failed, as after an abort, instead of analysing a gap.
    blockLost_ = true;
    abortRequested_ = true;
    endOfStream_ = true;
  }
}

MeasureOutcome BeatAnalyzer::RestoreMeasuredBlocks(std::span<const BlockFeatures> whole) {
  BeginMeasurement();
  if (!abortRequested_) {
    for (size_t n = 0; n < whole.size(); ++n) {
      const auto block = static_cast<int64_t>(n);
      if (PastRangeEnd(block)) break;
      if (BeforeRangeStart(block)) {
        ++skippedBlocks_;
        continue;
      }
      measured_.Add(whole[n]);
    }
  }
  return FinishMeasurement();
}

bool BeatAnalyzer::PostProcessAllBlocks() {
  ProfileScope scope(ProfileStep::kPostProcessAllBlocks, profile_);
  const int32_t n = static_cast<int32_t>(measured_.size());
  if (n == 0) return false;

  BlockSeries series;
  measured_.MoveTo(series.volume, series.subbands);
  series.blockCount = n;
  series.duration = features::BlockSeriesDuration(n, series.sampleRate);
  series.skippedBlocks = skippedBlocks_;
  int32_t maxIndex = 0;
  int32_t minIndex = 0;
  float sum = 0.0f;
  float minValue = 0.0f;
  features::SeriesStatistics(series.volume.data(), n, &maxIndex, &series.maxVolume, &sum, &minIndex, &minValue);
  blockSeries_ = std::move(series);
  return true;
}

}  // namespace pulsor::analyzer
