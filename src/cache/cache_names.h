#ifndef PULSOR_CACHE_CACHE_NAMES_H
#define PULSOR_CACHE_CACHE_NAMES_H

#include <string>
#include <string_view>

namespace pulsor {

inline constexpr std::wstring_view kBeatCacheExtension = L".bt";
inline constexpr std::wstring_view kFeatureCacheExtension = L".pulsr";

// The music path as one flat file name: the extension appended, then every '\\' and every
// '/' made '_' and every ':' made '-'. Nothing else changes: no normalisation and no case
// folding, so two spellings of one file's path name two cache files.
std::wstring CacheFileName(std::wstring_view musicPath, std::wstring_view extension);

// folder + '/' + CacheFileName. The folder is taken exactly as given: a trailing '/' gives
// two in a row, and an empty folder gives a path in the root of the file system.
std::wstring CachePath(std::wstring_view folder, std::wstring_view musicPath, std::wstring_view extension);

}  // namespace pulsor

#endif
