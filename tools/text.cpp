/*
 * Puts strings and numbers into the forms the output formats and a shell need. The two Append
 * functions add to the caller's string, the others return a new one, and nothing is kept between
 * calls. Where the text is walked as UTF-8, Utf8SequenceLength drives the loop: 0 marks a byte
 * that belongs to no valid sequence, and the walk then moves on by one byte, so it ends on damaged
 * text too.
 */
#include "text.h"

#include <cstdio>

namespace pulsor::cli {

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
      // These three bytes are U+FFFD in UTF-8. The walk moves one byte here, so two stray bytes in
      // a row give two of them.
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
      text_detail::AppendHexByte(out, "%", c);
    }
  }
  return out;
}

std::string ShellWord(std::string_view name) {
  const std::string_view lead = !name.empty() && name.front() == '-' ? "./" : "";
  bool plain = true;
  for (size_t i = 0; i < name.size() && plain;) {
    const size_t length = Utf8SequenceLength(name, i);
    const auto c = static_cast<unsigned char>(name[i]);
    plain = length > 1 || (length == 1 && c >= 0x20 && c != 0x7F);
    i += length > 0 ? length : 1;
  }
  std::string out;
  if (plain) {
    out.append("'").append(lead);
    // A quote closes the quoted part, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (const char c : name) out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    return out + "'";
  }
  out.append("$'").append(lead);
  for (size_t i = 0; i < name.size();) {
    const size_t length = Utf8SequenceLength(name, i);
    const auto c = static_cast<unsigned char>(name[i]);
    if (length > 1) {
      out.append(name.substr(i, length));
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      text_detail::AppendHexByte(out, "\\x", c);
    } else {
      // Inside $'...' a backslash starts an escape, so the name's own backslashes need one before
      // them, as its quotes do.
      if (c == '\'' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
    i += length > 0 ? length : 1;
  }
  return out + "'";
}

std::string RoundTripFloat(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

std::string SecondsFromMs(int32_t ms) {
  // Widened first, since the lowest int32_t has no positive counterpart in 32 bits. The sign is
  // written apart: -5 / 1000 is 0, which would lose it, so -5 gives "-", 0 and 005.
  const int64_t value = ms;
  const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%llu.%03llu", value < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000), static_cast<unsigned long long>(magnitude % 1000));
  return buffer;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace pulsor::cli
