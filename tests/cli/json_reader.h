// A small strict JSON reader for checking the tool's output: objects, arrays, strings (with
// every escape, surrogate pairs included; a lone \udc80 to \udcff is the byte 0x80 to 0xff
// of a file name that is not UTF-8), numbers kept as their text (so that floats can
// be read back exactly), true, false, null. Anything malformed is an error.
#ifndef PULSOR_TESTS_CLI_JSON_READER_H
#define PULSOR_TESTS_CLI_JSON_READER_H

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pulsor::testing_json {

// Recursive descent over one shared cursor: each value is parsed from its first character and the
// cursor is left just past its last. Objects and arrays call back into the general parse for their
// contents, which builds a tree that owns its children and copies of its text. A false from any
// step travels straight up and the half-filled tree is dropped, so callers get a whole document or
// nothing.
struct Member;

// The kind says which field carries the content; the others keep their defaults.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::string text;  // the number's text, or the string's UTF-8
  std::vector<Value> items;
  std::vector<Member> members;  // in order

  // Null when the key is absent, and also for any value that is not an object, as its member list
  // is empty. The pointer leads into this value and lasts only as long as its members stay put.
  const Value* Find(std::string_view key) const;
  // Does not check the kind, and stops at the first character that is no digit: "1.5e3" gives 1.
  long long Integer() const { return std::strtoll(text.c_str(), nullptr, 10); }
  float Float() const { return std::strtof(text.c_str(), nullptr); }
};

struct Member {
  std::string name;
  Value value;
};

inline const Value* Value::Find(std::string_view key) const {
  for (const Member& member : members) {
    // With duplicate keys the first one in the text wins.
    if (member.name == key) return &member.value;
  }
  return nullptr;
}

// Good for one document, since the cursor is never rewound.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The one value the text holds (whitespace around it allowed); nullopt when malformed.
  std::optional<Value> Document() {
    Value value;
    if (!Parse(value, 0)) return std::nullopt;
    SkipSpace();
    // Refuses anything after the value, such as the second number in "1 2".
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool Literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word compares unequal; the cursor moves
    // only on a match.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool Parse(Value& value, int depth) {
    // Bounds the recursion, so that deep nesting fails instead of exhausting the stack. The
    // outermost value has depth 0.
    if (depth > 64) return false;
    SkipSpace();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value.kind = Value::Kind::String;
      return ParseString(value.text);
    }
    if (c == 't' || c == 'f') {
      value.kind = Value::Kind::Bool;
      value.boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    // The kind needs no setting: each value handed in is new and starts as Null.
    if (c == 'n') return Literal("null");
    return ParseNumber(value);
  }
  bool ParseObject(Value& value, int depth) {
    value.kind = Value::Kind::Object;
    ++at_;
    SkipSpace();
    // Only here may the brace close without a member; after a comma the loop insists on a key, so
    // {"a":1,} fails.
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    for (;;) {
      SkipSpace();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !ParseString(key)) return false;
      SkipSpace();
      if (at_ >= text_.size() || text_[at_++] != ':') return false;
      Value member;
      if (!Parse(member, depth + 1)) return false;
      value.members.push_back({std::move(key), std::move(member)});
      SkipSpace();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '}') return ++at_, true;
      if (text_[at_++] != ',') return false;
    }
  }
  bool ParseArray(Value& value, int depth) {
    value.kind = Value::Kind::Array;
    ++at_;
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    for (;;) {
      Value item;
      // After a trailing comma, as in [1,], this meets the bracket, which no value starts with,
      // and fails.
      if (!Parse(item, depth + 1)) return false;
      value.items.push_back(std::move(item));
      SkipSpace();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ']') return ++at_, true;
      if (text_[at_++] != ',') return false;
    }
  }
  bool Hex4(uint32_t& code) {
    // The cursor never passes the end, so this subtraction cannot wrap.
    if (text_.size() - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<uint32_t>(h - 'A' + 10);
      else return false;
    }
    return true;
  }
  // The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
  static void Utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  bool ParseString(std::string& out) {
    ++at_;
    while (at_ < text_.size()) {
      // Unsigned, so that bytes from 0x80 up do not turn negative and fail the control character
      // test.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // control characters must be escaped
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC80 && code <= 0xDCFF) {
            out.push_back(static_cast<char>(code - 0xDC00));  // a file name's byte that is no UTF-8
            break;
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          Utf8(out, code);
          break;
        }
        default: return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }
  // Also receives every character that starts no other value; those fail for want of a digit.
  bool ParseNumber(Value& value) {
    const size_t start = at_;
    const auto digits = [&] {
      const size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // A leading zero stands alone: "01" ends after the 0, and the 1 left over makes the caller
    // fail.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    value.kind = Value::Kind::Number;
    value.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// The text need only last for this call, as the result holds copies.
inline std::optional<Value> Parse(std::string_view text) { return Reader(text).Document(); }

}  // namespace pulsor::testing_json

#endif
