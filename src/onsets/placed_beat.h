#ifndef PULSOR_ONSETS_PLACED_BEAT_H
#define PULSOR_ONSETS_PLACED_BEAT_H

#include <cstdint>

namespace pulsor::onsets {

// What the beat distribution marks each block with, and the kind of the beat it places there.
enum BeatMark : int32_t {
  NotMarked = 0,  // no mark (working value of the beat distribution)
  Detected = 2,
  InsertedOnGrid = 3,
  InsertedOffGrid = 4,
};

// One beat as the beat distribution places it; the beat grid (grid/records.h) takes it over
// as the first fields of its BeatEntry.
struct PlacedBeat {
  BeatMark kind = NotMarked;
  float time = 0.0f;     // seconds: block * blockDuration
  float endTime = 0.0f;  // seconds: the next beat's time (last beat: see BuildBeatList)
  int32_t block = 0;     // block index of the beat's start

  bool operator==(const PlacedBeat&) const = default;
};

}  // namespace pulsor::onsets

#endif
