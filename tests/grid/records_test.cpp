// The beat grid taking over the beats the beat distribution placed.
#include "grid/records.h"

#include <gtest/gtest.h>

#include <vector>

namespace pulsor::grid {
namespace {

TEST(BeatEntriesFrom, TakesKindTimesAndBlockAndZeroesTheRest) {
  const std::vector<onsets::PlacedBeat> placed = {
      {onsets::Detected, 0.5f, 1.0f, 21},
      {onsets::InsertedOnGrid, 1.0f, 1.5f, 43},
      {onsets::InsertedOffGrid, 1.5f, 1.25f, 64}};
  const std::vector<BeatEntry> entries = BeatEntriesFrom(placed);
  ASSERT_EQ(entries.size(), placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(i);
    BeatEntry expected;  // every descriptor, mark and flag at its default
    expected.kind = placed[i].kind;
    expected.time = placed[i].time;
    expected.endTime = placed[i].endTime;
    expected.block = placed[i].block;
    EXPECT_EQ(entries[i], expected);
  }
  EXPECT_TRUE(BeatEntriesFrom({}).empty());
}

}  // namespace
}  // namespace pulsor::grid
