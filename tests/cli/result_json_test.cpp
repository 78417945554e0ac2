// The JSON object of one result (include/pulsor/result_json.h), built as C++17 as a host of
// the header may be: its exact layout, names that are not UTF-8, results without a beat, and
// floats that read back to the same bits.
#include "pulsor/result_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "cli/json_reader.h"

// The tests fix the text that ResultJson writes in two ways: by comparing it with whole literals,
// and by parsing it again with testing_json and comparing the values. SmallResult builds a new
// Result at each call, so a test can change fields without touching another. The literals settle
// spacing and key order; the parsed checks settle name bytes, nulls and float bits. The assertion
// stops the build under another language standard, so the header cannot be tested as a newer one
// by accident.
static_assert(__cplusplus == 201703L, "the header is checked as C++17");

namespace pulsor {
namespace {

// Two beats in one bar of one section.
Result SmallResult() {
  // Fields not set here show up in the expected text with their defaults: method "classic", meter
  // null, and kind "detected" for the first beat.
  Result r;
  r.status = Status::kOk;
  r.path = "/music/a.wav";
  r.durationMs = 1500;
  r.tempo = 120.5f;
  r.tempoRounded = 121;
  // The numbers agree with each other: 241 folded by 2 is 120.5, which rounds to 121. The JSON
  // prints all of them, so a mix-up of the rounded and the exact tempo would show.
  r.tempoBeforeFold = 241.0f;
  r.foldFactor = 2;
  Beat first;
  first.startMs = 10;
  first.endMs = 508;
  first.index = 0;
  first.position = 1;
  // The expected text prints these three flags as 259 (256 + 2 + 1) and those of the second beat
  // as 129 (128 + 1). The shared bit 1 is the bar start, and 128 is the last beat.
  first.flags = PULSOR_BEAT_BAR_START | PULSOR_BEAT_SECTION_START | PULSOR_BEAT_ONSET_AT_BEAT;
  Beat second;
  second.startMs = 508;
  second.endMs = 1006;
  second.index = 1;
  second.position = 2;
  second.kind = BeatKind::kInserted;
  second.flags = PULSOR_BEAT_BAR_START | PULSOR_BEAT_LAST;
  r.beats = {first, second};
  Bar bar;
  // No times are set on the bar or the section. The expected 10 and 1006 are the start of the
  // first beat and the end of the last one in the range given by firstBeat and beatCount.
  bar.firstBeat = 0;
  bar.beatCount = 2;
  bar.meanVolume = 0.25f;
  bar.onsetSum = 7;
  bar.onsetPerBeat = 3;
  r.bars = {bar};
  Section section;
  section.firstBar = 0;
  section.barCount = 1;
  section.firstBeat = 0;
  section.beatCount = 2;
  section.meanVolume = 0.25f;
  section.onsetSum = 7;
  section.onsetPerBeat = 3;
  r.sections = {section};
  return r;
}

TEST(ResultJsonTest, PrettyAndOneLineLayouts) {
  const Result r = SmallResult();
  // Each beat, bar and section keeps to one line even in the pretty layout, whole floats print
  // without a fraction (241), and no newline follows the last brace.
  const std::string pretty =
      "{\n"
      "  \"file\": \"a.wav\",\n"
      "  \"durationMs\": 1500,\n"
      "  \"tempo\": 121,\n"
      "  \"tempoBpm\": 120.5,\n"
      "  \"fold\": 2,\n"
      "  \"tempoBeforeFoldBpm\": 241,\n"
      "  \"method\": \"classic\",\n"
      "  \"meter\": null,\n"
      "  \"beats\": [\n"
      "    {\"startMs\": 10, \"endMs\": 508, \"section\": 0, \"bar\": 0, \"beat\": 0, \"flags\": 259, "
      "\"barStart\": true, \"sectionStart\": true, \"last\": false, \"onsetAtBeat\": true, \"onsetAtHalfBeat\": false, "
      "\"position\": 1, \"kind\": \"detected\"},\n"
      "    {\"startMs\": 508, \"endMs\": 1006, \"section\": 0, \"bar\": 0, \"beat\": 1, \"flags\": 129, "
      "\"barStart\": true, \"sectionStart\": false, \"last\": true, \"onsetAtBeat\": false, \"onsetAtHalfBeat\": false, "
      "\"position\": 2, \"kind\": \"inserted\"}\n"
      "  ],\n"
      "  \"bars\": [\n"
      "    {\"startMs\": 10, \"endMs\": 1006, \"firstBeat\": 0, \"beatCount\": 2, \"section\": 0, \"meanVolume\": 0.25, "
      "\"onsetSum\": 7, \"onsetPerBeat\": 3}\n"
      "  ],\n"
      "  \"sections\": [\n"
      "    {\"startMs\": 10, \"endMs\": 1006, \"firstBar\": 0, \"barCount\": 1, \"firstBeat\": 0, \"beatCount\": 2, "
      "\"meanVolume\": 0.25, \"onsetSum\": 7, \"onsetPerBeat\": 3}\n"
      "  ]\n"
      "}";
  EXPECT_EQ(ResultJson(r, "a.wav"), pretty);

  // Inside an array every line moves two spaces to the right.
  std::string indented;
  for (const char c : pretty) {
    // The test for an empty string indents the opening brace; after that, a newline just copied
    // marks the start of a line.
    if (indented.empty() || indented.back() == '\n') indented += "  ";
    indented.push_back(c);
  }
  EXPECT_EQ(ResultJson(r, "a.wav", {JsonLayout::kPretty, 2}), indented);

  const std::string oneLine =
      "{\"file\": \"a.wav\", \"durationMs\": 1500, \"tempo\": 121, \"tempoBpm\": 120.5, \"fold\": 2, "
      "\"tempoBeforeFoldBpm\": 241, \"method\": \"classic\", \"meter\": null, \"beats\": ["
      "{\"startMs\": 10, \"endMs\": 508, \"section\": 0, \"bar\": 0, \"beat\": 0, \"flags\": 259, "
      "\"barStart\": true, \"sectionStart\": true, \"last\": false, \"onsetAtBeat\": true, \"onsetAtHalfBeat\": false, "
      "\"position\": 1, \"kind\": \"detected\"}, "
      "{\"startMs\": 508, \"endMs\": 1006, \"section\": 0, \"bar\": 0, \"beat\": 1, \"flags\": 129, "
      "\"barStart\": true, \"sectionStart\": false, \"last\": true, \"onsetAtBeat\": false, \"onsetAtHalfBeat\": false, "
      "\"position\": 2, \"kind\": \"inserted\"}], "
      "\"bars\": [{\"startMs\": 10, \"endMs\": 1006, \"firstBeat\": 0, \"beatCount\": 2, \"section\": 0, "
      "\"meanVolume\": 0.25, \"onsetSum\": 7, \"onsetPerBeat\": 3}], "
      "\"sections\": [{\"startMs\": 10, \"endMs\": 1006, \"firstBar\": 0, \"barCount\": 1, \"firstBeat\": 0, "
      "\"beatCount\": 2, \"meanVolume\": 0.25, \"onsetSum\": 7, \"onsetPerBeat\": 3}]}";
  EXPECT_EQ(ResultJson(r, "a.wav", {JsonLayout::kOneLine, 0}), oneLine);
  // Without a name argument the full path is printed, in the pretty layout. rfind with position 0
  // can match only at the start, so 0 means the text has this prefix.
  EXPECT_EQ(ResultJson(r).rfind("{\n  \"file\": \"/music/a.wav\",\n", 0), 0u);
}

TEST(ResultJsonTest, FileNamesOfAnyBytesReadBackExactly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"ASCII", "song.wav", "\"song.wav\""},
      {"UTF-8 passes through", "caf\xC3\xA9 \xE6\x97\xA5.wav", "\"caf\xC3\xA9 \xE6\x97\xA5.wav\""},
      {"Latin-1", "caf\xE9.wav", "\"caf\\udce9.wav\""},
      {"a sequence cut short", "\xE6\x97.wav", "\"\\udce6\\udc97.wav\""},
      {"an overlong form", "\xC0\xAF", "\"\\udcc0\\udcaf\""},
      {"an encoded surrogate", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"quote, backslash, controls", "q\"b\\t\tn\nz\x01\x7F", "\"q\\\"b\\\\t\\tn\\nz\\u0001\\u007f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = ResultJson(SmallResult(), c.bytes, {JsonLayout::kOneLine, 0});
    const std::string prefix = "{\"file\": ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u);
    // One character more than the expected string is taken, so the comma proves that the value
    // ends there.
    EXPECT_EQ(text.substr(prefix.size(), c.json.size() + 1), c.json + ",");
    const std::optional<testing_json::Value> document = testing_json::Parse(text);
    ASSERT_TRUE(document);
    // The parser has to turn the lone surrogates back into single bytes for this to hold.
    EXPECT_EQ(document->Find("file")->text, c.bytes);
  }
}

TEST(ResultJsonTest, NoBeatMeansNoTempo) {
  Result silent;
  silent.status = Status::kOk;
  silent.durationMs = 4000;
  silent.tempo = 0.0f;
  const std::optional<testing_json::Value> document = testing_json::Parse(ResultJson(silent, "quiet.wav"));
  ASSERT_TRUE(document);
  for (const char* key : {"tempo", "tempoBpm", "tempoBeforeFoldBpm", "meter"}) {
    SCOPED_TRACE(key);
    // The key must be present with a null value; leaving it out would fail here, before the
    // pointer is used.
    ASSERT_NE(document->Find(key), nullptr);
    EXPECT_EQ(document->Find(key)->kind, testing_json::Value::Kind::Null);
  }
  EXPECT_EQ(document->Find("durationMs")->Integer(), 4000);
  EXPECT_EQ(document->Find("fold")->Integer(), 1);
  for (const char* key : {"beats", "bars", "sections"}) {
    ASSERT_NE(document->Find(key), nullptr) << key;
    EXPECT_EQ(document->Find(key)->kind, testing_json::Value::Kind::Array) << key;
    EXPECT_TRUE(document->Find(key)->items.empty()) << key;
  }
}

TEST(ResultJsonTest, FloatsReadBackToTheSameBitsAndNaNIsNull) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 random(12);
  std::uniform_int_distribution<uint32_t> bits;
  // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal and never finds a NaN
  // equal to itself.
  const auto bitsOf = [](float value) {
    uint32_t out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
  };
  Result r = SmallResult();
  int checked = 0;
  while (checked < 2000) {
    const uint32_t pattern = bits(random);
    float value = 0.0f;
    std::memcpy(&value, &pattern, sizeof value);
    // Rejected patterns do not count towards the 2000. A tempo of zero prints as null, so only
    // positive finite values serve; the negated copy in meanVolume covers the other sign.
    if (!std::isfinite(value) || value <= 0.0f) continue;
    r.tempo = value;
    r.bars[0].meanVolume = -value;
    const std::optional<testing_json::Value> document = testing_json::Parse(ResultJson(r, "x"));
    ASSERT_TRUE(document);
    const float tempo = document->Find("tempoBpm")->Float();
    const float volume = document->Find("bars")->items[0].Find("meanVolume")->Float();
    ASSERT_EQ(bitsOf(tempo), pattern) << document->Find("tempoBpm")->text;
    ASSERT_EQ(bitsOf(volume), bitsOf(-value));
    ++checked;
  }
  r.tempo = 120.0f;
  // JSON has no number for NaN or infinity, so both must come out as null. The tempo is an
  // ordinary one again, which leaves these two as the special values.
  r.sections[0].meanVolume = std::nanf("");
  r.bars[0].meanVolume = INFINITY;
  const std::optional<testing_json::Value> document = testing_json::Parse(ResultJson(r, "x"));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->Find("sections")->items[0].Find("meanVolume")->kind, testing_json::Value::Kind::Null);
  EXPECT_EQ(document->Find("bars")->items[0].Find("meanVolume")->kind, testing_json::Value::Kind::Null);
}

}  // namespace
}  // namespace pulsor
