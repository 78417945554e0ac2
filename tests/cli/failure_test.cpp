// pulsor/failure.h, the one line every front end shows for a failed result: compiled as
// C++17, the oldest host it promises to serve.
#include "pulsor/failure.h"

#include <gtest/gtest.h>

#include <string>

namespace pulsor {
namespace {

TEST(FailureReasonTest, TheMessageElseTheStatusName) {
  struct Case {
    Status status;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {Status::kNotAudio, "the file has 65 channels; the analysis mixes down at most 64",
       "the file has 65 channels; the analysis mixes down at most 64"},
      {Status::kCannotOpen, "cannot open the file: Permission denied", "cannot open the file: Permission denied"},
      {Status::kNotAudio, "", "not-audio"},
      {Status::kDecodeError, "", "decode-error"},
      {Status::kOutOfMemory, "", "out-of-memory"},
      {static_cast<Status>(99), "", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result result;
    result.status = c.status;
    result.message = c.message;
    EXPECT_EQ(FailureReason(result), c.line);
  }
}

}  // namespace
}  // namespace pulsor
