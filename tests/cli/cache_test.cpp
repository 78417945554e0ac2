// Results kept between runs (the engine's cache): a repeat run is answered from the cache
// with the same bytes, never for other options or a changed file; the default location;
// the block measurements kept apart; `pulsor cache` shows and clears them.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

using testing_json::Value;

class CacheTest : public MusicFileTest {
 protected:
  // analyze --profile --format json with the cache under folder.
  static RunResult Analyse(const fs::path& cache, std::vector<std::string> options = {},
                           const fs::path& music = music_) {
    std::vector<std::string> args{"analyze", "--profile", "--format", "json", "--cache-dir", cache.native()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(music.native());
    return Pulsor(args);
  }
  // Where --profile says the result came from: "decoded", "from the cache", ...
  static std::string Source(const RunResult& run) {
    const size_t open = run.err.find(" (");
    const size_t close = run.err.find("), milliseconds");
    if (run.err.rfind("profile of ", 0) != 0 || open == std::string::npos || close == std::string::npos) return "";
    return run.err.substr(open + 2, close - open - 2);
  }
  static RunResult Fresh(std::vector<std::string> options) {
    std::vector<std::string> args{"analyze", "--no-cache", "--format", "json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(music_.native());
    return Pulsor(args);
  }
};

TEST_F(CacheTest, RepeatRunIsAnsweredFromTheCacheWithTheSameBytes) {
  TempFolder cache;
  const RunResult first = Analyse(cache.Path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Source(first), "decoded") << first.err;
  EXPECT_NE(first.err.find("  decoding "), std::string::npos) << first.err;
  const RunResult second = Analyse(cache.Path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Source(second), "from the cache") << second.err;
  EXPECT_EQ(second.out, first.out);
  const std::optional<Value> document = testing_json::Parse(second.out);
  ASSERT_TRUE(document);
  ExpectMatches(*document, music_.native(), *precise_);
}

TEST_F(CacheTest, AChangedFileIsAnalysedAfresh) {
  TempFolder cache;
  TempFolder folder;
  const fs::path music = folder / "song.wav";
  fs::copy_file(music_, music);
  ASSERT_EQ(Source(Analyse(cache.Path(), {}, music)), "decoded");
  ASSERT_EQ(Source(Analyse(cache.Path(), {}, music)), "from the cache");
  // Another piece of the same size in its place, with a new modification time.
  WriteWav(music, DrumLoop(100.0, 16.0, 9));
  ASSERT_EQ(fs::file_size(music), fs::file_size(music_));
  const RunResult changed = Analyse(cache.Path(), {}, music);
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(Source(changed), "decoded");
  std::vector<std::string> args{"analyze", "--no-cache", "--format", "json", music.native()};
  EXPECT_EQ(changed.out, Pulsor(args).out);
}

TEST_F(CacheTest, OptionsThatChangeResultsNeverShareAResult) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"classic method", {"--method", "classic"}},
      {"classic, folded", {"--method", "classic", "--fold"}},
      {"range end", {"--range", ":8"}},
      {"range start", {"--range", "4:"}},
      {"range", {"--range", "4:8"}},
      {"classic, folded, range", {"--method", "classic", "--fold", "--range", "0:8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder cache;
    ASSERT_EQ(Analyse(cache.Path()).status, 0);
    const RunResult other = Analyse(cache.Path(), c.options);
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(Source(other), "decoded");
    const RunResult again = Analyse(cache.Path(), c.options);
    EXPECT_EQ(Source(again), "from the cache");
    EXPECT_EQ(again.out, other.out);
    EXPECT_EQ(again.out, Fresh(c.options).out);
    // And the first options still get their own result.
    const RunResult back = Analyse(cache.Path());
    EXPECT_EQ(Source(back), "from the cache");
    EXPECT_EQ(back.out, Fresh({}).out);
  }
}

// Earlier versions ran the classic method when no method was named, and kept its results:
// those never answer the precise method, the default now, while --method classic and its
// former name --method default still find them.
TEST_F(CacheTest, ResultsOfTheFormerDefaultNeverAnswerTheNewOne) {
  TempFolder cache;
  const RunResult classic = Analyse(cache.Path(), {"--method", "classic"});
  ASSERT_EQ(classic.status, 0) << classic.err;
  ASSERT_EQ(Source(classic), "decoded");
  const RunResult now = Analyse(cache.Path());
  ASSERT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(Source(now), "decoded");
  EXPECT_EQ(now.out, Fresh({"--method", "precise"}).out);
  const std::optional<Value> document = testing_json::Parse(now.out);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->Find("method")->text, "precise");
  for (const char* name : {"classic", "default"}) {
    SCOPED_TRACE(name);
    const RunResult again = Analyse(cache.Path(), {"--method", name});
    EXPECT_EQ(Source(again), "from the cache");
    EXPECT_EQ(again.out, classic.out);
  }
}

TEST_F(CacheTest, DefaultFolderIsUnderXdgCacheHomeElseHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;  // relative to the test folder; a relative value is ignored
    bool xdgAbsolute;
    std::string expectedRoot;
  };
  const Case cases[] = {
      {"XDG_CACHE_HOME set", "xdg", true, "xdg/pulsor/"},
      {"XDG_CACHE_HOME unset", std::nullopt, false, "home/.cache/pulsor/"},
      {"XDG_CACHE_HOME relative", "xdg", false, "home/.cache/pulsor/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    RunSettings settings;
    settings.workingFolder = folder.Path();
    settings.environment["HOME"] = (folder / "home").native();
    settings.environment["XDG_CACHE_HOME"] =
        c.xdg ? std::optional<std::string>(c.xdgAbsolute ? (folder / *c.xdg).native() : *c.xdg) : std::nullopt;
    const RunResult first = Pulsor({"analyze", "--profile", music_.native()}, settings);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> files = FilesUnder(folder.Path());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) EXPECT_EQ(file.rfind(c.expectedRoot, 0), 0u) << file;
    const RunResult second = Pulsor({"analyze", "--profile", music_.native()}, settings);
    EXPECT_EQ(Source(second), "from the cache") << second.err;
    EXPECT_EQ(second.out, first.out);

    // pulsor cache names that folder and counts what is kept there.
    const RunResult shown = Pulsor({"cache"}, settings);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::vector<std::string> lines = Lines(shown.out);
    ASSERT_EQ(lines.size(), 2u) << shown.out;
    EXPECT_EQ(lines[0], (folder / c.expectedRoot).native().substr(0, (folder / c.expectedRoot).native().size() - 1));
    EXPECT_EQ(lines[1].rfind("  " + std::to_string(files.size()) + " files, ", 0), 0u) << lines[1];
  }
}

TEST_F(CacheTest, ClearRemovesTheKeptResultsAndNothingElse) {
  TempFolder cache;
  ASSERT_EQ(Analyse(cache.Path()).status, 0);
  ASSERT_EQ(Analyse(cache.Path(), {"--method", "classic", "--fold"}).status, 0);
  const std::vector<std::string> kept = FilesUnder(cache.Path());
  ASSERT_FALSE(kept.empty());
  // What someone else keeps in the same folder.
  WriteText(cache / "notes.txt", "mine");
  fs::create_directories(cache / "photos");
  WriteText(cache / "photos" / "cat.jpg", "not a result");

  const RunResult cleared = Pulsor({"cache", "--clear", "--cache-dir", cache.Path().native()});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_NE(cleared.out.find("removed " + std::to_string(kept.size()) + " files"), std::string::npos) << cleared.out;
  EXPECT_EQ(FilesUnder(cache.Path()), (std::vector<std::string>{"notes.txt", "photos/cat.jpg"}));
  EXPECT_EQ(Source(Analyse(cache.Path())), "decoded");

  const RunResult shown = Pulsor({"cache", "--cache-dir", cache.Path().native()});
  EXPECT_EQ(Lines(shown.out).at(1).rfind("  " + std::to_string(FilesUnder(cache.Path()).size() - 2) + " files, ", 0),
            0u)
      << shown.out;
}

// A cache folder that cannot be listed is one line naming it, and status 1; the file in its
// place stays.
TEST_F(CacheTest, ACacheFolderThatCannotBeListedIsOneLine) {
  TempFolder folder;
  WriteText(folder / "file", "in the way");
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "--clear" : "show");
    std::vector<std::string> args{"cache", "--cache-dir", (folder / "file").native()};
    if (clear) args.push_back("--clear");
    const RunResult run = Pulsor(args);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("pulsor: cannot read the cache folder " + (folder / "file").native() + ": ", 0), 0u)
        << lines[0];
  }
  EXPECT_EQ(FilesUnder(folder.Path()), std::vector<std::string>{"file"});
}

TEST_F(CacheTest, FeatureCacheStandsInForTheDecodingUnderOtherOptions) {
  TempFolder cache;
  const RunResult first = Analyse(cache.Path(), {"--feature-cache", "--method", "classic"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Source(first), "decoded");
  // Other options need another result; the block measurements stand in for the decoding.
  const RunResult folded = Analyse(cache.Path(), {"--feature-cache", "--method", "classic", "--fold"});
  ASSERT_EQ(folded.status, 0) << folded.err;
  EXPECT_EQ(Source(folded), "from the feature cache") << folded.err;
  EXPECT_EQ(folded.err.find("  decoding "), std::string::npos) << folded.err;
  EXPECT_EQ(folded.out, Fresh({"--method", "classic", "--fold"}).out);

  // The measurements are the classic method's: the precise method decodes, and says so.
  const RunResult precise = Analyse(cache.Path(), {"--feature-cache"});
  ASSERT_EQ(precise.status, 0) << precise.err;
  EXPECT_EQ(precise.err.rfind("pulsor: warning: --feature-cache keeps the classic method's block measurements; "
                              "the precise method decodes each file\n",
                              0),
            0u)
      << precise.err;
  EXPECT_EQ(precise.out, Fresh({}).out);
}

// A cache folder the tool cannot write to gives one warning, and the analysis goes on:
// whether the folder cannot be made, or exists and takes no new file.
TEST_F(CacheTest, AFolderThatTakesNoResultWarnsAndTheAnalysisGoesOn) {
  TempFolder folder;
  WriteText(folder / "file", "in the way");
  fs::create_directory(folder / "read-only");
  fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    fs::path cache;
    const char* first;  // the warning's start, before the folder's name
    const char* last;   // its end, after the system's reason
    bool asRootToo;     // root writes into a folder whatever its permissions
  };
  const Case cases[] = {
      {"a file in its place", folder / "file", "cannot use the cache folder ", "; analysing without it", true},
      {"below a file", folder / "file" / "cache", "cannot use the cache folder ", "; analysing without it", true},
      {"read-only", folder / "read-only", "cannot write to the cache folder ", "; results are not kept", false},
      {"a file system that takes no new file", "/proc/self", "cannot write to the cache folder ",
       "; results are not kept", true},
  };
  const std::string fresh = Fresh({}).out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.asRootToo && ::geteuid() == 0) continue;
    const RunResult run = Pulsor({"analyze", "--format", "json", "--cache-dir", c.cache.native(), music_.native()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fresh);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    const std::string start = "pulsor: warning: " + std::string(c.first) + c.cache.native() + " (";
    EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].size() > start.size() && lines[0].ends_with(std::string(")") + c.last)) << lines[0];
  }
  EXPECT_EQ(FilesUnder(folder.Path()), std::vector<std::string>{"file"});

  // Results kept before the folder became read-only still answer.
  TempFolder kept;
  ASSERT_EQ(Source(Analyse(kept.Path())), "decoded");
  fs::permissions(kept.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  const RunResult again = Analyse(kept.Path());
  ASSERT_EQ(again.status, 0) << again.err;
  std::string err = again.err;
  if (::geteuid() != 0) {
    const std::string warning = "pulsor: warning: cannot write to the cache folder " + kept.Path().native() + " (";
    ASSERT_EQ(err.rfind(warning, 0), 0u) << err;
    err = err.substr(err.find('\n') + 1);
  }
  EXPECT_EQ(Source({0, "", err}), "from the cache") << again.err;
}

// A cache folder on a full disk (a tmpfs of 4 KiB in a mount namespace of the tool's own):
// one warning for the run, however many results could not be kept, and the analyses go on.
TEST_F(CacheTest, AFullDiskWarnsOncePerRun) {
  TempFolder folder;
  std::vector<std::string> args{"--mount", "--propagation", "private"};
  if (::geteuid() != 0) args.insert(args.begin(), "--map-root-user");
  const fs::path disk = folder / "disk";
  fs::create_directory(disk);
  args.insert(args.end(), {"sh", "-c", "mount -t tmpfs -o size=4096 tmpfs \"$0\" && exec \"$@\"", disk.native(),
                           kPulsor, "analyze", "--format", "json", "--method", "classic", "--jobs", "2", "--cache-dir",
                           (disk / "cache").native()});
  std::vector<std::string> music;
  for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
    fs::copy_file(music_, folder / name);
    music.push_back((folder / name).native());
  }
  args.insert(args.end(), music.begin(), music.end());
  const RunResult run = RunProgram("/usr/bin/unshare", args);
  if (run.status != 0 && (run.err.rfind("unshare:", 0) == 0 || run.err.rfind("mount:", 0) == 0)) {
    GTEST_SKIP() << "no small file system can be made here: " << run.err;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0], "pulsor: warning: the result could not be kept in the cache folder " + (disk / "cache").native() +
                          ": " + std::strerror(ENOSPC));
  std::vector<std::string> fresh{"analyze", "--no-cache", "--format", "json", "--method", "classic"};
  fresh.insert(fresh.end(), music.begin(), music.end());
  EXPECT_EQ(run.out, Pulsor(fresh).out);
}

}  // namespace
}  // namespace pulsor::cli_test
