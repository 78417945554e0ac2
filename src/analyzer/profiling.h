#ifndef PULSOR_ANALYZER_PROFILING_H
#define PULSOR_ANALYZER_PROFILING_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <mutex>
#include <string>

namespace pulsor::analyzer {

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
  // Adds several entries under one hold of the lock.
  void AddAll(std::span<const std::pair<const char*, uint32_t>> entries);
  // A copy of the table, in name order.
  std::map<std::wstring, uint32_t> Snapshot() const;

  // The process-wide table: created when the library is loaded, destroyed when it is unloaded.
  static ProfileTable& Process();

 private:
  ProfileClock clock_;
  mutable std::mutex mutex_;
  std::map<std::wstring, uint32_t> entries_;
};

// The steps of an analysis that time themselves, by the names their scopes bear.
enum class ProfileStep : uint8_t {
  kAnalyzeMusicFile,
  kComputeVolumeAndSubbandFilter,
  kAnalyzeBlockSamples,
  kPostProcessAllBlocks,
  kComputeVolumeImpulse,
  kComputeSubbandFFTImpulse,
  kGenerateBeatDistribution,
  kComputeBarAttribute,
};
inline constexpr size_t kProfileStepCount = 8;
// "AnalyzeMusicFile", ..., "GenerateBeatDistribution_zelk", "ComputeBarAttribute". The beat
// distribution's scope keeps its odd suffix: it is the name the analysis's documentation gives
// that step, and the name profiling readers look for.
const char* ProfileStepName(ProfileStep step);

// One analyzer's timings while it analyses, added to a table once its outermost scope
// closes (the end of an analysis, or a step run on its own): the per-block scope on the
// decoding thread then neither allocates nor takes the table's lock. The figures are those
// the scopes would have added one by one (unsigned, wrapping). Scopes of different steps
// may close on different threads at once (the decoding thread and the host's); the steps
// of one analysis must not run concurrently with those of another on the same sheet.
class ProfileSheet {
 public:
  explicit ProfileSheet(ProfileClock clock = &MonotonicMilliseconds, ProfileTable& table = ProfileTable::Process())
      : clock_(clock), table_(&table) {}
  ProfileSheet(const ProfileSheet&) = delete;
  ProfileSheet& operator=(const ProfileSheet&) = delete;

  uint32_t Now() const { return clock_(); }
  // A scope opens; Close adds its time and, when it was the outermost, hands the sheet to
  // the table and clears it.
  void Open() { open_.fetch_add(1, std::memory_order_relaxed); }
  void Close(ProfileStep step, uint32_t elapsed);
  // Keeps the sheet from being handed over until the matching Release, for an analysis
  // whose steps come in several calls (blocks pushed by a caller).
  void Hold() { Open(); }
  void Release();

 private:
  void HandOver();

  ProfileClock clock_;
  ProfileTable* table_;
  std::atomic<int32_t> open_{0};
  std::array<uint32_t, kProfileStepCount> elapsed_{};
  std::array<std::atomic<bool>, kProfileStepCount> closed_{};
};

// Holds a sheet from construction to destruction (ProfileSheet::Hold).
class ProfileHold {
 public:
  explicit ProfileHold(ProfileSheet& sheet) : sheet_(sheet) { sheet_.Hold(); }
  ~ProfileHold() { sheet_.Release(); }
  ProfileHold(const ProfileHold&) = delete;
  ProfileHold& operator=(const ProfileHold&) = delete;

 private:
  ProfileSheet& sheet_;
};

// Times one operation: opened in the constructor, closed in the destructor, so that
// every exit of the operation, early returns included, adds its time: to the table at once
// (first form), or to an analyzer's sheet (second form).
class ProfileScope {
 public:
  ProfileScope(const char* name, bool report, ProfileTable& table = ProfileTable::Process());
  ProfileScope(ProfileStep step, ProfileSheet& sheet);
  ~ProfileScope();
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  ProfileTable* table_ = nullptr;
  ProfileSheet* sheet_ = nullptr;
  ProfileStep step_ = ProfileStep::kAnalyzeMusicFile;
  uint32_t start_;
  bool report_ = false;
  std::wstring name_;
};

}  // namespace pulsor::analyzer

#endif
