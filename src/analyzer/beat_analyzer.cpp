#include "analyzer/beat_analyzer.h"

#include <cstring>

#include "decoding/graph.h"
#include "features/subband_edges.h"
#include "grid/grid_numbers.h"

namespace pulsor {

BeatAnalyzer::BeatAnalyzer() : graph(decoding::CreateGraph()), subbandEdges(MakeSubbandEdges(sampleRate)) {}

BeatAnalyzer::~BeatAnalyzer() {
  if (graph) decoding::ClearGraph(graph.get());
}

void BeatAnalyzer::OnEndOfStream() { endOfStream = true; }

void BeatAnalyzer::SetCacheFolder(const wchar_t* folder) {
  try {
    cacheFolder = folder == nullptr ? std::wstring() : std::wstring(folder);
  } catch (...) {
    cacheFolder.clear();
  }
}

void BeatAnalyzer::SetUseBeatCache(bool on) { useBeatCache = on; }

bool BeatAnalyzer::IsBeatCacheValid(const wchar_t* musicPath) {
  if (musicPath == nullptr) return false;
  try {
    return IsBeatCacheValid(std::wstring(musicPath));
  } catch (...) {
    return false;
  }
}

void BeatAnalyzer::SetFoldFastTempo(bool on) { foldFastTempo = on; }

bool BeatAnalyzer::GetBeats(BeatRecord* destination, int32_t* count) {
  if (destination == nullptr) {
    if (count != nullptr) *count = static_cast<int32_t>(beatRecords.size());
    return true;
  }
  if (!beatRecords.empty()) {
    std::memcpy(destination, beatRecords.data(), beatRecords.size() * sizeof(BeatRecord));
  }
  return true;
}

// Both in float; a value a damaged cache file could hold (NaN, huge) saturates.
int32_t BeatAnalyzer::GetDurationMs() { return TruncateToInt32(duration * 1000.0f); }

int32_t BeatAnalyzer::GetTempo() { return TruncateToInt32(tempo + 0.5f); }

void BeatAnalyzer::Abort() { abortRequested = true; }

void BeatAnalyzer::SetAnalysisRange(float start, float end) {
  rangeStart = start;
  rangeEnd = end;
}

void BeatAnalyzer::SetThrottle(uint32_t interval, uint32_t sleepMs) {
  throttleEnabled = true;
  throttleInterval = interval == 0 ? 1 : interval;  // 0 would reach a modulo
  throttleSleepMs = sleepMs;
}

void BeatAnalyzer::SetProgress(int32_t start, int32_t end, int32_t* out) {
  progressStart = start;
  progressEnd = end;
  progressOut = out;
}

}  // namespace pulsor
