// Pitch-class profiles of one long frame: chroma over the mid range and a bass chroma below.
#ifndef PULSOR_PRECISE_CHROMA_H
#define PULSOR_PRECISE_CHROMA_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

inline constexpr int32_t kPitchClasses = 12;

struct ChromaBins {
  // For each used bin: its index, pitch class (0 = C) and whether it feeds the chroma, the
  // bass chroma or both. Bins in ascending order.
  struct Bin {
    int32_t index = 0;
    int32_t pitchClass = 0;
    bool chroma = false;  // chromaLowHz <= f <= chromaHighHz
    bool bass = false;    // bassLowHz <= f < bassHighHz
  };
  std::vector<Bin> bins;
  // The same bins as flat lists, in the same order (what ChromaOfFrame reads; MakeChromaBins
  // fills them): the index, and the pitch class each feeds (-1: none).
  std::vector<int32_t> indices;
  std::vector<int8_t> chromaClass;
  std::vector<int8_t> bassClass;
};

// Bin k >= 1 of a transform of fftSize points at sampleRate has f = k * sampleRate / fftSize
// and pitch class (round(12 log2(f / 440)) + 9) mod 12, rounded half away from zero.
ChromaBins MakeChromaBins(int32_t fftSize, double sampleRate, double chromaLowHz, double chromaHighHz,
                          double bassLowHz, double bassHighHz);

// chroma[p] = sum over the chroma bins of class p of ln(1 + 1000 * magnitude), in bin order
// (double, stored as float); bass likewise over the bass bins.
void ChromaOfFrame(std::span<const double> magnitudes, const ChromaBins& bins, std::span<float, kPitchClasses> chroma,
                   std::span<float, kPitchClasses> bass);

}  // namespace pulsor::precise

#endif
