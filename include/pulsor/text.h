/*
 * Pulsor: the text rules every front end shares, so that a file name reads the same in the
 * tool's messages, its outputs and the Python package's errors.
 *
 * Header only (C++17, inline, nothing to link). File names are bytes as the file system
 * holds them, not necessarily UTF-8.
 *
 *   std::string line = pulsor::PrintableName(path) + ": " + result.message;
 */
#ifndef PULSOR_TEXT_H
#define PULSOR_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pulsor {

// The length of the valid UTF-8 sequence at text[i] (i < text.size()): 1 to 4, or 0 when
// none starts there. Valid means no overlong form, no surrogate (U+D800 to U+DFFF) and
// nothing past U+10FFFF.
inline size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) return 1;
  const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || length > text.size() - i) return 0;
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t c = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3Fu);
  }
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

namespace text_detail {

inline void AppendHexByte(std::string& out, const char* prefix, unsigned char value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += prefix;
  out.push_back(kDigits[value >> 4]);
  out.push_back(kDigits[value & 0xF]);
}

}  // namespace text_detail

// A name fit for one line on a terminal: a newline as \n, a tab as \t, every other control
// character (below U+0020, and U+007F) as \xHH, and so every byte that is not part of valid
// UTF-8 (a Latin-1 "caf\xE9.wav"); everything else as it is.
inline std::string PrintableName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (length > 1) {
      out.append(text.substr(i, length));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      text_detail::AppendHexByte(out, "\\x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    i += length > 0 ? length : 1;
  }
  return out;
}

}  // namespace pulsor

#endif /* PULSOR_TEXT_H */
