#ifndef PULSOR_ANALYZER_WIDE_PATH_H
#define PULSOR_ANALYZER_WIDE_PATH_H

#include <optional>
#include <string>

#include "decoding/decode_file.h"

namespace pulsor::analyzer {

// A host's wide path as the file system takes it: UTF-8. Code units that are no Unicode
// scalar value (surrogates, values past U+10FFFF) become U+FFFD.
std::string ToFileSystemPath(const std::wstring& path);

// The path (UTF-8; on Windows the WTF-8 form of the host's UTF-16 path) as the system's
// decoding opens it: as it is on Linux; on Windows the host's code units exactly as they were
// given, or nothing when the bytes are no such form.
std::optional<decoding::SystemPath> ToSystemPath(const std::string& path);

}  // namespace pulsor::analyzer

#endif
