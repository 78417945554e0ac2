#ifndef PULSOR_CACHE_WINDOWS_PATH_H
#define PULSOR_CACHE_WINDOWS_PATH_H

#include <optional>
#include <string>
#include <string_view>

namespace pulsor::cache {

// Windows names files by sequences of UTF-16 code units that need not be valid UTF-16: a
// surrogate without its partner is a legal name. Inside the library a path travels as an
// 8-bit string; on Windows it holds the UTF-16 name in WTF-8, which is UTF-8 in which an
// unpaired surrogate is written like any other code point of the BMP (three bytes). A
// surrogate pair becomes the one four-byte sequence of its code point, so a valid name is
// plain UTF-8, and every name, valid or not, comes back exactly as it went in. (Rust keeps
// Windows names the same way.) The Windows calls are made with the UTF-16 name itself.

// Never fails: every sequence of code units has its WTF-8 form.
std::string Wtf8FromUtf16(std::wstring_view name);

// The code units back. nullopt for bytes that are no WTF-8: a stray continuation byte, a
// sequence cut short, an overlong form, a value past U+10FFFF, and a lead surrogate followed
// by a trail surrogate written as two three-byte sequences (that pair has only its four-byte
// form). Such a path names no file; the caller fails instead of opening another one.
std::optional<std::wstring> Utf16FromWtf8(std::string_view path);

}  // namespace pulsor::cache

#endif
