#ifndef PULSOR_DECODING_DECODER_TRIM_H
#define PULSOR_DECODING_DECODER_TRIM_H

#include <cstdint>
#include <functional>

namespace pulsor::decoding {

// Where the music lies in what a decoder hands over when it keeps every sample it decodes
// (the decoders of the Windows build do): the first skipFrames frames come before the
// music's first sample, and keepFrames frames of music follow them (-1: up to the end).
// Frames at the stream's own rate.
struct DecoderTrim {
  int64_t skipFrames = 0;
  int64_t keepFrames = -1;

  bool operator==(const DecoderTrim& other) const = default;
};

// Reads up to size bytes at offset into buffer; answers how many it read (0 at the end,
// negative on an error).
using ReadAt = std::function<int64_t(int64_t offset, uint8_t* buffer, int64_t size)>;

// What the file says of its own delay and padding, with the delay of the decoder added:
//   MP3 with a LAME (or Lavc) tag in its Xing/Info frame: the encoder's delay and the
//     synthesis filter's 529 samples go, and the music is the frames the tag counts less
//     the encoder's delay and padding (as FFmpeg trims them);
//   WMA (versions 1 and 2, in ASF): two frames go (2 x 512, 1024 or 2048 samples by the
//     rate), as FFmpeg's decoder drops them.
// Anything else, and a file that says nothing, needs no trim: {0, -1}. Reads at most the
// ID3v2 tag before an MP3's first frame and the first 64 KB after it, or an ASF header.
DecoderTrim ReadDecoderTrim(const ReadAt& read);

}  // namespace pulsor::decoding

#endif
