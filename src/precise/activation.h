// Local normalisation of the onset function into an activation in [0, 1].
#ifndef PULSOR_PRECISE_ACTIVATION_H
#define PULSOR_PRECISE_ACTIVATION_H

#include <cstdint>
#include <span>

namespace pulsor::precise {

struct ActivationParams {
  int32_t halfWindow = 200;   // frames each side of the local mean (2 s at 100 frames/s)
  double floorShare = 0.1;    // the local mean is at least this share of the file's mean
  double scale = 8.0;         // activation = odf / (scale * local mean)
};

// m[t] = mean of odf over [t - halfWindow, t + halfWindow] clipped to the series (prefix sums
// in double, then (P[hi+1] - P[lo]) / count), raised to floorShare * (P[T] / T);
// act[t] = min(1, odf[t] / (scale * m[t] + 1e-12)). act must be as long as odf.
void ComputeActivation(std::span<const double> odf, const ActivationParams& params, std::span<double> act);

}  // namespace pulsor::precise

#endif
