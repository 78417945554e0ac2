// What the two cache fuzz targets share: the library's analyzer, whose cache folder is a scratch folder,
// a small music file whose stamp the inputs can be given, and a stand-in for decoding that
// never decodes, so that an analysis is answered from the cache file or fails.
#ifndef PULSOR_FUZZ_CACHE_TARGET_H
#define PULSOR_FUZZ_CACHE_TARGET_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "analyzer/wide_path.h"
#include "cache/cache_names.h"
#include "cache/file_stamp.h"
#include "engine/library_analyzer.h"
#include "fuzz_support.h"

namespace pulsor::fuzz {

class NothingDecodes final : public analyzer::BlockProducer {
 public:
  bool Produce(const std::string&, IBlockSink&) override { return false; }
};

inline analyzer::AnalyzerSeams FedBy(analyzer::BlockProducer& producer) {
  analyzer::AnalyzerSeams seams;
  seams.blockProducer = &producer;
  return seams;
}

struct CacheTarget {
  CacheTarget(const std::string& target, const std::string& musicName, const std::vector<uint8_t>& musicBytes)
      : folder(target), analyzer(FedBy(producer)) {
    const std::filesystem::path music = folder.Path() / musicName;
    WriteBytes(music, musicBytes.data(), musicBytes.size());
    musicPath = music.wstring();
    musicFile = music.string();
    stamp = cache::TakeFileStamp(musicFile).value();
    analyzer.SetCacheFolder(folder.Path().wstring().c_str());
  }
  // The cache file of the music file with this extension.
  std::string CacheFile(std::wstring_view extension) const {
    return analyzer::ToFileSystemPath(cache::CachePath(folder.Path().wstring(), musicPath, extension));
  }

  // Replaces bytes 16 to 27 of a cache file by the music file's stamp, so that the stamp
  // comparison passes and the reader is reached.
  void PatchStamp(std::vector<uint8_t>& bytes) const {
    const int32_t fields[] = {stamp.size, stamp.created, stamp.modified};
    for (int f = 0; f < 3; ++f) {
      for (int i = 0; i < 4; ++i) {
        bytes[16 + 4 * f + i] = static_cast<uint8_t>(static_cast<uint32_t>(fields[f]) >> (8 * i));
      }
    }
  }

  ScratchFolder folder;
  std::wstring musicPath;
  std::string musicFile;
  std::string cacheFile;
  cache::FileStamp stamp;
  NothingDecodes producer;
  engine::LibraryAnalyzer analyzer;
};

}  // namespace pulsor::fuzz

#endif
