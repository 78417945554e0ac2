/*
 * Reduces the magnitude bins of a frame to a few band values and measures how far they rise
 * between two frames. MakeOnsetBands supplies the edges for BandLogEnergies, whose results for two
 * frames SpectralFlux can compare, with lowCount and octaveWeights from the same bands.
 * MakeEvenBands and BandMeans form a separate pair that yields plain means. Nothing is kept
 * between calls, so the caller holds the previous frame.
 */
#include "precise/onset_bands.h"

#include <algorithm>
#include <cassert>

#include "precise/det_math.h"

namespace pulsor::precise {

OnsetBands MakeOnsetBands(int32_t fftSize, double sampleRate, double lowestHz, double highestHz, double lowLimitHz) {
  const double binHz = sampleRate / static_cast<double>(fftSize);
  const double ln2 = DetLog(2.0);
  // j runs while lowestHz * 2^(j/6) <= highestHz: j <= 6 log2(highestHz / lowestHz).
  const int32_t lastJ = static_cast<int32_t>(6.0 * (DetLog(highestHz / lowestHz) / ln2));
  std::vector<int32_t> bins;
  for (int32_t j = 0; j <= lastJ; ++j) {
    const double hz = lowestHz * DetExp(ln2 * static_cast<double>(j) / 6.0);
    const int32_t bin = static_cast<int32_t>(RoundHalfAway(hz / binHz));
    if (bin < 1 || bin > fftSize / 2) continue;
    // Since hz rises with j, equal bins arrive in a row and comparing with the last is enough. At
    // 1024 points and 44 100 Hz, 30 Hz (0.70 bins) and 60 Hz (1.39) both give bin 1. A repeated
    // edge would make an empty band, and BandLogEnergies would divide by zero.
    if (!bins.empty() && bins.back() == bin) continue;
    bins.push_back(bin);
  }
  OnsetBands bands;
  bands.edges = bins;
  for (int32_t q = 0; q + 1 < static_cast<int32_t>(bins.size()); ++q) {
    const double centre = 0.5 * static_cast<double>(bins[static_cast<size_t>(q)] + bins[static_cast<size_t>(q) + 1]) * binHz;
    // Centres rise with q, so the last assignment leaves the number of low bands.
    if (centre < lowLimitHz) bands.lowCount = q + 1;
    const double ratio = static_cast<double>(bins[static_cast<size_t>(q) + 1]) / bins[static_cast<size_t>(q)];
    // Edges 1 and 2 span a whole octave and weigh 6; edges 2 and 3 weigh about 3.51.
    bands.octaveWeights.push_back(6.0 * (DetLog(ratio) / ln2));
  }
  return bands;
}

void BandLogEnergies(std::span<const double> magnitudes, const OnsetBands& bands, double scale,
                     std::span<double> logEnergy) {
  const int32_t count = bands.Count();
  assert(static_cast<int32_t>(logEnergy.size()) >= count);
  for (int32_t q = 0; q < count; ++q) {
    const int32_t lo = bands.edges[static_cast<size_t>(q)];
    const int32_t hi = bands.edges[static_cast<size_t>(q) + 1];
    double sum = 0.0;
    for (int32_t k = lo; k < hi; ++k) sum += magnitudes[static_cast<size_t>(k)];
    const double mean = sum / static_cast<double>(hi - lo);
    // The added 1 gives a silent band a logarithm of 0 rather than minus infinity.
    logEnergy[static_cast<size_t>(q)] = 1.0 + scale * mean;
  }
  const std::span<double> bandsOnly = logEnergy.first(static_cast<size_t>(count));
  DetLogs(bandsOnly, bandsOnly);
}

std::vector<int32_t> MakeEvenBands(int32_t fftSize, double sampleRate, double widthHz, int32_t count) {
  std::vector<int32_t> edges(static_cast<size_t>(count) + 1, 0);
  const double binPerHertz = 1.0 / sampleRate;
  for (int32_t i = 1; i <= count; ++i) {
    // The cast truncates: 100 Hz bands at 44 100 Hz and 1024 points get edges 2, 4, 6 from 2.32,
    // 4.64, 6.97. Edges are not capped at fftSize / 2.
    edges[static_cast<size_t>(i)] =
        static_cast<int32_t>(static_cast<double>(i) * widthHz * binPerHertz * static_cast<double>(fftSize));
  }
  return edges;
}

void BandMeans(std::span<const double> magnitudes, std::span<const int32_t> edges, std::span<double> means) {
  assert(means.size() + 1 == edges.size());
  assert(static_cast<size_t>(edges.back()) <= magnitudes.size());
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const int32_t lo = edges[i];
    const int32_t hi = edges[i + 1];
    double sum = 0.0;
    for (int32_t k = lo; k < hi; ++k) sum += magnitudes[static_cast<size_t>(k)];
    means[i] = hi > lo ? sum / static_cast<double>(hi - lo) : 0.0;
  }
}

FluxValue SpectralFlux(std::span<const double> previous, std::span<const double> current, int32_t lowCount,
                       std::span<const double> octaveWeights) {
  assert(previous.size() == current.size());
  const int32_t count = static_cast<int32_t>(current.size());
  FluxValue flux;
  for (int32_t q = 0; q < count; ++q) {
    double reference = previous[static_cast<size_t>(q)];
    // Taking the neighbours' maximum keeps a partial that drifts into the next band from counting
    // as an onset: previous {1, 3, 1} and current {2, 3, 4} give rises 0, 0, 1.
    if (q > 0) reference = std::max(reference, previous[static_cast<size_t>(q) - 1]);
    if (q + 1 < count) reference = std::max(reference, previous[static_cast<size_t>(q) + 1]);
    const double rise = std::max(0.0, current[static_cast<size_t>(q)] - reference);
    flux.all += rise;
    if (q < lowCount) flux.low += rise;
    if (!octaveWeights.empty()) flux.balanced += octaveWeights[static_cast<size_t>(q)] * rise;
  }
  return flux;
}

}  // namespace pulsor::precise
