#ifndef PULSOR_GRID_RECORDS_H
#define PULSOR_GRID_RECORDS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "onsets/placed_beat.h"  // BeatMark, PlacedBeat

namespace pulsor::grid {

enum ChangeKind : int32_t {
  NoChange = 0,
  StrongRise = 1,
  BandShiftRise = 2,
  BandShiftFall = 3,
  OnsetRise = 4,
  VolumeRise = 5,
  LoudRise = 6,
  OnsetReturn = 7,
  CountedBarStart = 4000,
};

// Bits of BeatEntry::flags (the same values as in the public BeatRecord flags).
inline constexpr int32_t OnsetAtBeat = 0x100;
inline constexpr int32_t OnsetAtHalfBeat = 0x200;

// One beat of the grid. The descriptor fields (volumePeak .. bandMask and
// volumeOnsetBlocks) stay zero on the last beat of the list.
struct BeatEntry {
  onsets::BeatMark kind = onsets::NotMarked;
  float time = 0.0f;     // seconds: block * blockDuration
  float endTime = 0.0f;  // seconds: the next beat's time (last beat: see the beat distribution)
  int32_t block = 0;     // block index of the beat's start
  float volumePeak = 0.0f;  // 0..1 after normalisation by the largest peak
  float meanVolume = 0.0f;
  int32_t onsetPeak = 0;
  int32_t onsetSum = 0;
  int32_t bandChange = 0;  // 0..32
  uint32_t bandMask = 0;   // bit k: band k has an onset near the beat
  bool barStart = false;
  ChangeKind changeKind = NoChange;
  int32_t volumeOnsetBlocks = 0;
  int32_t flags = 0;  // OnsetAtBeat | OnsetAtHalfBeat only

  bool operator==(const BeatEntry&) const = default;
};

// The grid's beats from the beat distribution's: kind, times and block as placed, every
// other field zero.
inline std::vector<BeatEntry> BeatEntriesFrom(std::span<const onsets::PlacedBeat> placed) {
  std::vector<BeatEntry> entries(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    entries[i].kind = placed[i].kind;
    entries[i].time = placed[i].time;
    entries[i].endTime = placed[i].endTime;
    entries[i].block = placed[i].block;
  }
  return entries;
}

// One bar: a run of consecutive beats opened by a bar start. Holds copies of its beats.
struct BarEntry {
  ChangeKind closingChange = NoChange;  // changeKind of the beat that opens the next bar; none for the last
  int32_t firstBeat = 0;      // index into the beat list
  int32_t lastBeat = 0;       // inclusive
  float meanVolume = 0.0f;
  int32_t onsetSum = 0;
  int32_t onsetPerBeat = 0;
  bool sectionStart = false;
  float relativeStart = 0.0f;
  float relativeEnd = 0.0f;
  float startTime = 0.0f;
  float endTime = 0.0f;
  std::vector<BeatEntry> beats;
  std::wstring name = L"Empty";
  std::vector<std::wstring> labels;

  bool operator==(const BarEntry&) const = default;
};

// One section: a run of consecutive bars opened by a section start. Holds copies of its bars.
struct SectionEntry {
  int32_t firstBar = 0;
  int32_t lastBar = 0;  // inclusive
  float meanVolume = 0.0f;
  int32_t onsetSum = 0;
  int32_t onsetPerBeat = 0;
  float relativeStart = 0.0f;
  float relativeEnd = 0.0f;
  std::vector<BarEntry> bars;

  bool operator==(const SectionEntry&) const = default;
};

}  // namespace pulsor::grid

#endif
