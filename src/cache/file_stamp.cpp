#include "cache/file_stamp.h"

namespace pulsor {

std::optional<FileStamp> TakeFileStamp(const std::string&) { return std::nullopt; }  // not built yet

}  // namespace pulsor
