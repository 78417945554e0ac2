#ifndef PULSOR_ENGINE_MUSIC_FILE_H
#define PULSOR_ENGINE_MUSIC_FILE_H

#include <optional>
#include <string>

#include "pulsor/engine.h"

namespace pulsor::engine {

struct FileProblem {
  Status status = Status::kCannotOpen;
  std::string message;  // one line, without the path
};

// Whether path names a regular file this process can open for reading. It is opened
// without blocking (a FIFO or a device behind the name never hangs the call) and closed
// again at once. nullopt when it can be read.
std::optional<FileProblem> CheckMusicFile(const std::string& path);

}  // namespace pulsor::engine

#endif
