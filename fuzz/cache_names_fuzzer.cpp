// Cache names on arbitrary paths: every name stays in the cache folder (no '/'), ends in its
// extension, and gives back the path it was made from, so that no two paths share a cache
// file; a path without the characters the mapping escapes keeps the name it always had.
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

// The path a name was made from; nullopt when no path gives this name.
std::optional<std::wstring> PathOfName(std::wstring_view name) {
  std::wstring path;
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c == L'_') {
      path.push_back(L'/');
    } else if (c == L'%') {
      if (i + 2 >= name.size()) return std::nullopt;
      const std::optional<wchar_t> high = HexDigit(name[i + 1]);
      const std::optional<wchar_t> low = HexDigit(name[i + 2]);
      if (!high || !low) return std::nullopt;
      const wchar_t escaped = static_cast<wchar_t>(*high * 16 + *low);
      if (escaped != L'_' && escaped != L':' && escaped != L'\\' && escaped != L'%') return std::nullopt;
      path.push_back(escaped);
      i += 2;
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
  for (const std::wstring_view extension : {cache::kBeatCacheExtension, cache::kFeatureCacheExtension}) {
    const std::wstring name = cache::CacheFileName(path, extension);
    PULSOR_FUZZ_CHECK(name.find(L'/') == std::wstring::npos);
    PULSOR_FUZZ_CHECK(name.size() >= extension.size() && name.ends_with(extension));
    const std::optional<std::wstring> back = PathOfName(std::wstring_view(name).substr(0, name.size() - extension.size()));
    PULSOR_FUZZ_CHECK(back && *back == path);
    if (path.find_first_of(L"_:\\%") == std::wstring::npos) {
      std::wstring flattened = path;
      for (wchar_t& c : flattened) {
        if (c == L'/') c = L'_';
      }
      PULSOR_FUZZ_CHECK(name == flattened + std::wstring(extension));
    }
  }
  return 0;
}
