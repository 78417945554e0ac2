// What the JSON output needs beyond a beat cache file (which holds duration, tempo and the
// records): the fold factor and the tempo before the fold. One small file beside each beat
// cache file, named like it with ".cli" appended, written after a fresh analysis.
#ifndef PULSOR_TOOLS_SIDECAR_H
#define PULSOR_TOOLS_SIDECAR_H

#include <cstdint>
#include <optional>
#include <string>

#include "cache/file_stamp.h"

namespace pulsor::cli {

// Little-endian, no padding:
//   0  12 bytes "PulsorCli 1" and a zero byte
//  12  3 x int32 the music file's stamp: size, created, modified
//  24  float     duration, seconds      } as the beat cache file holds them, so that a
//  28  float     tempo, unrounded       } cache file that is not the one this sidecar
//  32  int32     record count           } describes is noticed
//  36  int32     fold factor (1, 2 or 4)
//  40  float     tempo before the fold
//  44  uint32    n, bytes of the music path
//  48  n bytes   the music path as analysed (UTF-8), which tells apart two music files
//                whose cache names collide
struct Sidecar {
  FileStamp stamp;
  float duration = 0.0f;
  float tempo = 0.0f;
  int32_t recordCount = 0;
  int32_t fold = 1;
  float tempoBeforeFold = 0.0f;
  std::string musicPath;
};

// nullopt when the file is missing, short, damaged or of another format.
std::optional<Sidecar> ReadSidecar(const std::string& path);
// Whole or not at all; false when it could not be written.
bool WriteSidecar(const std::string& path, const Sidecar& sidecar);

}  // namespace pulsor::cli

#endif
