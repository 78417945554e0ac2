/*
 * Splits the bar list into sections in three steps. The first flags bars whose onsets or volume
 * jump against the bar before, the second cuts the list at those flags, and the third fills in
 * per-section figures. The sectionStart flags in the bars are the only link between the first two
 * steps, so marking has to come before building. Sections hold bar copies, which do not follow
 * later changes to the list.
 */
#include "grid/sections.h"

#include <cmath>

#include "grid/grid_numbers.h"

namespace pulsor::grid {
namespace {

constexpr float kBothChange = 0.3f;
constexpr float kOnsetChange = 0.5f;
constexpr float kLoadedBar = 0.5f;

// numerator / denominator > threshold, where a zero denominator makes any non-zero
// numerator exceed every threshold and 0 / 0 exceed none.
bool RatioExceeds(float numerator, float denominator, float threshold) {
  if (denominator == 0.0f) return numerator != 0.0f;
  return numerator / denominator > threshold;
}

SectionEntry MakeSection(std::span<const BarEntry> bars, size_t first, size_t last) {
  SectionEntry section;
  section.firstBar = static_cast<int32_t>(first);
  section.lastBar = static_cast<int32_t>(last);
  // The + 1 turns the inclusive last into the exclusive end that assign expects.
  section.bars.assign(bars.begin() + static_cast<std::ptrdiff_t>(first),
                      bars.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  return section;
}

}  // namespace

void MarkSectionStarts(std::span<BarEntry> bars, int32_t largestBarOnsetSum) {
  if (bars.empty()) return;
  bars[0].sectionStart = true;
  for (size_t i = 1; i < bars.size(); ++i) {
    const BarEntry& p = bars[i - 1];
    BarEntry& c = bars[i];
    // Two int32 sums of opposite sign can differ by more than int32 holds, hence the 64-bit
    // subtraction.
    const float onsetDifference = std::fabs(static_cast<float>(int64_t{c.onsetSum} - int64_t{p.onsetSum}));
    const float previousOnsets = static_cast<float>(p.onsetSum);
    const float volumeDifference = std::fabs(c.meanVolume - p.meanVolume);
    // From volume 0.5 and 20 onsets to 0.7 and 28, both ratios are 0.4 and a section opens; with
    // 25 onsets the second is 0.25 and this test fails.
    if (RatioExceeds(volumeDifference, p.meanVolume, kBothChange) &&
        RatioExceeds(onsetDifference, previousOnsets, kBothChange)) {
      c.sectionStart = true;
    }
    // Volume plays no part here, but the previous bar must be busy. With a largest sum of 40, a
    // fall from 24 to 10 onsets gives 0.58 and 0.6 and passes; a previous bar of 12 gives 0.3 and
    // fails.
    if (RatioExceeds(onsetDifference, previousOnsets, kOnsetChange) &&
        RatioExceeds(previousOnsets, static_cast<float>(largestBarOnsetSum), kLoadedBar)) {
      c.sectionStart = true;
    }
  }
}

std::vector<SectionEntry> BuildSections(std::span<const BarEntry> bars) {
  std::vector<SectionEntry> sections;
  if (bars.empty()) return sections;
  size_t start = 0;
  // Flags on bars 3 and 5 of 8 give the ranges 0..2, 3..4 and 5..7; the last is closed after the
  // loop.
  for (size_t i = 1; i < bars.size(); ++i) {
    if (!bars[i].sectionStart) continue;
    sections.push_back(MakeSection(bars, start, i - 1));
    start = i;
  }
  sections.push_back(MakeSection(bars, start, bars.size() - 1));
  return sections;
}

void ComputeSectionAttributes(std::span<const BarEntry> bars, std::span<SectionEntry> sections, float duration) {
  for (SectionEntry& section : sections) {
    // The sign test must precede the cast, which would turn a negative index into a huge one.
    if (section.firstBar >= 0 && section.firstBar <= section.lastBar &&
        static_cast<size_t>(section.lastBar) < bars.size()) {
      const int32_t k = section.lastBar - section.firstBar + 1;
      float volumeSum = 0.0f;
      int64_t onsetSum = 0;
      int64_t onsetPerBeatSum = 0;
      for (int32_t j = section.firstBar; j <= section.lastBar; ++j) {
        volumeSum += bars[j].meanVolume;
        onsetSum += bars[j].onsetSum;
        onsetPerBeatSum += bars[j].onsetPerBeat;
      }
      section.meanVolume = volumeSum / static_cast<float>(k);
      section.onsetSum = SaturateToInt32(onsetSum);
      // The mean of the bars' own figures, truncated: 3, 4 and 4 give 3. A short bar weighs as
      // much as a long one.
      section.onsetPerBeat = SaturateToInt32(onsetPerBeatSum / k);
    }
    if (!section.bars.empty() && !section.bars.front().beats.empty()) {
      section.relativeStart = section.bars.front().beats.front().time / duration;
    }
    if (!section.bars.empty() && !section.bars.back().beats.empty()) {
      section.relativeEnd = section.bars.back().beats.back().endTime / duration;
    }
  }
}

}  // namespace pulsor::grid
