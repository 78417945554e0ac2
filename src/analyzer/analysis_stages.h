// What each stage of an analysis leaves for the next: the block
// series of the measurement, the onset series made from them, and the beat grid with the
// result records. Each stage is made whole by its step and replaces the previous one whole.
#ifndef PULSOR_ANALYZER_ANALYSIS_STAGES_H
#define PULSOR_ANALYZER_ANALYSIS_STAGES_H

#include <array>
#include <cstdint>
#include <vector>

#include "analyzer/analysis_settings.h"
#include "features/block_features.h"
#include "grid/records.h"
#include "pulsor/pulsor.h"

namespace pulsor::analyzer {

// The measurement: one value per analysed block, blockCount of them.
struct BlockSeries {
  int32_t sampleRate = features::kSampleRate;
  float blockDuration = static_cast<float>(features::kBlockSamples) / static_cast<float>(features::kSampleRate);
  int32_t blockCount = 0;
  float duration = 0.0f;  // seconds: blockCount x 1024 / sampleRate
  std::vector<float> volume;
  float maxVolume = 0.0f;
  std::array<std::vector<float>, features::kBandCount> subbands;
  // Blocks of the stream passed over before the first analysed one (the range's start).
  int64_t skippedBlocks = 0;
};

// The onset series of the block series, each blockCount long.
struct OnsetSeries {
  std::vector<float> volumeImpulse;
  float volumeImpulsePeak = 0.0f;
  std::vector<float> subbandOnsetCount;  // bands with an onset interval at the block
  std::array<std::vector<float>, features::kBandCount> subbandImpulse;
  std::array<std::vector<float>, features::kBandCount> subbandInterval;  // seconds to the band's next onset
};

// The beat grid and what is made of it.
static_assert(features::kBandCount <= 32, "the supported bands of a block are one 32-bit word");
struct BeatGrid {
  float tempo = 0.0f;            // beats per minute of the grid, after the fold
  float tempoBeforeFold = 0.0f;  // as the beat distribution found it
  int32_t foldFactor = 1;        // 1 (not folded), 2 or 4
  // Per block, the bands whose onset there has periodic support once the beat period is
  // known, bit b for band b; a band's onset without its bit is unsupported. One word per
  // block rather than a class series per band; empty without a period.
  std::vector<uint32_t> supportedBands;
  float largestVolumePeak = 0.0f;
  int32_t largestBarOnsetSum = 0;
  std::vector<grid::BeatEntry> beats;
  std::vector<grid::BarEntry> bars;
  std::vector<grid::SectionEntry> sections;
  std::vector<BeatRecord> records;  // the sections' bars' beats, as IBeatAnalyzer::GetBeats gives them
};

}  // namespace pulsor::analyzer

#endif
