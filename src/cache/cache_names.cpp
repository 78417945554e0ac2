#include "cache/cache_names.h"

namespace pulsor::cache {
namespace {

// Percent-encoding, upper-case hex, of the characters a name cannot hold as they are.
const wchar_t* PosixEscape(wchar_t c) {
  switch (c) {
    case L'_': return L"%5F";  // '_' stands for '/'
    case L':': return L"%3A";  // the characters the flattening once folded
    case L'\\': return L"%5C";
    case L'%': return L"%25";  // the escape itself
    default: return nullptr;
  }
}

void AppendPosix(std::wstring& name, std::wstring_view path) {
  for (const wchar_t c : path) {
    if (c == L'/') {
      // A name must never reach into subfolders, or out of the folder with "..".
      name.push_back(L'_');
    } else if (const wchar_t* escaped = PosixEscape(c)) {
      name.append(escaped);
    } else {
      name.push_back(c);
    }
  }
}

void AppendWindows(std::wstring& name, std::wstring_view path) {
  // '_' stands for a separator and '-' in the second place for the drive's colon, so those
  // characters as themselves are escaped there; a '-' elsewhere stays what it is.
  constexpr size_t kDriveColon = 1;
  for (size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = path[i];
    if (c == L'\\' || c == L'/') {
      name.push_back(L'_');
    } else if (c == L':') {
      name.append(i == kDriveColon ? L"-" : L"%3A");
    } else if (c == L'-' && i == kDriveColon) {
      name.append(L"%2D");
    } else if (c == L'_') {
      name.append(L"%5F");
    } else if (c == L'%') {
      name.append(L"%25");
    } else {
      name.push_back(c);
    }
  }
}

// Between the folder and the file name: the system's own separator.
#ifdef _WIN32
constexpr wchar_t kFolderSeparator = L'\\';
#else
constexpr wchar_t kFolderSeparator = L'/';
#endif

}  // namespace

std::wstring CacheFileName(std::wstring_view musicPath, std::wstring_view extension, NameRule rule) {
  std::wstring name;
  name.reserve(musicPath.size() + extension.size());
  if (rule == NameRule::kWindows) {
    AppendWindows(name, musicPath);
  } else {
    AppendPosix(name, musicPath);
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
