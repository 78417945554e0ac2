/*
 * Converts names between UTF-16 and WTF-8, one code point at a time. Going out, a surrogate pair
 * is joined and a lone surrogate is kept; coming back, the decoder is strict, so that no two byte
 * strings give the same name.
 */
#include "cache/windows_path.h"

#include <cstdint>

#include "cache/utf8.h"

namespace pulsor::cache {
namespace {

static_assert(sizeof(wchar_t) == 2, "Windows only: wchar_t holds UTF-16 code units");

bool IsLead(uint32_t unit) { return unit >= 0xD800u && unit <= 0xDBFFu; }
bool IsTrail(uint32_t unit) { return unit >= 0xDC00u && unit <= 0xDFFFu; }

// Above the BMP the 20 bits left after the subtraction are split in two halves: U+1F600 leaves
// 0xF600, which gives 0xD83D and 0xDE00.
void PutUnit(std::wstring& out, uint32_t c) {
  if (c < 0x10000u) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000u;
    out.push_back(static_cast<wchar_t>(0xD800u + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00u + (c & 0x3FFu)));
  }
}

}  // namespace

std::string Wtf8FromUtf16(std::wstring_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const uint32_t unit = static_cast<uint16_t>(name[i]);
    if (IsLead(unit) && i + 1 < name.size() && IsTrail(static_cast<uint16_t>(name[i + 1]))) {
      // The increment consumes the trail unit, so the loop does not write it a second time.
      const uint32_t trail = static_cast<uint16_t>(name[++i]);
      AppendUtf8(out, 0x10000u + ((unit - 0xD800u) << 10) + (trail - 0xDC00u));
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::optional<std::wstring> Utf16FromWtf8(std::string_view path) {
  std::wstring out;
  out.reserve(path.size());
  bool lastWasLead = false;  // the previous code point was an unpaired lead surrogate
  size_t i = 0;
  while (i < path.size()) {
    const uint32_t b0 = static_cast<uint8_t>(path[i]);
    size_t length;
    uint32_t c;
    uint32_t minimum;
    if (b0 < 0x80u) {
      length = 1, c = b0, minimum = 0;
    } else if ((b0 & 0xE0u) == 0xC0u) {
      length = 2, c = b0 & 0x1Fu, minimum = 0x80u;
    } else if ((b0 & 0xF0u) == 0xE0u) {
      length = 3, c = b0 & 0x0Fu, minimum = 0x800u;
    } else if ((b0 & 0xF8u) == 0xF0u) {
      length = 4, c = b0 & 0x07u, minimum = 0x10000u;
    } else {
      return std::nullopt;
    }
    // Checked before the continuation bytes are read, so a sequence cut short at the end never
    // reads past the path.
    if (path.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const uint32_t b = static_cast<uint8_t>(path[i + k]);
      if ((b & 0xC0u) != 0x80u) return std::nullopt;
      c = (c << 6) | (b & 0x3Fu);
    }
    // The bytes C0 AF would decode to 0x2F, a '/', but two bytes must hold at least 0x80, so they
    // are refused.
    if (c < minimum || c > 0x10FFFFu) return std::nullopt;
    if (lastWasLead && IsTrail(c)) return std::nullopt;
    lastWasLead = IsLead(c);
    PutUnit(out, c);
    i += length;
  }
  return out;
}

}  // namespace pulsor::cache
