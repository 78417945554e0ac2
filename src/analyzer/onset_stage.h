#ifndef PULSOR_ANALYZER_ONSET_STAGE_H
#define PULSOR_ANALYZER_ONSET_STAGE_H

#include <cstdint>
#include <span>
#include <vector>

#include "analyzer/analysis_stages.h"
#include "analyzer/profiling.h"

namespace pulsor::analyzer {

// The onset series of a block series: ComputeVolumeImpulse, then ComputeSubbandFFTImpulse.
OnsetSeries ComputeOnsetSeries(const BlockSeries& blocks, ProfileSheet& profile);
// The same series, letting go of each band's series of blocks once its impulse is made (the
// volume series stays): the analysis never holds the band series and all the band onsets.
OnsetSeries ComputeOnsetSeriesReleasingBands(BlockSeries& blocks, ProfileSheet& profile);

// The two steps on their own (each timed under its own name), each replacing its part of
// onsets: the volume impulse and its peak (0 for an empty piece); the band impulses, the
// band onset intervals in seconds of the block duration, and per block the number of bands
// with an onset interval there. A series shorter than blockCount gives an impulse of zeros.
void ComputeVolumeImpulse(const BlockSeries& blocks, OnsetSeries& onsets, ProfileSheet& profile);
void ComputeSubbandFFTImpulse(const BlockSeries& blocks, OnsetSeries& onsets, ProfileSheet& profile);

// Parts of the onset series on their own, for a method that reads no more of them (the same
// floats as the series hold, untimed): the volume impulse; and per block the number of bands
// with an onset interval there, made band by band through one scratch impulse and interval
// series, so that no band's impulse or intervals are kept.
std::vector<float> VolumeImpulseOf(const BlockSeries& blocks);
std::vector<float> CountBandOnsets(const BlockSeries& blocks);
// The same count for bands measured elsewhere: bandsByBlock holds bandCount values per block,
// block after block (blocks beyond it count as bands of 0), blockCount blocks of blockDuration
// seconds.
std::vector<float> CountBandOnsets(std::span<const float> bandsByBlock, int32_t bandCount, int32_t blockCount,
                                   float blockDuration);

}  // namespace pulsor::analyzer

#endif
