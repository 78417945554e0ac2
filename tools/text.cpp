/*
 * Turns names, paths and numbers into the forms the output formats need. The functions that must
 * tell valid UTF-8 from stray bytes walk the text with Utf8SequenceLength: a valid sequence is
 * handled whole, and where it answers 0 they deal with one byte and try again at the next. They
 * share no state, and the Append functions add to the caller's string without clearing it.
 */
#include "text.h"

#include <cstdio>

namespace pulsor::cli {
namespace {

void AppendHexByte(std::string& out, const char* prefix, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%02X", prefix, value & 0xFFu);
  out += buffer;
}

}  // namespace

// i must be below text.size(), because the lead byte is read before any length is tested.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // Comparing with what is left of the text catches a sequence cut off at the end before its
  // missing bytes are read.
  if (length == 0 || length > text.size() - i) return 0;
  // Indexed by length: the smallest code point that needs that many bytes. It rejects overlong
  // forms: C0 AF decodes to 0x2F, which is below 0x80.
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  uint32_t c = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3Fu);
  }
  // Surrogates and values above 0x10FFFF fit the bit pattern but are not valid UTF-8.
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

void AppendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (const char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

void AppendXmlText(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (length > 1) {
      out.append(text.substr(i, length));
    } else if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      // The three bytes of U+FFFD in UTF-8; each invalid byte gets its own.
      out += "\xEF\xBF\xBD";
    } else {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(static_cast<char>(c));
      }
    }
    i += length > 0 ? length : 1;
  }
}

std::string PercentEncodePath(std::string_view path) {
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(ch);
    } else {
      // Works on bytes and not on characters, so a two-byte letter such as C3 A9 becomes %C3%A9.
      AppendHexByte(out, "%", c);
    }
  }
  return out;
}

std::string PrintableName(std::string_view text) {
  std::string out;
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
      AppendHexByte(out, "\\x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    i += length > 0 ? length : 1;
  }
  return out;
}

std::string EscapeNonUtf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      // Only the one byte is escaped, so a valid sequence right after it is still recognised.
      AppendHexByte(out, "\\x", static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string RoundTripFloat(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

std::string SecondsFromMs(int32_t ms) {
  // Widened before the sign is turned, since the smallest int32_t has no positive counterpart in
  // 32 bits.
  const int64_t value = ms;
  const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
  char buffer[32];
  // The sign is written apart from the digits, because whole seconds alone would lose it: -5 gives
  // "-", 0 and 005.
  std::snprintf(buffer, sizeof buffer, "%s%llu.%03llu", value < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000), static_cast<unsigned long long>(magnitude % 1000));
  return buffer;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // A plain range test does not depend on the locale and leaves the bytes of multi-byte UTF-8
    // letters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace pulsor::cli
