// Bad input through the shared library, as a host meets it: files that are no music, music
// files that are damaged, damaged beat cache files, cache folders that cannot be used, and
// music files that change between two analyses. Every row answers false or analyses afresh,
// and afterwards the same analyzer still analyses a good file exactly as a fresh one does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <random>

#include "reliability_support.h"
#include "support/loaded_library.h"
#include "support/not_audio_files.h"

// No music file may ever open a socket. This program's own socket() takes the place of the
// C library's for everything it runs, the library and FFmpeg's included (the program exports
// it, see CMakeLists.txt, with default visibility): it counts the calls and, unless told to
// let them through, fails.
namespace {
std::atomic<int> socketCalls{0};
std::atomic<bool> socketsPassThrough{false};
}  // namespace

extern "C" __attribute__((visibility("default"))) int socket(int domain, int type, int protocol) {
  ++socketCalls;
  if (socketsPassThrough) {
    using Socket = int (*)(int, int, int);
    static const auto real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
    if (real != nullptr) return real(domain, type, protocol);
  }
  errno = EACCES;
  return -1;
}

namespace pulsor::testing {
namespace {

namespace fs = std::filesystem;
using test::PutInt32At;
using test::WriteSessionDescription;

constexpr size_t kCountOffset = 36;  // of the record count in a beat cache file
constexpr size_t kRecordsOffset = 40;

int32_t Int32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
  return static_cast<int32_t>(value);
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new LoadedLibrary(PULSOR_LIBRARY_PATH);
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
    folder_ = new TempFolder();
    song_ = DrumSong(120.0, 4.0, 1);
    WriteBytes(Good(), WaveBytes(song_));
    WriteBytes(Other(), WaveBytes(DrumSong(96.0, 3.0, 2)));
    mp3Made_ = CanUseCompressedFiles() && Transcode(Good(), "-c:a libmp3lame -b:a 128k", *folder_ / "good.mp3");
    reference_ = FreshReport(Good());
    otherReference_ = FreshReport(Other());
    ASSERT_GT(reference_.records.size(), 4u) << "the good song must give a result worth comparing";
    ASSERT_FALSE(reference_ == otherReference_);
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete library_;
  }

  void SetUp() override {
    analyzer_ = library_->Allocate();
    ASSERT_NE(analyzer_, nullptr);
  }
  void TearDown() override { library_->Release(analyzer_); }

  static fs::path Good() { return *folder_ / "good.wav"; }
  static fs::path Other() { return *folder_ / "other.wav"; }
  static fs::path File(const std::string& name) { return *folder_ / name; }

  // What a fresh analyzer without caches reports for file.
  static Report FreshReport(const fs::path& file) {
    IBeatAnalyzer* fresh = library_->Allocate();
    EXPECT_TRUE(Analyse(*fresh, file)) << file;
    Report report = ReportOf(*fresh);
    library_->Release(fresh);
    return report;
  }

  // The analyzer is still usable: the good file gives what a fresh analyzer gives.
  void ExpectStillAnalysesTheGoodFile() {
    EXPECT_TRUE(Analyse(*analyzer_, Good()));
    EXPECT_EQ(ReportOf(*analyzer_), reference_) << "the analyzer carried something over";
  }

  static LoadedLibrary* library_;
  static TempFolder* folder_;
  static signals::StereoSignal song_;
  static bool mp3Made_;
  static Report reference_;
  static Report otherReference_;
  IBeatAnalyzer* analyzer_ = nullptr;
};

LoadedLibrary* BadInput::library_ = nullptr;
TempFolder* BadInput::folder_ = nullptr;
signals::StereoSignal BadInput::song_;
bool BadInput::mp3Made_ = false;
Report BadInput::reference_;
Report BadInput::otherReference_;

TEST_F(BadInput, WhatIsNoMusicAnswersFalseAndKeepsThePreviousResult) {
  const std::vector<uint8_t> good = ReadBytes(Good());
  std::mt19937 random(11);
  std::vector<uint8_t> noise(64 * 1024);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::string text = "These are notes, not audio.\n";
  const std::vector<uint8_t> notes(text.begin(), text.end());

  fs::create_directories(File("folder.wav"));
  fs::create_directories(File("folder.mp3"));
  WriteBytes(File("empty.wav"), {});
  WriteBytes(File("empty.mp3"), {});
  WriteBytes(File("noise.mp3"), noise);
  WriteBytes(File("noise.wav"), noise);
  WriteBytes(File("notes.wav"), notes);
  WriteBytes(File("cut in the header.wav"), std::vector<uint8_t>(good.begin(), good.begin() + 30));
  {
    std::vector<uint8_t> noData(good.begin(), good.begin() + 36);  // RIFF, WAVE, the fmt chunk, no more
    WriteBytes(File("no data chunk.wav"), noData);
  }
  ASSERT_EQ(::mkfifo(File("fifo.wav").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", File("device.wav"));
  fs::create_symlink(File("loop b.wav"), File("loop a.wav"));
  fs::create_symlink(File("loop a.wav"), File("loop b.wav"));
  WriteSessionDescription(File("song.mp3"));
  WriteBytes(File("claims 1 Hz.wav"), test::OneHertzWave());
  bool madeOthers = false;
  if (HaveFfmpegTool()) {
    madeOthers = Transcode(Good(), "-f lavfi -i testsrc=d=1:s=64x64 -map 1:v -c:v mpeg4", File("video only.mp4")) &&
                 Transcode(Good(), "-f lavfi -i color=c=red:s=32x32 -map 1:v -frames:v 1", File("image.png"));
    fs::copy_file(File("image.png"), File("image.mp3"));
    fs::copy_file(File("video only.mp4"), File("video only.m4a"));
  }

  struct Row {
    std::wstring path;
    bool needsTool;
  };
  const std::wstring f = folder_->Path().wstring() + L"/";
  const std::vector<Row> rows = {
      {f + L"missing.mp3", false},
      {f + L"no/such/folder/song.wav", false},
      {f + L"folder.wav", false},
      {f + L"folder.mp3", false},
      {f + L"empty.wav", false},
      {f + L"empty.mp3", false},
      {f + L"noise.mp3", false},
      {f + L"noise.wav", false},
      {f + L"notes.wav", false},
      {f + L"cut in the header.wav", false},
      {f + L"no data chunk.wav", false},
      {f + L"fifo.wav", false},      // must not block waiting for a writer
      {f + L"device.wav", false},    // endless zeros behind a file name
      {f + L"loop a.wav", false},
      {f + L"song.mp3", false},      // a session description: RTP over UDP, never opened
      {f + L"claims 1 Hz.wav", false},  // a rate no real audio has
      {f + L"good\xD800.wav", false},  // no Unicode scalar value
      {f + std::wstring(5000, L'x') + L".wav", false},
      {L"", false},
      {f + L"video only.mp4", true},
      {f + L"video only.m4a", true},
      {f + L"image.mp3", true},
  };
  for (const Row& row : rows) {
    std::string shown;  // ASCII, shortened: some rows are no valid Unicode or very long
    for (const wchar_t c : row.path.substr(0, 160)) shown += c < 128 ? static_cast<char>(c) : '?';
    SCOPED_TRACE(shown);
    if (row.needsTool && !HaveFfmpegTool()) continue;
    if (row.needsTool) {
      ASSERT_TRUE(madeOthers);
    }
    ASSERT_TRUE(Analyse(*analyzer_, Good()));
    const int socketsBefore = socketCalls;
    EXPECT_FALSE(analyzer_->AnalyzeMusicFile(row.path.c_str()));
    EXPECT_EQ(socketCalls - socketsBefore, 0) << "sockets opened";
    EXPECT_EQ(ReportOf(*analyzer_), reference_) << "a failure leaves the previous result";
    ExpectStillAnalysesTheGoodFile();
  }
  EXPECT_FALSE(analyzer_->AnalyzeMusicFile(nullptr));
}

// What an analysis of a session description did, measured in this process or in a child.
struct SessionRun {
  bool analysed = true;
  int sockets = -1;
  double milliseconds = 0.0;
};

SessionRun AnalyseSessionDescription(LoadedLibrary& library, const fs::path& file) {
  SessionRun run;
  IBeatAnalyzer* analyzer = library.Allocate();
  if (analyzer == nullptr) return run;
  const int before = socketCalls;
  const auto start = std::chrono::steady_clock::now();
  run.analysed = analyzer->AnalyzeMusicFile(file.wstring().c_str());
  run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.sockets = socketCalls - before;
  library.Release(analyzer);
  return run;
}

// FFmpeg's SDP demuxer takes seven lines of text for a stream to receive: it binds UDP ports
// 5004 and 5005 and waits for RTP, whatever the file is called. Only containers of audio
// may open a file, and nothing but the file itself is ever read.
TEST_F(BadInput, ASessionDescriptionNamedAsMusicOpensNoSocket) {
  WriteSessionDescription(File("song.mp3"));
  // The socket count shows the refusal; the time is printed. The bound only catches a wait
  // for packets (the SDP demuxer's was 20 s), far above a refusal on a loaded machine
  // under the sanitizers.
  constexpr double kHangGuardMs = 10000.0;

  const SessionRun here = AnalyseSessionDescription(*library_, File("song.mp3"));
  std::printf("  song.mp3 (a session description) refused in %.1f ms, %d sockets\n", here.milliseconds, here.sockets);
  EXPECT_FALSE(here.analysed);
  EXPECT_EQ(here.sockets, 0);
  EXPECT_LT(here.milliseconds, kHangGuardMs);

  // Again in a network namespace of its own, where sockets are let through to the system: a
  // port bound there would be bound on no interface of this machine. The child reports back
  // through a pipe.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  std::fflush(stdout);  // the child must not print what this process already did
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    char message[256];
    int length;
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      length = std::snprintf(message, sizeof message, "skip no network namespace can be made here (unshare: %s)",
                             std::strerror(errno));
    } else {
      socketsPassThrough = true;
      const SessionRun run = AnalyseSessionDescription(*library_, File("song.mp3"));
      length = std::snprintf(message, sizeof message, "ran %d %d %f", run.analysed ? 1 : 0, run.sockets, run.milliseconds);
    }
    ssize_t ignored = ::write(report[1], message, static_cast<size_t>(length));
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  std::string message;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << message;
  if (message.rfind("skip ", 0) == 0) GTEST_SKIP() << "the namespace part: " << message.substr(5);
  int analysed = 1, sockets = -1;
  double milliseconds = 0.0;
  ASSERT_EQ(std::sscanf(message.c_str(), "ran %d %d %lf", &analysed, &sockets, &milliseconds), 3) << message;
  std::printf("  in a network namespace of its own: refused in %.1f ms, %d sockets\n", milliseconds, sockets);
  EXPECT_EQ(analysed, 0);
  EXPECT_EQ(sockets, 0);
  EXPECT_LT(milliseconds, kHangGuardMs);
  ExpectStillAnalysesTheGoodFile();
}

TEST_F(BadInput, DamagedMusicFilesAnalyseWhatTheyHold) {
  // Half the samples, in a file with a correct header: what a damaged file must come to.
  signals::StereoSignal half = song_;
  half.left.resize(song_.Frames() / 2);
  half.right.resize(song_.Frames() / 2);
  WriteBytes(File("half.wav"), WaveBytes(half));
  const Report halfReference = FreshReport(File("half.wav"));

  std::vector<uint8_t> claimsMore = WaveBytes(half, static_cast<int64_t>(song_.Frames()) * 4);
  WriteBytes(File("claims more.wav"), claimsMore);
  std::vector<uint8_t> truncated = ReadBytes(Good());
  truncated.resize(44 + half.Frames() * 4 + 3);  // and a frame cut in the middle
  WriteBytes(File("truncated.wav"), truncated);
  std::vector<uint8_t> streaming = WaveBytes(half, 0xFFFFFFFFu);
  WriteBytes(File("streaming size.wav"), streaming);
  {
    // An odd-sized chunk before the samples whose writer left out the pad byte.
    std::vector<uint8_t> unpadded = WaveBytes(half);
    const std::vector<uint8_t> chunk = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'};
    unpadded.insert(unpadded.begin() + 36, chunk.begin(), chunk.end());  // after "fmt "
    PutInt32At(unpadded, 4, static_cast<int32_t>(unpadded.size() - 8));
    WriteBytes(File("odd chunk without its pad.wav"), unpadded);
  }

  struct Row {
    std::string name;
    const Report* expected;  // null: any result of about half the duration
  };
  std::vector<Row> rows = {
      {"claims more.wav", &halfReference},
      {"truncated.wav", &halfReference},
      {"streaming size.wav", &halfReference},
      {"odd chunk without its pad.wav", &halfReference},
  };
  if (mp3Made_) {
    const std::vector<uint8_t> mp3 = ReadBytes(File("good.mp3"));
    WriteBytes(File("truncated.mp3"), std::vector<uint8_t>(mp3.begin(), mp3.begin() + static_cast<long>(mp3.size() / 2)));
    rows.push_back({"truncated.mp3", nullptr});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(Analyse(*analyzer_, File(row.name)));
    const Report report = ReportOf(*analyzer_);
    if (row.expected != nullptr) {
      EXPECT_EQ(report, *row.expected);
    } else {
      EXPECT_NEAR(report.durationMs, reference_.durationMs / 2, 150);
    }
    ExpectStillAnalysesTheGoodFile();
  }
}

// The good song as a 32-bit float WAV, with some samples of the left channel replaced.
std::vector<uint8_t> FloatSongWith(const signals::StereoSignal& song, const std::vector<std::pair<size_t, float>>& samples) {
  std::vector<float> left = song.left;
  for (const auto& [at, value] : samples) left[at] = value;
  WaveFile wave;
  wave.formatTag = 3;  // IEEE float
  wave.bitsPerSample = 32;
  wave.data = test::Float32Samples({left, song.right});
  return MakeWave(wave);
}

// The largest magnitude among the floats of a file of them.
float LargestMagnitude(const fs::path& floats) {
  const std::vector<uint8_t> bytes = ReadBytes(floats);
  float largest = 0.0f;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    float x;
    std::memcpy(&x, bytes.data() + i, 4);
    if (std::fabs(x) > largest) largest = std::fabs(x);
  }
  return largest;
}

// One sample no audio holds must not erase the analysis: NaN and infinities count as
// silence, and samples far beyond full scale as the bound (16, +24 dB), so the result is
// that of the same file holding those instead.
TEST_F(BadInput, OutOfRangeSamplesDoNotEraseTheAnalysis) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const size_t twoSeconds = 2 * 44100;
  WriteBytes(File("float.wav"), FloatSongWith(song_, {}));
  const Report floatReference = FreshReport(File("float.wav"));
  ASSERT_FALSE(floatReference.records.empty());

  struct Row {
    const char* name;
    std::vector<std::pair<size_t, float>> damaged;
    std::vector<std::pair<size_t, float>> meaning;  // what the damaged file must give the result of
    // A click at the bound is a click: it may move a beat of a 4 s piece, but no more.
    bool audible;
  };
  const Row rows[] = {
      {"one sample of 1000", {{twoSeconds, 1000.0f}}, {{twoSeconds, 16.0f}}, true},
      {"one sample of -1e30", {{twoSeconds, -1e30f}}, {{twoSeconds, -16.0f}}, true},
      {"NaN", {{44100, kNan}, {twoSeconds + 7, -kNan}}, {{44100, 0.0f}, {twoSeconds + 7, 0.0f}}, false},
      {"an infinity", {{twoSeconds, kInf}}, {{twoSeconds, 0.0f}}, false},
      {"a negative infinity", {{3 * 44100, -kInf}}, {{3 * 44100, 0.0f}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(File("out of range.wav"), FloatSongWith(song_, row.damaged));
    WriteBytes(File("bounded.wav"), FloatSongWith(song_, row.meaning));
    ASSERT_TRUE(Analyse(*analyzer_, File("out of range.wav")));
    const Report report = ReportOf(*analyzer_);
    EXPECT_EQ(report, FreshReport(File("bounded.wav")));
    if (row.audible) {
      EXPECT_GE(report.records.size() + 1, floatReference.records.size()) << report;
      EXPECT_GT(report.tempo, 0) << report;
    } else {
      EXPECT_EQ(report.records.size(), floatReference.records.size()) << "the beats are all there";
      EXPECT_EQ(report.tempo, floatReference.tempo);
    }
    ExpectStillAnalysesTheGoodFile();
  }

  // A damaged AAC file: 50 bytes changed inside its packets, with the first seed whose damage
  // decodes (by the ffmpeg command) to far beyond full scale. With Debian 12's FFmpeg that is
  // seed 102 (+79 dB, and 0 beats without the bound), so the search starts there; another
  // FFmpeg may need another seed.
  if (!CanUseCompressedFiles()) return;
  constexpr uint32_t kFirstKnownSeed = 102;
  constexpr uint32_t kSeeds = 400;
  const signals::StereoSignal longer = DrumSong(120.0, 30.0, 4);
  WriteBytes(File("longer.wav"), WaveBytes(longer));
  ASSERT_TRUE(Transcode(File("longer.wav"), "-c:a aac -b:a 160k", File("longer.m4a")));
  const Report aacReference = FreshReport(File("longer.m4a"));
  ASSERT_GT(aacReference.records.size(), 10u);
  const std::vector<uint8_t> aac = ReadBytes(File("longer.m4a"));
  // The packets lie in the "mdat" box, before the index ("moov") the ffmpeg command writes
  // at the end; the index stays whole.
  size_t mdat = 0, mdatEnd = 0;
  for (size_t i = 4; i + 4 <= aac.size() && mdat == 0; ++i) {
    if (std::memcmp(aac.data() + i, "mdat", 4) == 0) {
      mdat = i + 4;
      mdatEnd = i - 4 + static_cast<size_t>(static_cast<uint32_t>(aac[i - 4]) << 24 | static_cast<uint32_t>(aac[i - 3]) << 16 |
                                                static_cast<uint32_t>(aac[i - 2]) << 8 | aac[i - 1]);
    }
  }
  ASSERT_GT(mdat, 0u);
  ASSERT_LE(mdatEnd, aac.size());
  float peak = 0.0f;
  uint32_t seed = kFirstKnownSeed;
  for (uint32_t tried = 0; tried < kSeeds; ++tried) {
    seed = (kFirstKnownSeed + tried) % kSeeds;
    std::mt19937 random(seed);
    std::vector<uint8_t> damaged = aac;
    std::uniform_int_distribution<size_t> where(mdat + 64, mdatEnd - 1);
    for (int i = 0; i < 50; ++i) damaged[where(random)] = static_cast<uint8_t>(random());
    WriteBytes(File("damaged.m4a"), damaged);
    if (!Transcode(File("damaged.m4a"), "-f f32le -ac 2 -ar 44100", File("damaged.f32"))) continue;
    peak = LargestMagnitude(File("damaged.f32"));
    if (peak >= 1000.0f) break;
  }
  ASSERT_GE(peak, 1000.0f) << "no damage decoded beyond full scale: the case is not tested";
  std::printf("  damaged AAC (seed %u) decodes to a peak of %.0f (%+.0f dB)\n", seed, static_cast<double>(peak),
              20.0 * std::log10(static_cast<double>(peak)));
  ASSERT_TRUE(Analyse(*analyzer_, File("damaged.m4a")));
  // The packets that do not decode are lost, and time with them: close, not equal.
  const Report report = ReportOf(*analyzer_);
  EXPECT_GE(report.records.size(), aacReference.records.size() * 8 / 10) << report;
  EXPECT_NEAR(report.tempo, aacReference.tempo, aacReference.tempo * 15 / 100) << report;
  ExpectStillAnalysesTheGoodFile();
}

// A mono float WAV of a 1 kHz tone with clicks, at any rate.
std::vector<uint8_t> FloatWaveAt(uint32_t rate, uint32_t frames) {
  std::vector<float> tone(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    float value = static_cast<float>(0.3 * std::sin(2.0 * signals::kPi * 1000.0 * t));
    if (std::fmod(t, 0.05) < 0.002) value = 0.9f;
    tone[i] = value;
  }
  WaveFile wave;
  wave.formatTag = 3;  // IEEE float
  wave.channels = 1;
  wave.sampleRate = rate;
  wave.bitsPerSample = 32;
  wave.data = test::Float32Samples({tone});
  return MakeWave(wave);
}

int64_t PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(BadInput, ClaimsOfHugeSampleRatesAreRefusedWithoutHugeMemory) {
  // The highest rate FFmpeg decodes real recordings to (DSD512) still analyses (resampling
  // needs FFmpeg).
  WriteBytes(File("2822400 Hz.wav"), FloatWaveAt(2822400, 2822400 / 4));
  ASSERT_EQ(Analyse(*analyzer_, File("2822400 Hz.wav")), kLibraryDecodesCompressed);
  if (kLibraryDecodesCompressed) {
    EXPECT_NEAR(ReportOf(*analyzer_).durationMs, 250, 25);
  }
  // Converting from 1 GHz would build a filter of about 1.5 GB first.
  WriteBytes(File("1 GHz.wav"), FloatWaveAt(1000000000, 4096));
  const int64_t peakBefore = PeakResidentKiB();
  EXPECT_FALSE(Analyse(*analyzer_, File("1 GHz.wav")));
  EXPECT_LT(PeakResidentKiB() - peakBefore, 256 * 1024) << "KiB of peak resident memory added";
  ExpectStillAnalysesTheGoodFile();
}

TEST_F(BadInput, DamagedBeatCacheFilesAreAnalysedAfresh) {
  TempFolder cache;
  analyzer_->SetCacheFolder(cache.Path().wstring().c_str());
  analyzer_->SetUseBeatCache(true);
  const fs::path music = File("cached.wav");
  fs::copy_file(Good(), music, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(Analyse(*analyzer_, music));
  ASSERT_TRUE(analyzer_->IsBeatCacheValid(music.wstring().c_str()));
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(cache.Path())) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  const fs::path cacheFile = written[0];
  const std::vector<uint8_t> valid = ReadBytes(cacheFile);
  const int32_t count = Int32At(valid, kCountOffset);
  ASSERT_EQ(static_cast<size_t>(count), reference_.records.size());

  // Each row damages the valid file; fromCache: the damage passes the validity test (the
  // format has no checksum) and the call is answered with what the file holds.
  struct Row {
    const char* name;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
    bool fromCache = false;
  };
  const Row rows[] = {
      {"another version in the header", [](std::vector<uint8_t> b) { b[13] = '3'; return b; }},
      {"a header without its zero", [](std::vector<uint8_t> b) { b[14] = ' '; return b; }},
      {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>(); }},
      {"shorter than the header", [](std::vector<uint8_t> b) { b.resize(10); return b; }},
      {"ends before the count", [](std::vector<uint8_t> b) { b.resize(kCountOffset + 2); return b; }},
      {"cut inside the records", [](std::vector<uint8_t> b) { b.resize(b.size() - 10); return b; }},
      {"a count past the end", [count](std::vector<uint8_t> b) { PutInt32At(b, kCountOffset, count + 5); return b; }},
      {"a count of 2^31 - 1", [](std::vector<uint8_t> b) { PutInt32At(b, kCountOffset, 0x7FFFFFFF); return b; }},
      {"a count of 2^31 - 1 and no records",
       [](std::vector<uint8_t> b) {
         b.resize(kRecordsOffset);
         PutInt32At(b, kCountOffset, 0x7FFFFFFF);
         return b;
       }},
      {"a negative count", [](std::vector<uint8_t> b) { PutInt32At(b, kCountOffset, -1); return b; }},
      {"another stamp", [](std::vector<uint8_t> b) { b[16] ^= 1; return b; }},
      {"records changed", [](std::vector<uint8_t> b) { PutInt32At(b, kRecordsOffset, 123456); return b; }, true},
      {"a NaN tempo", [](std::vector<uint8_t> b) { PutInt32At(b, 32, 0x7FC00000); return b; }, true},
      {"an infinite tempo", [](std::vector<uint8_t> b) { PutInt32At(b, 32, 0x7F800000); return b; }, true},
      // The duration bounds the record count: no analysis gives one that is no number.
      {"a NaN duration", [](std::vector<uint8_t> b) { PutInt32At(b, 28, 0x7FC00000); return b; }},
      {"an infinite duration", [](std::vector<uint8_t> b) { PutInt32At(b, 28, 0x7F800000); return b; }},
      {"a negative duration", [](std::vector<uint8_t> b) { PutInt32At(b, 28, static_cast<int32_t>(0xBF800000)); return b; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> damaged = row.damage(valid);
    WriteBytes(cacheFile, damaged);
    const bool ok = Analyse(*analyzer_, music);
    EXPECT_TRUE(ok);
    const Report report = ReportOf(*analyzer_);
    if (row.fromCache) {
      EXPECT_EQ(ReadBytes(cacheFile), damaged) << "answered from the file, which is not rewritten";
      EXPECT_FALSE(report == reference_);
    } else {
      EXPECT_EQ(report, reference_);
      EXPECT_EQ(ReadBytes(cacheFile), valid) << "the analysis wrote the cache again";
    }
    EXPECT_TRUE(analyzer_->IsBeatCacheValid(music.wstring().c_str()));
    WriteBytes(cacheFile, valid);
    EXPECT_TRUE(Analyse(*analyzer_, music));
    EXPECT_EQ(ReportOf(*analyzer_), reference_);
  }

  // A folder where the cache file should be.
  fs::remove(cacheFile);
  fs::create_directory(cacheFile);
  EXPECT_FALSE(analyzer_->IsBeatCacheValid(music.wstring().c_str()));
  EXPECT_TRUE(Analyse(*analyzer_, music));
  EXPECT_EQ(ReportOf(*analyzer_), reference_);
  EXPECT_TRUE(fs::is_directory(cacheFile));
}

// A beat cache with a valid header and the music file's stamp whose record count no analysis
// of the file gives, in a sparse file as long as the count declares (no disk used): each is
// analysed afresh and written anew, without memory for the records it declares.
TEST_F(BadInput, BeatCachesDeclaringHugeCountsInSparseFilesAreAnalysedAfresh) {
  TempFolder cache;
  analyzer_->SetCacheFolder(cache.Path().wstring().c_str());
  analyzer_->SetUseBeatCache(true);
  const fs::path music = File("planted.wav");
  fs::copy_file(Good(), music, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(Analyse(*analyzer_, music));
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(cache.Path())) written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  const fs::path cacheFile = written[0];
  const std::vector<uint8_t> valid = ReadBytes(cacheFile);

  for (const int32_t count : {1000000, 100000000, 0x7FFFFFFF}) {
    const uint64_t size = kRecordsOffset + 24 * static_cast<uint64_t>(count);
    SCOPED_TRACE(std::to_string(count) + " records in " + std::to_string(size) + " bytes");
    std::vector<uint8_t> head(valid.begin(), valid.begin() + kRecordsOffset);
    PutInt32At(head, kCountOffset, count);
    WriteBytes(cacheFile, head);
    ASSERT_EQ(::truncate(cacheFile.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_FALSE(analyzer_->IsBeatCacheValid(music.wstring().c_str()));
    const int64_t peakBefore = PeakResidentKiB();
    EXPECT_TRUE(Analyse(*analyzer_, music));
    EXPECT_LT(PeakResidentKiB() - peakBefore, 64 * 1024) << "KiB of peak resident memory added";
    EXPECT_EQ(ReportOf(*analyzer_), reference_);
    EXPECT_EQ(ReadBytes(cacheFile), valid) << "the analysis wrote the cache again";
  }
  ExpectStillAnalysesTheGoodFile();
}

// Whether a file can be created in folder; as root, permissions do not stop it.
bool CanCreateFileIn(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (descriptor < 0) return false;
  ::close(descriptor);
  fs::remove(probe);
  return true;
}

TEST_F(BadInput, CacheFoldersThatCannotBeUsedStillAnalyse) {
  TempFolder place;
  const fs::path isAFile = place / "a file";
  WriteBytes(isAFile, {1, 2, 3});
  const fs::path readOnly = place / "read only";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const bool readOnlyRefuses = !CanCreateFileIn(readOnly);
  if (!readOnlyRefuses) std::cout << "[ NOTE     ] permissions do not stop this user's writes (root)\n";

  struct Row {
    fs::path folder;
    bool refusesWrites;  // known to refuse: nothing may appear in it
  };
  std::vector<Row> rows = {
      {isAFile, true},
      {place / "missing", true},
      {readOnly, readOnlyRefuses},
      {place / "a file" / "below it", true},
  };
  // sysfs refuses new files even to root.
  if (fs::is_directory("/sys/kernel")) rows.push_back({"/sys/kernel", true});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder.string());
    analyzer_->SetCacheFolder(row.folder.wstring().c_str());
    analyzer_->SetUseBeatCache(true);
    for (int pass = 0; pass < 2; ++pass) {  // the second finds no cache and decodes again
      EXPECT_TRUE(Analyse(*analyzer_, Good()));
      EXPECT_EQ(ReportOf(*analyzer_), reference_);
    }
    if (row.refusesWrites) {
      EXPECT_FALSE(analyzer_->IsBeatCacheValid(Good().wstring().c_str()));
      if (fs::is_directory(row.folder) && row.folder.string().rfind(place.Path().string(), 0) == 0) {
        EXPECT_TRUE(fs::is_empty(row.folder));
      }
    }
  }
  EXPECT_EQ(ReadBytes(isAFile), std::vector<uint8_t>({1, 2, 3}));
  EXPECT_FALSE(fs::exists(place / "missing"));
  analyzer_->SetUseBeatCache(false);
  ExpectStillAnalysesTheGoodFile();
}

TEST_F(BadInput, MusicFileDeletedOrRewrittenBetweenTwoAnalyses) {
  TempFolder cache;
  for (const bool useCache : {false, true}) {
    SCOPED_TRACE(useCache ? "beat cache on" : "beat cache off");
    analyzer_->SetCacheFolder(cache.Path().wstring().c_str());
    analyzer_->SetUseBeatCache(useCache);
    const fs::path music = File(useCache ? "changing cached.wav" : "changing.wav");

    fs::copy_file(Good(), music, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Analyse(*analyzer_, music));
    EXPECT_EQ(ReportOf(*analyzer_), reference_);
    fs::remove(music);
    EXPECT_FALSE(Analyse(*analyzer_, music)) << "deleted";
    EXPECT_FALSE(analyzer_->IsBeatCacheValid(music.wstring().c_str()));
    EXPECT_EQ(ReportOf(*analyzer_), reference_);

    fs::copy_file(Good(), music);
    ASSERT_TRUE(Analyse(*analyzer_, music));
    fs::copy_file(Other(), music, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(Analyse(*analyzer_, music)) << "rewritten";
    EXPECT_EQ(ReportOf(*analyzer_), otherReference_) << "the new contents, not a stale cache";

    fs::remove(music);
    fs::create_directory(music);
    EXPECT_FALSE(Analyse(*analyzer_, music)) << "replaced by a folder";
    EXPECT_EQ(ReportOf(*analyzer_), otherReference_);
    fs::remove(music);
    ExpectStillAnalysesTheGoodFile();
  }
}

}  // namespace
}  // namespace pulsor::testing
