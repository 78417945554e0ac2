#ifndef PULSOR_ENGINE_METHOD_REVISIONS_H
#define PULSOR_ENGINE_METHOD_REVISIONS_H

// Each analysis method's revision: its number and the digest of what it gives on its
// reference pieces. Every kept result's key holds its method's current revision (the last
// of its list), so that a build whose method gives other results never answers from what
// an older build kept.
//
// The tests hold each method to its current digest:
//   classic method  tests/engine/golden_test.cpp    (the digest of the golden table,
//                                                    tests/engine/golden_cases.h)
//   precise method  tests/precise/method_test.cpp   (the digest of its generated pieces)
// When a change of a method changes its results on purpose, its test fails and prints the
// new digest. Then add a revision at the end of that method's list below, numbered one above
// the last, with the new digest; never edit a revision already listed. (A digest edited in
// place would still keep old results from answering, since the key holds the digest too;
// the number is what people read.)
//
// The classic method is frozen: its digest changes only when an issue mends a fault of it.

#include <cstdint>
#include <span>

#include "pulsor/engine.h"

namespace pulsor::engine {

struct MethodRevision {
  int32_t number;
  uint64_t digest;
};

inline constexpr MethodRevision kClassicMethodRevisions[] = {
    {1, 0xdd3a60cb1ec4856c},  // the analysis as frozen
};

inline constexpr MethodRevision kPreciseMethodRevisions[] = {
    {1, 0xbcb2fc5cbef1fd4d},
    {2, 0x7c8a65af7bbb5572},  // the octave choice keeps off-beat grooves at the beat's level
    // The phase check follows the kicks under louder off-beats: other results on such grooves,
    // the same on the reference pieces (whose digest is unchanged).
    {3, 0x7c8a65af7bbb5572},
    {4, 0x35c289cb4b869a13},  // the chosen level tracked again in a window of 25 %; a piece that speeds up joins the digest
    {5, 0xa6428f140082b46e},  // bars from the fitted downbeat model; identical clicks in the reference pieces
    {6, 0x0e2adb0b72fd4f51},  // an accent that singles out one beat beyond any music's decides the bars; accented clicks join
    // A move of half a beat off the kicks and the bass needs clearer bars: other beats where
    // chords anticipate the bar line, the same on the reference pieces.
    {7, 0x0e2adb0b72fd4f51},
    {8, 0x6bb0c46c96ac1602},  // the last tracking follows a ritardando of a third; a piece that slows down joins
    // Stretches that slipped half a beat go back to the phase of most beats: other beats where
    // the search slipped, the same on the reference pieces.
    {9, 0x6bb0c46c96ac1602},
    {10, 0x68f5f3af7698fdd0},  // silent beats left out of the harmony measures; clicks accented in 3 join
    // The sections and the onset flags count band onsets of the method's own onset frames (the
    // block series hold no band series for it): other sections and flags, the same beats,
    // bars and tempo on the reference pieces (whose digest is unchanged).
    {11, 0x68f5f3af7698fdd0},
};

inline constexpr std::span<const MethodRevision> RevisionsOf(Method method) {
  return method == Method::kPrecise ? std::span<const MethodRevision>(kPreciseMethodRevisions)
                                    : std::span<const MethodRevision>(kClassicMethodRevisions);
}

// The revision a method's results are kept under now: the last of its list.
inline constexpr MethodRevision CurrentRevision(Method method) { return RevisionsOf(method).back(); }

// The digest of a list of digests (FNV-1a over their little-endian bytes), as the tests
// record it for a method with several reference pieces.
inline constexpr uint64_t CombinedDigest(std::span<const uint64_t> digests) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const uint64_t digest : digests) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (digest >> (8 * i)) & 0xffu;
      hash *= 0x100000001b3ull;
    }
  }
  return hash;
}

}  // namespace pulsor::engine

#endif
