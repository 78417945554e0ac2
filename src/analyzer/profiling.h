#ifndef PULSOR_ANALYZER_PROFILING_H
#define PULSOR_ANALYZER_PROFILING_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pulsor {

// Milliseconds of a monotonic clock, held in 32 bits (wraps after ~49 days).
using ProfileClock = uint32_t (*)();
uint32_t MonotonicMilliseconds();

// Accumulated wall-clock milliseconds per scope name, ordered by name.
// Updates are serialised: analyzers on several threads share one table.
class ProfileTable {
 public:
  explicit ProfileTable(ProfileClock clock = &MonotonicMilliseconds) : clock_(clock) {}

  uint32_t Now() const { return clock_(); }
  // Adds elapsed milliseconds to name's entry (created at 0 the first time), wrapping on overflow.
  void Add(const std::wstring& name, uint32_t elapsed);
  // A copy of the table, in name order.
  std::map<std::wstring, uint32_t> Snapshot() const;

  // The process-wide table: created when the library is loaded, destroyed when it is unloaded.
  static ProfileTable& Process();

 private:
  ProfileClock clock_;
  mutable std::mutex mutex_;
  std::map<std::wstring, uint32_t> entries_;
};

// Times one operation: opened in the constructor, closed in the destructor, so that
// every exit of the operation, early returns included, adds its time.
class ProfileScope {
 public:
  ProfileScope(const char* name, bool report, ProfileTable& table = ProfileTable::Process());
  ~ProfileScope();
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  ProfileTable& table_;
  uint32_t start_;
  bool report_;
  std::wstring name_;
};

}  // namespace pulsor

#endif
