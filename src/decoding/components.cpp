/*
 * Builds the registry a graph creates its components from, giving the file opener to those that
 * open files and leaving the compressed formats to RegisterFfmpegComponents.
 */
#include "decoding/components.h"

#include "decoding/block_renderer.h"
#include "decoding/file_reader.h"
#include "decoding/wave_parser.h"

namespace pulsor::decoding {

ComponentRegistry StandardComponents() { return StandardComponents(&OpenFileBytes); }

ComponentRegistry StandardComponents(ByteStreamOpener open) {
  ComponentRegistry registry;
  // The factory holds its own copy of open, so it stays usable after this function returns.
  registry.Register({ClassId::kFileReader, "File Reader", 0, [open] { return std::make_shared<FileReader>(open); }});
  // Our own parser goes first: plain WAV never needs FFmpeg.
  registry.Register({ClassId::kWaveParser, "Wave Parser", 300, [] { return std::make_shared<WaveParser>(); }});
  registry.Register({ClassId::kBlockRenderer, "Block Renderer", 0, [] { return std::make_shared<BlockRenderer>(); }});
  RegisterFfmpegComponents(registry, open);
  return registry;
}

}  // namespace pulsor::decoding
