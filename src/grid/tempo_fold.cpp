#include "grid/tempo_fold.h"

namespace pulsor::grid {

void MarkPeriodicBarStarts(std::span<BeatEntry> beats, int period) {
  if (period < 1) return;
  int counter = period;
  for (BeatEntry& beat : beats) {
    if (beat.barStart) {
      counter = period;
      continue;
    }
    if (--counter == 0) {
      beat.barStart = true;
      beat.changeKind = CountedBarStart;
      counter = period;
    }
  }
}

int32_t FoldFastTempo(std::vector<BeatEntry>& beats, float& tempo) {
  int32_t factor = 1;
  if (tempo >= 180.0f) {
    factor = 4;
  } else if (tempo >= 90.0f) {
    factor = 2;
  } else {
    return 1;
  }

  // Bar starts of the first 1.5 s keep the first classification and anchor the phase.
  for (BeatEntry& beat : beats) {
    if (beat.time > 1.5f) {
      beat.barStart = false;
      beat.changeKind = NoChange;
    }
  }
  if (!beats.empty()) {
    beats.back().barStart = true;  // the last beat always survives
    beats.back().changeKind = NoChange;
  }
  MarkPeriodicBarStarts(beats, factor);
  tempo = tempo / static_cast<float>(factor);

  // The bar starts survive; every other beat is merged into the survivor before it (beats
  // before the first survivor are dropped).
  size_t survivors = 0;
  for (size_t i = 0; i < beats.size(); ++i) {
    if (beats[i].barStart) {
      beats[i].barStart = false;
      if (survivors != i) beats[survivors] = beats[i];
      ++survivors;
    } else if (survivors > 0) {
      beats[survivors - 1].endTime = beats[i].endTime;
    }
  }
  beats.erase(beats.begin() + static_cast<std::ptrdiff_t>(survivors), beats.end());

  if (!beats.empty()) {
    const float length = beats.front().endTime - beats.front().time;
    const float beatPeriod = 60.0f / tempo;
    if (length / beatPeriod < 0.8f) beats.erase(beats.begin());
  }
  if (beats.empty()) tempo = 0.0f;  // no grid, no tempo
  return factor;
}

}  // namespace pulsor::grid
