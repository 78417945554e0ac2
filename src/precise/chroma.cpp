/*
 * Builds a table that assigns each usable transform bin to a pitch class, then folds a frame's
 * magnitudes into twelve chroma and twelve bass sums through it. The table depends only on
 * transform size, sample rate and band limits, so one table serves many frames. Magnitudes must be
 * indexed by the same bin numbers, up to fftSize / 2.
 */
#include "precise/chroma.h"

#include <algorithm>

#include "precise/det_math.h"

namespace pulsor::precise {

ChromaBins MakeChromaBins(int32_t fftSize, double sampleRate, double chromaLowHz, double chromaHighHz,
                          double bassLowHz, double bassHighHz) {
  ChromaBins table;
  const double binHz = sampleRate / static_cast<double>(fftSize);
  const double ln2 = DetLog(2.0);
  for (int32_t k = 1; k <= fftSize / 2; ++k) {
    const double hz = static_cast<double>(k) * binHz;
    const bool chroma = hz >= chromaLowHz && hz <= chromaHighHz;
    // The upper edge is exclusive, so with bassHighHz equal to chromaLowHz a bin exactly there
    // feeds chroma alone; overlapping ranges feed both.
    const bool bass = hz >= bassLowHz && hz < bassHighHz;
    if (!chroma && !bass) continue;
    const double semitones = 12.0 * (DetLog(hz / 440.0) / ln2);
    int32_t pc = (static_cast<int32_t>(RoundHalfAway(semitones)) + 9) % 12;
    // The remainder keeps the dividend's sign: 27.5 Hz is -48 semitones, (-48 + 9) % 12 = -3,
    // which becomes 9, the class of 440 Hz.
    if (pc < 0) pc += 12;
    table.bins.push_back({k, pc, chroma, bass});
    table.indices.push_back(k);
    table.chromaClass.push_back(static_cast<int8_t>(chroma ? pc : -1));
    table.bassClass.push_back(static_cast<int8_t>(bass ? pc : -1));
  }
  return table;
}

void ChromaOfFrame(std::span<const double> magnitudes, const ChromaBins& bins, std::span<float, kPitchClasses> chroma,
                   std::span<float, kPitchClasses> bass) {
  std::array<double, kPitchClasses> c{};
  std::array<double, kPitchClasses> b{};
  // The logarithms a chunk of bins at a time (one call of the vectorised form), then the sums
  // in bin order.
  constexpr size_t kChunk = 256;
  std::array<double, kChunk> values;
  const cpu::KernelPath path = cpu::ActiveKernelPath();
  const int32_t* index = bins.indices.data();
  const int8_t* chromaClass = bins.chromaClass.data();
  const int8_t* bassClass = bins.bassClass.data();
  for (size_t first = 0; first < bins.indices.size(); first += kChunk) {
    // The last chunk may be short: 600 bins run as 256, 256 and 88.
    const size_t n = std::min(kChunk, bins.indices.size() - first);
    // Adding 1 makes a zero magnitude contribute ln 1 = 0 instead of -infinity.
    for (size_t i = 0; i < n; ++i) values[i] = 1.0 + 1000.0 * magnitudes[static_cast<size_t>(index[first + i])];
    const std::span<double> chunk(values.data(), n);
    DetLogs(path, chunk, chunk);
    for (size_t i = 0; i < n; ++i) {
      if (chromaClass[first + i] >= 0) c[static_cast<size_t>(chromaClass[first + i])] += values[i];
      if (bassClass[first + i] >= 0) b[static_cast<size_t>(bassClass[first + i])] += values[i];
    }
  }
  for (int32_t p = 0; p < kPitchClasses; ++p) {
    chroma[static_cast<size_t>(p)] = static_cast<float>(c[static_cast<size_t>(p)]);
    bass[static_cast<size_t>(p)] = static_cast<float>(b[static_cast<size_t>(p)]);
  }
}

}  // namespace pulsor::precise
