#ifndef PULSOR_DECODING_DECODER_LOG_H
#define PULSOR_DECODING_DECODER_LOG_H

namespace pulsor::decoding {

// Whether what the decoders say about the files they read (FFmpeg's log, at the level the
// host set with av_log_set_level) reaches standard error. Off by default: the decoding
// prints nothing. Process-wide; does nothing in a build without FFmpeg.
void SetDecoderLog(bool shown);

}  // namespace pulsor::decoding

#endif
