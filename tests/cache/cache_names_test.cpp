/*
 * Checks how a music file's path is turned into the flat name of its cache file, under a Linux and
 * a Windows rule. Two tables pin exact results, first as whole paths inside a folder, then as bare
 * file names under the Windows rule. A recursive walk over short paths then tests what tables can
 * only sample, that different paths get different names. The tests pass strings only and create no
 * files.
 */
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

// The escape character has to be escaped too: if '%' stayed as it is, "a_b" and "a%5Fb" would both
// be named "a%5Fb". In "100%_5F.mp3" the '%' becomes "%25", the '_' becomes "%5F" and the plain
// "5F" stays, which gives "100%25%5F5F.mp3".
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

// Under this rule the drive's colon becomes '-', so a real hyphen in that place must be escaped,
// or "C-\x" and "C:\x" would both give "C-_x". Hyphens further on stay as they are, and a later
// colon becomes "%3A".
TEST(CacheNames, WindowsRuleKeepsTheDriveAndSeparatorNames) {
  const struct {
    const char* name;
    std::wstring musicPath;
    std::wstring fileName;
  } cases[] = {
      {"drive letter and backslashes", L"C:\\Music\\Song.mp3", L"C-_Music_Song.mp3.bt"},
      {"network share", L"\\\\server\\share\\a.wma", L"__server_share_a.wma.bt"},
      {"relative name", L"Song.mp3", L"Song.mp3.bt"},
      {"hyphens past the drive kept", L"C:\\M\\A - b-c.flac", L"C-_M_A - b-c.flac.bt"},
      {"a hyphen in the drive's place", L"C-\\x", L"C%2D_x.bt"},
      {"forward slashes are separators too", L"C:/Music/b.mp3", L"C-_Music_b.mp3.bt"},
      {"underscore and the escape itself", L"D:\\a_b%5F.wav", L"D-_a%5Fb%255F.wav.bt"},
      {"a colon past the drive", L"\\\\?\\C:\\x:y", L"__?_C%3A_x%3Ay.bt"},
      {"dot-dot cannot leave the folder", L"..\\..\\x", L".._.._x.bt"},
      {"own extension kept", L"x.bt", L"x.bt.bt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CacheFileName(c.musicPath, kBeatCacheExtension, NameRule::kWindows), c.fileName);
  }
}

TEST(CacheNames, TwoSpellingsOfOnePathAreTwoNames) {
  EXPECT_NE(CacheFileName(L"/Music/a.mp3", kBeatCacheExtension), CacheFileName(L"/music/a.mp3", kBeatCacheExtension));
  EXPECT_NE(CacheFileName(L"/Music/a.mp3", kBeatCacheExtension), CacheFileName(L"Music/a.mp3", kBeatCacheExtension));
}

// Every path of up to five characters over an alphabet of the characters the rules treat
// specially and the letters of their escapes: no two give the same name (under the Windows
// rule '/' and '\\' are one separator, so paths are compared with '/' made '\\'), and no name
// reaches into a subfolder.
TEST(CacheNames, DistinctPathsNeverShareAName) {
  // '5', 'F' and 'C' let the walk spell escapes such as "%5F" and "%5C" literally, which is where
  // a missing escape of '%' would cause a clash.
  const std::wstring alphabet = L"/\\_-:%5FCa";
  for (const NameRule rule : {NameRule::kPosix, NameRule::kWindows}) {
    SCOPED_TRACE(rule == NameRule::kPosix ? "Linux rule" : "Windows rule");
    // Takes the path by value, so the replacement does not reach the string that the walk is still
    // extending.
    const auto same = [&](std::wstring path) {
      if (rule == NameRule::kWindows) {
        for (wchar_t& c : path) {
          if (c == L'/') c = L'\\';
        }
      }
      return path;
    };
    std::map<std::wstring, std::wstring> pathOfName;
    size_t paths = 0;
    size_t distinct = 0;
    std::map<std::wstring, bool> seen;
    // A std::function captured by reference, because the lambda has to call itself by name.
    std::function<void(std::wstring&)> visit = [&](std::wstring& path) {
      ++paths;
      const std::wstring name = CacheFileName(path, kBeatCacheExtension, rule);
      EXPECT_EQ(name.find_first_of(L"/\\"), std::wstring::npos) << "path \"" << std::string(path.begin(), path.end()) << '"';
      const std::wstring key = same(path);
      if (seen.emplace(key, true).second) ++distinct;
      // emplace leaves an existing entry alone, so on a repeated name at->second is the key of the
      // first path that had it. A repeat is fine only if both keys are equal, as for "/" and "\"
      // under the Windows rule.
      const auto [at, added] = pathOfName.emplace(name, key);
      EXPECT_TRUE(added || at->second == key) << "\"" << std::string(path.begin(), path.end()) << "\" and \""
                                               << std::string(at->second.begin(), at->second.end()) << "\" share "
                                               << std::string(name.begin(), name.end());
      if (path.size() == 5) return;
      for (const wchar_t c : alphabet) {
        // All levels share one string, so the character added must be taken off again before the
        // next is tried.
        path.push_back(c);
        visit(path);
        path.pop_back();
      }
    };
    std::wstring path;
    visit(path);
    // Ten characters at lengths 0 to 5 make 1 + 10 + 100 + 1000 + 10000 + 100000 paths, the empty
    // one included.
    EXPECT_EQ(paths, 111111u);
    // Also fails if two spellings of one key get different names, which the check inside the walk
    // lets through. Under the Windows rule nine distinct characters remain, so both sides are
    // 66430.
    EXPECT_EQ(pathOfName.size(), distinct);
  }
}

}  // namespace
}  // namespace pulsor::cache
