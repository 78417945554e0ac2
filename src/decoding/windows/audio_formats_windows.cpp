// The Windows build reads what DirectShow's sources and decoders read: WAV, MP3 and WMA on
// every system; M4A, AAC, FLAC, Vorbis and Opus where a splitter for them is installed.
#include "decoding/audio_formats.h"

namespace pulsor::decoding {

const char* AudioFileExtensions() { return ".wav .mp3 .wma .m4a .aac .flac .ogg .oga .opus"; }

}  // namespace pulsor::decoding
