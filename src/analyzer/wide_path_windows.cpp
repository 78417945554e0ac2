#include "analyzer/wide_path.h"

#include "cache/windows_path.h"

namespace pulsor::analyzer {

// wchar_t is a UTF-16 code unit here: the name's WTF-8 form, which the cache's Windows calls
// turn back into exactly these code units.
std::string ToFileSystemPath(const std::wstring& path) { return cache::Wtf8FromUtf16(path); }

std::optional<decoding::SystemPath> ToSystemPath(const std::string& path) { return cache::Utf16FromWtf8(path); }

}  // namespace pulsor::analyzer
