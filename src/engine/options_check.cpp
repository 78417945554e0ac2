/*
 * Tests analysis options and sample descriptions against the limits the engine can work with and
 * returns the first problem found as a line of text, or nullopt when there is none. The order of
 * the checks matters, because later ones rely on values that earlier ones have let through.
 * Neither function changes its argument or keeps state.
 */
#include "engine/options_check.h"

#include <cmath>
#include <string_view>

#include "decoding/block_assembler.h"
#include "engine/sample_layout.h"

namespace pulsor::engine {
namespace {

constexpr uint32_t kLongestThrottleSleepMs = 10000;
constexpr int32_t kLowestSampleRate = 1000;
constexpr int32_t kHighestSampleRate = 768000;

// std::to_string writes six decimals, so the zeros go first and a bare point after them:
// "12.000000" becomes "12." and then "12".
std::string Number(double value) {
  std::string text = std::to_string(value);
  // "10.500000" reads better as "10.5".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

std::optional<std::string> OptionsProblem(const Options& options) {
  switch (options.method) {
    case Method::kClassic:
    case Method::kPrecise:
      break;
    default:
      return "method " + std::to_string(static_cast<int32_t>(options.method)) + " is no method of this engine";
  }
  // NaN compares false with everything, so it would pass the test for negative values below; it is
  // refused here first.
  if (!std::isfinite(options.rangeStart) || !std::isfinite(options.rangeEnd)) {
    return std::string("rangeStart and rangeEnd must be finite numbers of seconds");
  }
  if (options.rangeStart < 0.0) return "rangeStart is " + Number(options.rangeStart) + " s; it must not be negative";
  // Start 30 with end 0 passes; start 30 with end 30 is refused, since such a range is empty.
  if (options.rangeEnd != 0.0 && !(options.rangeEnd > options.rangeStart)) {
    return "rangeEnd is " + Number(options.rangeEnd) + " s; it must be 0 (to the end) or above rangeStart (" +
           Number(options.rangeStart) + " s)";
  }
  if (options.throttleInterval < 1) return std::string("throttleInterval must be at least 1 block");
  if (options.throttleSleepMs > kLongestThrottleSleepMs) {
    return "throttleSleepMs is " + std::to_string(options.throttleSleepMs) + "; it must be at most 10000 ms";
  }
  // The view spans the string's full length, so a zero byte in the middle is found where a C
  // string would simply end.
  if (std::string_view(options.cacheFolder).find('\0') != std::string_view::npos) {
    return std::string("cacheFolder holds a zero byte, which no path can");
  }
  return std::nullopt;
}

std::optional<std::string> SampleSpecProblem(const SampleSpec& audio) {
  if (audio.sampleRate < kLowestSampleRate || audio.sampleRate > kHighestSampleRate) {
    return "sampleRate is " + std::to_string(audio.sampleRate) + " Hz; it must lie from 1000 to 768000 Hz";
  }
  if (audio.channels < 1 || audio.channels > decoding::kMaxChannels) {
    return "channels is " + std::to_string(audio.channels) + "; it must lie from 1 to 64";
  }
  // An unknown format gives no layout, so this is tested before the layout is dereferenced for
  // Accepts.
  const std::optional<decoding::SampleLayout> layout = LayoutOf(audio);
  if (!layout) return "format " + std::to_string(static_cast<int32_t>(audio.format)) + " is no sample format";
  if (!decoding::BlockAssembler::Accepts(*layout)) {
    if (!decoding::HasResampler()) {
      return std::string("this build converts only 44 100 Hz audio of one or two channels (it has no resampler)");
    }
    return "the resampler cannot convert " + std::to_string(audio.channels) + " channels at " +
           std::to_string(audio.sampleRate) + " Hz";
  }
  return std::nullopt;
}

}  // namespace pulsor::engine
