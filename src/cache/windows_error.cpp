/*
 * Maps a handful of error codes to fixed texts, with one text for a missing file and a missing
 * folder, and puts the number itself into the text for the rest.
 */
#include "cache/windows_error.h"

#include <windows.h>

namespace pulsor::cache {

std::string WindowsErrorText(uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_SHARING_VIOLATION: return "the file is in use by another program";
    case ERROR_DIRECTORY: return "Not a directory";
    case ERROR_INVALID_NAME: return "Invalid file name";
    default: return "Windows error " + std::to_string(error);
  }
}

}  // namespace pulsor::cache
