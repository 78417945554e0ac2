// Cache names on arbitrary paths, under both the Linux and the Windows rule: every name stays
// in the cache folder (no '/' or '\\'), ends in its extension, and gives back the path it was
// made from, so that no two paths share a cache file; a path without the characters the rule
// escapes keeps the name it always had.
//
// Each input byte is one character of the path: bytes below 0x80 as themselves, the others
// as characters far outside ASCII (up to U+7F080), so that both kinds are reached.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_names.h"
#include "fuzz_support.h"

namespace {

using namespace pulsor;

std::optional<wchar_t> HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<wchar_t>(c - L'0');
  if (c >= L'A' && c <= L'F') return static_cast<wchar_t>(c - L'A' + 10);
  return std::nullopt;
}

// The path a name was made from under rule; nullopt when no path gives this name. Under the
// Windows rule a separator comes back as '\\' (it may have been '/').
std::optional<std::wstring> PathOfName(std::wstring_view name, cache::NameRule rule) {
  const bool windows = rule == cache::NameRule::kWindows;
  std::wstring path;
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c == L'_') {
      path.push_back(windows ? L'\\' : L'/');
    } else if (c == L'%') {
      if (i + 2 >= name.size()) return std::nullopt;
      const std::optional<wchar_t> high = HexDigit(name[i + 1]);
      const std::optional<wchar_t> low = HexDigit(name[i + 2]);
      if (!high || !low) return std::nullopt;
      const wchar_t escaped = static_cast<wchar_t>(*high * 16 + *low);
      const std::wstring_view escapes = windows ? L"_:%-" : L"_:\\%";
      if (escapes.find(escaped) == std::wstring_view::npos) return std::nullopt;
      if (windows && escaped == L'-' && path.size() != 1) return std::nullopt;  // only in the drive's place
      if (windows && escaped == L':' && path.size() == 1) return std::nullopt;     // the drive's colon is '-'
      path.push_back(escaped);
      i += 2;
    } else if (windows && c == L'-' && path.size() == 1) {
      path.push_back(L':');
    } else if (c == L'/' || c == L':' || c == L'\\') {
      return std::nullopt;  // never written as themselves
    } else {
      path.push_back(c);
    }
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring path;
  path.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const uint32_t b = data[i];
    path.push_back(static_cast<wchar_t>(b < 0x80 ? b : 0x80 + (b - 0x80) * 0x1000));
  }
  for (const cache::NameRule rule : {cache::NameRule::kPosix, cache::NameRule::kWindows}) {
    const bool windows = rule == cache::NameRule::kWindows;
    std::wstring expected = path;  // what the name gives back
    if (windows) {
      for (wchar_t& c : expected) {
        if (c == L'/') c = L'\\';
      }
    }
    for (const std::wstring_view extension : {cache::kBeatCacheExtension, cache::kFeatureCacheExtension}) {
      const std::wstring name = cache::CacheFileName(path, extension, rule);
      PULSOR_FUZZ_CHECK(name.find_first_of(L"/\\") == std::wstring::npos);
      PULSOR_FUZZ_CHECK(name.size() >= extension.size() && name.ends_with(extension));
      const std::optional<std::wstring> back =
          PathOfName(std::wstring_view(name).substr(0, name.size() - extension.size()), rule);
      PULSOR_FUZZ_CHECK(back && *back == expected);
      // The names paths have always had: those without the characters the rule escapes.
      const bool plain = windows ? path.find_first_of(L"_%") == std::wstring::npos &&
                                       path.find(L':', 2) == std::wstring::npos &&
                                       !(path.size() > 1 && path[1] == L'-') && (path.empty() || path[0] != L':')
                                 : path.find_first_of(L"_:\\%") == std::wstring::npos;
      if (plain) {
        std::wstring flattened = path;
        for (wchar_t& c : flattened) {
          if (c == L'/' || (windows && c == L'\\')) c = L'_';
          if (windows && c == L':') c = L'-';
        }
        PULSOR_FUZZ_CHECK(name == flattened + std::wstring(extension));
      }
    }
  }
  return 0;
}
