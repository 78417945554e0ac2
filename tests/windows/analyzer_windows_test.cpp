// The analysis through DirectShow under the Windows build: files of every WAV format decode
// to the same records as their exact samples fed to the analysis directly; bad paths fail
// cleanly; abort and the analysis range end a decoding; names beyond the BMP survive.
// (Compressed files: tests/crossplatform/format_table_test.cpp, on both systems.)
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/library_analyzer.h"
#include "cache/cache_names.h"
#include "support/signal_producer.h"
#include "support/signals.h"
#include "windows_test_support.h"

namespace pulsor {
namespace {

using wintest::WideTempFolder;

// Two surrogate pairs, four wchar_t units for two characters; code that cut or converted a pair by
// halves would change the name.
const std::wstring kNonBmp = L"\xD834\xDD1E\xD83C\xDFB5";

signals::StereoSignal Drums(double seconds) {
  signals::StereoSignal signal = signals::Silence(seconds);
  signals::Prng prng(7);
  signals::AddEvery(signal, signals::Drum::Kick, 120.0, 1.0, 0.0, 0.0, seconds, 0.8f, prng);
  signals::AddEvery(signal, signals::Drum::Snare, 120.0, 2.0, 1.0, 0.0, seconds, 0.5f, prng);
  signals::AddEvery(signal, signals::Drum::HiHat, 120.0, 0.5, 0.0, 0.0, seconds, 0.2f, prng);
  return signal;
}

// A copy of what one analysis left behind, so it can be compared after the analyzer that made it
// is gone.
struct Outcome {
  bool ok = false;
  std::vector<BeatRecord> records;
  int32_t durationMs = 0;
  int32_t tempo = 0;
  size_t blocks = 0;
};

// GetBeats is called twice: with a null buffer it only reports the count, then it fills a vector
// of that size. With no beats the second call is skipped and the result is empty.
std::vector<BeatRecord> Records(IBeatAnalyzer& analyzer) {
  int32_t count = 0;
  analyzer.GetBeats(nullptr, &count);
  std::vector<BeatRecord> records(static_cast<size_t>(count));
  if (count > 0) analyzer.GetBeats(records.data(), &count);
  return records;
}

// Takes the return value of the analysis as ok, because the getters are read whether or not it
// succeeded.
Outcome Read(engine::LibraryAnalyzer& analyzer, bool ok) {
  Outcome o;
  o.ok = ok;
  o.records = Records(analyzer);
  o.durationMs = analyzer.GetDurationMs();
  o.tempo = analyzer.GetTempo();
  o.blocks = static_cast<size_t>(analyzer.State().Blocks().blockCount);
  return o;
}

// A new analyzer for each call, so no earlier result can show up in the outcome.
Outcome AnalyzeFile(const std::wstring& path) {
  engine::LibraryAnalyzer analyzer;
  const bool ok = analyzer.AnalyzeMusicFile(path.c_str());
  return Read(analyzer, ok);
}

// The same analysis without a file: the blocks come from a SignalProducer handed in through the
// seams, and the path is just a label. The seams hold a plain pointer, so the producer is declared
// before the analyzer and outlives it.
Outcome AnalyzeSamples(const signals::StereoSignal& signal) {
  signals::SignalProducer producer(signal);
  analyzer::AnalyzerSeams seams;
  seams.blockProducer = &producer;
  engine::LibraryAnalyzer analyzer(seams);
  const bool ok = analyzer.AnalyzeMusicFile(L"samples");
  return Read(analyzer, ok);
}

// Compares bytes, so floating-point fields would have to match to the last bit. The empty case is
// split off because data() of an empty vector may be null, which memcmp must not be given.
bool SameRecords(const std::vector<BeatRecord>& a, const std::vector<BeatRecord>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BeatRecord)) == 0);
}

// A WAV file of signal in one of the encodings, and the exact floats its samples stand for.
enum class Encoding { kS16, kS24, kF32, kU8 };

signals::StereoSignal WriteWave(const std::wstring& path, const signals::StereoSignal& signal, Encoding encoding,
                                int channels) {
  const int bytes = encoding == Encoding::kS16 ? 2 : encoding == Encoding::kS24 ? 3 : encoding == Encoding::kF32 ? 4 : 1;
  std::vector<uint8_t> data;
  signals::StereoSignal exact;
  // Samples are interleaved, one per channel for each frame, while exact collects the float that
  // each stored sample decodes to.
  for (size_t i = 0; i < signal.Frames(); ++i) {
    float value[2];
    for (int c = 0; c < channels; ++c) {
      // The clamp keeps the scaled value inside the integer range: 1.0 becomes 32767 and -1.0
      // becomes -32767 in 16 bits.
      const float x = std::clamp(c == 0 ? signal.left[i] : signal.right[i], -1.0f, 1.0f);
      if (encoding == Encoding::kS16) {
        // Scaled up by 32767 but read back over 32768, so exact is the value of the stored integer
        // and not x itself: 1.0 is stored as 32767 and comes back as 0.99997.
        const int16_t v = static_cast<int16_t>(std::lround(x * 32767.0f));
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
        value[c] = static_cast<float>(v) / 32768.0f;
      } else if (encoding == Encoding::kS24) {
        // Three bytes, lowest first; a negative value keeps its two's complement form, so -1 is
        // stored as FF FF FF. The magnitude stays below 2^24, so the conversion to float loses
        // nothing.
        const int32_t v = static_cast<int32_t>(std::lround(x * 8388607.0f));
        for (int k = 0; k < 3; ++k) data.push_back(static_cast<uint8_t>(v >> (8 * k)));
        value[c] = static_cast<float>(v) / 8388608.0f;
      } else if (encoding == Encoding::kF32) {
        uint8_t b[4];
        std::memcpy(b, &x, 4);
        data.insert(data.end(), b, b + 4);
        value[c] = x;
      } else {
        // 8-bit WAV samples are unsigned with silence at 128: -1.0 is stored as 1, 0 as 128 and
        // 1.0 as 255, which reads back as 127/128.
        const uint8_t v = static_cast<uint8_t>(std::lround(x * 127.0f) + 128);
        data.push_back(v);
        value[c] = static_cast<float>(static_cast<int>(v) - 128) / 128.0f;
      }
    }
    exact.left.push_back(value[0]);
    // A mono file holds the left channel only, and its one sample is expected on both sides after
    // decoding.
    exact.right.push_back(channels == 2 ? value[1] : value[0]);
  }
  std::vector<uint8_t> file;
  const auto put32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  // Keeps the low 16 bits of v, low byte first as RIFF wants it.
  const auto put16 = [&](uint32_t v) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Copies the four letters without the terminating zero.
  const auto tag = [&](const char* t) { file.insert(file.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36. The frames used here are 2, 4, 6 or 8 bytes long, so the data
  // length is even and needs no pad byte.
  put32(static_cast<uint32_t>(36 + data.size()));
  tag("WAVE");
  tag("fmt ");
  put32(16);
  // Format tag 3 is IEEE float, 1 is integer PCM.
  put16(encoding == Encoding::kF32 ? 3 : 1);
  put16(static_cast<uint32_t>(channels));
  put32(44100);
  // Bytes per second, then bytes per frame: 16-bit stereo gives 176400 and 4.
  put32(static_cast<uint32_t>(44100 * channels * bytes));
  put16(static_cast<uint32_t>(channels * bytes));
  put16(static_cast<uint32_t>(bytes * 8));
  tag("data");
  put32(static_cast<uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(wintest::WriteWideFile(path, file));
  return exact;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder.
class AnalyzerOnWindows : public ::testing::Test {
 protected:
  WideTempFolder folder;
};

TEST_F(AnalyzerOnWindows, WaveFilesGiveTheRecordsOfTheirExactSamples) {
  const signals::StereoSignal drums = Drums(8.0);
  const struct {
    const char* name;
    Encoding encoding;
    int channels;
  } cases[] = {
      {"16-bit stereo", Encoding::kS16, 2},
      {"16-bit mono", Encoding::kS16, 1},
      {"24-bit stereo", Encoding::kS24, 2},
      {"float stereo", Encoding::kF32, 2},
      {"8-bit stereo", Encoding::kU8, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = folder.WideFile(L"drums.wav");
    // The direct run gets exact and not drums, because rounding to the encoding has already
    // changed the samples; against drums the byte comparison could fail with a faultless decoder.
    const signals::StereoSignal exact = WriteWave(path, drums, c.encoding, c.channels);
    const Outcome decoded = AnalyzeFile(path);
    const Outcome direct = AnalyzeSamples(exact);
    ASSERT_TRUE(decoded.ok);
    ASSERT_TRUE(direct.ok);
    EXPECT_EQ(decoded.blocks, direct.blocks);
    EXPECT_EQ(decoded.durationMs, direct.durationMs);
    EXPECT_EQ(decoded.tempo, direct.tempo);
    EXPECT_TRUE(SameRecords(decoded.records, direct.records));
    // Two empty lists would count as the same, so the drums must also yield some beats.
    EXPECT_GT(decoded.records.size(), 4u);
  }
}

TEST_F(AnalyzerOnWindows, WhatIsNoMusicFileFailsAndKeepsTheLastResult) {
  const std::wstring good = folder.WideFile(L"good.wav");
  WriteWave(good, Drums(4.0), Encoding::kS16, 2);
  ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(L"text.wav"), std::vector<uint8_t>(5000, 'x')));
  ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(L"empty.mp3"), {}));
  ASSERT_TRUE(::CreateDirectoryW(folder.WideFile(L"folder.wav").c_str(), nullptr));
  // In order: no such file, a directory, 5000 bytes of text, a file of no bytes, a device, a pipe,
  // and a name that is not valid UTF-16.
  const std::wstring bad[] = {folder.WideFile(L"missing.wav"), folder.WideFile(L"folder.wav"),
                              folder.WideFile(L"text.wav"),    folder.WideFile(L"empty.mp3"),
                              L"NUL",                          L"\\\\.\\pipe\\pulsor-none",
                              folder.WideFile(L"lone \xD834 surrogate.wav")};
  // One analyzer goes through all the paths, so a failure that damaged its state would show in the
  // checks that follow.
  engine::LibraryAnalyzer analyzer;
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(good.c_str()));
  const std::vector<BeatRecord> first = Records(analyzer);
  const int32_t duration = analyzer.GetDurationMs();
  for (const std::wstring& path : bad) {
    SCOPED_TRACE(testing::PrintToString(path));
    EXPECT_FALSE(analyzer.AnalyzeMusicFile(path.c_str()));
    EXPECT_TRUE(SameRecords(Records(analyzer), first));
    EXPECT_EQ(analyzer.GetDurationMs(), duration);
  }
  // The analyzer is still usable: the good file again gives what it gave.
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(good.c_str()));
  EXPECT_TRUE(SameRecords(Records(analyzer), first));
}

TEST_F(AnalyzerOnWindows, TheRangeEndStopsTheDecoding) {
  const std::wstring path = folder.WideFile(L"long.wav");
  // 20 s are 882000 frames, about 861 blocks of 1024, so the 87 blocks expected below mean that
  // the rest was not analysed.
  WriteWave(path, Drums(20.0), Encoding::kS16, 2);
  engine::LibraryAnalyzer analyzer;
  analyzer.SetAnalysisRange(0.0f, 2.0f);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(path.c_str()));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // 86 x 1024 / 44100 s is below 2 s, 87 blocks are not.
  EXPECT_EQ(analyzer.State().Blocks().blockCount, 87);
  // The time is printed and not checked, as it depends on the machine.
  std::printf("a 2 s range of a 20 s WAV: %.1f ms\n", ms);
}

TEST_F(AnalyzerOnWindows, AbortEndsADecodingAndKeepsTheLastResult) {
  const std::wstring path = folder.WideFile(L"long.wav");
  WriteWave(path, Drums(30.0), Encoding::kS16, 2);
  const std::wstring small = folder.WideFile(L"small.wav");
  WriteWave(small, Drums(4.0), Encoding::kS16, 2);
  engine::LibraryAnalyzer analyzer;
  // A short analysis first, so there is a result for the aborted one to leave alone.
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(small.c_str()));
  const std::vector<BeatRecord> first = Records(analyzer);
  // Throttled so that the decoding is still running when the abort comes.
  analyzer.SetThrottle(1, 5);
  int32_t progress = 0;
  // The analysis writes its progress into this variable while the other thread polls it, hence the
  // atomic_ref there. The abort is sent once it reaches 10 of 1000.
  analyzer.SetProgress(0, 1000, &progress);
  // Ends the polling if the analysis returns before progress reaches 10; without it the join below
  // could wait forever.
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point aborted;
  std::thread aborter([&] {
    while (std::atomic_ref<int32_t>(progress).load() < 10 && !done) ::Sleep(1);
    aborted = std::chrono::steady_clock::now();
    analyzer.Abort();
  });
  const bool ok = analyzer.AnalyzeMusicFile(path.c_str());
  const auto returned = std::chrono::steady_clock::now();
  done = true;
  // The join comes before aborted and progress are read: it orders the other thread's write ahead
  // of the reads here.
  aborter.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(analyzer.State().Measured().empty());
  EXPECT_TRUE(SameRecords(Records(analyzer), first));
  // Progress short of its end value shows that the decoding was cut off and did not run to
  // completion.
  EXPECT_LT(progress, 1000);
  std::printf("return after Abort: %.1f ms\n", std::chrono::duration<double, std::milli>(returned - aborted).count());
  // The next analysis starts afresh.
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(small.c_str()));
  EXPECT_TRUE(SameRecords(Records(analyzer), first));
}

TEST_F(AnalyzerOnWindows, NamesBeyondTheBmpReachFilesAndCaches) {
  // The cache folder has the characters in its name as well, so both parts of a cache path are
  // tested.
  const std::wstring sub = folder.WideFile(kNonBmp + L" cache");
  ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
  const std::wstring music = folder.WideFile(L"song " + kNonBmp + L".wav");
  WriteWave(music, Drums(4.0), Encoding::kS16, 2);
  engine::LibraryAnalyzer analyzer;
  analyzer.SetCacheFolder(sub.c_str());
  analyzer.SetUseBeatCache(true);
  analyzer.SetUseFeatureCache(true);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  // Both cache files under the names CacheFileName gives, found by the system's listing.
  for (const std::wstring_view extension : {cache::kBeatCacheExtension, cache::kFeatureCacheExtension}) {
    const std::wstring cache = cache::CachePath(sub, music, extension);
    WIN32_FIND_DATAW data{};
    // The path has no wildcard, so the search finds just this entry, and cFileName is the name as
    // the file system stores it.
    HANDLE find = ::FindFirstFileW(cache.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    ::FindClose(find);
    EXPECT_EQ(std::wstring(data.cFileName), cache::CacheFileName(music, extension));
  }
  EXPECT_TRUE(analyzer.IsBeatCacheValid(music.c_str()));
  // A new analyzer shares no memory with the first; it is given the same folder and must arrive at
  // the same records.
  engine::LibraryAnalyzer again;
  again.SetCacheFolder(sub.c_str());
  again.SetUseBeatCache(true);
  ASSERT_TRUE(again.AnalyzeMusicFile(music.c_str()));
  EXPECT_TRUE(SameRecords(Records(again), Records(analyzer)));
}

}  // namespace
}  // namespace pulsor
