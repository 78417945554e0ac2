/*
 * Turns results and block measurements into little-endian bytes and back, and wraps them in a
 * checksummed envelope that carries their key. For writing, EncodeResult or EncodeBlocks makes the
 * payload and EncodeStoreFile encloses it; for reading, StorePayload checks the envelope and
 * yields the payload for DecodeResult or DecodeBlocks. The bytes do not name their fields, so each
 * encoder and its decoder must keep the same order and widths. The functions work on memory alone
 * and keep no state between calls.
 */
#include "engine/store_format.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "engine/store_bytes.h"

namespace pulsor::engine {
namespace {

// Eight characters without a terminating zero, so sizeof gives exactly the stored length.
constexpr char kMagic[8] = {'P', 'U', 'L', 'S', 'O', 'R', 'S', 'T'};
// StorePayload refuses any other number. Raise it when a stored layout changes, so that older
// files are turned away instead of misread.
constexpr uint32_t kFormatVersion = 1;

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB a call; kept files are far smaller, but cut anyway.
  while (!bytes.empty()) {
    const size_t n = bytes.size() < (1u << 30) ? bytes.size() : (1u << 30);
    // The running value goes back in, so the checksum is the same however the bytes are cut; a
    // piece of at most 2^30 bytes fits zlib's 32-bit length.
    crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<uint32_t>(crc);
}

// 64-bit FNV-1a, wrapping modulo 2^64. It only picks file names, so a change here makes files kept
// under the old names unfindable.
uint64_t Fnv1a(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Sizes of the records as stored.
constexpr size_t kBeatBytes = 8 + 8 + 8 * 4;
// Two doubles and six 32-bit fields, 40 bytes. These sizes must match what EncodeResult writes per
// item, because DecodeResult uses them to judge whether a count fits the remaining bytes.
constexpr size_t kBarBytes = 8 + 8 + 6 * 4;
constexpr size_t kSectionBytes = 8 + 8 + 7 * 4;
constexpr size_t kRecordBytes = 24;

bool Inside(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }
// The sum is taken in 64 bits so it cannot overflow. With a total of 10, first 8 and count 2 pass,
// count 3 fails, and an empty run at 10 passes.
bool RunInside(int32_t first, int32_t count, size_t total) {
  return first >= 0 && count >= 0 && static_cast<uint64_t>(first) + static_cast<uint64_t>(count) <= total;
}

}  // namespace

// These bytes serve both as the hash input and as the identity stored in the file. A new StoreKey
// field must be added here, or files that differ only in it would pass as the same. Doubles go in
// by bit pattern, so 0.0 and -0.0 give different keys here although operator== calls them equal.
std::vector<uint8_t> EncodeKey(const StoreKey& key) {
  ByteWriter w;
  w.U32(static_cast<uint32_t>(key.kind));
  w.Text(key.version);
  w.I32(key.method);
  w.U32(key.fold ? 1u : 0u);
  w.F64(key.rangeStart);
  w.F64(key.rangeEnd);
  w.Text(key.path);
  w.U64(key.size);
  w.I64(key.modifiedSeconds);
  w.I64(key.modifiedNanoseconds);
  // Bytes() returns a reference, so without the move the whole buffer would be copied.
  return std::move(w.Bytes());
}

std::string StoreFileName(const StoreKey& key) {
  // The name takes 25 characters and a terminating zero: 2 for the prefix, 16 digits and 7 for the
  // ending.
  char name[32];
  std::snprintf(name, sizeof name, "%s-%016llx.pulsor", key.kind == StoreKind::kResult ? "r" : "b",
                static_cast<unsigned long long>(Fnv1a(EncodeKey(key))));
  return name;
}

std::optional<StoreKind> StoreKindOfName(std::string_view name) {
  constexpr std::string_view kEnding = ".pulsor";
  // The length is tested first, which makes the fixed positions read afterwards valid.
  if (name.size() != 2 + 16 + kEnding.size() || name[1] != '-' || !name.ends_with(kEnding)) return std::nullopt;
  for (const char c : name.substr(2, 16)) {
    // Upper-case digits are refused because %llx writes lower case only.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  if (name[0] == 'r') return StoreKind::kResult;
  if (name[0] == 'b') return StoreKind::kBlocks;
  return std::nullopt;
}

std::vector<uint8_t> EncodeStoreFile(const StoreKey& key, std::span<const uint8_t> payload) {
  const std::vector<uint8_t> encodedKey = EncodeKey(key);
  ByteWriter w;
  // 32 is the sum of the fixed fields: 8 + 4 + 4 + 4 + 8 + 4.
  w.Reserve(32 + encodedKey.size() + payload.size());
  w.Raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic));
  w.U32(kFormatVersion);
  w.U32(static_cast<uint32_t>(key.kind));
  w.U32(static_cast<uint32_t>(encodedKey.size()));
  w.Raw(encodedKey);
  w.U64(payload.size());
  w.Raw(payload);
  // The checksum is computed before U32 appends it, so it covers everything but itself.
  w.U32(Crc32(w.Bytes()));
  return std::move(w.Bytes());
}

// The returned span points into file, so the caller must keep those bytes alive while using it.
std::optional<std::span<const uint8_t>> StorePayload(std::span<const uint8_t> file, const StoreKey& key) {
  // An envelope with empty key and payload already takes 32 bytes; the test also keeps the
  // subtraction of 4 from wrapping.
  if (file.size() < 32) return std::nullopt;
  const std::span<const uint8_t> body = file.first(file.size() - 4);
  ByteReader crc(file.subspan(file.size() - 4));
  if (crc.U32() != Crc32(body)) return std::nullopt;
  ByteReader r(body);
  const std::span<const uint8_t> magic = r.Raw(sizeof kMagic);
  if (!r.Ok() || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  // The two reads depend on || going left to right: version first, then kind.
  if (r.U32() != kFormatVersion || r.U32() != static_cast<uint32_t>(key.kind)) return std::nullopt;
  const std::vector<uint8_t> expected = EncodeKey(key);
  const uint32_t keyLength = r.U32();
  const std::span<const uint8_t> stored = r.Raw(keyLength);
  // The whole key is compared, so a file reached through a hash collision is refused.
  if (!r.Ok() || stored.size() != expected.size() || !std::equal(stored.begin(), stored.end(), expected.begin())) {
    return std::nullopt;
  }
  const uint64_t payloadLength = r.U64();
  // Compared in 64 bits before the cast to size_t, and exactly, so neither missing nor surplus
  // bytes pass.
  if (!r.Ok() || payloadLength != r.Remaining()) return std::nullopt;
  const std::span<const uint8_t> payload = r.Raw(static_cast<size_t>(payloadLength));
  if (!r.AtEnd()) return std::nullopt;
  return payload;
}

std::vector<uint8_t> EncodeResult(const Result& result) {
  ByteWriter w;
  // Records are counted along with the beats, since DecodeResult demands equal numbers. The
  // scalars and the five counts take 68 bytes, which 80 covers.
  w.Reserve(80 + result.beats.size() * (kBeatBytes + kRecordBytes) + result.bars.size() * kBarBytes +
            result.sections.size() * kSectionBytes + result.loudness.size() * 4);
  w.I32(static_cast<int32_t>(result.method));
  w.F32(result.duration);
  w.I32(result.durationMs);
  w.F32(result.tempo);
  w.I32(result.tempoRounded);
  w.F32(result.tempoBeforeFold);
  w.I32(result.foldFactor);
  w.I32(result.meter);
  w.F64(result.loudnessBlockSeconds);
  w.F64(result.loudnessStart);
  w.U32(static_cast<uint32_t>(result.beats.size()));
  for (const Beat& b : result.beats) {
    w.F64(b.time);
    w.F64(b.end);
    // The order in this list is the stored order, and DecodeResult reads it back field by field.
    for (const int32_t v : {b.startMs, b.endMs, b.index, b.bar, b.section, b.position,
                            static_cast<int32_t>(b.kind), b.flags}) {
      w.I32(v);
    }
  }
  w.U32(static_cast<uint32_t>(result.bars.size()));
  for (const Bar& b : result.bars) {
    w.F64(b.start);
    w.F64(b.end);
    w.I32(b.firstBeat);
    w.I32(b.beatCount);
    w.I32(b.section);
    w.F32(b.meanVolume);
    w.I32(b.onsetSum);
    w.I32(b.onsetPerBeat);
  }
  w.U32(static_cast<uint32_t>(result.sections.size()));
  for (const Section& s : result.sections) {
    w.F64(s.start);
    w.F64(s.end);
    w.I32(s.firstBar);
    w.I32(s.barCount);
    w.I32(s.firstBeat);
    w.I32(s.beatCount);
    w.F32(s.meanVolume);
    w.I32(s.onsetSum);
    w.I32(s.onsetPerBeat);
  }
  w.U32(static_cast<uint32_t>(result.records.size()));
  for (const BeatRecord& r : result.records) {
    for (const int32_t v : {r.startMs, r.endMs, r.sectionIndex, r.barIndex, r.beatIndex, r.flags}) w.I32(v);
  }
  w.U32(static_cast<uint32_t>(result.loudness.size()));
  for (const float v : result.loudness) w.F32(v);
  return std::move(w.Bytes());
}

// Reads everything first and judges afterwards: once a read fails, the reader yields zeros and
// empty counts, so the loops end quickly and one test after them suffices.
std::optional<Result> DecodeResult(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  Result result;
  result.status = Status::kOk;
  result.method = static_cast<Method>(r.I32());
  result.duration = r.F32();
  result.durationMs = r.I32();
  result.tempo = r.F32();
  result.tempoRounded = r.I32();
  result.tempoBeforeFold = r.F32();
  result.foldFactor = r.I32();
  result.meter = r.I32();
  result.loudnessBlockSeconds = r.F64();
  result.loudnessStart = r.F64();

  // Count checks the number against the remaining bytes before resize allocates: 1000 beats need
  // 48000 bytes still to come.
  result.beats.resize(r.Count(kBeatBytes, kMostStoredBeats));
  for (Beat& b : result.beats) {
    b.time = r.F64();
    b.end = r.F64();
    b.startMs = r.I32();
    b.endMs = r.I32();
    b.index = r.I32();
    b.bar = r.I32();
    b.section = r.I32();
    b.position = r.I32();
    const int32_t kind = r.I32();
    // Failing the reader here makes the AtEnd test below reject the whole result.
    if (kind != static_cast<int32_t>(BeatKind::kDetected) && kind != static_cast<int32_t>(BeatKind::kInserted)) r.Fail();
    b.kind = static_cast<BeatKind>(kind);
    b.flags = r.I32();
  }
  result.bars.resize(r.Count(kBarBytes, kMostStoredBeats));
  for (Bar& b : result.bars) {
    b.start = r.F64();
    b.end = r.F64();
    b.firstBeat = r.I32();
    b.beatCount = r.I32();
    b.section = r.I32();
    b.meanVolume = r.F32();
    b.onsetSum = r.I32();
    b.onsetPerBeat = r.I32();
  }
  result.sections.resize(r.Count(kSectionBytes, kMostStoredBeats));
  for (Section& s : result.sections) {
    s.start = r.F64();
    s.end = r.F64();
    s.firstBar = r.I32();
    s.barCount = r.I32();
    s.firstBeat = r.I32();
    s.beatCount = r.I32();
    s.meanVolume = r.F32();
    s.onsetSum = r.I32();
    s.onsetPerBeat = r.I32();
  }
  result.records.resize(r.Count(kRecordBytes, kMostStoredBeats));
  for (BeatRecord& x : result.records) {
    x.startMs = r.I32();
    x.endMs = r.I32();
    x.sectionIndex = r.I32();
    x.barIndex = r.I32();
    x.beatIndex = r.I32();
    x.flags = r.I32();
  }
  result.loudness.resize(r.Count(4, kMostStoredBlocks));
  for (float& v : result.loudness) v = r.F32();
  // False after a failed read as well as for leftover bytes, so this covers both short and
  // overlong payloads.
  if (!r.AtEnd()) return std::nullopt;

  // Whatever a front end may index by must stay inside its lists.
  if (result.records.size() != result.beats.size()) return std::nullopt;
  for (size_t i = 0; i < result.beats.size(); ++i) {
    const Beat& b = result.beats[i];
    // Each beat must carry its own position as index: the fourth beat has to say 3.
    if (b.index != static_cast<int32_t>(i) || !Inside(b.bar, result.bars.size()) ||
        !Inside(b.section, result.sections.size())) {
      return std::nullopt;
    }
  }
  for (const Bar& b : result.bars) {
    if (!RunInside(b.firstBeat, b.beatCount, result.beats.size()) || !Inside(b.section, result.sections.size())) {
      return std::nullopt;
    }
  }
  for (const Section& s : result.sections) {
    // A section has two runs to check: firstBar 4 with barCount 4 needs at least 8 bars, and its
    // beats are held to the beat list likewise.
    if (!RunInside(s.firstBar, s.barCount, result.bars.size()) ||
        !RunInside(s.firstBeat, s.beatCount, result.beats.size())) {
      return std::nullopt;
    }
  }
  return result;
}

// Stored series by series, all volumes and then each band in full. DecodeBlocks expects exactly
// kBandCount bands, 132 bytes a block in all.
std::vector<uint8_t> EncodeBlocks(std::span<const float> volume, std::span<const std::vector<float>> bands) {
  ByteWriter w;
  w.Reserve(8 + volume.size() * 4 * (1 + static_cast<size_t>(features::kBandCount)));
  w.U32(static_cast<uint32_t>(volume.size()));
  for (const float v : volume) w.F32(v);
  for (const std::vector<float>& band : bands) {
    // The volume series sets the length: a shorter band is filled up with zeros and a longer one
    // cut, so the later bands stay in place.
    for (size_t i = 0; i < volume.size(); ++i) w.F32(i < band.size() ? band[i] : 0.0f);
  }
  return std::move(w.Bytes());
}

std::optional<std::vector<features::BlockFeatures>> DecodeBlocks(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  // Checked before the vector is allocated. A stored count of 0 with nothing after it gives an
  // empty list, not nullopt.
  const uint32_t n = r.Count(4 * (1 + static_cast<size_t>(features::kBandCount)), kMostStoredBlocks);
  std::vector<features::BlockFeatures> blocks(n);
  for (features::BlockFeatures& block : blocks) block.volume = r.F32();
  // The bands must be the outer loop, because each band's values for all blocks lie together.
  for (int band = 0; band < features::kBandCount; ++band) {
    for (features::BlockFeatures& block : blocks) block.bands[static_cast<size_t>(band)] = r.F32();
  }
  if (!r.AtEnd()) return std::nullopt;
  return blocks;
}

}  // namespace pulsor::engine
