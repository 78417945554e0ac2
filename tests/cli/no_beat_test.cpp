// pulsor/no_beat.h, the rule every front end says "silence" or "no steady beat" by: compiled
// as C++17, the oldest host it promises to serve.
#include "pulsor/no_beat.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pulsor {
namespace {

TEST(NoBeatTest, ATempoNeedsBeatsAndAFiniteTempoAboveZeroAndSilenceIsEveryBlockSilent) {
  struct Case {
    const char* name;
    size_t beats;
    float tempo;
    std::vector<float> loudness;
    const char* reason;  // "": has a tempo
  };
  // NaN answers false to every comparison, so a check for "tempo <= 0" would let it through;
  // infinity passes "tempo > 0". Each needs its own row.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // Silence means exactly zero: one block of 1e-9 among zeros already gives "no steady beat". An
  // empty loudness does too, though "every block is zero" holds trivially for no blocks.
  const Case cases[] = {
      {"beats and a tempo", 8, 120.0f, {0.0f, 0.2f}, ""},
      {"beats and a tempo over silent blocks", 8, 120.0f, {0.0f, 0.0f}, ""},
      {"no beat, every block silent", 0, 0.0f, {0.0f, 0.0f, 0.0f}, "silence"},
      {"no beat, one block not silent", 0, 0.0f, {0.0f, 1e-9f, 0.0f}, "no steady beat"},
      {"no beat, no block", 0, 0.0f, {}, "no steady beat"},
      {"no beat but a tempo", 0, 120.0f, {0.3f}, "no steady beat"},
      {"beats, tempo 0, silent", 8, 0.0f, {0.0f}, "silence"},
      {"beats, tempo below 0", 8, -1.0f, {0.3f}, "no steady beat"},
      {"beats, tempo NaN", 8, nan, {0.3f}, "no steady beat"},
      {"beats, tempo infinite", 8, infinity, {0.3f}, "no steady beat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result result;
    result.status = Status::kOk;
    // Only the number of beats is set; their contents stay as resize leaves them.
    result.beats.resize(c.beats);
    result.tempo = c.tempo;
    result.loudness = c.loudness;
    EXPECT_EQ(HasTempo(result), std::string(c.reason).empty());
    // As std::string the texts are compared; two plain char pointers would be compared by address.
    EXPECT_EQ(std::string(NoBeatReason(result)), c.reason);
  }
}

}  // namespace
}  // namespace pulsor
