// The audio a Vamp host hands over, block by block, turned back into the stream it came
// from and pushed to an engine feed.
#ifndef PULSOR_VAMP_BLOCK_STREAM_H
#define PULSOR_VAMP_BLOCK_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsor/engine.h"

namespace pulsor::vamp {

// A host calls process() with blocks of blockSize frames, each starting stepSize frames
// after the one before (stepSize <= blockSize), and pads with zeros past the end of the
// file. The stream is the first stepSize frames of every block, then the rest of the last
// block, without the frames at its end that are exactly zero in every channel and lie in
// the padding window: the last block, or the last two when blocks overlap (a host then
// sends up to blockSize / stepSize - 1 further part-silent blocks). A file that really ends
// in exact zeros inside that window loses them too. The analysis counts only whole blocks
// of 1024 frames at 44.1 kHz, so with the block and step of 1024 frames the plug-in asks
// for, a 44.1 kHz file loses nothing the analysis would have used, unless its length is a
// multiple of 1024 frames and it ends in exact zeros.
class BlockStream {
 public:
  // channels >= 1, 1 <= stepSize <= blockSize.
  BlockStream(size_t channels, size_t stepSize, size_t blockSize);

  // block: channels arrays of blockSize floats. Pushes what lies before the padding window
  // and keeps the rest. False when the feed refuses.
  bool Add(const float* const* block, SampleFeed& feed);
  // Pushes what was kept, without the trailing zeros of the padding window. False when the feed refuses.
  bool Finish(SampleFeed& feed);
  // Forgets the kept block: the next Add starts a new stream.
  void Clear();

  // Frames pushed so far.
  int64_t Pushed() const { return pushed_; }

 private:
  // Pushes frames [0, frames) of buffer (one array per channel).
  bool Push(SampleFeed& feed, const std::vector<std::vector<float>>& buffer, size_t frames);

  size_t channels_;
  size_t stepSize_;
  size_t blockSize_;
  size_t keep_;  // frames before the last block that stay back, in the padding window
  std::vector<std::vector<float>> block_;  // the last block, one array per channel
  std::vector<std::vector<float>> tail_;   // stream frames before it, at most keep_ after Add
  std::vector<const float*> pointers_;     // for the feed
  bool held_ = false;
  int64_t pushed_ = 0;
};

}  // namespace pulsor::vamp

#endif
