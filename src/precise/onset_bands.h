// The onset front end of one 1024-point frame: band energies on a sixth-octave scale, their
// logarithms, and the spectral flux against the previous frame with a maximum filter over
// neighbouring bands. All values are double.
#ifndef PULSOR_PRECISE_ONSET_BANDS_H
#define PULSOR_PRECISE_ONSET_BANDS_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

struct OnsetBands {
  // Band q holds the bins [edges[q], edges[q+1]); edges strictly increase.
  std::vector<int32_t> edges;
  // Bands 0 .. lowCount-1 have their centre below the low-band limit (the bass flux).
  int32_t lowCount = 0;
  // Weight of each band in the octave-balanced flux: its width in sixths of an octave, so that
  // every octave counts alike (the lowest bands, merged by the coarse bins, weigh more).
  std::vector<double> octaveWeights;
  int32_t Count() const { return static_cast<int32_t>(edges.size()) - 1; }
};

// Band edges for a transform of fftSize points at sampleRate: the bins nearest to
// lowestHz * 2^(j/6) for j = 0, 1, ... up to highestHz, with duplicates and bins outside
// 1 .. fftSize/2 dropped. A band's centre is the middle of its two edges in Hz; lowCount
// counts the bands whose centre lies strictly below lowLimitHz. For 1024 points at 44 100 Hz,
// 30 Hz, 16 kHz and 200 Hz this gives 40 bands, the lowest 3 of them low.
OnsetBands MakeOnsetBands(int32_t fftSize, double sampleRate, double lowestHz, double highestHz, double lowLimitHz);

// logEnergy[q] = ln(1 + scale * mean of magnitudes over band q), the mean summed in bin order
// then divided by the bin count. magnitudes must reach bin edges.back() - 1.
void BandLogEnergies(std::span<const double> magnitudes, const OnsetBands& bands, double scale,
                     std::span<double> logEnergy);

// Bands of equal width widthHz from 0 Hz, count of them, over the bins of a transform of
// fftSize points at sampleRate: band i holds the bins [edges[i], edges[i+1]) with edges[i] =
// floor(i * widthHz / sampleRate * fftSize) (edges[0] = 0; a band may hold no bin).
std::vector<int32_t> MakeEvenBands(int32_t fftSize, double sampleRate, double widthHz, int32_t count);

// means[i] = the mean of magnitudes over the bins [edges[i], edges[i+1]), summed in bin order
// (0 for a band without a bin). magnitudes must reach bin edges.back() - 1; means holds
// edges.size() - 1 values.
void BandMeans(std::span<const double> magnitudes, std::span<const int32_t> edges, std::span<double> means);

struct FluxValue {
  double all = 0.0;       // sum over every band
  double low = 0.0;       // sum over the low bands
  double balanced = 0.0;  // sum over every band weighted by octaveWeights (when given)
};

// d[q] = max(0, current[q] - max(previous[q-1], previous[q], previous[q+1])) (neighbours that
// exist); summed in band order over all bands and over the low bands.
FluxValue SpectralFlux(std::span<const double> previous, std::span<const double> current, int32_t lowCount,
                       std::span<const double> octaveWeights = {});

}  // namespace pulsor::precise

#endif
