// The Vamp plug-in "beatgrid": beats, bars, sections and tempo of the piece a host plays
// through it. A thin adapter: the analysis is PieceAnalysis's, the features are feature_set.h's.
#ifndef PULSOR_VAMP_BEAT_GRID_PLUGIN_H
#define PULSOR_VAMP_BEAT_GRID_PLUGIN_H

#include <memory>
#include <string>

#include <vamp-sdk/Plugin.h>

#include "piece_analysis.h"

namespace pulsor::vamp {

class BeatGridPlugin : public ::Vamp::Plugin {
 public:
  explicit BeatGridPlugin(float inputSampleRate);
  ~BeatGridPlugin() override;

  std::string getIdentifier() const override { return "beatgrid"; }
  std::string getName() const override { return "Pulsor Beats, Bars and Sections"; }
  std::string getDescription() const override;
  std::string getMaker() const override { return "Pulsor"; }
  std::string getCopyright() const override { return "Pulsor developers"; }
  int getPluginVersion() const override { return 1; }

  InputDomain getInputDomain() const override { return TimeDomain; }
  // The analysis measures blocks of 1024 frames at 44.1 kHz; the same block from the host
  // keeps its padding at the end of the file inside the block the analysis drops anyway.
  size_t getPreferredBlockSize() const override { return 1024; }
  size_t getPreferredStepSize() const override { return 1024; }
  size_t getMinChannelCount() const override { return 1; }
  size_t getMaxChannelCount() const override { return 64; }

  ParameterList getParameterDescriptors() const override;
  float getParameter(std::string identifier) const override;
  void setParameter(std::string identifier, float value) override;

  OutputList getOutputDescriptors() const override;

  bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
  void reset() override;
  FeatureSet process(const float* const* inputBuffers, ::Vamp::RealTime timestamp) override;
  FeatureSet getRemainingFeatures() override;

  // The values of the "method" parameter. A host shows them as a choice of three (Audacity
  // takes a quantised 0..1 parameter for a checkbox whatever its value names); 0 is the
  // classic method, as it was before the precise one became the default, so that saved
  // settings keep their meaning.
  enum MethodChoice : int {
    kClassicChoice = 0,
    kPreciseChoice = 1,
    kClassicFoldedChoice = 2,  // the classic method with the fold on, as libpulsor.so gives it
    kMethodChoices = 3,
  };

 private:
  bool Folds() const { return fold_ || method_ == kClassicFoldedChoice; }

  bool fold_ = false;
  int method_ = kPreciseChoice;
  std::unique_ptr<PieceAnalysis> analysis_;  // null until initialise succeeds
};

}  // namespace pulsor::vamp

#endif
