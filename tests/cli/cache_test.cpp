// The tool's cache: a repeat run answered from the beat cache file plus the tool's sidecar,
// a fresh analysis whenever the sidecar is missing or damaged, a folder per version and
// options, and the default location.
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

using testing_json::Value;

class CacheTest : public MusicFileTest {
 protected:
  // analyze --profile --format json with the cache under folder.
  static RunResult Analyse(const fs::path& cache, std::vector<std::string> options = {}) {
    std::vector<std::string> args{"analyze", "--profile", "--format", "json", "--cache-dir", cache.native()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(music_.native());
    return Pulsor(args);
  }
  // A beat cache hit opens no scope but the analysis's own.
  static bool WasCacheHit(const RunResult& run) {
    return ProfiledScopes(run.err) == std::set<std::string>{"AnalyzeMusicFile"};
  }
  static std::vector<std::string> WithEnding(const fs::path& folder, const std::string& ending) {
    std::vector<std::string> found;
    for (const std::string& file : FilesUnder(folder)) {
      if (file.size() >= ending.size() && file.compare(file.size() - ending.size(), ending.size(), ending) == 0) {
        found.push_back(file);
      }
    }
    return found;
  }
};

TEST_F(CacheTest, SecondRunIsAnsweredFromTheCacheUnlessTheSidecarIsUnfit) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& sidecar)> change;
    bool hit;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"sidecar removed", [](const fs::path& s) { fs::remove(s); }, false},
      {"sidecar empty", [](const fs::path& s) { WriteText(s, ""); }, false},
      {"sidecar cut short", [](const fs::path& s) { WriteText(s, ReadText(s).substr(0, 30)); }, false},
      {"sidecar of another file",
       [](const fs::path& s) {
         std::string bytes = ReadText(s);
         bytes.back() = bytes.back() == 'x' ? 'y' : 'x';  // the music path it names
         WriteText(s, bytes);
       },
       false},
      {"sidecar with a fold factor of 3",
       [](const fs::path& s) {
         std::string bytes = ReadText(s);
         bytes[36] = 3;
         WriteText(s, bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder cache;
    const RunResult first = Analyse(cache.Path());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_FALSE(WasCacheHit(first));
    EXPECT_TRUE(ProfiledScopes(first.err).count("ComputeVolumeAndSubbandFilter"));
    const std::vector<std::string> sidecars = WithEnding(cache.Path(), ".bt.cli");
    ASSERT_EQ(sidecars.size(), 1u);
    ASSERT_EQ(WithEnding(cache.Path(), ".bt").size(), 1u);
    c.change(cache.Path() / sidecars.front());

    const RunResult second = Analyse(cache.Path());
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(WasCacheHit(second), c.hit) << second.err;
    EXPECT_EQ(second.out, first.out);
    const std::optional<Value> document = testing_json::Parse(second.out);
    ASSERT_TRUE(document);
    ExpectMatches(*document, music_.native(), *unfolded_);

    // A fresh analysis wrote the sidecar again: the third run is a hit.
    const RunResult third = Analyse(cache.Path());
    EXPECT_TRUE(WasCacheHit(third)) << third.err;
    EXPECT_EQ(third.out, first.out);
  }
}

TEST_F(CacheTest, OptionsThatChangeResultsNeverShareAFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {{"fold", {"--fold"}}, {"range", {"--range", "0:8"}}, {"fold and range", {"--fold", "--range", "0:8"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder cache;
    ASSERT_EQ(Analyse(cache.Path()).status, 0);
    const RunResult other = Analyse(cache.Path(), c.options);
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_FALSE(WasCacheHit(other));
    const RunResult again = Analyse(cache.Path(), c.options);
    EXPECT_TRUE(WasCacheHit(again));
    EXPECT_EQ(again.out, other.out);
    const RunResult fresh = Pulsor([&] {
      std::vector<std::string> args{"analyze", "--no-cache", "--format", "json"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(music_.native());
      return args;
    }());
    EXPECT_EQ(again.out, fresh.out);

    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(cache.Path())) folders.push_back(entry.path().filename().native());
    ASSERT_EQ(folders.size(), 2u);
    for (const std::string& name : folders) EXPECT_EQ(name.rfind(PULSOR_VERSION, 0), 0u) << name;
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
      {"XDG_CACHE_HOME set", "xdg", true, "xdg/pulsor"},
      {"XDG_CACHE_HOME unset", std::nullopt, false, "home/.cache/pulsor"},
      {"XDG_CACHE_HOME relative", "xdg", false, "home/.cache/pulsor"},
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
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
      EXPECT_EQ(file.rfind(c.expectedRoot + "/" + PULSOR_VERSION + "-nofold/", 0), 0u) << file;
    }
    const RunResult second = Pulsor({"analyze", "--profile", music_.native()}, settings);
    EXPECT_EQ(ProfiledScopes(second.err), std::set<std::string>{"AnalyzeMusicFile"});
    EXPECT_EQ(second.out, first.out);
  }
}

TEST_F(CacheTest, FeatureCacheStandsInForTheDecoding) {
  TempFolder cache;
  const RunResult first = Analyse(cache.Path(), {"--feature-cache"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(WithEnding(cache.Path(), ".pulsr").size(), 1u);
  for (const std::string& file : WithEnding(cache.Path(), ".bt.cli")) fs::remove(cache.Path() / file);

  // Without the sidecar the beat cache is not used; the series come from the feature cache.
  const RunResult second = Analyse(cache.Path(), {"--feature-cache"});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::set<std::string> scopes = ProfiledScopes(second.err);
  EXPECT_EQ(scopes.count("ComputeVolumeAndSubbandFilter"), 0u) << second.err;
  EXPECT_EQ(scopes.count("GenerateBeatDistribution_zelk"), 1u) << second.err;
  EXPECT_EQ(second.out, first.out);
}

}  // namespace
}  // namespace pulsor::cli_test
