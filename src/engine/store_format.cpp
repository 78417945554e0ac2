/*
 * Turns analysis results and block measurements into the bytes of kept files and back, working on
 * memory alone. To keep something, EncodeResult or EncodeBlocks makes a payload and
 * EncodeStoreFile wraps it with the key and a checksum. To read it, StorePayload must accept the
 * file first, and its payload then goes to the decoder that fits the key's kind. The encoded key
 * serves twice: its hash gives the file's name and subfolder, and its bytes inside the file settle
 * whether the file belongs to the key.
 */
#include "engine/store_format.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "cache/beat_cache.h"
#include "cache/byte_order.h"
#include "engine/kept_result_check.h"

namespace pulsor::engine {
namespace {

using cache::ByteReader;
using cache::ByteWriter;

constexpr char kMagic[8] = {'P', 'U', 'L', 'S', 'O', 'R', 'S', 'T'};
// StorePayload refuses every other number, so a change to the stored fields or their order needs a
// new one here, or old files would be read with the wrong layout.
constexpr uint32_t kFormatVersion = 1;

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB a call; kept files are far smaller, but cut anyway.
  while (!bytes.empty()) {
    const size_t n = bytes.size() < (1u << 30) ? bytes.size() : (1u << 30);
    // The running value goes back in, so the pieces give the same checksum as one call over all
    // the bytes.
    crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<uint32_t>(crc);
}

// Used for names only. A collision costs no correctness, because StorePayload compares the whole
// key.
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
// Two doubles and six 32-bit fields, 40 bytes. Each of these sizes must follow its field function,
// here BarFields, when a field is added or removed.
constexpr size_t kBarBytes = 8 + 8 + 6 * 4;
constexpr size_t kSectionBytes = 8 + 8 + 7 * 4;
constexpr size_t kRecordBytes = 24;

}  // namespace

// The order and width of these fields decide both the hash in the file name and the comparison in
// StorePayload, so any change here leaves existing files unfound or refused.
std::vector<uint8_t> EncodeKey(const StoreKey& key) {
  ByteWriter w;
  w.U32(static_cast<uint32_t>(key.kind));
  w.Text(key.version);
  w.I32(key.method);
  w.I32(key.revision);
  w.U64(key.revisionDigest);
  w.U32(key.fold ? 1u : 0u);
  w.F64(key.rangeStart);
  w.F64(key.rangeEnd);
  w.Text(key.path);
  w.U64(key.size);
  w.I64(key.modifiedSeconds);
  w.I64(key.modifiedNanoseconds);
  w.U64(key.volume);
  w.U64(key.fileIndex);
  w.I64(key.changedSeconds);
  w.I64(key.changedNanoseconds);
  return std::move(w.Bytes());
}

std::string StoreFileName(const StoreKey& key) {
  char name[32];
  // The zero padding keeps every name at 2 + 16 + 7 = 25 characters, which StoreSubfolder and
  // StoreKindOfName count on; with the terminator, 26 of the 32 bytes are used.
  std::snprintf(name, sizeof name, "%s-%016llx.pulsor", key.kind == StoreKind::kResult ? "r" : "b",
                static_cast<unsigned long long>(Fnv1a(EncodeKey(key))));
  return name;
}

// Skips the kind letter and the dash: "r-0a3f..." lies in "0a".
std::string StoreSubfolder(const StoreKey& key) { return StoreFileName(key).substr(2, 2); }

bool IsStoreSubfolderName(std::string_view name) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

std::optional<StoreKind> StoreKindOfName(std::string_view name) {
  constexpr std::string_view kEnding = ".pulsor";
  // The length test comes first, so the indexing and substr below stay within the name.
  if (name.size() != 2 + 16 + kEnding.size() || name[1] != '-' || !name.ends_with(kEnding)) return std::nullopt;
  for (const char c : name.substr(2, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  if (name[0] == 'r') return StoreKind::kResult;
  if (name[0] == 'b') return StoreKind::kBlocks;
  return std::nullopt;
}

std::vector<uint8_t> EncodeStoreFile(const StoreKey& key, std::span<const uint8_t> payload) {
  const std::vector<uint8_t> encodedKey = EncodeKey(key);
  ByteWriter w;
  // 32 is everything but key and payload: 8 + 4 + 4 + 4 + 8 + 4. A key of 100 bytes and a payload
  // of 1000 make a file of 1132.
  w.Reserve(32 + encodedKey.size() + payload.size());
  w.Raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic));
  w.U32(kFormatVersion);
  w.U32(static_cast<uint32_t>(key.kind));
  w.U32(static_cast<uint32_t>(encodedKey.size()));
  w.Raw(encodedKey);
  w.U64(static_cast<uint64_t>(payload.size()));
  w.Raw(payload);
  // The checksum is computed before its own four bytes are appended, so it covers exactly what
  // StorePayload calls body.
  w.U32(Crc32(w.Bytes()));
  return std::move(w.Bytes());
}

// The returned span points into file, so the caller must keep those bytes alive while using it.
std::optional<std::span<const uint8_t>> StorePayload(std::span<const uint8_t> file, const StoreKey& key) {
  // 32 bytes is the size with an empty key and payload; the test also keeps the subtraction of 4
  // from wrapping.
  if (file.size() < 32) return std::nullopt;
  const std::span<const uint8_t> body = file.first(file.size() - 4);
  ByteReader crc(file.subspan(file.size() - 4));
  if (crc.U32() != Crc32(body)) return std::nullopt;
  ByteReader r(body);
  const std::span<const uint8_t> magic = r.Raw(sizeof kMagic);
  if (!r.Ok() || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (r.U32() != kFormatVersion || r.U32() != static_cast<uint32_t>(key.kind)) return std::nullopt;
  const std::vector<uint8_t> expected = EncodeKey(key);
  const uint32_t keyLength = r.U32();
  const std::span<const uint8_t> stored = r.Raw(keyLength);
  // The sizes must be compared first, since std::equal is given no end for expected.
  if (!r.Ok() || stored.size() != expected.size() || !std::equal(stored.begin(), stored.end(), expected.begin())) {
    return std::nullopt;
  }
  const uint64_t payloadLength = r.U64();
  // body ends before the checksum, so the payload must fill the rest exactly; a byte too many or
  // too few refuses the file.
  if (!r.Ok() || payloadLength != r.Remaining()) return std::nullopt;
  const std::span<const uint8_t> payload = r.Raw(static_cast<size_t>(payloadLength));
  if (!r.AtEnd()) return std::nullopt;
  return payload;
}

namespace {

// The fields of a kept result, each record's once for both directions (cache/byte_order.h):
// Io is a ByteWriter with const records, or a ByteReader with records to fill.
template <class Io, class B>
void BeatFields(Io& io, B& b) {
  io.F64(b.time);
  io.F64(b.end);
  io.I32(b.startMs);
  io.I32(b.endMs);
  io.I32(b.index);
  io.I32(b.bar);
  io.I32(b.section);
  io.I32(b.position);
  io.Enum32(b.kind);
  io.I32(b.flags);
}

template <class Io, class B>
void BarFields(Io& io, B& b) {
  io.F64(b.start);
  io.F64(b.end);
  io.I32(b.firstBeat);
  io.I32(b.beatCount);
  io.I32(b.section);
  io.F32(b.meanVolume);
  io.I32(b.onsetSum);
  io.I32(b.onsetPerBeat);
}

template <class Io, class S>
void SectionFields(Io& io, S& s) {
  io.F64(s.start);
  io.F64(s.end);
  io.I32(s.firstBar);
  io.I32(s.barCount);
  io.I32(s.firstBeat);
  io.I32(s.beatCount);
  io.F32(s.meanVolume);
  io.I32(s.onsetSum);
  io.I32(s.onsetPerBeat);
}

template <class Io, class R>
void ResultFields(Io& io, R& result) {
  // The order of these calls is the stored order, for writing and reading alike.
  io.Enum32(result.method);
  io.F32(result.duration);
  io.I32(result.durationMs);
  io.F32(result.tempo);
  io.I32(result.tempoRounded);
  io.F32(result.tempoBeforeFold);
  io.I32(result.foldFactor);
  io.I32(result.meter);
  io.F64(result.loudnessBlockSeconds);
  io.F64(result.loudnessStart);
  io.List32(result.beats, kBeatBytes, kMostStoredBeats, [](auto& in, auto& b) { BeatFields(in, b); });
  io.List32(result.bars, kBarBytes, kMostStoredBeats, [](auto& in, auto& b) { BarFields(in, b); });
  io.List32(result.sections, kSectionBytes, kMostStoredBeats, [](auto& in, auto& s) { SectionFields(in, s); });
  io.List32(result.records, kRecordBytes, kMostStoredBeats, [](auto& in, auto& r) { cache::RecordFields(in, r); });
  io.List32(result.loudness, 4, kMostStoredBlocks, [](auto& in, auto& v) { in.F32(v); });
}

}  // namespace

std::vector<uint8_t> EncodeResult(const Result& result) {
  ByteWriter w;
  // Room for one record per beat: 500 beats count for 500 * (48 + 24) = 36,000 bytes.
  w.Reserve(80 + result.beats.size() * (kBeatBytes + kRecordBytes) + result.bars.size() * kBarBytes +
            result.sections.size() * kSectionBytes + result.loudness.size() * 4);
  ResultFields(w, result);
  return std::move(w.Bytes());
}

std::optional<Result> DecodeResult(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  Result result;
  ResultFields(r, result);
  // The reads above are not tested one by one; this also refuses a payload with bytes left over.
  if (!r.AtEnd()) return std::nullopt;
  // The status is not stored, as only successful results are kept, so it is set here before the
  // check sees the result.
  result.status = Status::kOk;

  // A kept file is input: what no analysis makes is no result (kept_result_check.h).
  if (WhyNoAnalysisResult(result) != nullptr) return std::nullopt;
  return result;
}

// Stores the count, then all volumes, then each band's whole series in turn. Two blocks with 32
// bands take 4 + 2 * 4 * 33 = 268 bytes.
std::vector<uint8_t> EncodeBlocks(std::span<const float> volume, std::span<const std::vector<float>> bands) {
  ByteWriter w;
  w.Reserve(8 + volume.size() * 4 * (1 + static_cast<size_t>(features::kBandCount)));
  w.U32(static_cast<uint32_t>(volume.size()));
  for (const float& v : volume) w.F32(v);
  for (const std::vector<float>& band : bands) {
    // volume sets the length: a shorter band is filled with zeros and a longer one is cut, so the
    // decoder's positions hold.
    for (size_t i = 0; i < volume.size(); ++i) w.F32(i < band.size() ? band[i] : 0.0f);
  }
  return std::move(w.Bytes());
}

std::optional<std::vector<features::BlockFeatures>> DecodeBlocks(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  // One block takes 4 * 33 = 132 bytes. The count is read against that size and the limit before
  // the vector is allocated.
  const uint32_t n = r.Count(4 * (1 + static_cast<size_t>(features::kBandCount)), kMostStoredBlocks);
  std::vector<features::BlockFeatures> blocks(n);
  for (features::BlockFeatures& block : blocks) r.F32(block.volume);
  for (int band = 0; band < features::kBandCount; ++band) {
    // Band by band across all blocks, matching EncodeBlocks; swapping the two loops would mix up
    // the values without any read failing.
    for (features::BlockFeatures& block : blocks) r.F32(block.bands[static_cast<size_t>(band)]);
  }
  if (!r.AtEnd()) return std::nullopt;
  return blocks;
}

}  // namespace pulsor::engine
