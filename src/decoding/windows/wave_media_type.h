#ifndef PULSOR_DECODING_WINDOWS_WAVE_MEDIA_TYPE_H
#define PULSOR_DECODING_WINDOWS_WAVE_MEDIA_TYPE_H

#include <windows.h>
#include <strmif.h>

#include <cstdint>
#include <optional>
#include <string>

#include "decoding/media.h"

namespace pulsor::decoding {

// What the renderer's input takes: uncompressed audio described by a WAVEFORMATEX (plain
// PCM, IEEE float, or WAVE_FORMAT_EXTENSIBLE of either).
struct WaveStreamFormat {
  SampleLayout layout;     // as the converter sees it (24-bit samples as kS32)
  int32_t streamBytes = 0;  // bytes of one sample in the stream: 3 for packed 24-bit
  int32_t frameBytes = 0;   // bytes of one frame in the stream (nBlockAlign)
};

// nullopt for anything else: another major type or format block, a compressed tag, a
// format block cut short, no channels or a rate of 0, bit depths other than 8, 16, 24, 32
// (integer) and 32, 64 (float), a block alignment that does not match, or a layout the
// conversion does not take (more than 64 channels, a rate below 1 kHz or above 6.144 MHz:
// BlockAssembler::Accepts).
std::optional<WaveStreamFormat> WaveFormatFromMediaType(const AM_MEDIA_TYPE& type);

// Why the renderer refuses uncompressed audio of this type for its layout, in one line
// (BlockAssembler::Refusal: "the file has 65 channels; ..."); empty when it takes the type,
// and for a type that is no uncompressed audio it reads (a compressed one is a decoder's
// to take).
std::string WaveTypeRefusal(const AM_MEDIA_TYPE& type);

// Frees what a media type holds (its format block, CoTaskMemAlloc'd, and its object).
void FreeMediaTypeContents(AM_MEDIA_TYPE& type);
// A deep copy (CoTaskMemAlloc); false when memory runs out.
bool CopyMediaType(const AM_MEDIA_TYPE& from, AM_MEDIA_TYPE* to);

}  // namespace pulsor::decoding

#endif
