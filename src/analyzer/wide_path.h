#ifndef PULSOR_ANALYZER_WIDE_PATH_H
#define PULSOR_ANALYZER_WIDE_PATH_H

#include <string>

namespace pulsor::analyzer {

// A host's wide path as the file system takes it: UTF-8. Code units that are no Unicode
// scalar value (surrogates, values past U+10FFFF) become U+FFFD.
std::string ToFileSystemPath(const std::wstring& path);

}  // namespace pulsor::analyzer

#endif
