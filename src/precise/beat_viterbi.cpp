#include "precise/beat_viterbi.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "precise/det_math.h"
#include "precise/beat_search_kernels.h"

namespace pulsor::precise {

std::vector<double> TempoPriorPerFrame(int32_t minInterval, int32_t maxInterval, double framesPerSecond,
                                       double centreBpm, double sigma, double weight) {
  std::vector<double> prior;
  const double lnCentre = DetLog(centreBpm);
  for (int32_t tau = minInterval; tau <= maxInterval; ++tau) {
    const double bpm = 60.0 * framesPerSecond / static_cast<double>(tau);
    // The distance is a log ratio, so half and double the centre tempo are penalised alike. At 100
    // frames/s, tau = 50 is 120 BPM and tau = 100 is 60 BPM.
    const double z = (DetLog(bpm) - lnCentre) / sigma;
    prior.push_back(weight * (-0.5 * (z * z)) / framesPerSecond);
  }
  return prior;
}

void ObservationLogs(std::span<const double> act, double restStates, std::span<double> beatLog,
                     std::span<double> restLog) {
  assert(beatLog.size() == act.size() && restLog.size() == act.size());
  for (size_t t = 0; t < act.size(); ++t) {
    const double a = std::clamp(act[t], 1e-6, 1.0 - 1e-6);
    beatLog[t] = a;
    restLog[t] = (1.0 - a) / restStates;
  }
  DetLogs(beatLog, beatLog);
  DetLogs(restLog, restLog);
}

std::vector<int32_t> TrackBeats(std::span<const double> beatLog, std::span<const double> restLog,
                                const BeatViterbiSpec& search) {
  assert(beatLog.size() == restLog.size());
  assert(search.minInterval >= 1 && search.maxInterval >= search.minInterval);
  const int32_t count = search.maxInterval - search.minInterval + 1;
  assert(count <= 256);
  assert(search.framePrior.empty() || static_cast<int32_t>(search.framePrior.size()) == count);
  const int64_t frames = static_cast<int64_t>(beatLog.size());
  if (frames == 0) return {};
  const size_t k_count = static_cast<size_t>(count);

  // Intervals, the count of states, priors.
  std::vector<int32_t> tau(k_count);
  int32_t states = 0;
  for (int32_t k = 0; k < count; ++k) {
    tau[static_cast<size_t>(k)] = search.minInterval + k;
    states += tau[static_cast<size_t>(k)];
  }
  std::vector<double> prior(k_count, 0.0);
  if (!search.framePrior.empty()) prior = search.framePrior;

  // logA[k * count + j], rows normalised.
  std::vector<double> logA(k_count * k_count);
  for (int32_t k = 0; k < count; ++k) {
    double norm = 0.0;
    for (int32_t j = 0; j < count; ++j) {
      const double d = std::fabs(static_cast<double>(tau[static_cast<size_t>(k)]) / tau[static_cast<size_t>(j)] - 1.0);
      logA[static_cast<size_t>(k * count + j)] = -search.lambda * d;
      norm += DetExp(-search.lambda * d);
    }
    const double logNorm = DetLog(norm);
    for (int32_t j = 0; j < count; ++j) logA[static_cast<size_t>(k * count + j)] -= logNorm;
  }

  // delta of interval k, phase phi lives at ring[slot[k] + (head[k] + phi) % tau[k]]; each
  // interval's stretch is padded to a multiple of 4 values, which nobody reads.
  std::vector<int32_t> slot(k_count + 1, 0);
  for (size_t k = 0; k < k_count; ++k) slot[k + 1] = slot[k] + (tau[k] + 3) / 4 * 4;
  std::vector<double> ring(static_cast<size_t>(slot[k_count]), 0.0);
  std::vector<int32_t> head(k_count, 0);
  const double start = -DetLog(static_cast<double>(states));
  for (int32_t k = 0; k < count; ++k) {
    double* r = ring.data() + slot[static_cast<size_t>(k)];
    r[0] = start + beatLog[0];
    for (int32_t phi = 1; phi < tau[static_cast<size_t>(k)]; ++phi) r[phi] = start + restLog[0];
  }

  std::vector<uint8_t> back(static_cast<size_t>(frames) * k_count, 0);
  TransitionStep step(logA, count);
  const cpu::KernelPath path = cpu::ActiveKernelPath();
  // Frames are taken in runs of `run` (1 on the plain path, up to 4 on the others, never more
  // than the shortest interval): each frame's transition as ever, but the rings are passed
  // over once per run, every value getting the run's additions one by one in frame order.
  // Within a run, frame t + i reads as last the slot of phase tau - 1 - i at the run's start
  // with the additions of frames t .. t + i - 1 (which the pass has not made yet), and the slot
  // born at frame t + i gets those of frames t + i + 1 .. after the pass; so every value is
  // the same sum, in the same order, as frame by frame.
  const int32_t run = path == cpu::KernelPath::kPlain ? 1 : std::min(4, search.minInterval);
  const size_t runSize = static_cast<size_t>(run) * k_count;
  // Per frame i of a run, per interval k (at i * count + k): the slot of phase tau - 1 - i at
  // the run's start, the frame's addition, its last value, and the value born in that slot.
  std::vector<int32_t> lastAt(runSize);
  std::vector<double> adds(runSize), lasts(runSize), born(runSize), best(k_count);
  for (int64_t t = 1; t < frames; t += run) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(run, frames - t));
    for (size_t i = 0; i < n; ++i) {
      const double rest = restLog[static_cast<size_t>(t) + i];
      double* add = adds.data() + i * k_count;
      int32_t* at = lastAt.data() + i * k_count;
      double* last = lasts.data() + i * k_count;
      for (size_t k = 0; k < k_count; ++k) {
        add[k] = rest + prior[k];
        int32_t pos = head[k] - 1 - static_cast<int32_t>(i);
        if (pos < 0) pos += tau[k];  // i < tau[k]: one turn at most
        at[k] = slot[k] + pos;
        last[k] = ring[static_cast<size_t>(at[k])];
      }
      for (size_t f = 0; f < i; ++f) {
        const double* earlier = adds.data() + f * k_count;
        for (size_t k = 0; k < k_count; ++k) last[k] += earlier[k];
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t frame = static_cast<size_t>(t) + i;
      // best[j] = max_k last[k] + logA[k][j], from the lowest such k.
      step.RunWith(path, std::span<const double>(lasts.data() + i * k_count, k_count), best,
                   std::span<uint8_t>(back.data() + frame * k_count, k_count));
      const double beat = beatLog[frame];
      double* value = born.data() + i * k_count;
      // The slot of the old last phase becomes phase 0.
      for (size_t k = 0; k < k_count; ++k) value[k] = best[k] + (beat + prior[k]);
    }
    AddToRings(path, ring.data(), slot.data(), tau.data(), adds.data(), count, static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      double* value = born.data() + i * k_count;
      for (size_t f = i + 1; f < n; ++f) {
        const double* later = adds.data() + f * k_count;
        for (size_t k = 0; k < k_count; ++k) value[k] += later[k];
      }
      const int32_t* at = lastAt.data() + i * k_count;
      for (size_t k = 0; k < k_count; ++k) ring[static_cast<size_t>(at[k])] = value[k];
    }
    for (size_t k = 0; k < k_count; ++k) {
      head[k] -= static_cast<int32_t>(n);
      if (head[k] < 0) head[k] += tau[k];
    }
  }

  // The lowest state of the largest final delta.
  int32_t bestK = 0, bestPhi = 0;
  double bestValue = -std::numeric_limits<double>::infinity();
  for (int32_t k = 0; k < count; ++k) {
    const int32_t tk = tau[static_cast<size_t>(k)];
    const double* r = ring.data() + slot[static_cast<size_t>(k)];
    for (int32_t phi = 0; phi < tk; ++phi) {
      int32_t pos = head[static_cast<size_t>(k)] + phi;
      if (pos >= tk) pos -= tk;
      if (r[pos] > bestValue) {
        bestValue = r[pos];
        bestK = k;
        bestPhi = phi;
      }
    }
  }

  std::vector<int32_t> beats;
  int32_t k = bestK, phi = bestPhi;
  for (int64_t t = frames - 1; t >= 0; --t) {
    if (phi == 0) {
      beats.push_back(static_cast<int32_t>(t));
      if (t > 0) {
        k = back[static_cast<size_t>(t) * k_count + static_cast<size_t>(k)];
        phi = tau[static_cast<size_t>(k)] - 1;
      }
    } else {
      --phi;
    }
  }
  std::reverse(beats.begin(), beats.end());
  return beats;
}

}  // namespace pulsor::precise
