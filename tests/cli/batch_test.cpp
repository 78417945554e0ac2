// pulsor analyze over several files: failures reported one line each while the others are
// analysed, folder searches, usage errors, and parallel jobs giving the serial output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli_fixture.h"
#include "support/ffmpeg_tool.h"

namespace pulsor::cli_test {
namespace {

using testing_json::Value;

// Runs the pulsor program with chosen arguments in a temporary folder and checks its exit status,
// standard output and standard error separately. The status is 0 when every path worked, 1 when a
// path failed and 2 for a usage error. Tests on this fixture share the music file music_, copied
// under whatever names a case needs; the plain tests generate their own audio. Paths are mostly
// given relative to the working folder, because the program repeats them in its output as they
// were typed.
class BatchTest : public MusicFileTest {};

// The failing paths stand between two good files, so a run that stopped at the first failure would
// lose b.wav.
TEST_F(BatchTest, FailedFilesGetOneLineEachAndTheOthersAreStillReported) {
  TempFolder folder;
  fs::copy_file(music_, folder / "a.wav");
  fs::copy_file(music_, folder / "b.wav");
  fs::create_directory(folder / "albums");
  WriteText(folder / "notes.wav", "these are words, not audio");
  struct Failure {
    std::string path;
    std::string reason;
  };
  // Files: the engine's own words for each; a folder without --recursive: the tool's.
  const auto engine = [&](const std::string& name) { return EngineMessage(folder / name); };
  // The last path uses the regular file a.wav as if it were a folder, which the system refuses
  // with another error than a missing file. The engine is asked about the full path and the
  // program is given the relative one, so the reasons must not contain the path.
  std::vector<Failure> failures = {
      {"missing.wav", engine("missing.wav")},
      {"albums", "it is a folder (use --recursive to analyse the audio files in it)"},
      {"notes.wav", engine("notes.wav")},
      {"a.wav/inside.wav", engine("a.wav/inside.wav")},
  };
  // Permissions do not hold back root.
  if (::geteuid() != 0) {
    fs::copy_file(music_, folder / "locked.wav");
    fs::permissions(folder / "locked.wav", fs::perms::none);
    // The engine is asked only after the permissions are gone; before that it could still open the
    // file.
    failures.push_back({"locked.wav", engine("locked.wav")});
  }
  std::vector<std::string> args{"analyze", "--no-cache", "--format", "json", "a.wav"};
  for (const Failure& f : failures) args.push_back(f.path);
  args.push_back("b.wav");
  RunSettings settings;
  // The relative names in args resolve here, and the expected lines repeat them unchanged.
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor(args, settings);
  EXPECT_EQ(run.status, 1);

  // Standard output has to stay one complete JSON document although some of the paths failed.
  const std::optional<Value> document = testing_json::Parse(run.out);
  ASSERT_TRUE(document) << run.out.substr(0, 300);
  ASSERT_EQ(document->items.size(), 2u);
  ExpectMatches(document->items[0], "a.wav", *precise_);
  ExpectMatches(document->items[1], "b.wav", *precise_);

  const std::vector<std::string> lines = Lines(run.err);
  // The exact count also catches stray lines, such as a decoder's own messages.
  ASSERT_EQ(lines.size(), failures.size()) << run.err;
  for (size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE(failures[i].path);
    // Failures come in the order the paths were given, each with the path as typed.
    EXPECT_EQ(lines[i], "pulsor: " + failures[i].path + ": " + failures[i].reason);
  }
}

TEST_F(BatchTest, TheDecodersSpeakOnlyWithVerbose) {
  if (!PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "a build without FFmpeg has no decoder to speak";
  TempFolder folder;
  std::string text;
  // Makes 5690 bytes of plain text under an .mp3 name, so that the demuxer has something to probe.
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of words, not audio\n";
  WriteText(folder / "words.mp3", text);
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const std::string failure = "pulsor: words.mp3: " + EngineMessage(folder / "words.mp3");
  const RunResult quiet = Pulsor({"analyze", "--no-cache", "words.mp3"}, settings);
  EXPECT_EQ(quiet.status, 1);
  // Compares all of standard error, so one extra line from a decoder fails the test.
  EXPECT_EQ(Lines(quiet.err), std::vector<std::string>{failure});
  // FFmpeg's MP3 demuxer took the text for MP3 on a weak guess, and says so.
  const RunResult verbose = Pulsor({"analyze", "--no-cache", "--verbose", "words.mp3"}, settings);
  EXPECT_EQ(verbose.status, 1);
  const std::vector<std::string> lines = Lines(verbose.err);
  // At least one line from the decoder, and after it the same failure line as in the quiet run.
  ASSERT_GE(lines.size(), 2u) << verbose.err;
  EXPECT_NE(verbose.err.find("detected only with low score"), std::string::npos) << verbose.err;
  EXPECT_EQ(lines.back(), failure);
}

TEST_F(BatchTest, FoldersAreSearchedForAudioFilesInSortedOrder) {
  TempFolder folder;
  const fs::path root = folder / "music";
  fs::create_directories(root / "b side");
  fs::create_directories(root / "A side" / "deeper");
  fs::create_directories(root / "empty");
  // The endings differ in letter case, and 2.wav is copied before 1.WAV so that the order of
  // creation is not the sorted one. The hidden file has an audio ending, so only its leading dot
  // can keep it out.
  for (const char* name : {"b side/2.wav", "b side/1.WAV", "A side/deeper/x.Wav", "top.wav", ".hidden.wav"}) {
    fs::copy_file(music_, root / name);
  }
  // With the three files below, this makes the four of the summary: two .jpg, one .txt, and README
  // without an ending. The hidden file is counted apart from them.
  WriteText(root / "cover.jpg", "not audio");
  WriteText(root / "b side" / "notes.txt", "not audio");

  WriteText(root / "b side" / "README", "not audio");
  WriteText(root / "b side" / "back.jpg", "not audio");

  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor({"analyze", "--no-cache", "-r", "--format", "jsonl", "music"}, settings);
  // Files passed over in a folder search are no failures, so the status stays 0.
  EXPECT_EQ(run.status, 0) << run.err;
  // One line at the end says what was passed over, and why.
  EXPECT_EQ(run.err,
            "pulsor: skipped in the folders: 4 files without an audio file's ending (2 .jpg, 1 without an ending, "
            "1 .txt), 1 hidden name (starting with '.')\n");
  const std::vector<std::string> expected = {"music/A side/deeper/x.Wav", "music/b side/1.WAV", "music/b side/2.wav",
                                             "music/top.wav"};
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), expected.size()) << run.out.substr(0, 300);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<Value> object = testing_json::Parse(lines[i]);
    ASSERT_TRUE(object);
    // The path starts with the folder as given on the command line, not with an absolute path.
    EXPECT_EQ(object->Find("file")->text, expected[i]);
  }

  // A folder with nothing to analyse is a failure of that path.
  const RunResult empty = Pulsor({"analyze", "--no-cache", "--recursive", "music/empty"}, settings);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  // rfind with position 0 tests only how the text begins; what follows on the line is left open.
  EXPECT_EQ(empty.err.rfind("pulsor: music/empty: the folder holds no audio files", 0), 0u) << empty.err;
}

// Every ending the engine says the decoding reads is searched for, and a file of that kind
// under that name is analysed: the folder search takes the engine's list, not one of its own.
TEST(FolderSearchTest, EveryEndingTheDecodingReadsIsFoundAndAnalysed) {
  if (!test::HaveFfmpegTool()) GTEST_SKIP() << "needs the ffmpeg command to make the files";
  // ffmpeg's arguments for a file of each ending. No encoder makes layer I MPEG audio or
  // Monkey's Audio: those two hold layer II and WAV, which show that the search picks the
  // name (the decoding goes by what a file holds).
  const std::map<std::string, std::string> recipes = {
      {".wav", "-f wav"}, {".wave", "-f wav"}, {".w64", "-f w64"}, {".aif", "-f aiff"}, {".aiff", "-f aiff"},
      {".aifc", "-f aiff"}, {".mp3", "-c:a libmp3lame -f mp3"}, {".mp2", "-c:a mp2 -f mp2"},
      {".mp1", "-c:a mp2 -f mp2"}, {".aac", "-c:a aac -f adts"}, {".m4a", "-c:a aac -f mp4"},
      {".m4b", "-c:a aac -f mp4"}, {".mp4", "-c:a aac -f mp4"}, {".flac", "-f flac"},
      {".ogg", "-c:a libvorbis -f ogg"}, {".oga", "-c:a libvorbis -f ogg"}, {".opus", "-c:a libopus -f opus"},
      {".spx", "-c:a libspeex -ar 16000 -ac 1 -f ogg"}, {".wma", "-c:a wmav2 -f asf"},
      {".mka", "-c:a libvorbis -f matroska"}, {".webm", "-c:a libopus -f webm"}, {".wv", "-c:a wavpack -f wv"},
      {".ape", "-f wav"},
  };
  TempFolder folder;
  const fs::path source = folder / "source.wav";
  // Six seconds at 120 bpm hold about twelve beats, enough for the tempo that is checked for each
  // file below.
  WriteWav(source, DrumLoop(120.0, 6.0, 21));
  fs::create_directories(folder / "music");
  std::vector<std::string> expected;
  // Takes one ending at a time off a list separated by single spaces. For ".wav .wave" the first
  // round finds the space at 4, takes ".wav" and keeps ".wave"; the second finds no space, takes
  // the whole rest and leaves it empty, which ends the loop.
  for (std::string_view rest = AudioFileExtensions(); !rest.empty();) {
    const size_t space = rest.find(' ');
    const std::string ending(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    SCOPED_TRACE(ending);
    const auto recipe = recipes.find(ending);
    // An ending added to the engine without a recipe here stops the test, so the table cannot fall
    // behind the engine's list.
    ASSERT_NE(recipe, recipes.end()) << "no test file for this ending: add its recipe here";
    // Upper case for every other one: endings are matched in any letter case.
    std::string name = "piece" + ending;
    // expected.size() is the number of files made so far, so the second, fourth and so on become
    // names like PIECE.WAVE. The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    if (expected.size() % 2 == 1) {
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Each recipe names its format with -f, so ffmpeg does not choose one from the output name,
    // which may be in upper case or, as for .ape, not match the content.
    ASSERT_TRUE(test::RunFfmpeg("-i '" + source.native() + "' " + recipe->second, (folder / "music" / name).native()));
    expected.push_back("music/" + name);
  }
  // Sorts by byte value, which puts PIECE before piece; the program has to list the files in the
  // same order.
  std::sort(expected.begin(), expected.end());
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor({"analyze", "--no-cache", "-r", "--format", "tempo", "music"}, settings);
  EXPECT_EQ(run.status, 0) << run.err;
  // Empty also means that no file was reported as skipped.
  EXPECT_EQ(run.err, "");
  std::vector<std::string> found;
  for (const std::string& line : Lines(run.out)) {
    // The tempo format is one line per file: the path, a tab and the tempo, or "none" where no
    // tempo was found.
    const std::vector<std::string> fields = Split(line, '\t');
    ASSERT_EQ(fields.size(), 2u) << line;
    EXPECT_NE(fields[1], "none") << line;  // a tempo: the audio was decoded
    found.push_back(fields[0]);
  }
  // Comparing the whole lists catches a missing file, an extra one and a wrong order alike.
  EXPECT_EQ(found, expected);
}

TEST_F(BatchTest, LinksToFoldersAreFollowedOnceAndLoopsEnd) {
  TempFolder folder;
  const fs::path root = folder / "music";
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(folder / "outside");
  fs::copy_file(music_, root / "a.wav");
  fs::copy_file(music_, root / "sub" / "b.wav");
  fs::copy_file(music_, root / "sub" / "deeper" / "c.wav");
  fs::copy_file(music_, folder / "outside" / "d.wav");
  // A relative target is resolved from the folder that holds the link, so ".." in music/sub is
  // music itself.
  fs::create_directory_symlink("..", root / "sub" / "up");              // a loop back to music
  fs::create_directory_symlink("..", root / "sub" / "deeper" / "top");  // and another, two levels up
  // "again" sorts before "sub", so a search that kept the first way into a folder would report
  // music/again/b.wav. The expected list has music/sub/b.wav: the real folder wins over a link to
  // it.
  fs::create_directory_symlink("sub", root / "again");                  // a second way into sub
  fs::create_directory_symlink("../outside", root / "elsewhere");       // a folder only a link reaches
  // "chain" sorts before "elsewhere", so d.wav is expected under the link to a link, and once
  // only.
  fs::create_directory_symlink("elsewhere", root / "chain");            // a link to that link

  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor({"analyze", "--no-cache", "-r", "--format", "jsonl", "music"}, settings);
  EXPECT_EQ(run.status, 0) << run.err;
  // Links that are not followed again are passed over without a word.
  EXPECT_EQ(run.err, "");
  std::vector<std::string> files;
  for (const std::string& line : Lines(run.out)) {
    const std::optional<Value> object = testing_json::Parse(line);
    ASSERT_TRUE(object);
    files.push_back(object->Find("file")->text);
  }
  // Real folders under their own names; outside's file by the first link in sorted order.
  EXPECT_EQ(files, (std::vector<std::string>{"music/a.wav", "music/chain/d.wav", "music/sub/b.wav",
                                             "music/sub/deeper/c.wav"}));

  // A folder that holds nothing but a link to a folder with music.
  fs::create_directories(folder / "links only");
  fs::create_directory_symlink("../outside", folder / "links only" / "albums");
  const RunResult linked = Pulsor({"analyze", "--no-cache", "-r", "--format", "jsonl", "links only"}, settings);
  EXPECT_EQ(linked.status, 0) << linked.err;
  // The one line is for outside/d.wav, which this folder reaches only through its link.
  EXPECT_EQ(Lines(linked.out).size(), 1u);
}

// What the README says of its example: 120 BPM by the precise method, within a hundredth;
// the classic method's grid steps by whole blocks (122.078003 BPM), and its fold halves that.
TEST(ExampleTempoTest, TheReadmeExampleIsAt120Precise122ClassicAnd61Folded) {
  TempFolder folder;
  const fs::path example = folder / "example.wav";
  ASSERT_EQ(Pulsor({"generate-example", example.native()}).status, 0);
  struct Case {
    std::vector<std::string> options;
    const char* method;
    long long tempo;
    double tempoBpm;
    // The number the tempo was divided by: 122.078003 / 2 = 61.0390015 for the folded case, and 1
    // where nothing was folded.
    long long fold;
  };
  // The first two rows expect the same result, since the precise method does not fold with or
  // without --no-fold. Only the last row asks for a fold.
  const Case cases[] = {
      {{}, "precise", 120, 120.0, 1},
      {{"--no-fold"}, "precise", 120, 120.0, 1},
      {{"--method", "classic"}, "classic", 122, 122.078003, 1},
      {{"--method", "classic", "--fold"}, "classic", 61, 61.0390015, 2},
  };
  for (const Case& c : cases) {
    std::string shown = "default";
    for (const std::string& option : c.options) shown += " " + option;
    SCOPED_TRACE(shown);
    std::vector<std::string> args{"analyze", "--no-cache", "-fjson", example.native()};
    // The options go after the file name, so this also checks that they are accepted there, just
    // as -fjson checks a value attached to its short option.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Pulsor(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<Value> document = testing_json::Parse(run.out);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->Find("method")->text, c.method);
    EXPECT_EQ(document->Find("tempo")->Integer(), c.tempo);
    EXPECT_EQ(document->Find("fold")->Integer(), c.fold);
    // c.method is a plain character pointer; making it a string compares the text and not two
    // addresses.
    if (c.method == std::string("classic")) {
      // The classic analysis is frozen: these are its bytes.
      EXPECT_EQ(document->Find("tempoBpm")->Float(), static_cast<float>(c.tempoBpm));
      // Compares the text in the JSON, so the printed digits are fixed as well. Both classic rows
      // expect the same value, because folding must not change the tempo reported from before it.
      EXPECT_EQ(document->Find("tempoBeforeFoldBpm")->text, "122.078003");
    } else {
      EXPECT_NEAR(document->Find("tempoBpm")->Float(), c.tempoBpm, 0.01);
      // Without a fold the two fields hold the same number and have to be printed alike.
      EXPECT_EQ(document->Find("tempoBeforeFoldBpm")->text, document->Find("tempoBpm")->text);
    }
  }
}

TEST_F(BatchTest, UsageErrorsSayWhatInOneLineAndExitWithTwo) {
  const std::string f = music_.native();
  // Shared by four rows. One of them gives classic and then precise, and still gets this message:
  // the last --method counts, and the check has to wait until all options are read.
  const std::string kFoldIsClassic =
      "--fold belongs to the classic method: give --method classic --fold (the precise method does not fold)";
  struct Case {
    std::vector<std::string> args;
    // Compared whole, so a change to a message, or to a list of commands, formats or methods
    // inside it, has to be made here too.
    std::string line;  // the first line of standard error
  };
  // The bad ranges include forms that C's strtod would accept: hexadecimal, inf, nan, a leading
  // space, and 1e999, which overflows to infinity. Others have a rest it would leave unread, such
  // as "5s" or the decimal comma in "1,5". "--no" is ambiguous because options may be shortened
  // and several begin that way. "-j -3" shows that a value may start with a dash, and "-o x.times"
  // that the format taken from a file name obeys the same one-piece rule as --format.
  const std::vector<Case> cases = {
      {{}, "pulsor: no command (analyze, plot, cache)"},
      {{"frobnicate"}, "pulsor: unknown command 'frobnicate' (analyze, plot, cache)"},
      {{"analyze"}, "pulsor analyze: no file or folder to analyse"},
      {{"analyze", "--bogus", f}, "pulsor analyze: unknown option '--bogus'"},
      {{"analyze", "-x", f}, "pulsor analyze: unknown option '-x'"},
      {{"analyze", "--no", f}, "pulsor analyze: ambiguous option '--no'"},
      {{"analyze", f, "-o"}, "pulsor analyze: option --output needs a value"},
      {{"analyze", "--format", "xml", f}, "pulsor analyze: unknown format 'xml' (table, json, jsonl, csv, tempo, audacity, svl, beats, times)"},
      {{"analyze", "--format"}, "pulsor analyze: option --format needs a value"},
      {{"analyze", "-o", "result.xml", f}, "pulsor analyze: no format ends in '.xml': give --format, or end the name in .txt .json .jsonl .csv .tempo .lab .svl .beats .times"},
      {{"analyze", "--range", "5", f}, "pulsor analyze: bad range '5': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "a:b", f}, "pulsor analyze: bad range 'a:b': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "10:5", f}, "pulsor analyze: bad range '10:5': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "-1:5", f}, "pulsor analyze: bad range '-1:5': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "0:inf", f}, "pulsor analyze: bad range '0:inf': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range=:", f}, "pulsor analyze: bad range ':': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "0x1:0x5", f}, "pulsor analyze: bad range '0x1:0x5': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "1:nan", f}, "pulsor analyze: bad range '1:nan': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "infinity:", f}, "pulsor analyze: bad range 'infinity:': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "1:5s", f}, "pulsor analyze: bad range '1:5s': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", " 1:5", f}, "pulsor analyze: bad range ' 1:5': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "1:1e999", f}, "pulsor analyze: bad range '1:1e999': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--range", "1,5:3", f}, "pulsor analyze: bad range '1,5:3': give START:END, START: or :END in seconds, 0 <= START < END"},
      {{"analyze", "--method", "fast", f}, "pulsor analyze: unknown method 'fast' (classic, precise)"},
      {{"analyze", "--fold", f}, "pulsor analyze: " + kFoldIsClassic},
      {{"analyze", "--method", "precise", "--fold", f}, "pulsor analyze: " + kFoldIsClassic},
      {{"analyze", "--fold", "--method=classic", "--method=precise", f}, "pulsor analyze: " + kFoldIsClassic},
      {{"plot", "--fold", f, "-o", "picture.svg"}, "pulsor plot: " + kFoldIsClassic},
      {{"analyze", "--jobs", "0", f}, "pulsor analyze: bad job count '0' (1 to 1024)"},
      {{"analyze", "--jobs", "four", f}, "pulsor analyze: bad job count 'four' (1 to 1024)"},
      {{"analyze", "-j", "-3", f}, "pulsor analyze: bad job count '-3' (1 to 1024)"},
      {{"analyze", "--jobs=99999", f}, "pulsor analyze: bad job count '99999' (1 to 1024)"},
      {{"analyze", "--no-fold=yes", f}, "pulsor analyze: option --no-fold takes no value"},
      {{"analyze", "--format", "beats", f, f}, "pulsor analyze: --format beats describes one piece; 2 files were given"},
      {{"analyze", "-o", "x.times", f, f}, "pulsor analyze: --format times describes one piece; 2 files were given"},
      {{"analyze", "--no-cache", "--feature-cache", f}, "pulsor analyze: --feature-cache needs the cache; drop --no-cache"},
      {{"plot", f}, "pulsor plot: plot needs -o OUT.svg or -o OUT.html"},
      {{"plot", f, "-o", "picture.png"}, "pulsor plot: the picture's name must end in .svg or .html"},
      {{"plot", "-o", "picture.svg"}, "pulsor plot: no music file to plot"},
      {{"plot", f, f, "-o", "picture.svg"}, "pulsor plot: plot draws one file"},
      {{"cache", "extra"}, "pulsor cache: cache takes no operand ('extra')"},
      {{"generate-example"}, "pulsor generate-example: generate-example writes one file: give its name"},
      {{"generate-example", "--seconds", "0x10", "out.wav"}, "pulsor generate-example: --seconds needs a length from 0 to 3600"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets make spaces inside an argument visible, as in the range ' 1:5'.
    for (const std::string& arg : c.args) shown += "[" + arg + "] ";
    SCOPED_TRACE(shown);
    const RunResult run = Pulsor(c.args);
    EXPECT_EQ(run.status, 2);
    // Standard output stays empty, so a program reading it never takes an error for a result.
    EXPECT_EQ(run.out, "");
    // One line saying what is wrong, one saying where the help is; never the whole help.
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], c.line);
    // With no command, or an unknown one, the hint points to the general help; otherwise it names
    // the command. The test for empty args must come first, since args[0] does not exist then.
    const std::string command = c.args.empty() || c.args[0] == "frobnicate" ? "" : " " + c.args[0];
    EXPECT_EQ(lines[1], "Try 'pulsor" + command + " --help' for more information.");
  }
}

TEST_F(BatchTest, HelpOnEveryCommandAndTheVersion) {
  // The third row also gives a file to analyse: help still wins, and the output starts with the
  // usage text instead of a result.
  const std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"analyze", "--help"}, {"analyze", music_.native(), "-h"}, {"plot", "--help"},
      {"generate-example", "--help"}};
  for (const std::vector<std::string>& args : helps) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const RunResult run = Pulsor(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: pulsor", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const RunResult version = Pulsor({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("pulsor ") + PULSOR_VERSION + "\n");
}

TEST_F(BatchTest, ProgressBarOnATerminalOnlyEndingWithASummary) {
  // Skips with the reason where no pseudo-terminal can be opened, since the terminal rows could
  // not run there.
  if (const std::string why = WhyNoPseudoTerminal(); !why.empty()) {
    GTEST_SKIP() << "needs a pseudo-terminal for standard error, and none can be opened here (" << why << ")";
  }
  TempFolder folder;
  const fs::path music = folder / "half a minute.wav";
  WriteWav(music, DrumLoop(120.0, 30.0, 5));  // throttled, its decoding takes over half a second
  struct Case {
    const char* name;
    bool terminal;
    std::vector<std::string> options;
    std::vector<std::string> files;
    int status;
    std::string end;  // how standard error ends; empty: nothing is written to it at all
  };
  // The expected ends contain the escape sequence ESC [K, which clears the rest of the terminal
  // line, so that nothing of a longer bar stays behind the final one. In the second row the same
  // file is given twice with a missing one between: one analysed, one from the cache and one
  // failed make 3/3, and the failure makes the status 1.
  const Case cases[] = {
      {"terminal", true, {}, {"half a minute.wav"}, 0,
       "] 100%  1/1\033[K\npulsor: 1 analysed, 0 from cache, 0 failed\n"},
      {"terminal, a repeat run and a missing file", true, {"--cache-dir", "cache"},
       {"half a minute.wav", "missing.wav", "half a minute.wav"}, 1,
       "] 100%  3/3\033[K\npulsor: 1 analysed, 1 from cache, 1 failed\n"},
      {"terminal, --no-progress", true, {"--no-progress"}, {"half a minute.wav"}, 0, ""},
      {"file", false, {}, {"half a minute.wav"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.errorToTerminal = c.terminal;
    settings.workingFolder = folder.Path();
    // With one job the first file is finished and in the cache before its repeat is reached. With
    // more, both could be analysed at the same time and the counts would change.
    std::vector<std::string> args{"analyze", "--throttle", "--jobs", "1", "--format", "jsonl"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Only a row that names a cache folder may use one; the others must analyse the file afresh.
    // The folder "cache" is relative, so it lies in the temporary folder and goes with it.
    if (std::find(c.options.begin(), c.options.end(), "--cache-dir") == c.options.end()) args.push_back("--no-cache");
    args.insert(args.end(), c.files.begin(), c.files.end());
    const RunResult run = Pulsor(args, settings);
    ASSERT_EQ(run.status, c.status) << run.err;
    for (const std::string& line : Lines(run.out)) EXPECT_TRUE(testing_json::Parse(line));  // no bar in the output
    if (c.end.empty()) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    // The terminal turns each newline into CR LF.
    std::string err;
    for (size_t i = 0; i < run.err.size(); ++i) {
      // Drops a carriage return only where a newline follows, so "x\r\n" becomes "x\n" while a
      // lone one stays in the text. The check on i + 1 keeps the last character from being
      // compared with one past the end.
      if (!(run.err[i] == '\r' && i + 1 < run.err.size() && run.err[i + 1] == '\n')) err.push_back(run.err[i]);
    }
    // A percent sign and two spaces, as in "100%  1/1", show that the bar was drawn.
    EXPECT_NE(err.find("%  "), std::string::npos) << err;
    // Has to hold before the subtraction below: with a shorter text the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GE(err.size(), c.end.size());
    EXPECT_EQ(err.substr(err.size() - c.end.size()), c.end);
  }
}

TEST(JobsTest, FourJobsGiveTheSerialOutput) {
  TempFolder folder;
  std::vector<std::string> args{"analyze", "--no-cache", "--format", "jsonl"};
  // Each piece has its own tempo, so results swapped between two workers would change the output.
  const double tempos[] = {96.0, 104.0, 112.0, 124.0, 132.0, 144.0, 150.0};
  for (size_t i = 0; i < std::size(tempos); ++i) {
    const fs::path path = folder / ("piece" + std::to_string(i) + ".wav");
    WriteWav(path, DrumLoop(tempos[i], 8.0, 100 + i));
    args.push_back(path.native());
  }
  // The missing file makes both runs end with 1 and gives the comparison of standard error a line
  // to compare.
  args.push_back((folder / "missing.wav").native());
  std::vector<std::string> serial = args;
  // Inserted after "analyze" in a copy. In args itself four words still come before the files,
  // which the index 4 + i at the end relies on.
  serial.insert(serial.begin() + 1, {"--jobs", "1"});
  std::vector<std::string> parallel = args;
  parallel.insert(parallel.begin() + 1, {"--jobs", "4"});

  const RunResult one = Pulsor(serial);
  const RunResult four = Pulsor(parallel);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(four.status, 1);
  // One line for each of the seven pieces; the missing file appears only on standard error.
  EXPECT_EQ(Lines(one.out).size(), std::size(tempos));
  // Compared byte for byte, so the number of jobs may not change the order, the digits or the line
  // ends.
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.err, one.err);
  // Input order, whatever order the workers finished in.
  const std::vector<std::string> lines = Lines(four.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<Value> object = testing_json::Parse(lines[i]);
    ASSERT_TRUE(object);
    // The missing file is the last operand, so line i belongs to piece i without a gap.
    EXPECT_EQ(object->Find("file")->text, args[4 + i]);
  }
}

TEST(ExampleTest, GeneratedExampleIsTheSameDrumPatternEveryTime) {
  TempFolder folder;
  const fs::path first = folder / "first.wav";
  const fs::path second = folder / "second.wav";
  ASSERT_EQ(Pulsor({"generate-example", first.native()}).status, 0);
  // The first call gives no length, so equal files also show that 30 seconds is the default.
  ASSERT_EQ(Pulsor({"generate-example", "--seconds", "30", second.native()}).status, 0);
  const std::string bytes = ReadText(first);
  // A header of 44 bytes and 30 seconds of 44100 frames at 4 bytes each: 5292044 bytes in all.
  EXPECT_EQ(bytes.size(), 44u + 30u * 44100u * 4u);
  // Uses EXPECT_TRUE because EXPECT_EQ would print both files, over five megabytes each, when they
  // differ.
  EXPECT_TRUE(bytes == ReadText(second));
  // Nothing else may be left in the folder, such as a temporary file.
  EXPECT_EQ(FilesUnder(folder.Path()), (std::vector<std::string>{"first.wav", "second.wav"}));

  // 120 BPM as the analysis sees it: beats are whole blocks of 1024 samples apart, so the
  // unfolded tempo lands within a few BPM of it.
  const Reference reference = AnalyseInProcess(first, Method::kClassic);
  // At 44100 Hz and 120 bpm a beat is 21.53 blocks long. Whole distances of 21 and 22 blocks give
  // 123.05 and 117.45 bpm, both within the 4 allowed.
  EXPECT_NEAR(reference.tempoBpm, 120.0f, 4.0f);
  // The pattern has to change on the way: the analysis must find at least two different sections
  // in it.
  EXPECT_GE(Distinct(reference.records, &BeatRecord::sectionIndex), 2u);
}

}  // namespace
}  // namespace pulsor::cli_test
