// The ffmpeg command, which makes the fixtures of compressed formats.
#ifndef PULSOR_TESTS_SUPPORT_FFMPEG_TOOL_H
#define PULSOR_TESTS_SUPPORT_FFMPEG_TOOL_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pulsor::test {

inline bool HaveFfmpegTool() {
  static const bool have = std::system("ffmpeg -hide_banner -loglevel quiet -version > /dev/null 2>&1") == 0;
  return have;
}

// Runs ffmpeg with arguments (already quoted as the shell needs) writing output; true when
// the file exists afterwards.
inline bool RunFfmpeg(const std::string& arguments, const std::string& output) {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " '" + output + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

}  // namespace pulsor::test

#endif
