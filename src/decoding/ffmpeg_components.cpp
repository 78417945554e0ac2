// The components of FFmpeg builds, registered with the graph.
#include "decoding/components.h"
#include "decoding/ffmpeg_decoder.h"
#include "decoding/ffmpeg_readers.h"

namespace pulsor::decoding {

void RegisterFfmpegComponents(ComponentRegistry& registry, const ByteStreamOpener& open) {
  // open is a reference to the caller's opener; capturing it by value gives the factory a copy
  // that outlives this call.
  registry.Register(
      {ClassId::kMediaReader, "Media Reader", 0, [open] { return std::make_shared<MediaReader>(ClassId::kMediaReader, open); }});
  // The same class serves both readers, told apart by the id.
  registry.Register(
      {ClassId::kM4aSource, "M4A Source", 0, [open] { return std::make_shared<MediaReader>(ClassId::kM4aSource, open); }});
  registry.Register({ClassId::kMediaParser, "Media Parser", 200, [] { return std::make_shared<MediaParser>(); }});
  registry.Register(
      {ClassId::kCompressionWrapper, "Compression Wrapper", 100, [] { return std::make_shared<CompressionWrapper>(); }});
}

// The build without FFmpeg defines this too, answering false, so only one of the two can be
// linked.
bool CompressedFormatsAvailable() { return true; }

}  // namespace pulsor::decoding
