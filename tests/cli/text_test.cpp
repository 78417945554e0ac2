// pulsor/text.h, the name rule every front end prints by: compiled as C++17, the oldest
// host it promises to serve.
#include "pulsor/text.h"

#include <gtest/gtest.h>

namespace pulsor {
namespace {

// Tables of byte strings check how PrintableName escapes a name for display and what
// Utf8SequenceLength returns at each offset. Valid UTF-8 stays as it is, while controls and bad
// bytes become \n, \t or \x with two upper-case hex digits.
TEST(TextTest, PrintableNameEscapesControlsAndBytesThatAreNoUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // The case with a zero byte passes its length, 6, because a string built from the bare literal
  // would end at that byte.
  const Case cases[] = {
      {"plain ASCII", "song 1.wav", "song 1.wav"},
      {"newline and tab", "two\nlines\t.wav", "two\\nlines\\t.wav"},
      {"a terminal's escape sequence", "\x1b[2Jred.wav", "\\x1B[2Jred.wav"},
      {"other controls and DEL", std::string("a\x01\x1f\x7f\0b", 6), "a\\x01\\x1F\\x7F\\x00b"},
      {"UTF-8, two to four bytes", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5"},
      {"Latin-1", "caf\xE9.wav", "caf\\xE9.wav"},
      {"a sequence cut short", "\xE6\x97.wav", "\\xE6\\x97.wav"},
      {"a sequence cut short by the end", "ok\xF0\x9F\x8E", "ok\\xF0\\x9F\\x8E"},
      {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
      {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"a lone continuation byte", "a\x80z", "a\\x80z"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintableName(c.text), c.shown);
  }
}

TEST(TextTest, Utf8SequenceLengthAtEachByte) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB5\xFF";
  // A lead byte gives the length of its sequence; continuation bytes and FF give 0. The lengths 1
  // + 2 + 3 + 4 and the final FF make 11 entries, one per byte.
  const size_t expected[] = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0};
  ASSERT_EQ(text.size(), std::size(expected));
  for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(Utf8SequenceLength(text, i), expected[i]) << "at " << i;
}

}  // namespace
}  // namespace pulsor
