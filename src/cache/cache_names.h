#ifndef PULSOR_CACHE_CACHE_NAMES_H
#define PULSOR_CACHE_CACHE_NAMES_H

#include <string>
#include <string_view>

namespace pulsor::cache {

inline constexpr std::wstring_view kBeatCacheExtension = L".bt";
inline constexpr std::wstring_view kFeatureCacheExtension = L".pulsr";

// How a music path becomes one flat file name. Both rules are one to one (distinct paths
// never share a name) and no name reaches into a subfolder; neither normalises or folds case,
// so two spellings of one file's path name two cache files.
enum class NameRule {
  // Linux: every '/' becomes '_'; '_', ':', '\\' and '%' are written %5F, %3A, %5C and %25.
  // A path without those four characters has the name it always had.
  kPosix,
  // Windows: every '\\' and '/' becomes '_' (both separate folders there, so both spellings of
  // a path share one name), the drive's colon (the second character) becomes '-', and '_', '%',
  // any other ':' and a '-' in the drive's place are written %5F, %25, %3A and %2D. A path
  // without '_' and '%' and with no colon but the drive's has the name it always had
  // ("C:\Music\Song.mp3" gives "C-_Music_Song.mp3").
  kWindows,
};

#ifdef _WIN32
inline constexpr NameRule kSystemNameRule = NameRule::kWindows;
#else
inline constexpr NameRule kSystemNameRule = NameRule::kPosix;
#endif

// The music path as one flat file name under rule, the extension appended.
std::wstring CacheFileName(std::wstring_view musicPath, std::wstring_view extension,
                           NameRule rule = kSystemNameRule);

// folder + '/' + CacheFileName ('\\' on Windows). The folder is taken exactly as given: a
// trailing separator gives two in a row, and an empty folder gives a path in the root of the
// file system (of the current drive on Windows).
std::wstring CachePath(std::wstring_view folder, std::wstring_view musicPath, std::wstring_view extension);

}  // namespace pulsor::cache

#endif
