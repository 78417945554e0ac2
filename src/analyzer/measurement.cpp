// The measurement's hand-over of flags and blocks around a decoding, on every platform.
#include <algorithm>
#include <new>

#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "analyzer/profiling.h"
#include "analyzer/wide_path.h"

namespace pulsor::analyzer {

using features::BlockFeatures;
using features::kBlockSamples;
using features::kSampleRate;

MeasureOutcome BeatAnalyzer::DecodeMusicFile(const std::string& path) {
  ProfileScope scope(ProfileStep::kComputeVolumeAndSubbandFilter, profile_);
  decodingRefusal_.clear();
  // A request that stays set aborts before anything is built.
  if (stickyAbort_ != nullptr && stickyAbort_->load()) return MeasureOutcome::kAborted;
  if (blockProducer_ != nullptr) {
    // A stand-in for the graph: the same hand-over of flags and blocks around it.
    BeginMeasurement();
    if (!blockProducer_->Produce(path, *this)) return FailedUnlessAborted(MeasureOutcome::kNotAudio);
    return FinishMeasurement();
  }
  return DecodeOnGraph(path);
}

bool BeatAnalyzer::ComputeVolumeAndSubbandFilter(const std::wstring& musicPath) {
  return DecodeMusicFile(ToFileSystemPath(musicPath)) == MeasureOutcome::kMeasured;
}

void BeatAnalyzer::BeginMeasurement(int32_t expectedBlocks) {
  abortRequested_ = stickyAbort_ != nullptr && stickyAbort_->load();
  endOfStream_ = false;
  skippedBlocks_ = 0;
  blockLost_ = false;
  measured_.Clear();
  measured_.KeepBands(settings_.measureBands);
  MakeRoom(expectedBlocks);
}

void BeatAnalyzer::MakeRoom(int32_t expectedBlocks) {
  expectedBlockCount_ = expectedBlocks > 0 ? expectedBlocks : 0;
  // Room for every block the stream should deliver (and the range keep), so that the block
  // callback does not allocate; a stream longer than announced, or than kRoomBlocks, grows
  // the list as blocks come.
  constexpr int64_t kRoomBlocks = int64_t{1} << 19;  // 3.4 hours
  int64_t room = std::min<int64_t>(expectedBlockCount_, kRoomBlocks);
  if (settings_.range.HasEnd()) {
    const double rangeBlocks = settings_.range.end * static_cast<double>(kSampleRate) / kBlockSamples + 1.0;
    if (rangeBlocks < static_cast<double>(room)) room = static_cast<int64_t>(rangeBlocks);
  }
  try {
    if (room > 0) measured_.Reserve(static_cast<size_t>(room) + 1);
  } catch (const std::bad_alloc&) {
  }
}

MeasureOutcome BeatAnalyzer::FinishMeasurement() {
  if (abortRequested_) {
    measured_.Clear();
    return blockLost_ ? MeasureOutcome::kOutOfMemory : MeasureOutcome::kAborted;
  }
  return PostProcessAllBlocks() ? MeasureOutcome::kMeasured : MeasureOutcome::kNoBlocks;
}

}  // namespace pulsor::analyzer
