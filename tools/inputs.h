// The files a command line names, folders expanded to their audio files (why a file cannot
// be analysed is the engine's to say).
#ifndef PULSOR_TOOLS_INPUTS_H
#define PULSOR_TOOLS_INPUTS_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pulsor::cli {

struct InputFile {
  std::string display;           // the path as the user wrote it (or folder + name found)
  std::filesystem::path path;    // absolute, for the analysis
  std::optional<std::string> error;  // a folder that cannot be analysed as it was given
  bool fromFolder = false;           // found by searching a folder
};

// True for the extensions of the audio files a folder search picks, in any letter case.
bool IsAudioFileName(const std::filesystem::path& name);

// The paths in order; each folder (with recursive) as its audio files and unreadable
// subfolders, sorted by path, names starting with '.' skipped, symbolic links followed (each
// folder once). Without recursive a folder is one entry with an error, and so is a folder
// that holds no audio file.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& paths, bool recursive);

// The absolute form of a path, lexically normalised; the path itself when that fails.
std::filesystem::path AbsolutePath(const std::filesystem::path& path);

}  // namespace pulsor::cli

#endif
