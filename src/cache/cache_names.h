#ifndef PULSOR_CACHE_CACHE_NAMES_H
#define PULSOR_CACHE_CACHE_NAMES_H

#include <string>
#include <string_view>

namespace pulsor::cache {

inline constexpr std::wstring_view kBeatCacheExtension = L".bt";
inline constexpr std::wstring_view kFeatureCacheExtension = L".pulsr";

// The music path as one flat file name, the extension appended: every '/' becomes '_', and
// '_', ':', '\\' and '%' are written %5F, %3A, %5C and %25. Nothing else changes, so a path
// without those four characters has the name it always had, and the mapping is one to one:
// distinct paths never share a name. No normalisation and no case folding either, so two
// spellings of one file's path name two cache files.
std::wstring CacheFileName(std::wstring_view musicPath, std::wstring_view extension);

// folder + '/' + CacheFileName ('\\' on Windows). The folder is taken exactly as given: a
// trailing separator gives two in a row, and an empty folder gives a path in the root of the
// file system (of the current drive on Windows).
std::wstring CachePath(std::wstring_view folder, std::wstring_view musicPath, std::wstring_view extension);

}  // namespace pulsor::cache

#endif
