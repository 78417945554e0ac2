#ifndef PULSOR_DECODING_WINDOWS_SINC_RESAMPLER_H
#define PULSOR_DECODING_WINDOWS_SINC_RESAMPLER_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::decoding {

// One channel of float audio from any rate to 44 100 Hz: a polyphase filter of
// Kaiser-windowed sincs (beta 9; cut off at 0.97 of the output's Nyquist frequency going
// down, at the input's going up; 32 taps, widened in proportion to the narrower band going
// down), the design libswresample's default filter has, with one phase for every
// distinct position of an output sample between two input samples (the rates' exact ratio)
// or, for ratios with more than 2048 such positions, 2048 phases with linear interpolation.
// At 44 100 Hz it copies. Output sample n lies at input time n x rate / 44100 exactly: no delay, the stream before
// the first sample counts as silence. Coefficients in double, stored in float; sums in double.
//
// Our own, as the Windows build has no libswresample; its output against the Linux build's
// is measured in the README's Windows section.
class SincResampler {
 public:
  explicit SincResampler(int32_t sourceRate);

  // Appends the output that input makes available to out.
  void Add(std::span<const float> input, std::vector<float>& out);
  // Ends the stream: the output up to the end of the input, as if silence followed. The
  // resampler is then as new.
  void Finish(std::vector<float>& out);

 private:
  void Produce(std::vector<float>& out, int64_t available);
  float Tap(int64_t outputIndex) const;

  int64_t up_ = 1;    // output rate / gcd
  int64_t down_ = 1;  // source rate / gcd
  int32_t halfWidth_ = 16;  // input samples each side of the centre
  int32_t phases_ = 1;
  bool interpolate_ = false;
  std::vector<float> table_;  // (phases_ + 1) rows of 2 x halfWidth_ taps

  std::vector<float> history_;  // input from firstInput_ on
  int64_t firstInput_ = 0;      // index of history_[0] in the stream
  int64_t inputCount_ = 0;      // input samples added so far
  int64_t nextOutput_ = 0;
};

}  // namespace pulsor::decoding

#endif
