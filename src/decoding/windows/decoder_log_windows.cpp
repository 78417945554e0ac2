// DirectShow's parsers and decoders print nothing of their own: there is no decoder log to
// show or hide on Windows.
#include "decoding/decoder_log.h"

namespace pulsor::decoding {

void SetDecoderLog(bool) {}

}  // namespace pulsor::decoding
