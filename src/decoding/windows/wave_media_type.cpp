/*
 * Reads the WAVE format block of a DirectShow media type into the layout the converter works from,
 * and manages the memory such a type owns. The format query and the refusal text share one parser
 * and then consult BlockAssembler, so a type that fails to parse yields no format and an empty
 * text. A copy owns its own format block and a reference on pUnk, which FreeMediaTypeContents
 * gives back.
 */
#include "decoding/windows/wave_media_type.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>

#include "decoding/block_assembler.h"

namespace pulsor::decoding {
namespace {

// The stream format of uncompressed audio, whatever its channel count and rate.
std::optional<WaveStreamFormat> ReadWaveFormat(const AM_MEDIA_TYPE& type) {
  // The trailing cbSize may be absent: 18 - 2 = 16 bytes are enough for plain PCM. The zeroed
  // struct below then keeps cbSize at 0.
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) ||
      type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD)) {
    return std::nullopt;
  }
  WAVEFORMATEX wave{};
  std::memcpy(&wave, type.pbFormat, type.cbFormat < sizeof wave ? type.cbFormat : sizeof wave);
  bool isFloat = false;
  int32_t validBits = wave.wBitsPerSample;
  uint64_t mask = 0;
  if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (type.cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return std::nullopt;
    WAVEFORMATEXTENSIBLE extensible{};
    std::memcpy(&extensible, type.pbFormat, sizeof extensible);
    // The extensible subformats share their GUIDs with the DirectShow subtypes.
    if (IsEqualGUID(extensible.SubFormat, MEDIASUBTYPE_IEEE_FLOAT)) {
      isFloat = true;
    } else if (!IsEqualGUID(extensible.SubFormat, MEDIASUBTYPE_PCM)) {
      return std::nullopt;
    }
    // Zero valid bits leaves the container width standing.
    if (extensible.Samples.wValidBitsPerSample != 0) validBits = extensible.Samples.wValidBitsPerSample;
    mask = extensible.dwChannelMask;
  } else if (wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    isFloat = true;
  } else if (wave.wFormatTag != WAVE_FORMAT_PCM) {
    return std::nullopt;
  }
  // The upper bound on the rate keeps the cast to int32_t below from turning negative.
  if (wave.nChannels == 0 || wave.nSamplesPerSec == 0 || wave.nSamplesPerSec > 0x7FFFFFFFu || validBits <= 0 ||
      validBits > wave.wBitsPerSample) {
    return std::nullopt;
  }
  WaveStreamFormat format;
  format.layout.planar = false;
  format.layout.sampleRate = static_cast<int32_t>(wave.nSamplesPerSec);
  format.layout.channels = wave.nChannels;
  format.layout.channelMask = mask;
  const int32_t bits = wave.wBitsPerSample;
  if (isFloat) {
    if (bits == 32) {
      format.layout.format = SampleFormat::kF32;
    } else if (bits == 64) {
      format.layout.format = SampleFormat::kF64;
    } else {
      return std::nullopt;
    }
  } else {
    switch (bits) {
      case 8: format.layout.format = SampleFormat::kU8; break;
      case 16: format.layout.format = SampleFormat::kS16; break;
      case 24:  // unpacked to the upper three bytes of an int32 before conversion
      case 32: format.layout.format = SampleFormat::kS32; break;
      default: return std::nullopt;
    }
  }
  format.streamBytes = bits / 8;
  format.frameBytes = format.streamBytes * wave.nChannels;
  // Packed 24-bit stereo gives 3 bytes a sample and 6 a frame; the same samples in 4-byte
  // containers have a block alignment of 8 and are refused.
  if (wave.nBlockAlign != format.frameBytes) return std::nullopt;
  return format;
}

}  // namespace

std::optional<WaveStreamFormat> WaveFormatFromMediaType(const AM_MEDIA_TYPE& type) {
  std::optional<WaveStreamFormat> format = ReadWaveFormat(type);
  if (!format || !BlockAssembler::Accepts(format->layout)) return std::nullopt;
  return format;
}

std::string WaveTypeRefusal(const AM_MEDIA_TYPE& type) {
  const std::optional<WaveStreamFormat> format = ReadWaveFormat(type);
  return format ? BlockAssembler::Refusal(format->layout) : std::string();
}

// Clearing the pointers and the size makes a second call do nothing.
void FreeMediaTypeContents(AM_MEDIA_TYPE& type) {
  if (type.pbFormat != nullptr) ::CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk != nullptr) type.pUnk->Release();
  type.pUnk = nullptr;
}

// Overwrites to without freeing what it held, so the caller must empty it first.
bool CopyMediaType(const AM_MEDIA_TYPE& from, AM_MEDIA_TYPE* to) {
  *to = from;
  // Drops the pointer shared with from, so that two types never free one block.
  to->pbFormat = nullptr;
  if (from.cbFormat != 0 && from.pbFormat != nullptr) {
    to->pbFormat = static_cast<BYTE*>(::CoTaskMemAlloc(from.cbFormat));
    if (to->pbFormat == nullptr) {
      to->cbFormat = 0;
      // No reference has been taken yet, so freeing the failed copy must not release one.
      to->pUnk = nullptr;
      return false;
    }
    std::memcpy(to->pbFormat, from.pbFormat, from.cbFormat);
  } else {
    to->cbFormat = 0;
  }
  if (to->pUnk != nullptr) to->pUnk->AddRef();
  return true;
}

}  // namespace pulsor::decoding
