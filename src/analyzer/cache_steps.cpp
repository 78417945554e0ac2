// Cache paths and the two cache files. (Not built yet.)
#include "analyzer/beat_analyzer.h"

namespace pulsor {

std::wstring BeatAnalyzer::BeatCachePath(const std::wstring&) const { return {}; }
std::wstring BeatAnalyzer::FeatureCachePath(const std::wstring&) const { return {}; }
bool BeatAnalyzer::IsBeatCacheValid(const std::wstring&) const { return false; }
bool BeatAnalyzer::ReadBeatCache(const std::wstring&, const std::wstring&) { return false; }
void BeatAnalyzer::WriteBeatCache(const std::wstring&, const std::wstring&) const {}
bool BeatAnalyzer::IsFeatureCacheValid(const std::wstring&) const { return false; }
bool BeatAnalyzer::ReadFeatureCache(const std::wstring&, const std::wstring&) { return false; }
void BeatAnalyzer::WriteFeatureCache(const std::wstring&, const std::wstring&) const {}

}  // namespace pulsor
