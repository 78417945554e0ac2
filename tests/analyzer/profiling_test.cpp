// Profiling scopes and the table they add to, driven by a fake millisecond clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "analyzer/profiling.h"

namespace pulsor::analyzer {
namespace {

std::atomic<uint32_t> fakeNow{0};
uint32_t FakeClock() { return fakeNow.load(); }

using Entries = std::map<std::wstring, uint32_t>;

TEST(Profiling, ScopesAddTheirElapsedMillisecondsPerName) {
  ProfileTable table(&FakeClock);
  const struct {
    const char* name;
    uint32_t start, end;
  } scopes[] = {
      {"Beta", 10, 15},
      {"Alpha", 100, 100},  // under a millisecond: the entry exists and holds 0
      {"Beta", 20, 23},
      {"Gamma", 0xFFFFFFF0u, 0x10u},  // across a wrap of the clock: 32 ms
  };
  for (const auto& s : scopes) {
    fakeNow = s.start;
    ProfileScope scope(s.name, false, table);
    fakeNow = s.end;
  }
  EXPECT_EQ(table.Snapshot(), (Entries{{L"Alpha", 0}, {L"Beta", 8}, {L"Gamma", 32}}));
}

TEST(Profiling, AccumulatedTimeWrapsOnOverflow) {
  ProfileTable table(&FakeClock);
  table.Add(L"Long", 0xFFFFFFFFu);
  table.Add(L"Long", 2);
  EXPECT_EQ(table.Snapshot().at(L"Long"), 1u);
}

bool StepWithAnEarlyReturn(ProfileTable& table, bool leaveEarly) {
  ProfileScope scope("Step", true, table);
  fakeNow = fakeNow + 4;
  if (leaveEarly) return false;
  fakeNow = fakeNow + 6;
  return true;
}

TEST(Profiling, AnEarlyReturnStillClosesTheScope) {
  ProfileTable table(&FakeClock);
  fakeNow = 1000;
  EXPECT_FALSE(StepWithAnEarlyReturn(table, true));
  EXPECT_EQ(table.Snapshot().at(L"Step"), 4u);
  EXPECT_TRUE(StepWithAnEarlyReturn(table, false));
  EXPECT_EQ(table.Snapshot().at(L"Step"), 14u);
}

}  // namespace
}  // namespace pulsor::analyzer
