// A C++ host built against the first release's header (cpp_host_v1.cpp), run as its own
// process on this build's libpulsor-engine.so.1, gets what today's engine gives for the same
// file and options, line for line: every result field, bit for bit, of each method, of the
// cache folder, of pushed samples and of the failures (cpp_host_transcript.h).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cpp_host_transcript.h"
#include "engine_support.h"
#include "support/temp_folder.h"

#ifndef PULSOR_CPP_HOST_V1
#error "PULSOR_CPP_HOST_V1 must name the first release's host"
#endif

namespace pulsor {
namespace {

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Standard output of the command; *exit its exit status (-1 when it did not exit).
std::string Output(const std::string& command, int* exit) {
  std::string text;
  *exit = -1;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) *exit = WEXITSTATUS(status);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t LinesStarting(const std::vector<std::string>& lines, const std::string& start) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(start, 0) == 0 ? 1 : 0;
  return n;
}

TEST(FirstReleaseCppHost, GetsWhatTodaysEngineGives) {
  test::TempFolder folder;
  const std::string music = test::WritePiece(folder, test::PieceNamed("louder_second_half"));
  const std::string work = folder.File("work");
  // Today's engine, with the classic method named as today's header names it.
  ASSERT_TRUE(std::filesystem::create_directory(work));
  const std::vector<std::string> expected = Lines(host_transcript::Transcript(music, work, test::Classic()));
  std::filesystem::remove_all(work);
  ASSERT_TRUE(std::filesystem::create_directory(work));

  int exit = 0;
  std::vector<std::string> printed = Lines(Output(PULSOR_CPP_HOST_V1 " " + Quoted(music) + " " + Quoted(work), &exit));
  ASSERT_EQ(exit, 0);
  ASSERT_FALSE(printed.empty());
  // The first release's names of the methods.
  EXPECT_EQ(printed.front(), "method names default precise unknown");
  printed.erase(printed.begin());

  for (size_t i = 0; i < std::min(printed.size(), expected.size()); ++i) {
    ASSERT_EQ(printed[i], expected[i]) << "line " << i + 1 << " of the transcript";
  }
  EXPECT_EQ(printed.size(), expected.size());

  // The transcript holds what it is meant to compare: the analyses of both methods, the
  // kept result and blocks, a pushed feed, and the failures.
  EXPECT_EQ(LinesStarting(expected, "status 0 ok"), 7u);
  EXPECT_GT(LinesStarting(expected, "record "), 100u);
  EXPECT_EQ(LinesStarting(expected, "source beat-cache"), 1u);
  EXPECT_EQ(LinesStarting(expected, "source feature-cache"), 1u);
  EXPECT_EQ(LinesStarting(expected, "status 1 cannot-open"), 2u);
  EXPECT_EQ(LinesStarting(expected, "status 6 invalid-argument"), 3u);
  EXPECT_EQ(LinesStarting(expected, "status 4 aborted"), 1u);
  EXPECT_EQ(LinesStarting(expected, "create refused"), 2u);
}

}  // namespace
}  // namespace pulsor
