// The one little-endian reader and writer of every kept file: every read is checked in
// every build (a Release build drops asserts), a failed read stays failed and reads zero,
// and a record described once reads back what was written.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cache/beat_cache.h"
#include "cache/byte_order.h"
#include "cache/file_stamp.h"

namespace pulsor::cache {
namespace {

// Writes one value of each kind, compares the bytes with a list written out by hand, then reads
// that list back. The later tests build on this layout: one starves the reader of bytes, the other
// sends whole records through both directions.
TEST(ByteOrder, FieldsAreLittleEndianAtTheirWidths) {
  ByteWriter w;
  w.U32(0x01020304u);
  w.I32(-2);
  w.U64(uint64_t{0x0102030405060708});
  // As IEEE floats, 1.0f is 0x3f800000 and -2.0 is 0xc000000000000000, so low byte first they give
  // 0, 0, 0x80, 0x3f and seven zeros before 0xc0.
  w.F32(1.0f);
  w.F64(-2.0);
  // A text is its length in 32 bits and then its characters, with no closing zero: 2, 0, 0, 0,
  // 'a', 'b'.
  w.Text("ab");
  const std::vector<uint8_t> expected = {4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 8, 7, 6, 5, 4, 3, 2, 1,
                                         0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0xc0, 2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(w.Bytes(), expected);

  // Reads the list and not w.Bytes(), so a mistake shared by writer and reader cannot cancel out.
  ByteReader r(expected);
  EXPECT_EQ(r.U32(), 0x01020304u);
  EXPECT_EQ(r.I32(), -2);
  EXPECT_EQ(r.U64(), 0x0102030405060708ull);
  EXPECT_EQ(r.F32(), 1.0f);
  EXPECT_EQ(r.F64(), -2.0);
  std::string text;
  r.Text(text);
  EXPECT_EQ(text, "ab");
  // True only once all 34 bytes (4 + 4 + 8 + 4 + 8 + 6) are used up.
  EXPECT_TRUE(r.AtEnd());
}

// Each read past the end fails, reads zero, and every read after it fails too, however
// many bytes would follow.
TEST(ByteOrder, EveryReadPastTheEndFailsAndStaysFailed) {
  // One 32-bit read fits and leaves three bytes, too few for another.
  const std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
  struct Row {
    const char* name;
    std::function<void(ByteReader&)> read;
  };
  const Row rows[] = {
      {"a 64-bit integer after 4 bytes", [](ByteReader& r) { r.U32(); EXPECT_EQ(r.U64(), 0u); }},
      {"a double after 4 bytes", [](ByteReader& r) { r.U32(); EXPECT_EQ(r.F64(), 0.0); }},
      {"two 32-bit integers", [](ByteReader& r) { r.U32(); EXPECT_EQ(r.U32(), 0u); }},
      {"raw bytes beyond the end", [](ByteReader& r) { EXPECT_TRUE(r.Raw(8).empty()); }},
      {"a skip beyond the end", [](ByteReader& r) { r.Skip(8); }},
      {"a text longer than the bytes", [](ByteReader& r) {
         // The first four bytes give a length of 0x04030201, 67305985, with three bytes left. The
         // old content shows that a failed read clears its target.
         std::string text = "kept";
         r.Text(text);
         EXPECT_TRUE(text.empty());
       }},
      {"a series of two floats", [](ByteReader& r) {
         std::vector<float> series(5, 1.0f);
         r.Series(series, 2);
         EXPECT_TRUE(series.empty());
       }},
      {"a series of 2^62 floats", [](ByteReader& r) {
         std::vector<float> series;
         // 2^62 floats of 4 bytes are 2^64 bytes, which wraps to 0 in 64 bits: a check that
         // multiplied would let this through.
         r.Series(series, size_t{1} << 62);
         EXPECT_TRUE(series.empty());
       }},
      {"a count of items the bytes cannot hold", [](ByteReader& r) { EXPECT_EQ(r.Count(4, 100), 0u); }},
      {"a count past its limit", [](ByteReader& r) { EXPECT_EQ(r.Count(0, 0x04030200u), 0u); }},
      {"a list whose count exceeds the bytes", [](ByteReader& r) {
         std::vector<int32_t> list(3, 9);
         // The limit is the largest uint32_t, so it is the three bytes left that refuse the count.
         r.List32(list, 4, std::numeric_limits<uint32_t>::max(), [](ByteReader& in, int32_t& v) { in.I32(v); });
         EXPECT_TRUE(list.empty());
       }},
      {"a boolean of 2", [](ByteReader& r) {
         bool v = true;
         r.Bool32(v);  // 0x04030201 is neither 0 nor 1
         EXPECT_FALSE(v);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new reader for each row, since a failure never clears.
    ByteReader r(seven);
    row.read(r);
    EXPECT_FALSE(r.Ok());
    // No bytes remain, yet this is not the end: a caller that checks only AtEnd() still notices
    // the failure.
    EXPECT_FALSE(r.AtEnd());
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(r.U32(), 0u) << "a read after a failure reads nothing";
    EXPECT_FALSE(r.Ok());
  }
}

// StampFields and RecordFields take a writer or a reader, so one description fixes the field order
// for both.
TEST(ByteOrder, ARecordDescribedOnceReadsBackWhatWasWritten) {
  // A negative value and the largest signed 32-bit one, where a wrong sign or width would show.
  const FileStamp stamp{-5, 1700000000, 0x7fffffff};
  const BeatRecord record{1, 2, 3, 4, 5, PULSOR_BEAT_BAR_START | PULSOR_BEAT_LAST};
  ByteWriter w;
  StampFields(w, stamp);
  RecordFields(w, record);
  EXPECT_EQ(w.Bytes().size(), 12u + 24u);

  ByteReader r(w.Bytes());
  FileStamp stampBack;
  BeatRecord recordBack{};
  StampFields(r, stampBack);
  RecordFields(r, recordBack);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(stampBack, stamp);
  // Writing the record again lets its bytes be compared; the first 12 bytes of w are the stamp and
  // are left out.
  ByteWriter again;
  RecordFields(again, recordBack);
  EXPECT_EQ(std::vector<uint8_t>(w.Bytes().begin() + 12, w.Bytes().end()), again.Bytes());
}

}  // namespace
}  // namespace pulsor::cache
