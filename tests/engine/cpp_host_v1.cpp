// A C++ host as the first release's hosts were built: against its header (v1/pulsor/engine.h,
// found before today's), linked to today's libpulsor-engine.so.1. It prints what it gets for
// a music file (cpp_host_transcript.h) with its header's default options, which are those of
// the classic method; cpp_host_v1_test.cpp compares that with today's engine.
#include <cstdio>
#include <string>

#include "cpp_host_transcript.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MUSIC_FILE EMPTY_FOLDER\n", argv[0]);
    return 2;
  }
  std::printf("method names %s %s %s\n", pulsor::MethodName(pulsor::Method::kDefault),
              pulsor::MethodName(pulsor::Method::kPrecise), pulsor::MethodName(static_cast<pulsor::Method>(7)));
  const std::string text = host_transcript::Transcript(argv[1], argv[2], pulsor::Options());
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
