// The decoding without FFmpeg: no compressed formats, WAV files only (our own parser). The
// resampler is resampler_absent.cpp's (none) or the plain decoding's own.
#include "decoding/audio_formats.h"
#include "decoding/components.h"
#include "decoding/decoder_log.h"

namespace pulsor::decoding {

void RegisterFfmpegComponents(ComponentRegistry&, const ByteStreamOpener&) {}

bool CompressedFormatsAvailable() { return false; }

// Our own WAV reader's files.
const char* AudioFileExtensions() { return ".wav .wave"; }

void SetDecoderLog(bool) {}

}  // namespace pulsor::decoding
