#include "analyzer/profiling.h"

#include <time.h>

namespace pulsor {

uint32_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void ProfileTable::Add(const std::wstring& name, uint32_t elapsed) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[name] += elapsed;  // unsigned: wraps on overflow
}

std::map<std::wstring, uint32_t> ProfileTable::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

namespace {
// Built at load time and destroyed at unload; never replaced.
ProfileTable processTable;
}  // namespace

ProfileTable& ProfileTable::Process() { return processTable; }

ProfileScope::ProfileScope(const char* name, bool report, ProfileTable& table)
    : table_(table), start_(table.Now()), report_(report), name_(name, name + std::char_traits<char>::length(name)) {}

ProfileScope::~ProfileScope() {
  // Unsigned difference: right across a wrap of the clock.
  const uint32_t elapsed = table_.Now() - start_;
  try {
    table_.Add(name_, elapsed);
  } catch (...) {
    // Out of memory for a new entry: the timing is lost, the analysis is not.
  }
  // A reporting scope closes once per analysis; the library prints nothing, the CLI
  // reads the table itself when asked to.
  (void)report_;
}

}  // namespace pulsor
