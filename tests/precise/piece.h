// Generated pieces with known beats and downbeats for the whole-method tests: drums (kick on
// the downbeat, snare on the other beats, hi-hat on eighths) or clicks (a higher, louder
// click on the downbeat), with a bass note and a chord that change at every bar line.
#ifndef PULSOR_TESTS_PRECISE_PIECE_H
#define PULSOR_TESTS_PRECISE_PIECE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/signals.h"

namespace pulsor::precise::testing_piece {

enum class Kind {
  Drums,
  Clicks,
  Offbeat,  // kick and a soft snare on the beats; loud hi-hats and chord stabs half-way between
  Swing,    // the same with the hi-hats and stabs on the late (swung) eighth, two thirds of the way
  Compound, // a compound bar (6/8 played as six beats): kick on 1, a softer kick on 4, hi-hats on
            // every beat, snare on none; the chord changes once a bar
};

struct Piece {
  signals::StereoSignal audio;
  std::vector<double> beats;     // seconds
  std::vector<int32_t> position; // 1 = downbeat
};

inline void AddTone(signals::StereoSignal& s, double at, double hz, double seconds, float gain, double decay) {
  const size_t start = static_cast<size_t>(at * signals::kRate);
  const size_t length = static_cast<size_t>(seconds * signals::kRate);
  for (size_t n = 0; n < length && start + n < s.Frames(); ++n) {
    const double t = static_cast<double>(n) / signals::kRate;
    const double attack = std::min(1.0, t / 0.005);
    const float v = static_cast<float>(std::sin(2.0 * signals::kPi * hz * t) * std::exp(-t / decay) * attack) * gain;
    s.left[start + n] += v;
    s.right[start + n] += v;
  }
}

// An accented click: a short burst of a 2.4 kHz tone; the plain click is the support click.
inline void AddAccent(signals::StereoSignal& s, double at, float gain) { AddTone(s, at, 2400.0, 0.02, gain, 0.004); }

// A metronome: the same click (a 1.6 kHz burst of 15 ms) on every beat, no accent, from
// firstBeat on; beats holds the click times.
inline Piece Metronome(double bpm, double seconds, double firstBeat = 0.5) {
  Piece piece;
  piece.audio = signals::Silence(seconds);
  for (int64_t k = 0;; ++k) {
    const double at = firstBeat + static_cast<double>(k) * 60.0 / bpm;
    if (at >= seconds - 0.05) break;
    AddTone(piece.audio, at, 1600.0, 0.015, 0.5f, 0.003);
    piece.beats.push_back(at);
    piece.position.push_back(1);
  }
  return piece;
}

// Drums in 4 whose tempo goes from startBpm to endBpm at an even rate per beat (an
// accelerando or a ritardando), after steadySeconds at startBpm: kick on 1 and 3, snare on 2
// and 4, hi-hats on every beat.
inline Piece MakeTempoChange(double startBpm, double endBpm, double seconds, uint64_t seed, double steadySeconds = 0.0) {
  Piece piece;
  piece.audio = signals::Silence(seconds);
  signals::Prng prng(seed);
  double at = 0.5;
  const int64_t steady = static_cast<int64_t>(steadySeconds * startBpm / 60.0);
  // Beats of the changing part at its mean tempo, each interval a step of the way.
  const int64_t count = steady + static_cast<int64_t>((seconds - 0.6 - static_cast<double>(steady) * 60.0 / startBpm) *
                                                      0.5 * (startBpm + endBpm) / 60.0);
  for (int64_t k = 0; k < count && at < seconds - 0.05; ++k) {
    const int32_t pos = static_cast<int32_t>(k % 4) + 1;
    piece.beats.push_back(at);
    piece.position.push_back(pos);
    signals::AddHit(piece.audio, pos % 2 == 1 ? signals::Drum::Kick : signals::Drum::Snare, at, 0.4f, prng);
    signals::AddHit(piece.audio, signals::Drum::HiHat, at, 0.12f, prng);
    const double bpm = k < steady ? startBpm
                                  : startBpm + (endBpm - startBpm) * static_cast<double>(k - steady) /
                                                   static_cast<double>(count - 1 - steady);
    at += 60.0 / bpm;
  }
  return piece;
}

// pickup: beats before the first full bar (positions meter - pickup + 1 .. meter), with no
// bass or chord until the first downbeat.
inline Piece MakePiece(Kind kind, double bpm, int32_t meter, double seconds, uint64_t seed, double firstBeat = 0.5,
                       int32_t pickup = 0) {
  Piece piece;
  piece.audio = signals::Silence(seconds);
  signals::Prng prng(seed);
  const double beat = 60.0 / bpm;
  static constexpr double kBass[4] = {110.0, 87.31, 130.81, 98.0};                 // A2 F2 C3 G2
  static constexpr double kChords[4][3] = {{220.0, 261.63, 329.63}, {174.61, 220.0, 261.63},
                                            {261.63, 329.63, 392.0}, {196.0, 246.94, 293.66}};
  int32_t bar = 0;
  for (int64_t k = 0;; ++k) {
    const double at = firstBeat + static_cast<double>(k) * beat;
    if (at >= seconds - 0.05) break;
    const int32_t pos = static_cast<int32_t>((k + meter - pickup) % meter) + 1;
    piece.beats.push_back(at);
    piece.position.push_back(pos);
    if (kind == Kind::Drums) {
      if (pos == 1 || (meter == 4 && pos == 3)) {
        signals::AddHit(piece.audio, signals::Drum::Kick, at, 0.5f, prng);
      }
      if (pos != 1) signals::AddHit(piece.audio, signals::Drum::Snare, at, pos == 3 && meter == 4 ? 0.15f : 0.3f, prng);
      // Hi-hat on the eighths; below 90 BPM on the beats only, as slow grooves often keep it
      // (eighths at 60 BPM are as much a 120 BPM piece as a 60 BPM one).
      signals::AddHit(piece.audio, signals::Drum::HiHat, at, 0.15f, prng);
      if (bpm >= 90.0) signals::AddHit(piece.audio, signals::Drum::HiHat, at + beat / 2.0, 0.1f, prng);
    } else if (kind == Kind::Compound) {
      if (pos == 1 || pos == 4) signals::AddHit(piece.audio, signals::Drum::Kick, at, pos == 1 ? 0.5f : 0.3f, prng);
      signals::AddHit(piece.audio, signals::Drum::HiHat, at, pos == 1 || pos == 4 ? 0.15f : 0.1f, prng);
    } else if (kind == Kind::Offbeat || kind == Kind::Swing) {
      const double late = kind == Kind::Swing ? beat * 2.0 / 3.0 : beat / 2.0;
      if (pos == 1 || pos == 3) signals::AddHit(piece.audio, signals::Drum::Kick, at, 0.35f, prng);
      if (pos == 2 || pos == 4) signals::AddHit(piece.audio, signals::Drum::Snare, at, 0.08f, prng);
      signals::AddHit(piece.audio, signals::Drum::HiHat, at + late, 0.35f, prng);
      const int32_t chord = bar % 4;
      for (const double hz : kChords[chord]) AddTone(piece.audio, at + late, 2.0 * hz, beat / 3.0, 0.12f, beat / 6.0);
    } else {
      if (pos == 1) {
        AddAccent(piece.audio, at, 0.5f);
      } else {
        signals::AddHit(piece.audio, signals::Drum::Click, at, 0.3f, prng);
      }
    }
    if (pos == 1) {
      const int32_t chord = bar % 4;
      AddTone(piece.audio, at, kBass[chord], beat * meter, 0.25f, beat * meter);
      for (const double hz : kChords[chord]) AddTone(piece.audio, at, hz, beat * meter, 0.06f, beat * meter);
      ++bar;
    }
  }
  return piece;
}

}  // namespace pulsor::precise::testing_piece

#endif
