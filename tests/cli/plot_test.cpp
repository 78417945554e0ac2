// pulsor plot: a well-formed SVG with a mark per beat, bar and section, and an HTML page
// that plays the music file it refers to.
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"
#include "cli/xml_checker.h"

namespace pulsor::cli_test {
namespace {

using testing_xml::Document;

// The helpers are static and keep no state: each judges one parsed document, so the SVG and the
// HTML page are held to the same marks and the same resource rule.
class PlotTest : public MusicFileTest {
 protected:
  // Expects one mark per record, with the legend's samples on top. With 60 records, 50 of them
  // detected, that is 62 beats in all: 51 detected and 11 inserted, since the legend shows one of
  // each kind.
  static void ExpectMarks(const Document& document, const Reference& reference) {
    const std::vector<BeatRecord>& records = reference.records;
    EXPECT_EQ(document.CountClass("beat"), records.size() + 2);  // and the two of the legend
    EXPECT_EQ(document.CountClass("beat detected"), reference.detected + 1);
    EXPECT_EQ(document.CountClass("beat inserted"), records.size() - reference.detected + 1);
    // Bars and sections come from the distinct indices among the beat records, so a bar of four
    // beats counts once. Nothing is added for the legend here.
    EXPECT_EQ(document.CountClass("bar"), Distinct(records, &BeatRecord::barIndex));
    EXPECT_EQ(document.CountClass("section"), Distinct(records, &BeatRecord::sectionIndex));
    EXPECT_EQ(document.CountClass("envelope"), 1u);
  }
  // Returns the first element with this id, or null if there is none. The pointer leads into the
  // document's own elements, so the document must outlive it.
  static const testing_xml::Element* ById(const Document& document, const std::string& id) {
    for (const testing_xml::Element& e : document.elements) {
      const auto it = e.attributes.find("id");
      if (it != e.attributes.end() && it->second == id) return &e;
    }
    return nullptr;
  }
  // No attribute may make a viewer fetch anything from a network.
  static void ExpectNoNetworkResource(const Document& document) {
    for (const testing_xml::Element& e : document.elements) {
      for (const auto& [name, value] : e.attributes) {
        if (name != "src" && name != "href" && name != "xlink:href") continue;
        EXPECT_EQ(value.find("://") == std::string::npos || value.rfind("file://", 0) == 0, true) << value;
        // A value like //host/x holds no "://" and gets past the check above, yet a browser
        // completes it with the page's own scheme and goes to that host.
        EXPECT_NE(value.rfind("//", 0), 0u) << value;
      }
    }
  }
};

TEST_F(PlotTest, SvgHoldsATickPerBeatABarLinePerBarAndABandPerSection) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const Reference* reference;
  };
  const Case cases[] = {{"precise", {}, precise_},
                        {"classic", {"--method", "classic"}, classic_},
                        {"classic, folded", {"--method", "classic", "--fold"}, folded_}};
  // Folding has to change the number of beats for this music; with equal counts the folded case
  // could pass even if --fold had no effect.
  ASSERT_NE(folded_->records.size(), classic_->records.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that the listing at the end shows what this run alone left
    // behind.
    TempFolder out;
    std::vector<std::string> args{"plot", music_.native(), "-o", (out / "picture.svg").native()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Pulsor(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = ReadText(out / "picture.svg");
    const Document document = testing_xml::CheckXml(svg);
    ASSERT_TRUE(document.wellFormed) << document.error;
    ASSERT_FALSE(document.elements.empty());
    EXPECT_EQ(document.elements.front().name, "svg");
    ExpectMarks(document, *c.reference);
    ExpectNoNetworkResource(document);
    EXPECT_EQ(ById(document, "cursor"), nullptr);
    // The title names the tempo the analysis reports.
    const auto title = std::find_if(document.elements.begin(), document.elements.end(), [](const auto& e) {
      return e.attributes.count("class") && e.attributes.at("class") == "title";
    });
    ASSERT_NE(title, document.elements.end());
    EXPECT_NE(title->text.find(std::to_string(c.reference->tempo) + " BPM"), std::string::npos) << title->text;
    // The exact list also fails on a leftover temporary file, not just on a missing picture.
    EXPECT_EQ(FilesUnder(out.Path()), std::vector<std::string>{"picture.svg"});
  }
}

TEST_F(PlotTest, APlotFromTheCacheIsTheSamePicture) {
  TempFolder folder;
  // The cache folder lies in this test's new folder, so the first run finds nothing in it and has
  // to decode. --profile makes the tool say on standard error where the analysis came from, and
  // "-o -" puts the picture on standard output, where the two runs can be compared byte for byte.
  const std::vector<std::string> args{"plot", "--profile", "--cache-dir", (folder / "cache").native(),
                                      music_.native(), "-o", "-"};
  const RunResult first = Pulsor(args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("(decoded)"), std::string::npos) << first.err;
  const RunResult second = Pulsor(args);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("(from the cache)"), std::string::npos) << second.err;
  EXPECT_EQ(second.out, first.out);
  const Document document = testing_xml::CheckXml(second.out);
  ASSERT_TRUE(document.wellFormed) << document.error;
  ExpectMarks(document, *precise_);  // the envelope and every beat's kind came back too
}

TEST_F(PlotTest, EnvelopeOfALongPieceIsDecimated) {
  TempFolder folder;
  const fs::path music = folder / "long.wav";
  WriteWav(music, DrumLoop(128.0, 240.0, 3));  // four minutes: over 10 000 blocks
  ASSERT_EQ(Pulsor({"plot", music.native(), "-o", (folder / "long.svg").native()}).status, 0);
  const Document document = testing_xml::CheckXml(ReadText(folder / "long.svg"));
  ASSERT_TRUE(document.wellFormed) << document.error;
  for (const testing_xml::Element& e : document.elements) {
    if (!e.attributes.count("class") || e.attributes.at("class") != "envelope") continue;
    const std::string& path = e.attributes.at("d");
    // Each L in the path data is one line segment, so their number stands for the points drawn.
    // The lower bound guards against an envelope thinned until its shape is lost, the upper one
    // against a point for every block.
    const size_t points = static_cast<size_t>(std::count(path.begin(), path.end(), 'L'));
    EXPECT_GT(points, 1000u);
    EXPECT_LE(points, 2402u);
  }
  EXPECT_LT(fs::file_size(folder / "long.svg"), 400u * 1024u);
}

TEST_F(PlotTest, HtmlPlaysTheMusicFileItRefersTo) {
  TempFolder folder;
  fs::create_directories(folder / "music");
  fs::create_directories(folder / "pages");
  // The space and the # are there to test the escaping: a bare # in a URL starts the fragment and
  // would cut the file name short.
  const fs::path music = folder / "music" / "my song #1.wav";
  fs::copy_file(music_, music);
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor({"plot", "music/my song #1.wav", "-o", "pages/picture.html"}, settings);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = ReadText(folder / "pages" / "picture.html");
  EXPECT_LT(html.size(), fs::file_size(music) / 10);  // the audio is referred to, not copied

  const Document document = testing_xml::CheckXml(html);
  ASSERT_TRUE(document.wellFormed) << document.error;
  ExpectMarks(document, *precise_);
  ExpectNoNetworkResource(document);
  const testing_xml::Element* audio = ById(document, "audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->name, "audio");
  // The music is named relative to the working folder, but a browser resolves src from the page's
  // folder. From pages/ the path must climb once, then enter music/, with the space as %20 and #
  // as %23.
  EXPECT_EQ(audio->attributes.at("src"), "../music/my%20song%20%231.wav");
  EXPECT_NE(ById(document, "cursor"), nullptr);
  // The analysis for the page's script, and the script, which follows the music.
  const auto data = std::find_if(document.elements.begin(), document.elements.end(), [](const auto& e) {
    return e.name == "script" && e.attributes.count("id") && e.attributes.at("id") == "pulsor-data";
  });
  ASSERT_NE(data, document.elements.end());
  const std::optional<testing_json::Value> analysis = testing_json::Parse(data->text);
  ASSERT_TRUE(analysis) << data->text.substr(0, 200);
  ASSERT_NE(analysis->Find("beats"), nullptr);
  EXPECT_EQ(analysis->Find("beats")->items.size(), precise_->records.size());
  // The data block carries an id, so a script element without attributes is the code.
  const auto script = std::find_if(document.elements.begin(), document.elements.end(),
                                   [](const auto& e) { return e.name == "script" && e.attributes.empty(); });
  ASSERT_NE(script, document.elements.end());
  // currentTime is the audio element's playback position. This looks for the word in the script's
  // text; the script is not run.
  EXPECT_NE(script->text.find("currentTime"), std::string::npos);
}

TEST_F(PlotTest, FailureLeavesNoPicture) {
  TempFolder folder;
  WriteText(folder / "words.wav", "not audio at all");
  struct Case {
    const char* name;
    std::string music;
    std::string reason;
  };
  // The reason is taken from the engine for the full path, while the tool is given the bare name
  // and must repeat it as given: "pulsor: missing.wav: ", then the reason.
  const Case cases[] = {{"missing", "missing.wav", EngineMessage(folder / "missing.wav")},
                        {"not audio", "words.wav", EngineMessage(folder / "words.wav")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.workingFolder = folder.Path();
    const RunResult run = Pulsor({"plot", c.music, "-o", "picture.svg"}, settings);
    EXPECT_EQ(run.status, 1);
    // Comparing the whole of standard error also rules out any further line.
    EXPECT_EQ(run.err, "pulsor: " + c.music + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(folder / "picture.svg"));
  }
}

}  // namespace
}  // namespace pulsor::cli_test
