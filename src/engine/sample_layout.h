#ifndef PULSOR_ENGINE_SAMPLE_LAYOUT_H
#define PULSOR_ENGINE_SAMPLE_LAYOUT_H

#include <cstdint>
#include <optional>

#include "decoding/media.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// The decoding's layout of pushed samples (speaker positions unknown: the default for the
// channel count); nullopt for a format that is none of SampleFormat's.
inline std::optional<decoding::SampleLayout> LayoutOf(const SampleSpec& audio) {
  decoding::SampleLayout layout;
  switch (audio.format) {
    case SampleFormat::kFloat32: layout.format = decoding::SampleFormat::kF32; break;
    case SampleFormat::kFloat64: layout.format = decoding::SampleFormat::kF64; break;
    case SampleFormat::kInt16: layout.format = decoding::SampleFormat::kS16; break;
    case SampleFormat::kInt32: layout.format = decoding::SampleFormat::kS32; break;
    default: return std::nullopt;
  }
  layout.planar = audio.planar;
  layout.sampleRate = audio.sampleRate;
  layout.channels = audio.channels;
  layout.channelMask = 0;
  return layout;
}

}  // namespace pulsor::engine

#endif
