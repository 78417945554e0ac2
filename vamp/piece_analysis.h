// One analysis of the piece a Vamp host plays through the plug-in: the engine, its sample
// feed and the host's blocks turned back into a stream. The plug-in class only forwards.
#ifndef PULSOR_VAMP_PIECE_ANALYSIS_H
#define PULSOR_VAMP_PIECE_ANALYSIS_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <vamp-sdk/RealTime.h>

#include "block_stream.h"
#include "pulsor/engine.h"

namespace pulsor::vamp {

struct PieceSettings {
  float sampleRate = 44100.0f;  // the host's, as given to the plug-in's constructor
  size_t channels = 2;
  size_t stepSize = 1024;
  size_t blockSize = 1024;
  Method method = Method::kClassic;
  bool fold = false;
};

class PieceAnalysis {
 public:
  // Null when the analysis cannot start (problem says why): a host block layout that loses
  // samples (no channel, a step of 0 or longer than the block), or a sample rate, channel
  // count or method the engine refuses (a rate that is no whole number of hertz, 999 Hz,
  // 65 channels), so that the host hears of it before it plays the piece.
  static std::unique_ptr<PieceAnalysis> Create(const PieceSettings& settings, std::string* problem);

  // Forgets everything given so far and starts a new analysis.
  void Restart();
  // block: channels arrays of blockSize floats; timestamp: the host's time of its first frame.
  // Samples go to the engine as they are: it bounds them as it bounds a file's (NaN and
  // infinities become 0), so one damaged sample costs only itself.
  void Add(const float* const* block, ::Vamp::RealTime timestamp);
  // The result of everything added since the start; none when the analysis failed or found
  // nothing (message says why). A second call answers none until Restart.
  std::optional<Result> Finish(std::string* message);

  // Finish has answered since the last start.
  bool Finished() const { return finished_; }

  // The host's time of the first frame added: results are on the host's time axis.
  ::Vamp::RealTime Origin() const { return origin_; }

 private:
  explicit PieceAnalysis(const PieceSettings& settings);
  void Begin();
  void Drop(const char* why);

  PieceSettings settings_;
  BlockStream stream_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<SampleFeed> feed_;
  std::string problem_;  // why there is no engine or no feed; empty when there is
  ::Vamp::RealTime origin_;
  bool started_ = false;   // a block has been added
  bool finished_ = false;  // Finish has answered
};

}  // namespace pulsor::vamp

#endif
