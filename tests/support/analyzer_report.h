// What a host reads back from an IBeatAnalyzer after an analysis: the records, the duration
// and the tempo, compared byte for byte.
#ifndef PULSOR_TESTS_SUPPORT_ANALYZER_REPORT_H
#define PULSOR_TESTS_SUPPORT_ANALYZER_REPORT_H

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "pulsor/pulsor.h"

namespace pulsor::test {

struct Report {
  std::vector<BeatRecord> records;
  int32_t durationMs = 0;
  int32_t tempo = 0;

  bool operator==(const Report& other) const {
    return durationMs == other.durationMs && tempo == other.tempo && records.size() == other.records.size() &&
           (records.empty() || std::memcmp(records.data(), other.records.data(), records.size() * sizeof(BeatRecord)) == 0);
  }
};

// The analyzer's current answers (those of its last successful analysis).
inline Report ReportOf(IBeatAnalyzer& analyzer) {
  Report report;
  int32_t count = 0;
  analyzer.GetBeats(nullptr, &count);
  report.records.resize(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) analyzer.GetBeats(report.records.data(), &count);
  report.durationMs = analyzer.GetDurationMs();
  report.tempo = analyzer.GetTempo();
  return report;
}

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << report.records.size() << " beats, " << report.durationMs << " ms, " << report.tempo << " BPM";
}

}  // namespace pulsor::test

#endif
