// Output written whole or not at all.
#ifndef PULSOR_TOOLS_OUTPUT_FILE_H
#define PULSOR_TOOLS_OUTPUT_FILE_H

#include <string>

namespace pulsor::cli {

// Reads the process's umask, for the permissions of the files we create. Call once at start,
// before any thread exists (reading the umask means setting it).
void RememberUmask();

// Writes text to a new temporary file beside path and renames it over path once all of it
// is on disk. On failure (or when an interrupt arrives first) nothing is left behind, an
// earlier file at path is untouched, and error says why.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error);

// All of text to standard output; false on a write error.
bool WriteStandardOutput(const std::string& text);

}  // namespace pulsor::cli

#endif
