// The names audio files of this build's formats carry. A file is decoded by what it holds,
// whatever its name; this list is for those that look for audio files by name (a folder
// search). Each build keeps it beside what it decodes: the FFmpeg build beside its table of
// the containers it opens, the WAV-only build and the Windows build with their readers.
#ifndef PULSOR_DECODING_AUDIO_FORMATS_H
#define PULSOR_DECODING_AUDIO_FORMATS_H

namespace pulsor::decoding {

// The file name endings, lower case, each with its dot, separated by single spaces:
// ".wav .wave ...".
const char* AudioFileExtensions();

}  // namespace pulsor::decoding

#endif
