// The incremental front end: takes the decoded audio block by block and keeps only the
// per-frame features. Memory: a ring of recent samples (fixed) plus the per-frame arrays of
// FrameFeatures (about 40 bytes per 10 ms of audio); Push allocates nothing beyond the
// amortised growth of those arrays.
//
// The kernel path (cpu/kernel_path.h) is taken at construction and at each new stream. The
// plain path runs sample by sample; the others move the samples in runs (the loudness four
// frames at a time once they are complete, the decimating filter in batches, each window
// read by the transform straight from its ring) through the vector kernels of
// sample_kernels.h and real_fft.h. Both give the same bits.
#ifndef PULSOR_PRECISE_FRAME_PROCESSOR_H
#define PULSOR_PRECISE_FRAME_PROCESSOR_H

#include <array>
#include <cstdint>
#include <vector>

#include "cpu/kernel_path.h"
#include "precise/chroma.h"
#include "precise/frame_features.h"
#include "precise/onset_bands.h"
#include "precise/real_fft.h"

namespace pulsor::precise {

struct FrontEndParams {
  double silenceRms = 0.001;  // a loudness frame is loud when its RMS is strictly above this
  // 1: the harmony frames are 4096-point transforms of the 44 100 Hz mix. 4: the mix is
  // low-passed and decimated to 11 025 Hz first and the transforms have 1024 points (the
  // same 10.8 Hz bins and 93 ms frames at a quarter of the cost).
  int32_t harmonyDecimation = 4;
  // The flux compares a frame with the largest of this many frames before it (each widened
  // over neighbouring bands): 2 ignores a band that merely alternates from frame to frame,
  // as the side lobes of steady tones do at this hop.
  int32_t fluxReference = 2;
  double logScale = 300.0;  // band energy e enters as ln(1 + logScale * e)
};

class FrameProcessor {
 public:
  explicit FrameProcessor(const FrontEndParams& params = {});

  // Appends count samples per channel (44 100 Hz; left and right may be the same array for
  // mono). Any count >= 0; blocks of 1024 are the usual case.
  void Push(const float* left, const float* right, int32_t count);

  // Ends the stream (the signal continues with zeros for the frames that reach past its
  // end) and hands over the features; the processor is then ready for a new stream.
  FrameFeatures Finish();

  // Drops whatever was pushed: the processor is ready for a new stream.
  void Reset();

 private:
  double Sample(int64_t n) const;     // mono sample n; 0 outside 0 .. pushed (or after Finish)
  double Reduced(int64_t m) const;    // decimated sample m (harmonyDecimation 4)
  void ComputeReadyFrames(bool ending);
  void ComputeOnsetFrame(int64_t t);
  void ComputeHarmonyFrame(int64_t c);
  void ComputeReducedSample(int64_t m);
  // Ends the block bands of block nextBandBlock_ (the mean over the frames it had).
  void FinishBlockBands();
  // The runs of the vector paths.
  void PushRuns(const float* left, const float* right, int32_t count);
  void ComputeLoudness(bool ending);
  void ComputeReducedSamples(int64_t end);     // decimated samples nextReduced_ .. end - 1
  void CopySamples(int64_t first, int32_t count, double* out) const;  // Sample(first + i)
  // out[i] = w[i] * Sample(first + i), and the same with Reduced.
  void WindowSamples(int64_t first, int32_t count, const double* w, double* out) const;
  void WindowReduced(int64_t first, int32_t count, const double* w, double* out) const;

  FrontEndParams params_;
  cpu::KernelPath path_ = cpu::KernelPath::kPlain;
  RealFft onsetFft_;
  RealFft harmonyFft_;
  OnsetBands bands_;
  std::vector<int32_t> blockEdges_;  // the block bands over the onset frames' bins
  ChromaBins chromaBins_;
  std::vector<double> onsetWindow_, harmonyWindow_, lowPass_;
  int32_t harmonySize_ = 0;   // transform points of a harmony frame
  int32_t harmonyHop_ = 0;    // in the samples the harmony transform reads

  static constexpr int64_t kRingSize = 16384;  // a power of two
  // On the vector paths the first kMirror values of each ring are also kept past its end, so
  // that a window (at most kMirror values) starting anywhere in the ring lies in one piece.
  static constexpr int64_t kMirror = 4096;
  std::vector<double> ring_;         // mono samples, index n & (kRingSize - 1)
  std::vector<double> reducedRing_;  // decimated samples, index m & (kRingSize - 1)
  int64_t pushed_ = 0;
  bool ending_ = false;
  int64_t nextOnsetFrame_ = 0;
  int64_t nextHarmonyFrame_ = 0;
  int64_t nextReduced_ = 0;
  double loudSum_ = 0.0;
  int32_t loudFill_ = 0;
  int64_t nextLoud_ = 0;  // the vector paths: the next loudness frame to measure
  // The block whose bands the onset frames now add to (those centred in it), their sums and
  // their count.
  int64_t nextBandBlock_ = 0;
  std::array<double, kBlockBandCount> blockBandSums_{};
  int32_t blockBandFrames_ = 0;
  std::array<double, kBlockBandCount> frameBands_{};

  static constexpr int32_t kReducedBatch = 256;  // decimated samples per call of the filter
  std::vector<double> batchSamples_, batchPhases_, batchReduced_, hopCopies_;

  std::vector<double> frame_, magnitudes_, harmonyMagnitudes_;
  std::vector<double> logEnergy_, previousLogEnergy_, olderLogEnergy_, reference_;
  FrameFeatures out_;
};

}  // namespace pulsor::precise

#endif
