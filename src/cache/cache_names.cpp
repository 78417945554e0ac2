#include "cache/cache_names.h"

namespace pulsor::cache {
namespace {

// The characters a name cannot hold as they are: '_' stands for '/', so a literal '_' is
// escaped, and so are the characters the flattening once folded ('\\' onto '_', ':' onto
// '-') and the escape character itself. Percent-encoding, upper-case hex.
const wchar_t* Escape(wchar_t c) {
  switch (c) {
    case L'_': return L"%5F";
    case L':': return L"%3A";
    case L'\\': return L"%5C";
    case L'%': return L"%25";
    default: return nullptr;
  }
}

// Between the folder and the file name: the system's own separator.
#ifdef _WIN32
constexpr wchar_t kFolderSeparator = L'\\';
#else
constexpr wchar_t kFolderSeparator = L'/';
#endif

}  // namespace

std::wstring CacheFileName(std::wstring_view musicPath, std::wstring_view extension) {
  std::wstring name;
  name.reserve(musicPath.size() + extension.size());
  for (const wchar_t c : musicPath) {
    if (c == L'/') {
      // A name must never reach into subfolders, or out of the folder with "..".
      name.push_back(L'_');
    } else if (const wchar_t* escaped = Escape(c)) {
      name.append(escaped);
    } else {
      name.push_back(c);
    }
  }
  name.append(extension);
  return name;
}

std::wstring CachePath(std::wstring_view folder, std::wstring_view musicPath, std::wstring_view extension) {
  std::wstring path;
  path.reserve(folder.size() + 1 + musicPath.size() + extension.size());
  path.append(folder);
  path.push_back(kFolderSeparator);
  path.append(CacheFileName(musicPath, extension));
  return path;
}

}  // namespace pulsor::cache
