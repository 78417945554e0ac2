#include <gtest/gtest.h>

#include <string>

#include "cache/windows_path.h"

namespace pulsor {
namespace {

// U+1D11E MUSICAL SYMBOL G CLEF: one code point, two UTF-16 code units, four UTF-8 bytes.
const std::wstring kClef = L"\xD834\xDD1E";

TEST(WindowsPath, Utf16ToWtf8) {
  const struct {
    const char* name;
    std::wstring wide;
    std::string bytes;
  } cases[] = {
      {"ascii with backslashes", L"C:\\Music\\a.mp3", "C:\\Music\\a.mp3"},
      {"two-byte form", L"\x00E9", "\xC3\xA9"},
      {"three-byte form", L"\x20AC", "\xE2\x82\xAC"},
      {"surrogate pair is one four-byte code point", kClef, "\xF0\x9D\x84\x9E"},
      {"lone lead surrogate", L"a\xD834z", "a\xED\xA0\xB4z"},
      {"lone trail surrogate", L"\xDD1E", "\xED\xB4\x9E"},
      {"trail then lead stays two", L"\xDD1E\xD834", "\xED\xB4\x9E\xED\xA0\xB4"},
      {"lead at the end", L"x\xD834", "x\xED\xA0\xB4"},
      {"empty", L"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache::Wtf8FromUtf16(c.wide), c.bytes);
    const std::optional<std::wstring> back = cache::Utf16FromWtf8(c.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.wide);
  }
}

TEST(WindowsPath, EveryCodeUnitPairRoundTrips) {
  // Each pair of code units from a set that covers every class (ASCII, 2- and 3-byte forms,
  // both kinds of surrogate, the ends of the BMP), in both orders.
  const wchar_t units[] = {L'\x0001', L'a', L'\x007F', L'\x0080', L'\x07FF', L'\x0800', L'\xD7FF', L'\xD800',
                           L'\xDBFF', L'\xDC00', L'\xDFFF', L'\xE000', L'\xFFFD', L'\xFFFF'};
  for (wchar_t a : units) {
    for (wchar_t b : units) {
      const std::wstring name{a, b};
      const std::optional<std::wstring> back = cache::Utf16FromWtf8(cache::Wtf8FromUtf16(name));
      ASSERT_TRUE(back.has_value()) << static_cast<int>(a) << " " << static_cast<int>(b);
      EXPECT_EQ(*back, name);
    }
  }
}

TEST(WindowsPath, BytesThatAreNoWtf8AreRefused) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stray continuation byte", "a\x80"},
      {"cut short", "\xE2\x82"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80"},
      {"pair written as two surrogates", "\xED\xA0\xB4\xED\xB4\x9E"},
      {"lead byte before ASCII", "\xC3z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(cache::Utf16FromWtf8(c.bytes).has_value());
  }
}

}  // namespace
}  // namespace pulsor
