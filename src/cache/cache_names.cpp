#include "cache/cache_names.h"

namespace pulsor {

std::wstring CacheFileName(std::wstring_view musicPath, std::wstring_view extension) {
  std::wstring name;
  name.reserve(musicPath.size() + extension.size());
  name.append(musicPath);
  name.append(extension);
  for (wchar_t& c : name) {
    // '/' too: a name must never reach into subfolders, or out of the folder with "..".
    if (c == L'\\' || c == L'/') {
      c = L'_';
    } else if (c == L':') {
      c = L'-';
    }
  }
  return name;
}

std::wstring CachePath(std::wstring_view folder, std::wstring_view musicPath, std::wstring_view extension) {
  std::wstring path;
  path.reserve(folder.size() + 1 + musicPath.size() + extension.size());
  path.append(folder);
  path.push_back(L'/');
  path.append(CacheFileName(musicPath, extension));
  return path;
}

}  // namespace pulsor
