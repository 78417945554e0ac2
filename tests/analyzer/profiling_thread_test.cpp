// The process-wide profiling table is shared by analyzers on several threads: its updates
// are serialised.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/profiling.h"

namespace pulsor::analyzer {
namespace {

uint32_t StoppedClock() { return 5; }

TEST(Profiling, UpdatesFromSeveralThreadsAreSerialised) {
  ProfileTable table(&StoppedClock);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&table, t] {
      const std::wstring own = L"Thread" + std::to_wstring(t);
      for (int i = 0; i < kRounds; ++i) {
        table.Add(L"Shared", 1);
        table.Add(own, 2);
        ProfileScope scope("Scoped", false, table);  // opens and closes at the same clock value
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::map<std::wstring, uint32_t> entries = table.Snapshot();
  EXPECT_EQ(entries.size(), static_cast<size_t>(kThreads + 2));
  EXPECT_EQ(entries.at(L"Shared"), static_cast<uint32_t>(kThreads * kRounds));
  EXPECT_EQ(entries.at(L"Scoped"), 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(entries.at(L"Thread" + std::to_wstring(t)), 2u * kRounds);
}

}  // namespace
}  // namespace pulsor::analyzer
