// Audio a caller holds, pushed into the engine: every layout the feed takes gives what the
// decoding of the same samples from a file gives, however it is cut into pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine_support.h"
#include "golden_cases.h"
#include "pulsor/engine.h"
#include "support/temp_folder.h"
#include "support/wave_file.h"

namespace pulsor {
namespace {

using test::MakeEngine;
using test::TempFolder;

// Samples of one layout, as bytes: one buffer per channel (planar) or one buffer.
struct Pushed {
  // Handed unchanged to BeginSamples, so it must describe exactly how the bytes in planes are laid
  // out.
  SampleSpec audio;
  std::vector<std::vector<uint8_t>> planes;
  // Counted per channel, not per sample: one stereo frame is two samples.
  int64_t frames = 0;
};

template <typename T>
void Append(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  // The bytes are copied with memcpy because the end of a byte vector need not be aligned for T.
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// channels: 1 takes the left channel only; more carry left and right in turn (even channels
// left, odd right). toSample turns a float into the format's sample.
template <typename T, typename ToSample>
Pushed Layout(const signals::StereoSignal& signal, int32_t rate, int32_t channels, SampleFormat format, bool planar,
              ToSample toSample) {
  Pushed p;
  p.audio.sampleRate = rate;
  p.audio.channels = channels;
  p.audio.format = format;
  p.audio.planar = planar;
  p.frames = static_cast<int64_t>(signal.Frames());
  p.planes.resize(planar ? static_cast<size_t>(channels) : 1u);
  for (size_t i = 0; i < signal.Frames(); ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      const float x = c % 2 == 0 ? signal.left[i] : signal.right[i];
      Append<T>(p.planes[planar ? static_cast<size_t>(c) : 0u], toSample(x));
    }
  }
  return p;
}

float AsFloat(float x) { return x; }
double AsDouble(float x) { return x; }
int16_t AsInt16(float x) {
  // Clipped before the cast, because a float outside the range of int16_t makes the conversion
  // undefined. A value of 1.5 becomes 32767 and -1.5 becomes -32767, so -32768 is never produced.
  const float clipped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
  // The cast cuts toward zero: 0.5 gives 16383.5 and is stored as 16383. The row about the file's
  // own bytes depends on the file being written with the same rounding.
  return static_cast<int16_t>(clipped * 32767.0f);
}

// Pushes p in pieces of the given sizes, cycling through them, and finishes.
Result PushAll(Engine& engine, const Pushed& p, const std::vector<int64_t>& pieces) {
  std::string problem;
  std::unique_ptr<SampleFeed> feed = engine.BeginSamples(p.audio, &problem);
  EXPECT_TRUE(feed) << problem;
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded above
  // and the function leaves before the null feed is used.
  if (!feed) return Result();
  // Bytes of one frame within one buffer: 8 for interleaved stereo floats, 4 for each planar float
  // buffer. p must hold at least one frame, or this divides by zero.
  const size_t frameBytes = p.planes[0].size() / static_cast<size_t>(p.frames);
  std::vector<const void*> data(p.planes.size());
  size_t next = 0;
  for (int64_t at = 0; at < p.frames;) {
    // Piece sizes repeat until all frames are pushed, and the last piece is cut to what remains; a
    // size of 1 << 30 therefore pushes everything at once. Sizes must be above 0, or the loop
    // would not move on.
    const int64_t n = std::min(pieces[next++ % pieces.size()], p.frames - at);
    // Every buffer advances by the same number of frames, which keeps the channels of planar audio
    // in step.
    for (size_t c = 0; c < p.planes.size(); ++c) data[c] = p.planes[c].data() + static_cast<size_t>(at) * frameBytes;
    EXPECT_TRUE(feed->Push(data.data(), n));
    at += n;
  }
  return feed->Finish();
}

test::WaveFile FloatWave(const signals::StereoSignal& signal, uint32_t rate, uint16_t channels) {
  test::WaveFile wave;
  // Format tag 3 is IEEE floating point in WAVE files, which goes with the 32 bits below.
  wave.formatTag = 3;
  wave.bitsPerSample = 32;
  wave.sampleRate = rate;
  wave.channels = channels;
  // Mono keeps the left channel only, the same choice Layout makes for one channel, so file and
  // feed hold the same samples.
  wave.data = channels == 1 ? test::Float32Samples({signal.left}) : test::Float32Samples({signal.left, signal.right});
  return wave;
}

TEST(SampleFeed, EveryLayoutGivesTheResultOfTheFile) {
  TempFolder folder;
  // One engine serves all rows, files and feeds by turns, so each feed must also have released it
  // before the next row begins.
  const std::unique_ptr<Engine> engine = MakeEngine(test::WithFold(false));
  struct Row {
    const char* name;
    // Names the piece that is written as the file. It must be the one pushed was laid out from,
    // since the two results are compared.
    const char* piece;
    Pushed pushed;
    std::vector<int64_t> pieces;
  };
  const signals::StereoSignal drums120 = test::PieceNamed("drums120").make();
  const signals::StereoSignal drums92 = test::PieceNamed("drums92").make();
  const signals::StereoSignal drums174 = test::PieceNamed("drums174").make();
  // The piece sizes are picked around the engine's block of 1024 samples. With 1023 and 1025 the
  // first push ends one frame short of a block and the second completes two, 2048 in all; single
  // frames and one huge push cover the extremes.
  const std::vector<Row> rows = {
      {"float, interleaved, one frame at a time then more", "drums120",
       Layout<float>(drums120, 44100, 2, SampleFormat::kFloat32, false, AsFloat), {1, 1, 1, 5000, 1}},
      {"float, planar", "drums120", Layout<float>(drums120, 44100, 2, SampleFormat::kFloat32, true, AsFloat),
       {1023, 1025}},
      {"double, interleaved, all at once", "drums120",
       Layout<double>(drums120, 44100, 2, SampleFormat::kFloat64, false, AsDouble), {1 << 30}},
      {"16-bit, interleaved: the file's own bytes", "drums92",
       Layout<int16_t>(drums92, 44100, 2, SampleFormat::kInt16, false, AsInt16), {4410}},
      {"float, mono", "drums174", Layout<float>(drums174, 44100, 1, SampleFormat::kFloat32, false, AsFloat), {777}},
      {"float, mono, planar", "drums174", Layout<float>(drums174, 44100, 1, SampleFormat::kFloat32, true, AsFloat),
       {100000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = test::WritePiece(folder, test::PieceNamed(row.piece));
    const Result file = engine->AnalyzeFile(path);
    ASSERT_EQ(file.status, Status::kOk) << file.message;
    const Result pushed = PushAll(*engine, row.pushed, row.pieces);
    ASSERT_EQ(pushed.status, Status::kOk) << pushed.message;
    test::ExpectSameAnalysis(pushed, file);
    // Pushed audio comes from no file, so the path stays empty even though the same engine
    // analysed one just before.
    EXPECT_EQ(pushed.path, "");
    EXPECT_EQ(pushed.source, Source::kDecoded);
  }
}

TEST(SampleFeed, OtherRatesAndChannelCountsAreConvertedAsTheDecodingConvertsThem) {
  // A build without FFmpeg refuses these rates, so there would be nothing to compare; the test is
  // reported as skipped instead of failed.
  if (!PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "converting other rates needs the resampler of FFmpeg";
  TempFolder folder;
  const std::unique_ptr<Engine> engine = MakeEngine();
  // The same drums, generated at 44 100 Hz, stored as if they were at another rate: what
  // matters is that the file and the feed take the same road.
  const signals::StereoSignal drums = golden::Drums(120.0, 12.0, 5);
  struct Row {
    uint32_t rate;
    uint16_t channels;
  };
  // Relabelling the rate changes the speed as well: drums made at 120 for 44 100 Hz run at about
  // 120 x 48 000 / 44 100 = 130.6 when read at 48 000 Hz. That is harmless, as file and feed are
  // compared only with each other.
  for (const Row row : {Row{48000, 2}, Row{22050, 1}, Row{96000, 2}}) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels");
    // The same name is overwritten in every row. This engine has no cache folder, so no earlier
    // row's result can answer for it.
    const std::string path = folder.File("rate.wav");
    test::WriteBytes(path, test::MakeWave(FloatWave(drums, row.rate, row.channels)));
    const Result file = engine->AnalyzeFile(path);
    ASSERT_EQ(file.status, Status::kOk) << file.message;
    const Pushed pushed = Layout<float>(drums, static_cast<int32_t>(row.rate), row.channels, SampleFormat::kFloat32,
                                        false, AsFloat);
    // Neither size is tied to the other or to the rate, so the resampler gets its input in uneven
    // portions and must carry its state from push to push.
    const Result fed = PushAll(*engine, pushed, {4096, 333});
    ASSERT_EQ(fed.status, Status::kOk) << fed.message;
    test::ExpectSameAnalysis(fed, file);
  }
}

// Clicks at 120 BPM at any rate: 4 ms bursts of 2 kHz, decaying, every half second.
signals::StereoSignal ClicksAt(int32_t rate, double seconds) {
  signals::StereoSignal s;
  const auto frames = static_cast<size_t>(seconds * rate);
  s.left.assign(frames, 0.0f);
  for (size_t start = 0; start < frames; start += static_cast<size_t>(rate / 2)) {
    for (size_t i = 0; i < static_cast<size_t>(rate / 250) && start + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      s.left[start + i] = static_cast<float>(0.8 * std::sin(2.0 * signals::kPi * 2000.0 * t) * std::exp(-t * 800.0));
    }
  }
  s.right = s.left;
  return s;
}

// One float sample of 10^6 in clicks, in a file and pushed: at every rate the analysis is
// that of the same clicks with the bound (16) in its place, and at 48 kHz it keeps their
// tempo (the spike was resampled before it was bounded, and halved the tempo).
TEST(SampleFeed, OneSampleFarBeyondFullScaleIsBoundedBeforeResampling) {
  TempFolder folder;
  for (const int32_t rate : {44100, 48000, 22050}) {
    if (rate != 44100 && !PULSOR_TEST_WITH_FFMPEG) continue;
    for (const Method method : {Method::kClassic, Method::kPrecise}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + MethodName(method));
      Options options;
      options.method = method;
      options.fold = false;
      const std::unique_ptr<Engine> engine = MakeEngine(options);
      const signals::StereoSignal clean = ClicksAt(rate, 20.0);
      const auto spiked = [&](float value) {
        signals::StereoSignal s = clean;
        s.left[static_cast<size_t>(5 * rate + rate / 8)] = value;  // between two clicks
        return s;
      };
      const auto analyse = [&](const signals::StereoSignal& s, bool push) {
        if (push) return PushAll(*engine, Layout<float>(s, rate, 2, SampleFormat::kFloat32, false, AsFloat), {4096, 333});
        const std::string path = folder.File("clicks.wav");
        test::WriteBytes(path, test::MakeWave(FloatWave(s, static_cast<uint32_t>(rate), 2)));
        return engine->AnalyzeFile(path);
      };
      const Result reference = analyse(clean, false);
      ASSERT_EQ(reference.status, Status::kOk) << reference.message;
      const Result atTheBound = analyse(spiked(16.0f), false);
      for (const bool push : {false, true}) {
        SCOPED_TRACE(push ? "pushed" : "file");
        const Result r = analyse(spiked(1e6f), push);
        ASSERT_EQ(r.status, Status::kOk) << r.message;
        test::ExpectSameAnalysis(r, atTheBound);
        // The issue's own case; elsewhere one loud sample may move a borderline analysis
        // (the classic method's at 22 050 Hz), as the bound itself does.
        if (rate == 48000) {
          EXPECT_NEAR(r.tempo, reference.tempo, 1.0);
        }
      }
    }
  }
}

TEST(SampleFeed, RangesApplyToPushedSamplesToo) {
  TempFolder folder;
  const golden::Piece& piece = test::PieceNamed("drums120");
  const std::string path = test::WritePiece(folder, piece);
  const Pushed pushed = Layout<float>(piece.make(), 44100, 2, SampleFormat::kFloat32, false, AsFloat);
  Options options = test::Classic();
  options.rangeStart = 4.0;
  options.rangeEnd = 20.0;
  const std::unique_ptr<Engine> engine = MakeEngine(options);
  const Result file = engine->AnalyzeFile(path);
  ASSERT_EQ(file.status, Status::kOk) << file.message;
  const Result fed = PushAll(*engine, pushed, {10000});
  ASSERT_EQ(fed.status, Status::kOk) << fed.message;
  test::ExpectSameAnalysis(fed, file);
  EXPECT_EQ(fed.loudnessStart, file.loudnessStart);
  EXPECT_GT(fed.loudnessStart, 3.98);
}

// Every channel count the engine takes, 1 to 64, mixes down to stereo: FFmpeg's own layouts
// (1 to 8) with its standard matrix, more channels without a mask by channel pairs. The same
// drums on every count give the stereo drums' tempo; pushed, and for a row of counts from
// a WAV file too, which gives what its samples pushed give. (9 to 64 channels were refused
// but 16 and 24, for want of a layout to mix from.)
TEST(SampleFeed, EveryChannelCountFromOneToSixtyFourMixesDown) {
  if (!PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "mixing channels down needs the resampler of FFmpeg";
  TempFolder folder;
  const std::unique_ptr<Engine> engine = MakeEngine();
  const signals::StereoSignal drums = golden::Drums(120.0, 6.0, 8);
  const Result stereo = PushAll(*engine, Layout<int16_t>(drums, 44100, 2, SampleFormat::kInt16, false, AsInt16), {4096});
  ASSERT_EQ(stereo.status, Status::kOk) << stereo.message;
  ASSERT_GT(stereo.beats.size(), 4u);
  for (int32_t channels = 1; channels <= 64; ++channels) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const Pushed pushed = Layout<int16_t>(drums, 44100, channels, SampleFormat::kInt16, false, AsInt16);
    const Result fed = PushAll(*engine, pushed, {4096, 1000});
    ASSERT_EQ(fed.status, Status::kOk) << fed.message;
    EXPECT_NEAR(fed.tempo, stereo.tempo, 2.0);
    const bool pairs = channels > 8;
    if (pairs) {
      EXPECT_EQ(fed.tempoRounded, stereo.tempoRounded) << "the pairs' mean is the stereo audio";
      EXPECT_EQ(fed.beats.size(), stereo.beats.size());
    }
    if (channels == 1 || channels == 6 || channels == 9 || channels == 16 || channels == 17 || channels == 24 ||
        channels == 33 || channels == 64) {
      test::WaveFile wave;
      wave.channels = static_cast<uint16_t>(channels);
      wave.data = pushed.planes[0];
      const std::string path = folder.File("channels.wav");
      test::WriteBytes(path, test::MakeWave(wave));
      const Result file = engine->AnalyzeFile(path);
      ASSERT_EQ(file.status, Status::kOk) << file.message;
      test::ExpectSameAnalysis(file, fed);
    }
  }
}

TEST(SampleFeed, RatesChannelsAndFormatsOutOfRangeAreRefusedWithAReason) {
  const std::unique_ptr<Engine> engine = MakeEngine();
  struct Row {
    SampleSpec audio;
    const char* problem;
  };
  // Takes the format as a number so that a value outside the enumeration, such as 4, can be passed
  // in.
  const auto given = [](int32_t rate, int32_t channels, int32_t format) {
    SampleSpec s;
    s.sampleRate = rate;
    s.channels = channels;
    s.format = static_cast<SampleFormat>(format);
    return s;
  };
  // The values lie one step outside each limit: 999 and 768001 around the rates, 0 and 65 around
  // the channels. A limit moved by one would let its row through.
  std::vector<Row> rows = {
      {given(999, 2, 0), "sampleRate is 999 Hz; it must lie from 1000 to 768000 Hz"},
      {given(768001, 2, 0), "sampleRate is 768001 Hz; it must lie from 1000 to 768000 Hz"},
      {given(44100, 0, 0), "channels is 0; it must lie from 1 to 64"},
      {given(44100, 65, 0), "channels is 65; it must lie from 1 to 64"},
      {given(44100, 2, 4), "format 4 is no sample format"},
  };
  // 48 000 Hz is within the general limits, so this refusal comes from the build and needs its own
  // message.
  if (!PULSOR_TEST_WITH_FFMPEG) {
    rows.push_back({given(48000, 2, 0), "this build converts only 44 100 Hz audio of one or two channels (it has no "
                                       "resampler)"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.problem);
    std::string problem;
    EXPECT_FALSE(engine->BeginSamples(row.audio, &problem));
    EXPECT_EQ(problem, row.problem);
    EXPECT_FALSE(engine->BeginSamples(row.audio)) << "a null problem pointer is fine";
  }
}

// Follows one engine through two feeds: the first ends regularly but with too little audio, the
// second is broken by a bad push.
TEST(SampleFeed, AFeedIsUsedOnceAndHoldsTheEngineWhileOpen) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("short"));
  const std::unique_ptr<Engine> engine = MakeEngine();
  std::string problem;
  std::unique_ptr<SampleFeed> feed = engine->BeginSamples(SampleSpec{}, &problem);
  ASSERT_TRUE(feed) << problem;

  // The refused attempt must leave the open feed intact; it is still pushed to and finished below.
  EXPECT_FALSE(engine->BeginSamples(SampleSpec{}, &problem));
  EXPECT_EQ(problem, "a sample feed of this engine is still open");
  // A file analysis is refused at once with a status; waiting for the feed would hang here, since
  // the same thread holds it open.
  const Result busy = engine->AnalyzeFile(path);
  EXPECT_EQ(busy.status, Status::kInvalidArgument);
  EXPECT_EQ(busy.message, "a sample feed of this engine is still open");

  // 2000 floats are 1000 interleaved stereo frames, 24 short of the 1024 needed for one block.
  const std::vector<float> tooFew(2 * 1000, 0.25f);
  const void* data[1] = {tooFew.data()};
  EXPECT_TRUE(feed->Push(data, 1000));
  // Zero frames are accepted as a push that adds nothing, so a caller need not treat an empty
  // buffer as a special case.
  EXPECT_TRUE(feed->Push(data, 0));
  const Result none = feed->Finish();
  EXPECT_EQ(none.status, Status::kNoAudio);
  EXPECT_EQ(none.message, "the samples hold no audio to analyse (not one block of 1024 samples)");
  EXPECT_FALSE(feed->Push(data, 1000)) << "finished";
  // A second Finish reports misuse and does not repeat the first outcome, which was kNoAudio.
  const Result again = feed->Finish();
  EXPECT_EQ(again.status, Status::kInvalidArgument);
  EXPECT_EQ(again.message, "the feed was finished before");
  // Destroys the feed, after which the engine must accept work again.
  feed.reset();
  EXPECT_EQ(engine->AnalyzeFile(path).status, Status::kOk) << "free again once the feed is gone";

  // A push without samples breaks the feed, and Finish says why.
  feed = engine->BeginSamples(SampleSpec{}, &problem);
  ASSERT_TRUE(feed);
  EXPECT_FALSE(feed->Push(nullptr, 10));
  const void* missing[1] = {nullptr};
  // Here the array of buffers exists but its one entry is null, the other way in which samples can
  // be missing.
  EXPECT_FALSE(feed->Push(missing, 10));
  // These are the same valid samples the first feed accepted, so the refusal comes from the
  // earlier failure and not from the data.
  EXPECT_FALSE(feed->Push(data, 1000)) << "failed for good";
  const Result broken = feed->Finish();
  EXPECT_EQ(broken.status, Status::kInvalidArgument);
  // The reason of the failed push is kept until Finish, the only call here that returns a message.
  EXPECT_EQ(broken.message, "samples pushed without data");
}

}  // namespace
}  // namespace pulsor
