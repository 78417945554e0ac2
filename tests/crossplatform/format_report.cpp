// The classic analysis of files in a folder, one line each, and the comparison of two such
// reports: the test script runs the Linux and the Windows build on the same files (one
// piece in every format) and compares their reports; the same file must give the same
// tempo, beat count and bars on both systems, with every beat within one block.
//
//   pulsor_format_report FOLDER FILE...       prints: FILE TEMPO BEATS BARS DURATION_MS START_MS...
//   pulsor_format_report --compare A B        0 when every file of A agrees with its line in B
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pulsor/engine.h"

namespace {

struct Line {
  long tempo = 0;
  size_t beats = 0;
  size_t bars = 0;
  long durationMs = 0;
  std::vector<long> starts;
};

int Report(const std::filesystem::path& folder, int count, char** files) {
  pulsor::Options options;
  options.method = pulsor::Method::kClassic;  // the analysis of libpulsor.so and pulsor.dll
  const std::unique_ptr<pulsor::Engine> engine = pulsor::Engine::Create(options);
  if (!engine) return 1;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::u8string path = (folder / files[i]).u8string();
    const pulsor::Result r = engine->AnalyzeFile(std::string(path.begin(), path.end()));
    if (r.status != pulsor::Status::kOk) {
      std::fprintf(stderr, "%s: %s\n", files[i], r.message.c_str());
      ++failures;
      continue;
    }
    std::set<int32_t> bars;
    for (const BeatRecord& record : r.records) bars.insert(record.barIndex);
    std::printf("%s %ld %zu %zu %ld", files[i], std::lround(r.tempo), r.records.size(), bars.size(),
                static_cast<long>(r.durationMs));
    for (const BeatRecord& record : r.records) std::printf(" %ld", static_cast<long>(record.startMs));
    std::printf("\n");
  }
  return failures == 0 ? 0 : 1;
}

std::map<std::string, Line> Read(const char* file) {
  std::map<std::string, Line> lines;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::istringstream words(text);
    std::string name;
    Line line;
    if (!(words >> name >> line.tempo >> line.beats >> line.bars >> line.durationMs)) continue;
    for (long start; words >> start;) line.starts.push_back(start);
    lines[name] = line;
  }
  return lines;
}

int Compare(const char* first, const char* second) {
  constexpr double kBlockMs = 1024.0 * 1000.0 / 44100.0;
  const std::map<std::string, Line> a = Read(first);
  const std::map<std::string, Line> b = Read(second);
  int failures = a.empty() ? 1 : 0;
  for (const auto& [name, x] : a) {
    const auto found = b.find(name);
    if (found == b.end()) {
      std::printf("%-14s missing from the second report\n", name.c_str());
      ++failures;
      continue;
    }
    const Line& y = found->second;
    long farthest = 0;
    bool same = x.tempo == y.tempo && x.beats == y.beats && x.bars == y.bars && x.starts.size() == y.starts.size();
    for (size_t i = 0; same && i < x.starts.size(); ++i) farthest = std::max(farthest, std::labs(x.starts[i] - y.starts[i]));
    same = same && static_cast<double>(farthest) <= kBlockMs + 1.0;
    std::printf("%-14s %s: %ld / %ld BPM, %zu / %zu beats, %zu / %zu bars, %ld / %ld ms; beats at most %ld ms apart\n",
                name.c_str(), same ? "same" : "DIFFERENT", x.tempo, y.tempo, x.beats, y.beats, x.bars, y.bars, x.durationMs,
                y.durationMs, farthest);
    if (!same) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--compare") return Compare(argv[2], argv[3]);
  if (argc >= 3 && argv[1][0] != '-') return Report(argv[1], argc - 2, argv + 2);
  std::fprintf(stderr, "usage: pulsor_format_report FOLDER FILE... | --compare A B\n");
  return 2;
}
