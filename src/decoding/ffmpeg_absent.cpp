// A build without FFmpeg: no compressed formats and no resampler, so only 44 100 Hz mono
// or stereo audio can be delivered.
#include "decoding/audio_formats.h"
#include "decoding/components.h"
#include "decoding/decoder_log.h"
#include "decoding/resampler.h"

namespace pulsor::decoding {

void RegisterFfmpegComponents(ComponentRegistry&, const ByteStreamOpener&) {}

bool CompressedFormatsAvailable() { return false; }

// Our own WAV reader's files.
const char* AudioFileExtensions() { return ".wav .wave"; }

std::unique_ptr<Resampler> CreateResampler(const SampleLayout&) { return nullptr; }

bool ResamplerAccepts(const SampleLayout&) { return false; }

void SetDecoderLog(bool) {}

}  // namespace pulsor::decoding
