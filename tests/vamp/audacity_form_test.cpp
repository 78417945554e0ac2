// The built plug-in as Audacity loads it (the Vamp host SDK's loader with every adapter) and
// as its Vamp effect reads the parameter descriptors: which control each parameter becomes,
// and what the plug-in does with the values those controls send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <vamp-hostsdk/PluginLoader.h>

#include "vamp_fixtures.h"

namespace pulsor::vamp_test {
namespace {

using HostPlugin = ::Vamp::Plugin;
using Loader = ::Vamp::HostExt::PluginLoader;
using Parameter = HostPlugin::ParameterDescriptor;

// The controls of Audacity's Vamp effect (VampEffect::PopulateOrExchange): a quantised
// parameter of step 1 from 0 to 1 is a checkbox, whatever its value names; else one of step 1
// with value names is a choice, which sends the index of the chosen name as the value;
// anything else is a slider with a text field.
enum class Control { kCheckbox, kChoice, kSlider };

Control AudacityControl(const Parameter& p) {
  if (p.isQuantized && p.quantizeStep == 1.0f && p.minValue == 0.0f && p.maxValue == 1.0f) return Control::kCheckbox;
  if (p.isQuantized && p.quantizeStep == 1.0f && !p.valueNames.empty()) return Control::kChoice;
  return Control::kSlider;
}

std::unique_ptr<HostPlugin> LoadAsAudacityDoes(float rate) {
  setenv("VAMP_PATH", PULSOR_VAMP_PLUGIN_DIR, 1);
  Loader* loader = Loader::getInstance();
  return std::unique_ptr<HostPlugin>(loader->loadPlugin("pulsor:beatgrid", rate, Loader::ADAPT_ALL));
}

const Parameter* Find(const HostPlugin::ParameterList& list, const std::string& identifier) {
  for (const Parameter& p : list) {
    if (p.identifier == identifier) return &p;
  }
  return nullptr;
}

TEST(AudacityForm, TheMethodIsANamedChoiceAndTheFoldACheckbox) {
  std::unique_ptr<HostPlugin> plugin = LoadAsAudacityDoes(44100.0f);
  ASSERT_NE(plugin, nullptr) << "pulsor:beatgrid not found in " << PULSOR_VAMP_PLUGIN_DIR;
  const HostPlugin::ParameterList parameters = plugin->getParameterDescriptors();

  const Parameter* method = Find(parameters, "method");
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(AudacityControl(*method), Control::kChoice);
  EXPECT_EQ(method->name, "Analysis method");
  EXPECT_EQ(method->minValue, 0.0f) << "Audacity sends the choice's index as the value";
  ASSERT_EQ(method->valueNames.size(), static_cast<size_t>(method->maxValue - method->minValue) + 1)
      << "one name for every value";
  // The choice shows the name of the current value (the default: Precise) ...
  const float current = plugin->getParameter("method");
  EXPECT_EQ(method->valueNames[static_cast<size_t>(current - method->minValue + 0.5f)], "Precise");
  // ... and choosing a name sends its index, which the plug-in keeps as it is.
  for (size_t i = 0; i < method->valueNames.size(); ++i) {
    plugin->setParameter("method", static_cast<float>(i));
    EXPECT_EQ(plugin->getParameter("method"), static_cast<float>(i)) << method->valueNames[i];
  }

  const Parameter* fold = Find(parameters, "fold");
  ASSERT_NE(fold, nullptr);
  EXPECT_EQ(AudacityControl(*fold), Control::kCheckbox);
  EXPECT_EQ(fold->name, "Fold fast tempi");
  EXPECT_EQ(plugin->getParameter("fold"), 0.0f);
}

// Audacity's run: initialise with its track's channels and the plug-in's preferred step and
// block, blocks zero-padded at the end, time stamps of frames at the rounded rate, then the
// remaining features; the fold output of each choice.
std::string FoldLabel(float choice, bool foldBox) {
  const Audio audio = DrumLoop(120.0, 12.0, 4);
  std::unique_ptr<HostPlugin> plugin = LoadAsAudacityDoes(static_cast<float>(audio.rate));
  if (!plugin) return "no plug-in";
  plugin->setParameter("method", choice);
  plugin->setParameter("fold", foldBox ? 1.0f : 0.0f);
  const size_t step = plugin->getPreferredStepSize();
  const size_t block = plugin->getPreferredBlockSize();
  if (!plugin->initialise(audio.channels.size(), step, block)) return "not initialised";
  std::vector<std::vector<float>> data(audio.channels.size(), std::vector<float>(block));
  std::vector<float*> pointers;
  for (std::vector<float>& d : data) pointers.push_back(d.data());
  int foldOutput = -1;
  const HostPlugin::OutputList outputs = plugin->getOutputDescriptors();
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].identifier == "fold") foldOutput = static_cast<int>(i);
  }
  std::string label = "no fold feature";
  const auto take = [&](HostPlugin::FeatureSet set) {
    if (!set[foldOutput].empty()) label = set[foldOutput][0].label;
  };
  for (size_t pos = 0; pos < audio.Frames(); pos += step) {
    for (size_t c = 0; c < data.size(); ++c) {
      for (size_t i = 0; i < block; ++i) data[c][i] = pos + i < audio.Frames() ? audio.channels[c][pos + i] : 0.0f;
    }
    take(plugin->process(pointers.data(), ::Vamp::RealTime::frame2RealTime(static_cast<long>(pos), audio.rate)));
  }
  take(plugin->getRemainingFeatures());
  return label;
}

TEST(AudacityForm, EachChoiceRunsItsMethod) {
  EXPECT_EQ(FoldLabel(0.0f, false), "no fold feature") << "Classic: the fold is off";
  const std::string folded = FoldLabel(2.0f, false);
  EXPECT_EQ(folded.rfind("folded by 2 from 1", 0), 0u) << "Classic, folded, 120 BPM: " << folded;
  EXPECT_EQ(FoldLabel(0.0f, true).rfind("folded by 2 from 1", 0), 0u) << "Classic with the checkbox";
  EXPECT_EQ(FoldLabel(1.0f, true), "not folded: the precise method does not fold");
}

// The description file hosts read without loading the library says what the library says.
TEST(AudacityForm, TheDescriptionFileAgreesWithTheDescriptors) {
  std::ifstream in(PULSOR_VAMP_DESCRIPTION);
  ASSERT_TRUE(in) << PULSOR_VAMP_DESCRIPTION;
  std::stringstream text;
  text << in.rdbuf();
  const std::string n3 = text.str();
  std::unique_ptr<HostPlugin> plugin = LoadAsAudacityDoes(44100.0f);
  ASSERT_NE(plugin, nullptr);
  for (const Parameter& p : plugin->getParameterDescriptors()) {
    SCOPED_TRACE(p.identifier);
    const std::regex block("plugbase:beatgrid_param_" + p.identifier + R"( a +vamp:QuantizedParameter ;([^]*?)\n +\.)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(n3, m, block));
    const std::string body = m[1];
    const auto field = [&body](const std::string& name) {
      std::smatch f;
      return std::regex_search(body, f, std::regex("vamp:" + name + R"( +([^;\n]*?) *;)")) ? f[1].str() : "";
    };
    EXPECT_EQ(field("identifier"), "\"" + p.identifier + "\"");
    EXPECT_EQ(std::stof(field("min_value")), p.minValue);
    EXPECT_EQ(std::stof(field("max_value")), p.maxValue);
    EXPECT_EQ(std::stof(field("default_value")), p.defaultValue);
    EXPECT_EQ(std::stof(field("quantize_step")), p.quantizeStep);
    std::string names = "(";
    for (const std::string& name : p.valueNames) names += " \"" + name + "\"";
    EXPECT_EQ(field("value_names"), names + ")");
    std::smatch title;
    ASSERT_TRUE(std::regex_search(body, title, std::regex(R"re(dc:title +"([^"]*)")re")));
    EXPECT_EQ(title[1].str(), p.name);
  }
}

}  // namespace
}  // namespace pulsor::vamp_test
