#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "cache/cache_names.h"

namespace pulsor::cache {
namespace {

struct PathCase {
  const char* name;
  std::wstring folder;
  std::wstring musicPath;
  std::wstring beatPath;
  std::wstring featurePath;
};

TEST(CacheNames, PathsFromFolderAndMusicPath) {
  const PathCase cases[] = {
      {"absolute Linux path stays in the folder", L"/c", L"/home/me/Music/b.mp3", L"/c/_home_me_Music_b.mp3.bt",
       L"/c/_home_me_Music_b.mp3.pulsr"},
      {"relative name", L"/c", L"Song.mp3", L"/c/Song.mp3.bt", L"/c/Song.mp3.pulsr"},
      {"hyphens, dots and spaces kept", L"/c", L"/m/A - b.c.flac", L"/c/_m_A - b.c.flac.bt",
       L"/c/_m_A - b.c.flac.pulsr"},
      {"an underscore is escaped", L"/c", L"/x/a_b.wav", L"/c/_x_a%5Fb.wav.bt", L"/c/_x_a%5Fb.wav.pulsr"},
      {"drive letter and backslashes", L"/var/cache/pulsor", L"C:\\Music\\Song.mp3",
       L"/var/cache/pulsor/C%3A%5CMusic%5CSong.mp3.bt", L"/var/cache/pulsor/C%3A%5CMusic%5CSong.mp3.pulsr"},
      {"network share", L"/c", L"\\\\server\\share\\a.wma", L"/c/%5C%5Cserver%5Cshare%5Ca.wma.bt",
       L"/c/%5C%5Cserver%5Cshare%5Ca.wma.pulsr"},
      {"forward slashes after a drive letter", L"/c", L"C:/Music/b.mp3", L"/c/C%3A_Music_b.mp3.bt",
       L"/c/C%3A_Music_b.mp3.pulsr"},
      {"the escape itself", L"/c", L"100%_5F.mp3", L"/c/100%25%5F5F.mp3.bt", L"/c/100%25%5F5F.mp3.pulsr"},
      {"dot-dot cannot leave the folder", L"/c", L"../../etc/x", L"/c/.._.._etc_x.bt", L"/c/.._.._etc_x.pulsr"},
      {"every colon, case kept", L"/c", L"a:B:c", L"/c/a%3AB%3Ac.bt", L"/c/a%3AB%3Ac.pulsr"},
      {"own extension kept", L"/c", L"x.bt", L"/c/x.bt.bt", L"/c/x.bt.pulsr"},
      {"trailing separator doubles", L"/c/", L"/m/Song.mp3", L"/c//_m_Song.mp3.bt", L"/c//_m_Song.mp3.pulsr"},
      {"folder used as given", L"rel/../dir", L"a", L"rel/../dir/a.bt", L"rel/../dir/a.pulsr"},
      {"empty folder gives the root", L"", L"a.mp3", L"/a.mp3.bt", L"/a.mp3.pulsr"},
      {"other characters untouched", L"/c", L"Ä é\t*?.flac", L"/c/Ä é\t*?.flac.bt", L"/c/Ä é\t*?.flac.pulsr"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CachePath(c.folder, c.musicPath, kBeatCacheExtension), c.beatPath);
    EXPECT_EQ(CachePath(c.folder, c.musicPath, kFeatureCacheExtension), c.featurePath);
  }
}

TEST(CacheNames, TwoSpellingsOfOnePathAreTwoNames) {
  EXPECT_NE(CacheFileName(L"/Music/a.mp3", kBeatCacheExtension), CacheFileName(L"/music/a.mp3", kBeatCacheExtension));
  EXPECT_NE(CacheFileName(L"/Music/a.mp3", kBeatCacheExtension), CacheFileName(L"Music/a.mp3", kBeatCacheExtension));
}

// Every path of up to five characters over an alphabet of the characters the mapping
// treats specially and the letters of its escapes: no two give the same name, and no name
// reaches into a subfolder.
TEST(CacheNames, DistinctPathsNeverShareAName) {
  const std::wstring alphabet = L"/\\_-:%5FCa";
  std::map<std::wstring, std::wstring> pathOfName;
  size_t paths = 0;
  std::function<void(std::wstring&)> visit = [&](std::wstring& path) {
    ++paths;
    const std::wstring name = CacheFileName(path, kBeatCacheExtension);
    EXPECT_EQ(name.find(L'/'), std::wstring::npos) << "path \"" << std::string(path.begin(), path.end()) << '"';
    const auto [at, added] = pathOfName.emplace(name, path);
    EXPECT_TRUE(added) << "\"" << std::string(path.begin(), path.end()) << "\" and \""
                       << std::string(at->second.begin(), at->second.end()) << "\" share "
                       << std::string(name.begin(), name.end());
    if (path.size() == 5 || !added) return;
    for (const wchar_t c : alphabet) {
      path.push_back(c);
      visit(path);
      path.pop_back();
    }
  };
  std::wstring path;
  visit(path);
  EXPECT_EQ(paths, 111111u);
  EXPECT_EQ(pathOfName.size(), paths);
}

}  // namespace
}  // namespace pulsor::cache
