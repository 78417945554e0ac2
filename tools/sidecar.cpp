/*
 * Stores and reads back the small record kept beside a beat cache file. Both functions pass
 * through the fields in the same order, so a change to one must be made in the other. The writer
 * builds the whole content in memory and hands it over in one call; the reader loads the whole
 * file and returns a record only after its checks have passed.
 */
#include "sidecar.h"

#include <cstring>
#include <vector>

#include "cache/byte_order.h"
#include "cache/cache_file_io.h"

namespace pulsor::cli {
namespace {

constexpr char kMagic[12] = "PulsorCli 1";
// The magic and nine fields of 4 bytes: 12 + 36 = 48.
constexpr size_t kHeadSize = 48;
// A path longer than this is no path this tool wrote.
constexpr uint32_t kLongestPath = 1u << 16;

}  // namespace

std::optional<Sidecar> ReadSidecar(const std::string& path) {
  CacheFileReader reader(path);
  // The size is tested before the buffer is allocated, which keeps the buffer within 48 + 65536 =
  // 65584 bytes.
  if (!reader.IsOpen() || reader.Size() < kHeadSize || reader.Size() > kHeadSize + kLongestPath) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(reader.Size()));
  if (!reader.ReadExact(bytes)) return std::nullopt;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  LittleEndianReader in(bytes);
  in.Skip(sizeof kMagic);
  Sidecar sidecar;
  sidecar.stamp.size = in.Int32();
  sidecar.stamp.created = in.Int32();
  sidecar.stamp.modified = in.Int32();
  sidecar.duration = in.Float();
  sidecar.tempo = in.Float();
  sidecar.recordCount = in.Int32();
  sidecar.fold = in.Int32();
  sidecar.tempoBeforeFold = in.Float();
  const uint32_t pathBytes = in.Uint32();
  // The path must fill the rest of the file exactly: a file of 60 bytes has to say 12 here.
  if (pathBytes != bytes.size() - kHeadSize) return std::nullopt;
  if (sidecar.fold != 1 && sidecar.fold != 2 && sidecar.fold != 4) return std::nullopt;
  sidecar.musicPath.assign(reinterpret_cast<const char*>(bytes.data() + kHeadSize), pathBytes);
  return sidecar;
}

bool WriteSidecar(const std::string& path, const Sidecar& sidecar) {
  // The same limit as in ReadSidecar, which would refuse a longer path.
  if (sidecar.musicPath.size() > kLongestPath) return false;
  std::vector<uint8_t> bytes(kHeadSize + sidecar.musicPath.size());
  LittleEndianWriter out(bytes);
  out.Bytes(std::span(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic));
  out.Int32(sidecar.stamp.size);
  out.Int32(sidecar.stamp.created);
  out.Int32(sidecar.stamp.modified);
  out.Float(sidecar.duration);
  out.Float(sidecar.tempo);
  out.Int32(sidecar.recordCount);
  out.Int32(sidecar.fold);
  out.Float(sidecar.tempoBeforeFold);
  out.Uint32(static_cast<uint32_t>(sidecar.musicPath.size()));
  out.Bytes(std::span(reinterpret_cast<const uint8_t*>(sidecar.musicPath.data()), sidecar.musicPath.size()));
  return ReplaceFileContents(path, bytes);
}

}  // namespace pulsor::cli
