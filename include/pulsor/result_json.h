/*
 * Pulsor: one analysis result as a JSON object, the same bytes for every front end.
 *
 * Header only (C++17, inline, nothing to link beyond the engine whose Result it reads). The
 * pulsor tool prints this object for --format json and jsonl, and the Python package's
 * Analysis.to_dict() is this object read back, so both always agree.
 *
 *   std::string text = pulsor::ResultJson(result, "song.flac");
 *
 * The object, keys in this order (times in whole milliseconds, fraction discarded; indices
 * from 0):
 *
 *   "file"                the name given (by default Result::path)
 *   "durationMs"          the analysed duration
 *   "tempo"               the tempo rounded to a whole BPM; null when there is no beat
 *   "tempoBpm"            the tempo, unrounded; null when there is no beat
 *   "fold"                1, or 2 or 4 when a fast grid was folded to half or quarter tempo
 *   "tempoBeforeFoldBpm"  the tempo before that fold; null when there is no beat
 *   "method"              "classic" or "precise"
 *   "meter"               beats per bar of the piece; null when the method does not say
 *   "beats"               one object per beat: "startMs", "endMs", "section", "bar", "beat",
 *                         "flags" (the PULSOR_BEAT_* bits), "barStart", "sectionStart",
 *                         "last", "onsetAtBeat", "onsetAtHalfBeat" (the bits as booleans),
 *                         "position" (in its bar, from 1) and "kind" ("detected" or
 *                         "inserted"). Empty for silence and music without a beat.
 *   "bars"                one object per bar: "startMs" (its first beat's start), "endMs"
 *                         (its last beat's end), "firstBeat", "beatCount", "section",
 *                         "meanVolume", "onsetSum", "onsetPerBeat"
 *   "sections"            one object per section: "startMs", "endMs", "firstBar",
 *                         "barCount", "firstBeat", "beatCount", "meanVolume", "onsetSum",
 *                         "onsetPerBeat"
 *
 * Floats are written with nine significant digits, enough to read every float back to the
 * same value, whatever the process's locale; NaN and infinities as null. Where the result
 * came from (decoded or a cache) is left out, so that a repeat run gives the same bytes.
 *
 * Strings are UTF-8. A file name is bytes: a byte that is not part of valid UTF-8 is written
 * as the lone surrogate \udc80 to \udcff (the form Python's os.fsdecode gives such a byte,
 * so that os.fsencode restores the name).
 */
#ifndef PULSOR_RESULT_JSON_H
#define PULSOR_RESULT_JSON_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "pulsor/engine.h"
#include "pulsor/no_beat.h"
#include "pulsor/text.h"

namespace pulsor {

enum class JsonLayout {
  kPretty,   // a line per key and per beat, bar and section; two spaces per level
  kOneLine,  // the whole object on one line
};

struct JsonStyle {
  JsonLayout layout = JsonLayout::kPretty;
  int indent = 0;  // spaces before every line of a pretty object (inside an array: 2)
};

namespace json_detail {

inline void AppendHex4(std::string& out, unsigned value) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xFu]);
}

inline void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      AppendHex4(out, 0xDC00u + c);
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHex4(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

inline void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end.ptr);
}

// %.9g in the C locale.
inline void AppendFloat(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const std::to_chars_result end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
  out.append(buffer, end.ptr);
}

inline const char* Bool(bool value) { return value ? "true" : "false"; }

// Writes "key": value pairs and list items in one of the two layouts.
class Writer {
 public:
  Writer(std::string& out, JsonStyle style)
      : out_(out),
        pretty_(style.layout == JsonLayout::kPretty),
        base_(pretty_ && style.indent > 0 ? static_cast<size_t>(style.indent) : 0u, ' ') {}

  void Open() {
    out_ += base_ + "{";
    if (pretty_) out_ += "\n";
  }
  void Close() {
    if (pretty_) out_ += "\n" + base_;
    out_ += "}";
  }
  // Starts a member; the caller appends its value.
  std::string& Key(const char* key) {
    if (members_++ > 0) out_ += pretty_ ? ",\n" : ", ";
    if (pretty_) out_ += base_ + "  ";
    AppendString(out_, key);
    out_ += ": ";
    return out_;
  }
  // A list whose items are written by item(out, index) as one-line objects.
  template <typename Item>
  void List(const char* key, size_t count, Item item) {
    Key(key) += "[";
    for (size_t i = 0; i < count; ++i) {
      out_ += i == 0 ? "" : ",";
      if (pretty_) {
        out_ += "\n" + base_ + "    ";
      } else if (i > 0) {
        out_ += " ";
      }
      item(out_, i);
    }
    if (pretty_ && count > 0) out_ += "\n" + base_ + "  ";
    out_ += "]";
  }

 private:
  std::string& out_;
  bool pretty_;
  std::string base_;
  size_t members_ = 0;
};

// Builds one-line objects: {"a": 1, "b": 2}.
class Item {
 public:
  explicit Item(std::string& out) : out_(out) { out_ += "{"; }
  ~Item() { out_ += "}"; }
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  Item& Int(const char* key, int64_t value) {
    AppendInt(Key(key), value);
    return *this;
  }
  Item& Float(const char* key, float value) {
    AppendFloat(Key(key), value);
    return *this;
  }
  Item& Flag(const char* key, bool value) {
    Key(key) += Bool(value);
    return *this;
  }
  Item& Text(const char* key, std::string_view value) {
    AppendString(Key(key), value);
    return *this;
  }

 private:
  std::string& Key(const char* key) {
    if (count_++ > 0) out_ += ", ";
    AppendString(out_, key);
    out_ += ": ";
    return out_;
  }

  std::string& out_;
  int count_ = 0;
};

}  // namespace json_detail

// Appends the object for result, naming the file as file. Nothing follows the closing brace
// (no newline). Meant for results whose status is Status::kOk.
inline void AppendResultJson(std::string& out, const Result& result, std::string_view file, JsonStyle style = {}) {
  using namespace json_detail;
  const bool hasTempo = HasTempo(result);
  const auto beatMs = [&](int32_t index, bool end) -> int64_t {
    if (index < 0 || static_cast<size_t>(index) >= result.beats.size()) return 0;
    const Beat& beat = result.beats[static_cast<size_t>(index)];
    return end ? beat.endMs : beat.startMs;
  };
  Writer writer(out, style);
  writer.Open();
  AppendString(writer.Key("file"), file);
  AppendInt(writer.Key("durationMs"), result.durationMs);
  if (hasTempo) {
    AppendInt(writer.Key("tempo"), result.tempoRounded);
    AppendFloat(writer.Key("tempoBpm"), result.tempo);
  } else {
    writer.Key("tempo") += "null";
    writer.Key("tempoBpm") += "null";
  }
  AppendInt(writer.Key("fold"), result.foldFactor);
  if (hasTempo) {
    AppendFloat(writer.Key("tempoBeforeFoldBpm"), result.tempoBeforeFold);
  } else {
    writer.Key("tempoBeforeFoldBpm") += "null";
  }
  AppendString(writer.Key("method"), result.method == Method::kPrecise ? "precise" : "classic");
  if (result.meter > 0) {
    AppendInt(writer.Key("meter"), result.meter);
  } else {
    writer.Key("meter") += "null";
  }
  writer.List("beats", result.beats.size(), [&](std::string& o, size_t i) {
    const Beat& b = result.beats[i];
    Item(o)
        .Int("startMs", b.startMs)
        .Int("endMs", b.endMs)
        .Int("section", b.section)
        .Int("bar", b.bar)
        .Int("beat", b.index)
        .Int("flags", b.flags)
        .Flag("barStart", (b.flags & PULSOR_BEAT_BAR_START) != 0)
        .Flag("sectionStart", (b.flags & PULSOR_BEAT_SECTION_START) != 0)
        .Flag("last", (b.flags & PULSOR_BEAT_LAST) != 0)
        .Flag("onsetAtBeat", (b.flags & PULSOR_BEAT_ONSET_AT_BEAT) != 0)
        .Flag("onsetAtHalfBeat", (b.flags & PULSOR_BEAT_ONSET_AT_HALF_BEAT) != 0)
        .Int("position", b.position)
        .Text("kind", b.kind == BeatKind::kInserted ? "inserted" : "detected");
  });
  writer.List("bars", result.bars.size(), [&](std::string& o, size_t i) {
    const Bar& b = result.bars[i];
    Item(o)
        .Int("startMs", beatMs(b.firstBeat, false))
        .Int("endMs", beatMs(b.firstBeat + b.beatCount - 1, true))
        .Int("firstBeat", b.firstBeat)
        .Int("beatCount", b.beatCount)
        .Int("section", b.section)
        .Float("meanVolume", b.meanVolume)
        .Int("onsetSum", b.onsetSum)
        .Int("onsetPerBeat", b.onsetPerBeat);
  });
  writer.List("sections", result.sections.size(), [&](std::string& o, size_t i) {
    const Section& s = result.sections[i];
    Item(o)
        .Int("startMs", beatMs(s.firstBeat, false))
        .Int("endMs", beatMs(s.firstBeat + s.beatCount - 1, true))
        .Int("firstBar", s.firstBar)
        .Int("barCount", s.barCount)
        .Int("firstBeat", s.firstBeat)
        .Int("beatCount", s.beatCount)
        .Float("meanVolume", s.meanVolume)
        .Int("onsetSum", s.onsetSum)
        .Int("onsetPerBeat", s.onsetPerBeat);
  });
  writer.Close();
}

inline std::string ResultJson(const Result& result, std::string_view file, JsonStyle style = {}) {
  std::string out;
  AppendResultJson(out, result, file, style);
  return out;
}

// The object naming the file by Result::path.
inline std::string ResultJson(const Result& result, JsonStyle style = {}) {
  return ResultJson(result, result.path, style);
}

}  // namespace pulsor

#endif /* PULSOR_RESULT_JSON_H */
