// AnalyzeMusicFile: the pipeline in its order, the cache shortcuts, and the result list.
#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "analyzer/wide_path.h"
#include "cache/file_stamp.h"
#include "grid/grid_numbers.h"

namespace pulsor {
namespace {

// A cache write that fails, even for want of memory, changes nothing about the result.
template <typename Write>
void WriteCacheQuietly(Write write) {
  try {
    write();
  } catch (...) {
  }
}

}  // namespace

bool BeatAnalyzer::AnalyzeMusicFile(const wchar_t* musicPath) {
  if (musicPath == nullptr) return false;
  // A failure never changes what the host reads; beatRecords is only ever replaced whole.
  const float previousDuration = duration;
  const float previousTempo = tempo;
  try {
    if (RunAnalysis(musicPath)) return true;
  } catch (...) {
  }
  duration = previousDuration;
  tempo = previousTempo;
  return false;
}

bool BeatAnalyzer::RunAnalysis(const std::wstring& musicPath) {
  ProfileScope scope("AnalyzeMusicFile", true);
  const std::wstring beatCachePath = BeatCachePath(musicPath);
  const std::wstring featureCachePath = FeatureCachePath(musicPath);
  // Caches are written only when the music file still has this stamp after its audio was read.
  const std::optional<FileStamp> stampBefore = TakeFileStamp(ToFileSystemPath(musicPath));

  // A reader that fails after the validity test passed (the file changed in between)
  // has changed nothing, and the analysis runs afresh rather than report stale results.
  if (useBeatCache && !cacheFolder.empty() && IsBeatCacheValid(musicPath) &&
      ReadBeatCache(musicPath, beatCachePath)) {
    return true;
  }

  const bool featuresRestored = useFeatureCache && !cacheFolder.empty() && IsFeatureCacheValid(musicPath) &&
                                ReadFeatureCache(musicPath, featureCachePath);
  if (!featuresRestored) {
    // A feature cache read may have left another rate's block duration behind; decoded
    // audio is always 44 100 Hz.
    sampleRate = kSampleRate;
    blockDuration = static_cast<float>(kBlockSamples) / static_cast<float>(kSampleRate);
    if (!ComputeVolumeAndSubbandFilter(musicPath)) return false;
    ComputeOnsetSeries();
    // Without a folder the path would name the root of the file system: write nothing.
    if (useFeatureCache && !cacheFolder.empty() && stampBefore) {
      WriteCacheQuietly([&] { WriteFeatureCache(musicPath, featureCachePath, *stampBefore); });
    }
  }

  BuildBeatGrid();

  if (useBeatCache && !cacheFolder.empty() && stampBefore) {
    WriteCacheQuietly([&] { WriteBeatCache(musicPath, beatCachePath, *stampBefore); });
  }
  return true;
}

void BeatAnalyzer::ComputeOnsetSeries() {
  ComputeVolumeImpulse();
  ComputeSubbandFFTImpulse();
}

void BeatAnalyzer::BuildBeatGrid() {
  GenerateBeatDistribution_zelk();
  ComputeBeatDescriptors();
  ClassifyBeatChanges();
  foldFactorApplied = 1;
  tempoBeforeFold = tempo;
  if (foldFastTempo && FoldFastTempo()) {
    ComputeBeatDescriptors();
    ClassifyBeatChanges();
  }
  MarkPeriodicBarStarts(4);
  MarkBeatOnsets();
  BuildBars();
  ComputeBarAttribute();
  MarkSectionStarts();
  BuildSections();
  ComputeSectionAttributes();
  BuildBeatRecords();
}

void BeatAnalyzer::BuildBeatRecords() {
  std::vector<BeatRecord> records;
  int32_t barCounter = 0;
  int32_t beatCounter = 0;
  int32_t sectionCounter = 0;
  for (const SectionEntry& section : sectionEntries) {
    for (size_t b = 0; b < section.bars.size(); ++b) {
      const BarEntry& bar = section.bars[b];
      for (size_t j = 0; j < bar.beats.size(); ++j) {
        const BeatEntry& beat = bar.beats[j];
        BeatRecord record{};
        // Truncated toward zero; a time beyond the int32 range of milliseconds saturates
        // instead of making the conversion undefined.
        record.startMs = TruncateToInt32(static_cast<double>(beat.time) * 1000.0);
        record.endMs = TruncateToInt32(static_cast<double>(beat.endTime) * 1000.0);
        record.sectionIndex = sectionCounter;
        record.barIndex = barCounter;
        record.beatIndex = beatCounter++;
        record.flags = beat.flags;
        if (j == 0) record.flags |= PULSOR_BEAT_BAR_START;
        if (j == 0 && b == 0) record.flags |= PULSOR_BEAT_SECTION_START;
        records.push_back(record);
      }
      ++barCounter;
    }
    ++sectionCounter;
  }
  if (!records.empty()) records.back().flags |= PULSOR_BEAT_BAR_START | PULSOR_BEAT_LAST;
  beatRecords.swap(records);
}

}  // namespace pulsor
