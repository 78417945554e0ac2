// The files a command line names, folders expanded to their audio files (why a file cannot
// be analysed is the engine's to say).
#ifndef PULSOR_TOOLS_INPUTS_H
#define PULSOR_TOOLS_INPUTS_H

#include <cstddef>
#include <filesystem>
#include <map>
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

// True for the endings of the audio files this build decodes (the engine's list), in any
// letter case.
bool IsAudioFileName(const std::filesystem::path& name);

// What a folder search passed over, and why.
struct Skipped {
  std::map<std::string, size_t> byEnding;  // files without an audio ending, by their ending
                                           // (lower case; "" for none)
  size_t hidden = 0;                       // files and folders whose names start with '.'

  size_t NotAudio() const;
  bool Empty() const { return hidden == 0 && byEnding.empty(); }
};

// The paths in order; each folder (with recursive) as its audio files and unreadable
// subfolders, sorted by path, names starting with '.' skipped, symbolic links followed (each
// folder once). Without recursive a folder is one entry with an error, and so is a folder
// that holds no audio file. skipped (may be null) counts what the search passed over.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& paths, bool recursive, Skipped* skipped = nullptr);

// One line on what a search passed over: "skipped in the folders: 3 files without an audio
// ending (2 .jpg, 1 without an ending), 1 hidden name (starting with '.')".
std::string SkippedLine(const Skipped& skipped);

// The absolute form of a path, lexically normalised; the path itself when that fails.
std::filesystem::path AbsolutePath(const std::filesystem::path& path);

}  // namespace pulsor::cli

#endif
