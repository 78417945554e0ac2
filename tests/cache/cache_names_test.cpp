#include <gtest/gtest.h>

#include <string>

#include "cache/cache_names.h"

namespace pulsor {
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
      {"drive letter and backslashes", L"/var/cache/pulsor", L"C:\\Music\\Song.mp3",
       L"/var/cache/pulsor/C-_Music_Song.mp3.bt", L"/var/cache/pulsor/C-_Music_Song.mp3.pulsr"},
      {"network share", L"/var/cache/pulsor", L"\\\\server\\share\\a.wma", L"/var/cache/pulsor/__server_share_a.wma.bt",
       L"/var/cache/pulsor/__server_share_a.wma.pulsr"},
      {"relative name", L"/c", L"Song.mp3", L"/c/Song.mp3.bt", L"/c/Song.mp3.pulsr"},
      {"absolute Linux path stays in the folder", L"/c", L"/home/me/Music/b.mp3", L"/c/_home_me_Music_b.mp3.bt",
       L"/c/_home_me_Music_b.mp3.pulsr"},
      {"forward slashes after a drive letter", L"/c", L"C:/Music/b.mp3", L"/c/C-_Music_b.mp3.bt",
       L"/c/C-_Music_b.mp3.pulsr"},
      {"dot-dot cannot leave the folder", L"/c", L"../../etc/x", L"/c/.._.._etc_x.bt", L"/c/.._.._etc_x.pulsr"},
      {"every colon, case kept", L"/c", L"a:B:c", L"/c/a-B-c.bt", L"/c/a-B-c.pulsr"},
      {"own extension kept", L"/c", L"x.bt", L"/c/x.bt.bt", L"/c/x.bt.pulsr"},
      {"trailing separator doubles", L"/c/", L"C:\\Music\\Song.mp3", L"/c//C-_Music_Song.mp3.bt",
       L"/c//C-_Music_Song.mp3.pulsr"},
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

}  // namespace
}  // namespace pulsor
