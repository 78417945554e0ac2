// The precise method gives the same answer on several threads at once as alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "method_support.h"
#include "piece.h"

namespace pulsor::precise {
namespace {

using testing_piece::Kind;
using testing_piece::MakePiece;
using testing_piece::Piece;

TEST(PreciseMethod, SameResultOnEveryRunAndThread) {
  const Piece piece = MakePiece(Kind::Drums, 132.0, 4, 20.0, 8);
  const uint64_t first = Digest(Analyze(piece.audio));
  EXPECT_EQ(Digest(Analyze(piece.audio)), first);
  std::vector<uint64_t> digests(4, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < digests.size(); ++i) {
    threads.emplace_back([&, i] { digests[i] = Digest(Analyze(piece.audio)); });
  }
  for (std::thread& t : threads) t.join();
  for (const uint64_t d : digests) EXPECT_EQ(d, first);
}

}  // namespace
}  // namespace pulsor::precise
