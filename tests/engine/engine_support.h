// Helpers of the engine's tests: engines made from options, the golden pieces written as
// WAV files, and a result compared with what the shared library reports.
#ifndef PULSOR_TESTS_ENGINE_ENGINE_SUPPORT_H
#define PULSOR_TESTS_ENGINE_ENGINE_SUPPORT_H

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "golden_cases.h"
#include "pulsor/engine.h"
#include "support/bytes.h"
#include "support/temp_folder.h"

namespace pulsor::test {

// The options of the classic method, the analysis of libpulsor.so; the engine's own default
// is the precise method.
inline Options Classic() {
  Options options;
  options.method = Method::kClassic;
  return options;
}

inline std::unique_ptr<Engine> MakeEngine(const Options& options = Classic()) {
  std::string problem;
  std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  EXPECT_TRUE(engine) << problem;
  return engine;
}

inline Options WithFold(bool fold) {
  Options options = Classic();
  options.fold = fold;
  return options;
}

inline const golden::Piece& PieceNamed(const std::string& name) {
  for (const golden::Piece& piece : golden::Pieces()) {
    if (name == piece.name) return piece;
  }
  ADD_FAILURE() << "no piece " << name;
  return golden::Pieces().front();
}

// The piece as a WAV file in folder; answers its path.
inline std::string WritePiece(const TempFolder& folder, const golden::Piece& piece) {
  const std::string path = folder.File(std::string(piece.name) + ".wav");
  WriteBytes(path, golden::WaveBytes(piece));
  return path;
}

inline bool SameRecords(const std::vector<BeatRecord>& a, const std::vector<BeatRecord>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BeatRecord)) == 0);
}

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// Everything two results of the same analysis must share, bit for bit.
inline void ExpectSameAnalysis(const Result& a, const Result& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_TRUE(SameRecords(a.records, b.records));
  EXPECT_EQ(Bits(a.duration), Bits(b.duration));
  EXPECT_EQ(Bits(a.tempo), Bits(b.tempo));
  EXPECT_EQ(Bits(a.tempoBeforeFold), Bits(b.tempoBeforeFold));
  EXPECT_EQ(a.foldFactor, b.foldFactor);
  ASSERT_EQ(a.beats.size(), b.beats.size());
  for (size_t i = 0; i < a.beats.size(); ++i) {
    EXPECT_EQ(std::bit_cast<uint64_t>(a.beats[i].time), std::bit_cast<uint64_t>(b.beats[i].time)) << "beat " << i;
    EXPECT_EQ(a.beats[i].kind, b.beats[i].kind) << "beat " << i;
    EXPECT_EQ(a.beats[i].position, b.beats[i].position) << "beat " << i;
  }
  EXPECT_EQ(a.bars.size(), b.bars.size());
  EXPECT_EQ(a.sections.size(), b.sections.size());
  ASSERT_EQ(a.loudness.size(), b.loudness.size());
  EXPECT_TRUE(a.loudness.empty() ||
              std::memcmp(a.loudness.data(), b.loudness.data(), a.loudness.size() * sizeof(float)) == 0);
}

}  // namespace pulsor::test

#endif
