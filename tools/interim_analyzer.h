// The analyzer side of interim_engine.cpp (the two cannot share a translation unit: the
// analyzer's grid records and the engine's header both name a BeatKind). Goes with it.
#ifndef PULSOR_TOOLS_INTERIM_ANALYZER_H
#define PULSOR_TOOLS_INTERIM_ANALYZER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pulsor/pulsor.h"

namespace pulsor::interim {

struct Settings {
  bool fold = true;
  float rangeStart = 0.0f;
  float rangeEnd = 0.0f;
  bool throttle = false;
  uint32_t throttleInterval = 2;
  uint32_t throttleSleepMs = 1;
  std::string cacheFolder;  // empty: none
  bool featureCache = false;
};

struct Group {
  float meanVolume = 0.0f;
  int32_t onsetSum = 0;
  int32_t onsetPerBeat = 0;
};

struct Answer {
  bool ok = false;
  bool fromCache = false;
  float duration = 0.0f;
  int32_t durationMs = 0;
  float tempo = 0.0f;
  int32_t tempoRounded = 0;
  float tempoBeforeFold = 0.0f;
  int32_t fold = 1;
  std::vector<BeatRecord> records;
  // Fresh analyses only (a cache answer restores the records alone): one per record.
  std::vector<float> times, ends;
  std::vector<bool> inserted;
  std::vector<Group> bars, sections;
  std::vector<float> loudness;
};

class Analyzer {
 public:
  explicit Analyzer(const Settings& settings);
  ~Analyzer();
  // utf8: a path the analyzer can name; progress: 0 to 1000, written by the decoding thread.
  Answer Analyze(const std::string& utf8, int32_t* progress, const std::atomic<bool>& stop);
  void Abort();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

bool CompressedFormatsAvailable();
std::string ProcessProfile();

}  // namespace pulsor::interim

#endif
