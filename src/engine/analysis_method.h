// An analysis method of the engine, and what the runner reads of it.
//
// Every analysis measures the blocks a decoding (or a caller) delivers: the analyzer keeps
// the block series (loudness, and band energies for a method that reads them, per block of
// 1024 samples at 44 100 Hz), and the duration and loudness of every result come from them. A method may also read the
// samples of each kept block while they are decoded (SampleReader). After the measurement
// it finds what onsets it needs and builds its grid: beats, bars, sections, the meter and
// each beat's place in its bar. The runner holds one method and runs these steps for any.
#ifndef PULSOR_ENGINE_ANALYSIS_METHOD_H
#define PULSOR_ENGINE_ANALYSIS_METHOD_H

#include <cstdint>
#include <memory>
#include <span>

#include "analyzer/beat_analyzer.h"
#include "grid/records.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// What a method built: enough for the grid, the tempo and the meter of a Result. Views of
// the method's (or the analyzer's) own lists, valid until its next analysis.
struct MethodGrid {
  std::span<const grid::SectionEntry> sections;  // holding copies of their bars and beats
  std::span<const BeatRecord> records;           // as IBeatAnalyzer::GetBeats gives them
  float tempo = 0.0f;
  float tempoBeforeFold = 0.0f;
  int32_t foldFactor = 1;
  int32_t meter = 0;  // 0: the method does not say
  // Each beat's position in its bar, in time order (1 = a downbeat); empty: the position in
  // its bar entry, counted from the bar's first beat.
  std::span<const int32_t> positions;
};

// Whether the block series' band energies are still wanted once a method has found its
// onsets (kept block measurements are written from them); no grid reads them.
enum class BandSeries { kKept, kReleased };

class AnalysisMethod {
 public:
  virtual ~AnalysisMethod() = default;

  virtual Method Id() const = 0;
  // Whether the method reads the samples of the blocks besides the block series. Kept block
  // series stand in for the decoding only for a method that reads nothing else, and only its
  // analyses keep them.
  virtual bool ReadsSamples() const = 0;
  // Handed the samples of each block the measurement keeps, on the decoding thread; null for
  // a method that does not read them.
  virtual analyzer::BlockObserver* SampleReader() = 0;
  // Whether the method reads the block series' band energies. For one that does not, the
  // measurement takes each block's loudness alone (no transform per block), and the block
  // series hold no band series.
  virtual bool ReadsBandSeries() const = 0;
  // Before a measurement: forgets the previous audio.
  virtual void Begin() = 0;
  // After the measurement, one after the other, each a step of the result ("onsets" and
  // "grid"): the onsets the method needs from the block series, then its grid. measured
  // holds the block series; with kReleased the method lets go of the band series as soon as
  // it has read them.
  virtual void FindOnsets(analyzer::BeatAnalyzer& measured, BandSeries bands) = 0;
  virtual void BuildGrid(analyzer::BeatAnalyzer& measured) = 0;
  // What the last BuildGrid made.
  virtual MethodGrid Grid(const analyzer::BeatAnalyzer& measured) const = 0;
};

// The method the options name (Options::method, checked by Engine::Create).
std::unique_ptr<AnalysisMethod> MakeMethod(Method method);

}  // namespace pulsor::engine

#endif
