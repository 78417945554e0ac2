#ifndef PULSOR_CACHE_UTF8_H
#define PULSOR_CACHE_UTF8_H

#include <cstdint>
#include <string>

namespace pulsor::cache {

// Appends c (at most 0x10FFFF) in UTF-8: one to four bytes. Surrogates are written as
// their three bytes, which is how WTF-8 keeps an unpaired one.
inline void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80u) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800u) {
    out.push_back(static_cast<char>(0xC0u | (c >> 6)));
    out.push_back(static_cast<char>(0x80u | (c & 0x3Fu)));
  } else if (c < 0x10000u) {
    out.push_back(static_cast<char>(0xE0u | (c >> 12)));
    out.push_back(static_cast<char>(0x80u | ((c >> 6) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | (c & 0x3Fu)));
  } else {
    out.push_back(static_cast<char>(0xF0u | (c >> 18)));
    out.push_back(static_cast<char>(0x80u | ((c >> 12) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | ((c >> 6) & 0x3Fu)));
    out.push_back(static_cast<char>(0x80u | (c & 0x3Fu)));
  }
}

}  // namespace pulsor::cache

#endif
