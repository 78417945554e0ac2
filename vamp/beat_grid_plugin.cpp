/*
 * Passes a host's calls on to one PieceAnalysis and turns its result into features. The parameters
 * only set fold_ and method_; initialise reads them and builds the analysis, so it has to come
 * before process has any effect. Blocks gather in process, which returns nothing, and
 * getRemainingFeatures ends the analysis and answers for the whole piece. After that, reset starts
 * over with the settings of the last initialise.
 */
#include "beat_grid_plugin.h"

#include <algorithm>
#include <iostream>
#include <new>

#include "feature_set.h"
#include "pulsor/no_beat.h"

namespace pulsor::vamp {
namespace {

// Every message of the plug-in is one line on standard error, where hosts show a plug-in's
// messages.
void Say(const std::string& what) { std::cerr << "Pulsor: " << what << std::endl; }

}  // namespace

BeatGridPlugin::BeatGridPlugin(float inputSampleRate) : Plugin(inputSampleRate) {}

BeatGridPlugin::~BeatGridPlugin() = default;

std::string BeatGridPlugin::getDescription() const {
  return "Finds the beats of recorded music, groups them into bars and the bars into sections, "
         "and gives the tempo of the piece";
}

BeatGridPlugin::ParameterList BeatGridPlugin::getParameterDescriptors() const {
  ParameterDescriptor method;
  method.identifier = "method";
  method.name = "Analysis method";
  method.description =
      "Precise (default): the most accurate beats, bars and meter, the tempo as played. Classic: the "
      "analysis of libpulsor.so, byte for byte, for the grid its hosts get. Classic, folded: the same "
      "with fast tempi folded";
  method.minValue = 0.0f;
  method.maxValue = static_cast<float>(kMethodChoices - 1);
  method.defaultValue = static_cast<float>(kPreciseChoice);
  method.isQuantized = true;
  method.quantizeStep = 1.0f;
  // A host pairs these names with the values 0, 1 and 2 in turn, so their order has to follow
  // MethodChoice.
  method.valueNames = {"Classic", "Precise", "Classic, folded"};

  ParameterDescriptor fold;
  fold.identifier = "fold";
  fold.name = "Fold fast tempi";
  fold.description =
      "With the classic method, fold a grid of 90 BPM and above to half or quarter tempo (off: the tempo "
      "as played); the precise method does not fold";
  fold.minValue = 0.0f;
  fold.maxValue = 1.0f;
  fold.defaultValue = 0.0f;
  fold.isQuantized = true;
  fold.quantizeStep = 1.0f;
  return {method, fold};
}

float BeatGridPlugin::getParameter(std::string identifier) const {
  if (identifier == "fold") return fold_ ? 1.0f : 0.0f;
  if (identifier == "method") return static_cast<float>(method_);
  return 0.0f;
}

// Values are taken as the nearest allowed one, whatever a host sends.
void BeatGridPlugin::setParameter(std::string identifier, float value) {
  if (identifier == "fold") fold_ = value >= 0.5f;
  if (identifier == "method") {
    // The test is negated because an ordered comparison with NaN is false; converting NaN to int
    // would be undefined.
    if (!(value >= 0.0f)) value = 0.0f;  // NaN too
    // Bounded before the conversion, so a huge value cannot overflow int. 1.4 becomes 1.9 and then
    // 1; 1.6 becomes 2.1, is cut to 2 and gives 2.
    method_ = static_cast<int>(std::min(value + 0.5f, static_cast<float>(kMethodChoices - 1)));
  }
}

BeatGridPlugin::OutputList BeatGridPlugin::getOutputDescriptors() const { return Outputs(); }

bool BeatGridPlugin::initialise(size_t channels, size_t stepSize, size_t blockSize) {
  PieceSettings settings;
  settings.sampleRate = m_inputSampleRate;
  settings.channels = channels;
  settings.stepSize = stepSize;
  settings.blockSize = blockSize;
  // Choices 0 and 2 both run the classic method; Folds() tells them apart.
  settings.method = method_ == kPreciseChoice ? Method::kPrecise : Method::kClassic;
  settings.fold = Folds();
  std::string problem;
  // A new analysis replaces the one from an earlier initialise. On failure the pointer is null,
  // and the later calls then do nothing or answer with no features.
  analysis_ = PieceAnalysis::Create(settings, &problem);
  if (!analysis_) Say("cannot start: " + problem);
  return analysis_ != nullptr;
}

void BeatGridPlugin::reset() {
  if (analysis_) analysis_->Restart();
}

BeatGridPlugin::FeatureSet BeatGridPlugin::process(const float* const* inputBuffers, ::Vamp::RealTime timestamp) {
  if (analysis_) analysis_->Add(inputBuffers, timestamp);
  return {};
}

BeatGridPlugin::FeatureSet BeatGridPlugin::getRemainingFeatures() {
  if (!analysis_) return {};
  std::string message;
  if (analysis_->Finished()) {  // a host asking twice: the features went with the first answer
    Say("no features: the analysis has ended; reset starts a new one");
    return {};
  }
  // Finish marks the analysis as finished before it does its work, so after running out of memory
  // here a second request gets the message above.
  try {
    const std::optional<Result> result = analysis_->Finish(&message);
    if (!result) {
      Say("no tempo: " + message);
      return NoResultFeatures(message, analysis_->Origin());
    }
    FeatureSet features = MakeFeatures(*result, analysis_->Origin(), Folds());
    if (!HasTempo(*result)) Say(std::string("no tempo: ") + NoBeatReason(*result));
    return features;
  } catch (const std::bad_alloc&) {
    Say("no features: out of memory");
    return {};
  }
}

}  // namespace pulsor::vamp
