#include "analyzer/profiling.h"

#include <time.h>

namespace pulsor::analyzer {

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

void ProfileTable::AddAll(std::span<const std::pair<const char*, uint32_t>> entries) {
  // The names are made before the lock is taken.
  std::array<std::wstring, kProfileStepCount> names;
  const size_t n = entries.size() < names.size() ? entries.size() : names.size();
  for (size_t i = 0; i < n; ++i) {
    const char* name = entries[i].first;
    names[i].assign(name, name + std::char_traits<char>::length(name));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < n; ++i) entries_[names[i]] += entries[i].second;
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

const char* ProfileStepName(ProfileStep step) {
  static constexpr const char* kNames[kProfileStepCount] = {
      "AnalyzeMusicFile",     "ComputeVolumeAndSubbandFilter", "AnalyzeBlockSamples",
      "PostProcessAllBlocks", "ComputeVolumeImpulse",          "ComputeSubbandFFTImpulse",
      "GenerateBeatDistribution_zelk", "ComputeBarAttribute"};
  return kNames[static_cast<size_t>(step)];
}

void ProfileSheet::Close(ProfileStep step, uint32_t elapsed) {
  const size_t i = static_cast<size_t>(step);
  elapsed_[i] += elapsed;  // unsigned: wraps on overflow
  closed_[i].store(true, std::memory_order_release);
  if (open_.fetch_sub(1, std::memory_order_acq_rel) == 1) HandOver();
}

void ProfileSheet::Release() {
  if (open_.fetch_sub(1, std::memory_order_acq_rel) == 1) HandOver();
}

void ProfileSheet::HandOver() {
  std::array<std::pair<const char*, uint32_t>, kProfileStepCount> entries;
  size_t n = 0;
  for (size_t i = 0; i < kProfileStepCount; ++i) {
    if (!closed_[i].load(std::memory_order_acquire)) continue;
    entries[n++] = {ProfileStepName(static_cast<ProfileStep>(i)), elapsed_[i]};
    elapsed_[i] = 0;
    closed_[i].store(false, std::memory_order_relaxed);
  }
  try {
    table_->AddAll(std::span<const std::pair<const char*, uint32_t>>(entries.data(), n));
  } catch (...) {
    // Out of memory for the names or a new entry: the timings are lost, the analysis is not.
  }
}

ProfileScope::ProfileScope(const char* name, bool report, ProfileTable& table)
    : table_(&table), start_(table.Now()), report_(report), name_(name, name + std::char_traits<char>::length(name)) {}

ProfileScope::ProfileScope(ProfileStep step, ProfileSheet& sheet) : sheet_(&sheet), step_(step), start_(0) {
  sheet.Open();
  start_ = sheet.Now();
}

ProfileScope::~ProfileScope() {
  if (sheet_ != nullptr) {
    // Unsigned difference: right across a wrap of the clock.
    sheet_->Close(step_, sheet_->Now() - start_);
    return;
  }
  const uint32_t elapsed = table_->Now() - start_;
  try {
    table_->Add(name_, elapsed);
  } catch (...) {
    // Out of memory for a new entry: the timing is lost, the analysis is not.
  }
  // A reporting scope closes once per analysis; the library prints nothing, the CLI
  // reads the table itself when asked to.
  (void)report_;
}

}  // namespace pulsor::analyzer
