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
// after the one before (stepSize <= blockSize), and pads the last block with zeros past the
// end of the file. The stream is the first stepSize frames of every block, then the rest of
// the last block up to its last frame that is not silent in every channel: those zeros are
// the host's padding, never audio. A file that really ends in exact zeros inside its last
// block loses them too; the analysis counts only whole blocks of 1024 frames at 44.1 kHz,
// so with the block of 1024 frames the plug-in asks for, a 44.1 kHz file loses nothing the
// analysis would have used unless its length is a multiple of 1024 frames.
class BlockStream {
 public:
  // channels >= 1, 1 <= stepSize <= blockSize.
  BlockStream(size_t channels, size_t stepSize, size_t blockSize);

  // block: channels arrays of blockSize floats. Pushes what the previous block holds before
  // this one starts, and keeps this one. False when the feed refuses.
  bool Add(const float* const* block, SampleFeed& feed);
  // Pushes the kept block without its trailing silence. False when the feed refuses.
  bool Finish(SampleFeed& feed);
  // Forgets the kept block: the next Add starts a new stream.
  void Clear() {
    held_ = false;
    pushed_ = 0;
  }

  // Frames pushed so far.
  int64_t Pushed() const { return pushed_; }

 private:
  bool Push(SampleFeed& feed, size_t frames);

  size_t channels_;
  size_t stepSize_;
  size_t blockSize_;
  std::vector<std::vector<float>> block_;  // the kept block, one array per channel
  std::vector<const float*> pointers_;     // into block_, for the feed
  bool held_ = false;
  int64_t pushed_ = 0;
};

}  // namespace pulsor::vamp

#endif
