// Output written whole or not at all, where the target is a file.
#ifndef PULSOR_TOOLS_OUTPUT_FILE_H
#define PULSOR_TOOLS_OUTPUT_FILE_H

#include <functional>
#include <string>

namespace pulsor::cli {

// Reads the process's umask, for the permissions of the files we create. Call once at start,
// before any thread exists (reading the umask means setting it).
void RememberUmask();

// Writes text to path; error says why when it answers false. What path leads to, its links
// followed, decides how:
// - no file yet, or a regular file: a new temporary beside it is renamed over it once all
//   of text is on disk. On failure (or when an interrupt arrives first) nothing is left
//   behind and an earlier file is untouched. A symbolic link stays a link: the file it
//   leads to is the one replaced (or created).
// - the file standard output already goes to (/dev/stdout and its like): written there.
// - a pipe, a terminal or another character device: written into as it is, never replaced;
//   opening a pipe waits for its reader (onWait runs once, as the wait begins, so that the
//   user can be told). A failure or an interrupt half-way may leave part of text written:
//   such a target cannot take it whole or not at all.
// - a folder, a block device or a socket: refused.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error,
                    const std::function<void()>& onWait = {});

// The line a command prints when a pipe it writes to has no reader yet.
std::string WaitingForReaderLine(const std::string& path);

// All of text to standard output; false on a write error.
bool WriteStandardOutput(const std::string& text);

}  // namespace pulsor::cli

#endif
