// The plot drawn from made-up results: a dense piece stays readable (no two ticks or bar
// lines closer than 3 px, section labels that never overlap), and the HTML page says when
// the browser cannot play the music, with commands that name the file exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "cli/xml_checker.h"
#include "plot.h"
#include "support/temp_folder.h"
#include "text.h"

namespace pulsor::cli {
namespace {

// seconds of music at bpm, bars of beatsPerBar, sections of the given numbers of bars
// (repeated to the end); a loudness block per 1024 samples.
Result MadeUp(double seconds, double bpm, int32_t beatsPerBar, const std::vector<int32_t>& sectionBars) {
  // Builds the beat grid in one pass, opening bars and sections as it meets them. It needs at
  // least one entry in sectionBars, since the pattern index is taken modulo its size, and each
  // entry must be 1 or more, or the countdown of bars slips past zero and the section never ends.
  Result r;
  r.status = Status::kOk;
  r.duration = static_cast<float>(seconds);
  r.durationMs = static_cast<int32_t>(seconds * 1000.0);
  r.tempo = static_cast<float>(bpm);
  r.tempoRounded = static_cast<int32_t>(bpm + 0.5);
  const double period = 60.0 / bpm;
  // The cast drops a beat that would not fit whole: 30 s at 120 BPM has a period of 0.5 s and
  // gives 60 beats.
  const auto count = static_cast<int32_t>(seconds / period);
  size_t pattern = 0;
  int32_t barsLeft = 0;
  for (int32_t i = 0; i < count; ++i) {
    Beat beat;
    beat.time = i * period;
    beat.end = (i + 1) * period;
    beat.startMs = static_cast<int32_t>(beat.time * 1000.0);
    beat.endMs = static_cast<int32_t>(beat.end * 1000.0);
    beat.index = i;
    beat.position = i % beatsPerBar + 1;
    // Beats 3, 10, 17 and so on are inserted ones, so a picture holds both kinds.
    beat.kind = i % 7 == 3 ? BeatKind::kInserted : BeatKind::kDetected;
    // Beat 0 has position 1, so a bar and a section exist before the calls of back() further down.
    if (beat.position == 1) {
      if (barsLeft == 0) {
        Section section;
        section.start = beat.time;
        section.firstBar = static_cast<int32_t>(r.bars.size());
        section.firstBeat = i;
        r.sections.push_back(section);
        // The pattern starts over when used up: with {2, 3}, the 15 bars of 30 s at 120 BPM become
        // sections of 2, 3, 2, 3, 2 and 3 bars.
        barsLeft = sectionBars[pattern++ % sectionBars.size()];
      }
      --barsLeft;
      Bar bar;
      bar.start = beat.time;
      bar.firstBeat = i;
      bar.section = static_cast<int32_t>(r.sections.size() - 1);
      r.bars.push_back(bar);
      ++r.sections.back().barCount;
    }
    // Counts and ends grow with each beat, so a last bar or section that the music cuts short
    // still ends with its last beat.
    ++r.bars.back().beatCount;
    ++r.sections.back().beatCount;
    r.bars.back().end = beat.end;
    r.sections.back().end = beat.end;
    beat.bar = static_cast<int32_t>(r.bars.size() - 1);
    beat.section = static_cast<int32_t>(r.sections.size() - 1);
    r.beats.push_back(beat);
  }
  r.loudness.assign(static_cast<size_t>(seconds / r.loudnessBlockSeconds), 0.5f);
  return r;
}

// The class is matched by its beginning, so "beat" finds both "beat detected" and "beat inserted".
// The result is sorted because SmallestGap compares neighbours only.
std::vector<double> Xs(const testing_xml::Document& svg, const std::string& cssClass) {
  std::vector<double> xs;
  for (const testing_xml::Element& e : svg.elements) {
    const auto it = e.attributes.find("class");
    if (e.name != "line" || it == e.attributes.end() || it->second.rfind(cssClass, 0) != 0) continue;
    if (std::atof(e.attributes.at("y1").c_str()) > 360.0) continue;  // the legend's
    xs.push_back(std::atof(e.attributes.at("x1").c_str()));
  }
  std::sort(xs.begin(), xs.end());
  return xs;
}

// With fewer than two positions the answer stays 1e9, which passes any lower bound on the gap.
double SmallestGap(const std::vector<double>& xs) {
  double smallest = 1e9;
  for (size_t i = 1; i < xs.size(); ++i) smallest = std::min(smallest, xs[i] - xs[i - 1]);
  return smallest;
}

TEST(PlotRenderTest, DensePiecesStayReadable) {
  struct Case {
    const char* name;
    double seconds;
    double bpm;
    std::vector<int32_t> sectionBars;
    bool everyBeat;  // a tick per beat is expected
  };
  // Six minutes at 180 BPM are about 1080 beats, which would need some 3240 px at 3 px each, so
  // ticks must be left out. The 60 beats of the last case have room for a tick each.
  const Case cases[] = {
      {"six minutes at 180 BPM, short sections", 360.0, 180.0, {1, 1, 2, 8, 1, 16, 1, 1, 4}, false},
      {"an hour at 200 BPM", 3600.0, 200.0, {8, 16}, false},
      {"half a minute at 120 BPM", 30.0, 120.0, {2, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = MadeUp(c.seconds, c.bpm, 4, c.sectionBars);
    const testing_xml::Document svg = testing_xml::CheckXml(RenderSvg(result, "song.flac", false));
    ASSERT_TRUE(svg.wellFormed) << svg.error;
    const std::vector<double> ticks = Xs(svg, "beat");
    const std::vector<double> bars = Xs(svg, "bar");
    ASSERT_FALSE(ticks.empty());
    // Each position may move by 0.05 when rounded, so a true gap of 3.0 can read as 2.9.
    EXPECT_GE(SmallestGap(ticks), 3.0 - 0.1);  // positions are written to a tenth of a pixel
    EXPECT_GE(SmallestGap(bars), 3.0 - 0.1);
    if (c.everyBeat) {
      EXPECT_EQ(ticks.size(), result.beats.size());
      EXPECT_EQ(bars.size(), result.bars.size());
    }
    // Every section keeps its band; its label is shown only where it overlaps no other.
    EXPECT_EQ(svg.CountClass("section"), result.sections.size());
    // Labels are grouped by the text of their y, as only those at the same height can run into
    // each other.
    std::map<std::string, std::vector<std::pair<double, double>>> rows;
    for (const testing_xml::Element& e : svg.elements) {
      const auto it = e.attributes.find("class");
      if (it == e.attributes.end() || it->second != "section-label") continue;
      const double x = std::atof(e.attributes.at("x").c_str());
      // The width is an estimate of 7.5 px per byte of text: ten letters from x = 100 reach to
      // 175.
      rows[e.attributes.at("y")].push_back({x, x + 7.5 * static_cast<double>(e.text.size())});
    }
    size_t labels = 0;
    for (auto& [y, spans] : rows) {
      std::sort(spans.begin(), spans.end());
      // Once sorted by start, spans that each begin after the one before has ended cannot overlap
      // anywhere in the row.
      for (size_t i = 1; i < spans.size(); ++i) EXPECT_GT(spans[i].first, spans[i - 1].second) << "row " << y;
      for (const auto& span : spans) EXPECT_LE(span.second, 1200.0);
      labels += spans.size();
    }
    // Without this, a plot that dropped all its labels would pass the checks above.
    EXPECT_GE(labels, 1u);
    EXPECT_LE(labels, result.sections.size());
  }
}

// Marks that the strides leave closer than 3 px (a beat inserted right after another, a bar
// of one beat among bars of four) are left out rather than drawn into one another.
TEST(PlotRenderTest, MarksCloserThanTheRuleAllowsAreLeftOut) {
  for (const double seconds : {30.0, 240.0}) {
    SCOPED_TRACE(seconds);
    Result result = MadeUp(seconds, 120.0, 4, {4});
    // Every eighth beat gets a twin 10 ms later, opening a bar of its own.
    std::vector<Beat> beats;
    for (const Beat& beat : result.beats) {
      beats.push_back(beat);
      if (beat.index % 8 != 5) continue;
      Beat twin = beat;
      twin.time += 0.01;
      twin.kind = BeatKind::kInserted;
      beats.push_back(twin);
      Bar bar;
      bar.start = twin.time;
      bar.firstBeat = static_cast<int32_t>(beats.size() - 1);
      bar.beatCount = 1;
      result.bars.push_back(bar);
    }
    for (size_t i = 0; i < beats.size(); ++i) beats[i].index = static_cast<int32_t>(i);
    std::sort(result.bars.begin(), result.bars.end(), [](const Bar& a, const Bar& b) { return a.start < b.start; });
    for (Bar& bar : result.bars) {
      bar.firstBeat = static_cast<int32_t>(std::lower_bound(beats.begin(), beats.end(), bar.start - 1e-9,
                                                            [](const Beat& beat, double t) { return beat.time < t; }) -
                                           beats.begin());
    }
    result.beats = beats;
    const testing_xml::Document svg = testing_xml::CheckXml(RenderSvg(result, "song.flac", false));
    ASSERT_TRUE(svg.wellFormed) << svg.error;
    EXPECT_GE(SmallestGap(Xs(svg, "beat")), 3.0 - 0.1);
    EXPECT_GE(SmallestGap(Xs(svg, "bar")), 3.0 - 0.1);
    EXPECT_FALSE(Xs(svg, "beat").empty());
  }
}

// A range (--range 60:90) keeps the file's times: the picture spans the range, not 0 to 30 s.
TEST(PlotRenderTest, ARangeIsDrawnAcrossTheWholeWidth) {
  Result result = MadeUp(30.0, 120.0, 4, {4});
  const double offset = 60.0;
  result.loudnessStart = offset;
  for (Beat& beat : result.beats) {
    beat.time += offset;
    beat.end += offset;
  }
  for (Bar& bar : result.bars) bar.start += offset, bar.end += offset;
  for (Section& section : result.sections) section.start += offset, section.end += offset;
  const testing_xml::Document svg = testing_xml::CheckXml(RenderSvg(result, "song.flac", false));
  ASSERT_TRUE(svg.wellFormed) << svg.error;
  const std::vector<double> ticks = Xs(svg, "beat");
  ASSERT_EQ(ticks.size(), result.beats.size());
  EXPECT_NEAR(ticks.front(), 48.0, 0.1);             // the range's first beat at the left edge
  EXPECT_GT(ticks.back(), 1184.0 - 1136.0 * 0.6 / 30.0);  // its last one near the right edge
  EXPECT_LE(ticks.back(), 1184.0);
  bool labelled = false;  // the axis counts the file's time
  for (const testing_xml::Element& e : svg.elements) labelled = labelled || (e.name == "text" && e.text == "1:00");
  EXPECT_TRUE(labelled);
}

TEST(PlotRenderTest, HtmlSaysWhenTheBrowserCannotPlayTheMusic) {
  const Result result = MadeUp(30.0, 120.0, 4, {4});
  struct Case {
    const char* music;
    bool shownAtOnce;  // else only when loading fails
    const char* command;  // after "ffmpeg -i "
  };
  const Case cases[] = {
      {"music/old song.wma", true, "'music/old song.wma' 'music/old song.playable.wav'"},
      {"music/song.WMA", true, "'music/song.WMA' 'music/song.playable.wav'"},
      {"music/song.flac", false, "'music/song.flac' 'music/song.playable.wav'"},
      {"-it's.wma", true, "'./-it'\\''s.wma' './-it'\\''s.playable.wav'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.music);
    const testing_xml::Document html = testing_xml::CheckXml(RenderHtml(result, c.music, "x", c.music));
    ASSERT_TRUE(html.wellFormed) << html.error;
    const auto note = std::find_if(html.elements.begin(), html.elements.end(), [](const testing_xml::Element& e) {
      return e.attributes.count("id") && e.attributes.at("id") == "unplayable";
    });
    ASSERT_NE(note, html.elements.end());
    EXPECT_EQ(note->attributes.count("hidden") == 0, c.shownAtOnce);
    const std::string command = std::string("ffmpeg -i ") + c.command;
    bool commandShown = false;
    for (const testing_xml::Element& e : html.elements) commandShown = commandShown || (e.name == "code" && e.text == command);
    EXPECT_TRUE(commandShown) << command;
    const auto script = std::find_if(html.elements.begin(), html.elements.end(), [](const testing_xml::Element& e) {
      return e.name == "script" && e.attributes.empty();  // the code, not the data
    });
    ASSERT_NE(script, html.elements.end());
    EXPECT_NE(script->text.find("'error'"), std::string::npos);
  }
}

// The commands the page suggests name the file they stand for, byte for byte, when bash reads
// them, and show in a page as they are (no control character, only UTF-8).
TEST(PlotRenderTest, ShellWordsNameExactlyTheirFileInBash) {
  struct Case {
    const char* name;
    std::string file;
    std::string word;
  };
  const Case cases[] = {
      {"plain", "song 1.wav", "'song 1.wav'"},
      {"quotes and a backslash", "it's \\ \"x\".wav", "'it'\\''s \\ \"x\".wav'"},
      {"shell syntax", "$(touch x); `y` *.wav", "'$(touch x); `y` *.wav'"},
      {"an option's dash", "-f.wav", "'./-f.wav'"},
      {"UTF-8", "caf\xC3\xA9.wav", "'caf\xC3\xA9.wav'"},
      {"a newline", "two\nlines.wav", "$'two\\x0Alines.wav'"},
      {"Latin-1 and a quote", "it's caf\xE9.wav", "$'it\\'s caf\\xE9.wav'"},
      {"a byte, then hex digits", "\xE9" "ab.wav", "$'\\xE9ab.wav'"},
      {"controls, a dash and a backslash", "-\x1B[2J\\.wav", "$'./-\\x1B[2J\\\\.wav'"},
  };
  test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string word = ShellWord(c.file);
    EXPECT_EQ(word, c.word);
    const std::filesystem::path script = folder / "echo.sh";
    const std::filesystem::path out = folder / "out";
    std::ofstream(script, std::ios::binary) << "printf %s " << word << " > '" << out.native() << "'\n";
    ASSERT_EQ(std::system(("bash '" + script.native() + "'").c_str()), 0);
    std::ifstream read(out, std::ios::binary);
    const std::string named((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    const std::string expected = c.file[0] == '-' ? "./" + c.file : c.file;
    EXPECT_EQ(named, expected);
  }
}

}  // namespace
}  // namespace pulsor::cli
