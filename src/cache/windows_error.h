#ifndef PULSOR_CACHE_WINDOWS_ERROR_H
#define PULSOR_CACHE_WINDOWS_ERROR_H

// Windows only.
#include <cstdint>
#include <string>

namespace pulsor::cache {

// What a Windows error code (GetLastError) means, in the words the POSIX build's messages
// use for the same cause ("No such file or directory", "Permission denied", ...), so that a
// failure reads the same on both systems; "Windows error N" for the others.
std::string WindowsErrorText(uint32_t error);

}  // namespace pulsor::cache

#endif
