// pulsor analyze: each output format against the library's own analysis of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "cli/cli_fixture.h"
#include "cli/xml_checker.h"
#include "pulsor/result_json.h"

namespace pulsor::cli_test {
namespace {

using testing_json::Value;

// Each test runs the built tool as a child process through Pulsor, then splits or parses the
// captured output and compares it with a Reference computed in process from the same file. The
// references and the drum loop are static members that MusicFileTest fills once before the first
// test, and the tests only read them, so their order does not matter. JSON is checked through
// ExpectMatches, line formats by splitting fields, the layer file through an XML checker. Tests
// that need other signals or file names write them to a temporary folder and make it the tool's
// working folder.
class FormatTest : public MusicFileTest {};

TEST_F(FormatTest, JsonMatchesTheLibrarysRecordsAndFields) {
  // The piece is at 120 BPM: the tool reports it as played, by the precise method unless
  // --method classic asks for the library's analysis, whose --fold halves it.
  ASSERT_EQ(precise_->fold, 1);
  // If folding left this loop unchanged, the --fold rows below would pass even when the tool
  // ignored the option.
  ASSERT_GT(folded_->fold, 1);
  ASSERT_EQ(classic_->fold, 1);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const Reference* reference;
    bool oneLine;
  };
  // The fixture's pointers are set before any test body runs, so copying them into the table here
  // is sound; at namespace scope they would still be null.
  const Case cases[] = {
      {"json", {"--format", "json"}, precise_, false},
      {"json, precise named", {"--format", "json", "--method", "precise"}, precise_, false},
      {"json, classic", {"--format", "json", "--method", "classic"}, classic_, false},
      {"--method default, the classic method's former name", {"-fjson", "--method=default"}, classic_, false},
      {"json with the fold", {"--format=json", "--method", "classic", "--fold"}, folded_, false},
      {"--no-fold, kept for scripts, changes nothing", {"-fjson", "--no-fold"}, precise_, false},
      {"jsonl", {"-f", "jsonl"}, precise_, true},
      {"jsonl with the fold", {"-fjsonl", "--fold", "--method", "classic"}, folded_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"analyze", "--no-cache"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(music_.native());
    const RunResult run = Pulsor(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // A successful run must also leave standard error empty, so a stray notice or warning fails
    // the test.
    EXPECT_EQ(run.err, "");
    // Lines drops the final newline, so a JSON object ended by one newline counts as exactly one
    // line.
    if (c.oneLine) {
      EXPECT_EQ(Lines(run.out).size(), 1u);
    }
    const std::optional<Value> document = testing_json::Parse(run.out);
    ASSERT_TRUE(document) << run.out.substr(0, 400);
    // A fatal assertion inside ExpectMatches leaves only that helper; the loop still goes on to
    // the next case, and the trace above says which one failed.
    ExpectMatches(*document, music_.native(), *c.reference);
  }
}

TEST_F(FormatTest, LineFormatsHoldOneLinePerBeat) {
  const std::vector<BeatRecord>& records = precise_->records;
  const std::vector<int32_t>& positions = precise_->positions;
  // Guards against a vacuous pass: with no records, the per-beat loop below would check nothing.
  ASSERT_GT(records.size(), 8u);
  struct Case {
    const char* format;
    size_t headerLines;
    // The callback returns void because the ASSERT macros leave their function with a plain
    // return; one that fires ends the check of that beat only.
    std::function<void(const std::vector<std::string>& fields, size_t i, const BeatRecord& r, int32_t position)> check;
    char separator;
  };
  const Case cases[] = {
      {"csv", 1,
       [&](const std::vector<std::string>& f, size_t i, const BeatRecord& r, int32_t position) {
         // Fourteen columns: the file in 0, six numbers in 1 to 6, five flag bits in 7 to 11, the
         // position in 12 and the kind in 13. Split knows nothing of CSV quoting, so this count
         // holds only while the path contains no comma.
         ASSERT_EQ(f.size(), 14u);
         EXPECT_EQ(f[0], music_.native());
         const int32_t numbers[] = {r.startMs, r.endMs, r.sectionIndex, r.barIndex, r.beatIndex, r.flags};
         for (int k = 0; k < 6; ++k) EXPECT_EQ(f[1 + k], std::to_string(numbers[k])) << "column " << 1 + k;
         // The order of these masks is the order of the columns: bar start, section start, last,
         // onset at the beat, onset at the half beat. A record with flags 0x103 must therefore
         // give 1,1,0,1,0.
         const int32_t bits[] = {0x001, 0x002, 0x080, 0x100, 0x200};
         for (int k = 0; k < 5; ++k) EXPECT_EQ(f[7 + k], (r.flags & bits[k]) != 0 ? "1" : "0") << "column " << 7 + k;
         EXPECT_EQ(f[12], std::to_string(position));
         EXPECT_EQ(f[13], precise_->inserted[i] ? "inserted" : "detected");
       },
       ','},
      {"audacity", 0,
       [&](const std::vector<std::string>& f, size_t, const BeatRecord& r, int32_t position) {
         ASSERT_EQ(f.size(), 3u);
         // The text is compared as whole milliseconds; rounding absorbs the binary error of the
         // decimal, so "0.512" gives 512 even if the product lands just below it.
         EXPECT_EQ(Milliseconds(f[0]), r.startMs);
         EXPECT_EQ(Milliseconds(f[1]), r.endMs);
         // Bar and section indices count from 0 but are shown from 1, while position already
         // starts at 1. Bar index 2 at position 3 reads "3.3", and "S2 3.3" if section index 1
         // opens there.
         std::string label = std::to_string(r.barIndex + 1) + "." + std::to_string(position);
         if ((r.flags & 0x002) != 0) label = std::string("S") + std::to_string(r.sectionIndex + 1) + " " + label;
         EXPECT_EQ(f[2], label);
       },
       '\t'},
      {"beats", 0,
       [&](const std::vector<std::string>& f, size_t, const BeatRecord& r, int32_t position) {
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(Milliseconds(f[0]), r.startMs);
         EXPECT_EQ(f[1], std::to_string(position));
       },
       '\t'},
      {"times", 0,
       [&](const std::vector<std::string>& f, size_t, const BeatRecord& r, int32_t) {
         // The line holds no tab, so Split hands back the whole of it as one field; any extra
         // column would raise the count.
         ASSERT_EQ(f.size(), 1u);
         EXPECT_EQ(Milliseconds(f[0]), r.startMs);
       },
       '\t'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const RunResult run = Pulsor({"analyze", "--no-cache", "--format", c.format, music_.native()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Fatal, because the loop indexes lines by record number. It also rules out trailing lines
    // after the last beat.
    ASSERT_EQ(lines.size(), c.headerLines + records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "beat " << i);
      c.check(Split(lines[c.headerLines + i], c.separator), i, records[i], positions[i]);
    }
  }
}

TEST_F(FormatTest, TableSummarisesThenListsEveryBeat) {
  // Nine significant digits are enough to tell any two floats apart, and %g drops trailing zeros,
  // so 120.0f is expected as "120".
  const auto g9 = [](float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return std::string(text);
  };
  // With the fold the tempo line also says by how much and from what.
  ASSERT_GT(folded_->fold, 1);
  const RunResult folded = Pulsor({"analyze", "--no-cache", "--method", "classic", "--fold", music_.native()});
  ASSERT_EQ(folded.status, 0) << folded.err;
  const std::vector<std::string> foldedLines = Lines(folded.out);
  // Compares whole lines, not substrings, so the column spacing and the closing bracket are part
  // of what is checked.
  EXPECT_NE(std::find(foldedLines.begin(), foldedLines.end(),
                      "  tempo     " + std::to_string(folded_->tempo) + " BPM (" + g9(folded_->tempoBpm) +
                          "; folded by " + std::to_string(folded_->fold) + " from " + g9(folded_->tempoBeforeFold) + ")"),
            foldedLines.end())
      << folded.out.substr(0, 300);

  const Reference& r = *precise_;
  const RunResult run = Pulsor({"analyze", "--no-cache", music_.native()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  const auto has = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(has("  tempo     " + std::to_string(r.tempo) + " BPM (" + g9(r.tempoBpm) + ")")) << run.out.substr(0, 300);
  EXPECT_TRUE(has("  beats     " + std::to_string(r.records.size())));
  // The table's bar count is the number of different bar indices among the records; the section
  // count below works the same way.
  EXPECT_TRUE(has("  bars      " + std::to_string(Distinct(r.records, &BeatRecord::barIndex))));
  EXPECT_TRUE(has("  sections  " + std::to_string(Distinct(r.records, &BeatRecord::sectionIndex))));
  // After the column heads, one line per beat: index, start, end, section, bar, position.
  const auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("beat") == 3; });
  // The search wants the first "beat" of the line at offset 3. The summary line "  beats     ..."
  // has it at offset 2 and is passed over. The iterator must be valid before head + 1 is formed.
  ASSERT_NE(head, lines.end());
  // Takes everything to the end of the output, so the size check also proves that nothing follows
  // the last beat.
  const std::vector<std::string> beatLines(head + 1, lines.end());
  ASSERT_EQ(beatLines.size(), r.records.size());
  const std::vector<int32_t>& positions = r.positions;
  for (size_t i = 0; i < beatLines.size(); ++i) {
    std::istringstream in(beatLines[i]);
    // Extraction skips any run of blanks, so column widths are not checked here. A number the line
    // is too short to supply stays at -1 and fails the comparison with an index counted from 0.
    int64_t index = -1, section = -1, bar = -1, position = -1;
    std::string start, end;
    in >> index >> start >> end >> section >> bar >> position;
    EXPECT_EQ(index, r.records[i].beatIndex);
    EXPECT_EQ(Milliseconds(start), r.records[i].startMs);
    EXPECT_EQ(Milliseconds(end), r.records[i].endMs);
    EXPECT_EQ(section, r.records[i].sectionIndex);
    // Bar and section appear in the table as raw indices from 0, unlike the labels of the audacity
    // and svl formats, which add 1.
    EXPECT_EQ(bar, r.records[i].barIndex);
    EXPECT_EQ(position, positions[i]);
  }
}

// The label of each beat: "bar.position", with "S<section> " before it where a section opens.
std::vector<std::string> BeatLabels(const Reference& reference) {
  // Expected labels are built from the engine's records alone, never from tool output, and are
  // shared by the audacity and svl tests. Records and positions run in parallel, one entry each
  // per beat.
  std::vector<std::string> labels;
  for (size_t i = 0; i < reference.records.size(); ++i) {
    const BeatRecord& b = reference.records[i];
    std::string label = std::to_string(b.barIndex + 1) + "." + std::to_string(reference.positions[i]);
    if ((b.flags & PULSOR_BEAT_SECTION_START) != 0) label = "S" + std::to_string(b.sectionIndex + 1) + " " + label;
    labels.push_back(label);
  }
  return labels;
}

TEST_F(FormatTest, AudacityLabelsAreExactlyTheseBytes) {
  const Reference& r = *precise_;
  const std::vector<std::string> labels = BeatLabels(r);
  // Integer division keeps the text exact: 12005 ms becomes "12.005", with the remainder padded to
  // three digits. It expects times that are not negative, as a negative remainder would print its
  // own sign.
  const auto seconds = [](int32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d", ms / 1000, ms % 1000);
    return std::string(text);
  };
  std::string audacity;
  for (size_t i = 0; i < r.records.size(); ++i) {
    audacity += seconds(r.records[i].startMs) + "\t" + seconds(r.records[i].endMs) + "\t" + labels[i] + "\n";
  }
  const RunResult run = Pulsor({"analyze", "--no-cache", "--format", "audacity", music_.native()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Comparing the whole output also covers line endings and the final newline, which the tests
  // that go through Lines cannot see.
  EXPECT_EQ(run.out, audacity);
}

// What Sonic Visualiser needs of a layer file: an <sv> document whose <data> holds a sparse
// one-dimensional model, its dataset of one point per beat (at the beat's frame, 44 100 a
// second, with its label), and a time-instants layer of that model, which <display> shows.
TEST_F(FormatTest, SvlIsALayerOfOneLabelledInstantPerBeat) {
  const Reference& r = *precise_;
  const std::vector<std::string> labels = BeatLabels(r);
  const RunResult run = Pulsor({"analyze", "--no-cache", "--format", "svl", music_.native()});
  ASSERT_EQ(run.status, 0) << run.err;
  // rfind with start 0 can match only at the very beginning, so this is a prefix test: nothing,
  // not even a blank, may come before the XML declaration.
  EXPECT_EQ(run.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE sonic-visualiser>\n", 0), 0u);
  const testing_xml::Document document = testing_xml::CheckXml(run.out);
  ASSERT_TRUE(document.wellFormed) << document.error;
  const auto names = [](const std::vector<const testing_xml::Element*>& elements) {
    std::vector<std::string> out;
    for (const testing_xml::Element* e : elements) out.push_back(e->name);
    return out;
  };
  // A missing attribute reads as "(none)", so a comparison with a fixed value fails with a
  // readable message instead of dereferencing end().
  const auto attribute = [](const testing_xml::Element* e, const std::string& name) {
    const auto it = e->attributes.find(name);
    return it == e->attributes.end() ? std::string("(none)") : it->second;
  };
  // The index -1 stands for the document itself, so its children are the top-level elements;
  // deeper levels are reached by turning an element into its index with IndexOf.
  const std::vector<const testing_xml::Element*> root = document.Children(-1);
  ASSERT_EQ(names(root), std::vector<std::string>{"sv"});
  const std::vector<const testing_xml::Element*> sv = document.Children(document.IndexOf(root[0]));
  ASSERT_EQ(names(sv), (std::vector<std::string>{"data", "display"}));
  const std::vector<const testing_xml::Element*> data = document.Children(document.IndexOf(sv[0]));
  // Both the names and their order are fixed here, which is what makes the indexing of data[0] to
  // data[2] below valid.
  ASSERT_EQ(names(data), (std::vector<std::string>{"model", "dataset", "layer"}));
  const testing_xml::Element* model = data[0];
  const testing_xml::Element* dataset = data[1];
  const testing_xml::Element* layer = data[2];

  // Frames are computed from the beat times in seconds, not from startMs: one millisecond spans
  // 44.1 frames, so going through rounded milliseconds would miss the exact frame. A beat at 0.5 s
  // must be at frame 22050.
  const auto frame = [](double seconds) { return std::to_string(std::llround(seconds * 44100.0)); };
  EXPECT_EQ(attribute(model, "type"), "sparse");
  EXPECT_EQ(attribute(model, "dimensions"), "1");
  EXPECT_EQ(attribute(model, "sampleRate"), "44100");
  EXPECT_EQ(attribute(model, "dataset"), attribute(dataset, "id"));
  // The model spans the first beat to the last, not the length of the file. front and back need at
  // least one beat, which the drum loop provides.
  EXPECT_EQ(attribute(model, "start"), frame(r.times.front()));
  EXPECT_EQ(attribute(model, "end"), frame(r.times.back()));
  EXPECT_EQ(attribute(dataset, "dimensions"), "1");
  const std::vector<const testing_xml::Element*> points = document.Children(document.IndexOf(dataset));
  ASSERT_EQ(points.size(), r.records.size());
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "beat " << i);
    EXPECT_EQ(points[i]->name, "point");
    EXPECT_EQ(attribute(points[i], "frame"), frame(r.times[i]));
    EXPECT_EQ(attribute(points[i], "label"), labels[i]);
  }
  EXPECT_EQ(attribute(layer, "type"), "timeinstants");
  // The elements are tied together by id: the layer names its model, the model names its dataset,
  // and the layer under display repeats the id of the layer under data. The two ids must differ
  // for these references to be unambiguous.
  EXPECT_EQ(attribute(layer, "model"), attribute(model, "id"));
  EXPECT_NE(attribute(model, "id"), attribute(layer, "id"));

  const std::vector<const testing_xml::Element*> display = document.Children(document.IndexOf(sv[1]));
  ASSERT_EQ(names(display), std::vector<std::string>{"layer"});
  EXPECT_EQ(attribute(display[0], "id"), attribute(layer, "id"));
  EXPECT_EQ(attribute(display[0], "type"), "timeinstants");
  EXPECT_EQ(attribute(display[0], "model"), attribute(model, "id"));
}

// Bars and sections of the JSON object against the beat records: a bar opens where the bar
// index changes (BAR_START is set there, and on the last record too), a section where the
// section index does (with SECTION_START); both run over consecutive beats without a gap.
TEST_F(FormatTest, BarsAndSectionsAgreeWithTheBeatRecords) {
  using testing_json::Value;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const Reference* reference;
  };
  const Case cases[] = {
      {"precise", {}, precise_},
      {"classic", {"--method", "classic"}, classic_},
      {"classic, folded", {"--method", "classic", "--fold"}, folded_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reference& r = *c.reference;
    std::vector<std::string> args{"analyze", "--no-cache", "-fjson", music_.native()};
    // The options come after the file name here, while the first test puts them before it, so both
    // orders have to be accepted.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Pulsor(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Value> document = testing_json::Parse(run.out);
    ASSERT_TRUE(document);
    const std::vector<Value>& beats = document->Find("beats")->items;
    const std::vector<Value>& bars = document->Find("bars")->items;
    const std::vector<Value>& sections = document->Find("sections")->items;
    ASSERT_EQ(beats.size(), r.records.size());
    // The array sizes are settled first; the walks below then only have to show that the entries
    // tile the beats in order.
    ASSERT_EQ(bars.size(), Distinct(r.records, &BeatRecord::barIndex));
    ASSERT_EQ(sections.size(), Distinct(r.records, &BeatRecord::sectionIndex));
    const auto number = [](const Value& object, const char* key) { return object.Find(key)->Integer(); };

    // Running index of the first beat not yet covered by a bar. Each bar must begin exactly there
    // and then moves it on by its own count, which excludes gaps and overlaps.
    size_t beat = 0;
    for (size_t b = 0; b < bars.size(); ++b) {
      SCOPED_TRACE(testing::Message() << "bar " << b);
      const Value& bar = bars[b];
      ASSERT_EQ(number(bar, "firstBeat"), static_cast<long long>(beat));
      const size_t count = static_cast<size_t>(number(bar, "beatCount"));
      // A bar of at least one beat keeps beat + count - 1 a valid index, and the upper bound below
      // keeps the walk inside the records.
      ASSERT_GE(count, 1u);
      ASSERT_LE(beat + count, r.records.size());
      const BeatRecord& first = r.records[beat];
      const BeatRecord& last = r.records[beat + count - 1];
      EXPECT_NE(first.flags & PULSOR_BEAT_BAR_START, 0);
      // The neighbours on both sides must lie in another bar, so the bar is as long as it can be
      // and not a piece of a longer one. The ends of the file have no neighbour and are excused.
      EXPECT_TRUE(beat == 0 || r.records[beat - 1].barIndex != first.barIndex);
      EXPECT_EQ(last.barIndex, first.barIndex);
      EXPECT_TRUE(beat + count == r.records.size() || r.records[beat + count].barIndex != first.barIndex);
      EXPECT_EQ(number(bar, "startMs"), first.startMs);
      EXPECT_EQ(number(bar, "endMs"), last.endMs);
      EXPECT_EQ(number(bar, "section"), first.sectionIndex);
      for (size_t k = beat; k < beat + count; ++k) {
        // The bar number stored in a beat is also that bar's place in the array, so bars are
        // numbered from 0 without holes.
        EXPECT_EQ(number(beats[k], "bar"), static_cast<long long>(b));
        const bool flagged = (r.records[k].flags & PULSOR_BEAT_BAR_START) != 0;
        // Checked in both directions: the flag is set on these beats and clear on the others. If
        // the last bar held beats 28 to 31 of 32, the flag would be expected on 28 and on 31.
        EXPECT_EQ(flagged, k == beat || k + 1 == r.records.size()) << "beat " << k;
      }
      beat += count;
    }
    // Without this, beats left over after the last bar would go unnoticed.
    EXPECT_EQ(beat, r.records.size());

    size_t firstBar = 0;
    // The second walk starts over from the first beat, now with a bar index beside the beat index.
    beat = 0;
    for (size_t s = 0; s < sections.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "section " << s);
      const Value& section = sections[s];
      ASSERT_EQ(number(section, "firstBar"), static_cast<long long>(firstBar));
      ASSERT_EQ(number(section, "firstBeat"), static_cast<long long>(beat));
      const size_t barCount = static_cast<size_t>(number(section, "barCount"));
      const size_t beatCount = static_cast<size_t>(number(section, "beatCount"));
      ASSERT_GE(barCount, 1u);
      ASSERT_LE(firstBar + barCount, bars.size());
      size_t beatsOfBars = 0;
      // A section is made of whole bars: each of its bars must name it, and their beat counts must
      // add up to its own.
      for (size_t b = firstBar; b < firstBar + barCount; ++b) {
        EXPECT_EQ(number(bars[b], "section"), static_cast<long long>(s));
        beatsOfBars += static_cast<size_t>(number(bars[b], "beatCount"));
      }
      EXPECT_EQ(beatsOfBars, beatCount);
      for (size_t k = beat; k < beat + beatCount; ++k) {
        EXPECT_EQ(r.records[k].sectionIndex, r.records[beat].sectionIndex);
        // Unlike the bar flag, the section flag has no exception for the last record; it belongs
        // to the opening beat alone.
        EXPECT_EQ((r.records[k].flags & PULSOR_BEAT_SECTION_START) != 0, k == beat) << "beat " << k;
      }
      EXPECT_EQ(number(section, "startMs"), r.records[beat].startMs);
      EXPECT_EQ(number(section, "endMs"), r.records[beat + beatCount - 1].endMs);
      // Only the presence of these keys is checked; their values are not compared with anything.
      for (const char* key : {"meanVolume", "onsetSum", "onsetPerBeat"}) EXPECT_NE(section.Find(key), nullptr) << key;
      firstBar += barCount;
      beat += beatCount;
    }
    EXPECT_EQ(firstBar, bars.size());
    EXPECT_EQ(beat, r.records.size());
  }
}

// Without --method the tool runs the precise method, and says so: the same bytes as the
// engine's precise analysis, with the meter, whether the method is named or not.
TEST_F(FormatTest, ThePreciseMethodIsTheDefaultAndSaysSo) {
  Options options;
  options.method = Method::kPrecise;
  const Result expected = Engine::Create(options)->AnalyzeFile(music_.native());
  ASSERT_EQ(expected.status, Status::kOk) << expected.message;
  // A meter of 0 would make the meter checks below meaningless, so the loop has to yield a real
  // one.
  ASSERT_GT(expected.meter, 0);
  // The first element spells out its type so that the type of the list can be deduced; being
  // empty, it is also the run with no method named.
  for (const std::vector<std::string>& named : {std::vector<std::string>{}, {"--method", "precise"}}) {
    SCOPED_TRACE(named.empty() ? "default" : "named");
    std::vector<std::string> args{"analyze", "--no-cache", "-fjson", music_.native()};
    args.insert(args.end(), named.begin(), named.end());
    const RunResult json = Pulsor(args);
    ASSERT_EQ(json.status, 0) << json.err;
    // The name given to ResultJson must be the very string passed on the command line, since it is
    // part of the bytes compared. The tool adds one newline after the object.
    EXPECT_EQ(json.out, ResultJson(expected, music_.native()) + "\n");
    const std::optional<testing_json::Value> document = testing_json::Parse(json.out);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Find("method")->text, "precise");
    EXPECT_EQ(document->Find("meter")->Integer(), expected.meter);
  }
  const RunResult table = Pulsor({"analyze", "--no-cache", music_.native()});
  EXPECT_NE(table.out.find("  meter     " + std::to_string(expected.meter) + " beats to the bar (precise method)\n"),
            std::string::npos)
      << table.out;
  const RunResult classic = Pulsor({"analyze", "--no-cache", "--method", "classic", music_.native()});
  // The classic method must print no meter line at all, not one with a zero or empty value.
  EXPECT_EQ(classic.out.find("  meter "), std::string::npos) << classic.out;
}

// Two files in one run: each line shows the name as it was given, absolute or relative, then a tab
// and the tempo with two decimals. A file without a tempo gets the word "none" and the exit status
// stays 0.
TEST_F(FormatTest, TempoFormatIsAFileAndItsTempoPerLine) {
  TempFolder folder;
  WriteWav(folder / "quiet.wav", signals::Silence(4.0));
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor({"analyze", "--no-cache", "--format", "tempo", music_.native(), "quiet.wav"}, settings);
  ASSERT_EQ(run.status, 0) << run.err;
  char tempo[32];
  std::snprintf(tempo, sizeof tempo, "%.2f", static_cast<double>(precise_->tempoBpm));
  EXPECT_EQ(run.out, music_.native() + "\t" + tempo + "\nquiet.wav\tnone\n");
}

// A steady 440 Hz tone: sound, and nothing in it that starts again and again.
signals::StereoSignal Tone(double seconds) {
  signals::StereoSignal tone = signals::Silence(seconds);
  for (size_t n = 0; n < tone.Frames(); ++n) {
    // The sine starts at zero, so the tone does not open with a jump that could pass for an onset.
    // Its full amplitude does not matter, as WriteWav scales the peak to 0.8.
    const float v = static_cast<float>(std::sin(2.0 * signals::kPi * 440.0 * static_cast<double>(n) / signals::kRate));
    tone.left[n] = v;
    tone.right[n] = v;
  }
  return tone;
}

// One click after a second of silence, then silence again.
signals::StereoSignal OneClick(double seconds) {
  signals::StereoSignal click = signals::Silence(seconds);
  signals::Prng prng(5);
  signals::AddHit(click, signals::Drum::Click, 1.0, 1.0f, prng);
  return click;
}

// Where no beat is found the table says why (silence, or sound without a steady beat) in
// place of a tempo, and JSON has a null tempo and no beats.
TEST_F(FormatTest, NoBeatSaysWhyInsteadOfATempo) {
  // The words are the tool's; whether there is a beat is each method's decision.
  struct Row {
    const char* name;
    signals::StereoSignal signal;
    std::vector<std::string> options;
    const char* reason;
  };
  // Rows that share a file name also share the signal, so writing the file again for each row
  // changes nothing.
  const Row rows[] = {
      {"quiet.wav", signals::Silence(4.0), {}, "silence"},
      {"quiet.wav", signals::Silence(4.0), {"--method", "classic"}, "silence"},
      {"tone.wav", Tone(4.0), {}, "no steady beat"},
      {"tone.wav", Tone(4.0), {"--method", "classic"}, "no steady beat"},
      {"click.wav", OneClick(4.0), {}, "no steady beat"},
  };
  TempFolder folder;
  RunSettings settings;
  settings.workingFolder = folder.Path();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.options.empty() ? "" : ", classic"));
    WriteWav(folder / row.name, row.signal);
    std::vector<std::string> args{"analyze", "--no-cache", row.name};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const RunResult table = Pulsor(args, settings);
    // Finding no beat is a result, not a failure, so the exit status is still 0.
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("  tempo     none: ") + row.reason), lines.end())
        << table.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  beats     0"), lines.end()) << table.out;
    EXPECT_EQ(table.out.find("BPM"), std::string::npos) << table.out;

    // The same arguments serve again with the format added, so the table and the JSON describe the
    // same file and method.
    args.push_back("-fjson");
    const RunResult json = Pulsor(args, settings);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::optional<testing_json::Value> document = testing_json::Parse(json.out);
    ASSERT_TRUE(document) << json.out;
    for (const char* key : {"beats", "tempo", "tempoBpm", "durationMs"}) {
      ASSERT_NE(document->Find(key), nullptr) << key << " in " << json.out;
    }
    EXPECT_EQ(document->Find("beats")->kind, testing_json::Value::Kind::Array);
    EXPECT_TRUE(document->Find("beats")->items.empty());
    // The tempo keys have to be present with the value null; a missing key or a 0 would not do.
    EXPECT_EQ(document->Find("tempo")->kind, testing_json::Value::Kind::Null);
    EXPECT_EQ(document->Find("tempoBpm")->kind, testing_json::Value::Kind::Null);
    // The signals last 4 seconds; the loose bound only asks for a real duration even where no beat
    // was found.
    EXPECT_GT(document->Find("durationMs")->Integer(), 3000);
  }
}

TEST_F(FormatTest, OutputFileIsWrittenWholeInPlaceOfAnOldOne) {
  for (const char* format : {"json", "csv", "table"}) {
    SCOPED_TRACE(format);
    // A new folder for each format, so the listing at the end shows only what this run left
    // behind.
    TempFolder out;
    const fs::path target = out / "result.txt";
    WriteText(target, "an older result");
    const RunResult toStdout = Pulsor({"analyze", "--no-cache", "--format", format, music_.native()});
    const RunResult toFile = Pulsor({"analyze", "--no-cache", "--format", format, "-o", target.native(), music_.native()});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    // The older text is neither kept nor appended to: the file must hold exactly what the same
    // command prints to standard output.
    EXPECT_EQ(ReadText(target), toStdout.out);
    EXPECT_EQ(FilesUnder(out.Path()), std::vector<std::string>{"result.txt"});  // no temporary left
  }
}

TEST_F(FormatTest, JsonKeepsAwkwardFileNamesIntact) {
  TempFolder folder;
  // A quote, a backslash, a tab and newline, two control bytes, and two- and three-byte UTF-8. In
  // a C++ literal a hex escape swallows any hex digits that follow it, so a name added here must
  // not put one of 0-9 or a-f straight after an escape.
  const std::vector<std::string> names = {"quote\"d.wav", "back\\slash.wav", "tab\tand\nnewline.wav",
                                          "control\x01\x1f.wav", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.wav"};
  std::vector<std::string> args{"analyze", "--no-cache", "--format", "json"};
  for (const std::string& name : names) {
    // The files are copies of the drum loop, which is why precise_ serves as the reference for
    // each of them.
    fs::copy_file(music_, folder / name);
    args.push_back(name);
  }
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor(args, settings);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<Value> document = testing_json::Parse(run.out);
  ASSERT_TRUE(document) << run.out.substr(0, 400);
  // Several files give one array with an object per file, in command-line order; a single file
  // gives the bare object the other tests read.
  ASSERT_EQ(document->kind, Value::Kind::Array);
  ASSERT_EQ(document->items.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "file " << i);
    ExpectMatches(document->items[i], names[i], *precise_);
  }
}

// Every format that prints a file name as text (the table, CSV, the tempo list) prints it on
// one line with control characters and bytes that are no UTF-8 escaped, so that nothing in
// a name reaches the terminal as a control sequence; CSV then quotes the field as CSV does.
TEST_F(FormatTest, NamesAreEscapedInEveryFormatThatPrintsThem) {
  struct Name {
    std::string file;
    std::string shown;  // in the table and the tempo list
    std::string csv;    // the CSV field
  };
  // The doubled backslashes stand for visible escapes: the ESC byte must come out as the four
  // characters \x1B. A lone E9 byte is not valid UTF-8 and is escaped, while C3 A9 passes
  // unchanged. Only CSV treats the comma and quotes specially, wrapping the field and doubling
  // each inner quote.
  const std::vector<Name> names = {
      {"esc\x1b[31mred.wav", "esc\\x1B[31mred.wav", "esc\\x1B[31mred.wav"},
      {"control\x01\x1f\x7f.wav", "control\\x01\\x1F\\x7F.wav", "control\\x01\\x1F\\x7F.wav"},
      {"tab\tand\nnewline.wav", "tab\\tand\\nnewline.wav", "tab\\tand\\nnewline.wav"},
      {"caf\xE9.wav", "caf\\xE9.wav", "caf\\xE9.wav"},
      {"comma, \"quoted\".wav", "comma, \"quoted\".wav", "\"comma, \"\"quoted\"\".wav\""},
      {"caf\xC3\xA9 \xE6\x97\xA5.wav", "caf\xC3\xA9 \xE6\x97\xA5.wav", "caf\xC3\xA9 \xE6\x97\xA5.wav"},
  };
  TempFolder folder;
  std::vector<std::string> files;
  for (const Name& name : names) {
    fs::copy_file(music_, folder / name.file);
    files.push_back(name.file);
  }
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const auto run = [&](const char* format) {
    std::vector<std::string> args{"analyze", "--no-cache", "--format", format};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult result = Pulsor(args, settings);
    // EXPECT and not ASSERT, because a fatal assertion cannot return from a lambda that yields a
    // value.
    EXPECT_EQ(result.status, 0) << result.err;
    return Lines(result.out);
  };
  const std::vector<std::string> tempo = run("tempo");
  // A newline printed raw would split a name over two lines, so the exact count already shows that
  // it was escaped.
  ASSERT_EQ(tempo.size(), names.size());
  const std::vector<std::string> csv = run("csv");
  // One header line serves all files, followed by one block of beats per file.
  ASSERT_EQ(csv.size(), 1 + names.size() * precise_->records.size());
  const std::vector<std::string> table = run("table");
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].shown);
    // The last tab separates the name from the tempo; the name itself shows its tab as a backslash
    // and a t, so cutting there gives it whole.
    EXPECT_EQ(tempo[i].substr(0, tempo[i].rfind('\t')), names[i].shown);
    for (size_t k = 0; k < precise_->records.size(); ++k) {
      const std::string& line = csv[1 + i * precise_->records.size() + k];
      ASSERT_EQ(line.rfind(names[i].csv + ",", 0), 0u) << line;
    }
    EXPECT_NE(std::find(table.begin(), table.end(), names[i].shown), table.end());
  }
  for (const std::vector<std::string>* lines : {&tempo, &csv, &table}) {
    for (const std::string& line : *lines) {
      // Where char is signed, UTF-8 bytes are negative and would count as less than 0x20, hence
      // the test for c >= 0. Tab is let through because the tempo format uses it as its separator,
      // and DEL is named apart as it lies above the control range.
      for (const char c : line) EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\t') || c == 0x7F) << line;
    }
  }
}

// The same tool linked with the shared libpulsor-engine.so.1, which exports nothing but the
// public interface, answers byte for byte as the installed one.
TEST_F(FormatTest, TheToolOnTheSharedEngineGivesTheSameOutput) {
  const std::string twin = PULSOR_CLI_SHARED_PATH;
  // Reads the binary's dynamic section, so readelf has to be installed. popen itself succeeds even
  // when the command is not found; the text then stays empty and the check after the loop fails.
  FILE* pipe = ::popen(("readelf -d '" + twin + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) dynamic += buffer;
  ::pclose(pipe);
  // Proves that the twin really loads the shared engine; otherwise the comparison below could be
  // between two binaries built alike.
  EXPECT_NE(dynamic.find("[libpulsor-engine.so.1]"), std::string::npos) << dynamic;
  for (const char* format : {"table", "json", "csv", "svl"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> args{"analyze", "--no-cache", "--format", format, music_.native()};
    const RunResult installed = Pulsor(args);
    // Goes to RunProgram directly because Pulsor is bound to the installed binary; the twin
    // therefore runs without the XDG_CACHE_HOME that Pulsor sets.
    const RunResult shared = RunProgram(twin, args);
    ASSERT_EQ(shared.status, 0) << shared.err;
    EXPECT_EQ(shared.out, installed.out);
  }
}

}  // namespace
}  // namespace pulsor::cli_test
