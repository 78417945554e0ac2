/*
 * Encodes wide paths as UTF-8, one code point per wchar_t, and passes them on to decoding
 * unchanged.
 */
#include "analyzer/wide_path.h"

#include <cstdint>

#include "cache/utf8.h"

namespace pulsor::analyzer {

std::string ToFileSystemPath(const std::wstring& path) {
  std::string out;
  out.reserve(path.size());
  for (const wchar_t unit : path) {
    // Where wchar_t is signed, a negative unit becomes a huge value here, so the upper bound below
    // catches it.
    uint32_t c = static_cast<uint32_t>(unit);
    if (c > 0x10FFFFu || (c >= 0xD800u && c <= 0xDFFFu)) c = 0xFFFDu;
    cache::AppendUtf8(out, c);
  }
  return out;
}

std::optional<decoding::SystemPath> ToSystemPath(const std::string& path) { return path; }

}  // namespace pulsor::analyzer
