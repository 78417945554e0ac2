// The renderer component through a fake upstream pin: the formats it converts (against the
// values they must give), a format change midway, block assembly, one end of stream,
// nothing after Stop, the watched end flag, the events it sends, seeking passed upstream.
#include <gtest/gtest.h>

#include <windows.h>
#include <evcode.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "decoding/windows/com_ptr.h"
#include "decoding/windows/renderer_filter.h"
#include "fake_upstream.h"

namespace pulsor {
namespace {

using decoding::ComPtr;
using wintest::EventRecorder;
using wintest::FakeOutputPin;
using wintest::FakeSample;
using wintest::MediaType;
using wintest::RecordingSink;
using wintest::WaveType;

constexpr double kPi = 3.14159265358979323846;

// Pairs CoInitializeEx with CoUninitialize on the same thread, so all COM work of a test has to
// fall between construction and destruction.
class ComApartment {
 public:
  ComApartment() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { ::CoUninitialize(); }
};

// A renderer made by its class identifier, connected to a fake upstream pin.
class Renderer {
 public:
  // The registration is a local, so the class can be created only while this constructor runs, and
  // the filter made here lives on without it. The sink and the flag are borrowed: a test declares
  // them before its Renderer so that they outlive it.
  explicit Renderer(RecordingSink& sink, std::atomic<bool>* flag = nullptr) {
    decoding::RendererClassRegistration registration;
    created = ::CoCreateInstance(decoding::CLSID_PulsorRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 filter.PutVoid());
    // On failure the interface pointers stay empty and created holds the reason. Connect and
    // Receive use pin and memInput unchecked, so they need a successful creation.
    if (FAILED(created)) return;
    filter->JoinFilterGraph(&graph, L"Pulsor Renderer");
    filter->FindPin(L"In", pin.Put());
    memInput = pin.As<IMemInputPin>(IID_IMemInputPin);
    host = filter.As<decoding::IBlockSinkHost>(decoding::IID_IBlockSinkHost);
    // The sink is set here, before a test calls Run, because a running renderer refuses a new one
    // with VFW_E_WRONG_STATE.
    host->SetBlockSink(&sink);
    host->WatchEndOfStream(flag);
  }
  // Takes the filter down in graph order: stopped first, then disconnected, then out of the graph.
  // It also covers tests that leave the filter running or never connect it.
  ~Renderer() {
    if (filter) {
      filter->Stop();
      if (pin) pin->Disconnect();
      filter->JoinFilterGraph(nullptr, nullptr);
    }
  }
  // Plays the part of the upstream pin in a connection by calling ReceiveConnection directly, so
  // no filter graph negotiates and the renderer's own answer comes back to the test.
  HRESULT Connect(const MediaType& type) { return pin->ReceiveConnection(&upstream, type.Get()); }
  // The sample is a local that lives just for this one call. The bytes are taken by value, so a
  // caller can send the same buffer again. A null newType means the format stays as it was;
  // otherwise the type travels with the sample.
  HRESULT Receive(std::vector<uint8_t> bytes, const MediaType* newType = nullptr) {
    FakeSample sample(std::move(bytes), newType);
    return memInput->Receive(&sample);
  }

  HRESULT created = E_FAIL;
  // Members are destroyed in reverse order, so the interface pointers below let go of the filter
  // before the graph and the upstream pin it was attached to disappear.
  EventRecorder graph;
  // The number is the duration that this pin reports; SeekingIsAnsweredUpstream expects to read
  // the same value through the renderer.
  FakeOutputPin upstream{123456789};
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> pin;
  ComPtr<IMemInputPin> memInput;
  ComPtr<decoding::IBlockSinkHost> host;
};

// Appends the first n bytes of p as they lie in memory. With n smaller than the object this keeps
// the low bytes on a little-endian machine, which is how the 24-bit case packs an int32_t into
// three.
void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// A test signal of frames samples at rate: left a 441 Hz sine, right a cosine.
double Left(int64_t i, double rate) { return 0.5 * std::sin(2.0 * kPi * 441.0 * static_cast<double>(i) / rate); }
// Half the amplitude and a quarter period away from the left signal, so swapped channels show at
// once: at i = 0 the left is 0 and the right is 0.25.
double Right(int64_t i, double rate) { return 0.25 * std::cos(2.0 * kPi * 441.0 * static_cast<double>(i) / rate); }

// The stream's bytes and the floats the renderer must make of them at 44 100 Hz.
struct Encoded {
  // The bytes are interleaved as on the wire, while left and right hold one float per frame each,
  // for mono too.
  std::vector<uint8_t> bytes;
  std::vector<float> left;
  std::vector<float> right;
};

// Sample encodings: x in [-1, 1] to the stored bytes, and those bytes' exact float value.
enum class Encoding { kU8, kS16, kS24, kS32, kF32, kF64 };

// The expected float is computed from the rounded integer, not from x, so that tests can compare
// for equality. For x = 0.25 in 8 bits: 31.75 rounds to 32, the stored byte is 160, and the
// expected value is 32 / 128 = 0.25.
Encoded Encode(Encoding encoding, int channels, int64_t frames, double rate) {
  Encoded e;
  for (int64_t i = 0; i < frames; ++i) {
    // Room for two channels, so channels must be 1 or 2; the six-channel test builds its bytes by
    // hand.
    float values[2];
    for (int c = 0; c < channels; ++c) {
      const double x = c == 0 ? Left(i, rate) : Right(i, rate);
      switch (encoding) {
        case Encoding::kU8: {
          const uint8_t v = static_cast<uint8_t>(std::lround(x * 127.0) + 128);
          PutBytes(e.bytes, &v, 1);
          values[c] = static_cast<float>(static_cast<int>(v) - 128) / 128.0f;
          break;
        }
        case Encoding::kS16: {
          const int16_t v = static_cast<int16_t>(std::lround(x * 32767.0));
          PutBytes(e.bytes, &v, 2);
          values[c] = static_cast<float>(v) / 32768.0f;
          break;
        }
        case Encoding::kS24: {
          // For x = -0.25 this gives -2097152, whose low three bytes are 00 00 E0; the sign
          // survives in the top bit of the third byte, and the expected value is exactly -0.25.
          const int32_t v = static_cast<int32_t>(std::lround(x * 8388607.0));
          PutBytes(e.bytes, &v, 3);  // little-endian: the low three bytes
          values[c] = static_cast<float>(v) / 8388608.0f;
          break;
        }
        case Encoding::kS32: {
          const int32_t v = static_cast<int32_t>(std::llround(x * 2147483647.0));
          PutBytes(e.bytes, &v, 4);
          // A float has 24 significant bits, so the cast rounds v; the factor after it is a power
          // of two and adds no further error. The renderer has to round the same way to match.
          values[c] = static_cast<float>(v) * (1.0f / 2147483648.0f);
          break;
        }
        case Encoding::kF32: {
          const float v = static_cast<float>(x);
          PutBytes(e.bytes, &v, 4);
          values[c] = v;
          break;
        }
        case Encoding::kF64: {
          const double v = x;
          PutBytes(e.bytes, &v, 8);
          // A double is rounded once to the nearest float, which is what the 64-bit case must
          // deliver.
          values[c] = static_cast<float>(v);
          break;
        }
      }
    }
    e.left.push_back(values[0]);
    e.right.push_back(channels == 2 ? values[1] : values[0]);  // mono on both sides
  }
  return e;
}

// Whole blocks of 1024 and then the remainder: 5000 frames give four blocks of 1024 and one of
// 904. An exact multiple has no short block at the end, and 0 frames give an empty list.
std::vector<int32_t> ExpectedCounts(int64_t frames) {
  std::vector<int32_t> counts(static_cast<size_t>(frames / 1024), 1024);
  if (frames % 1024 != 0) counts.push_back(static_cast<int32_t>(frames % 1024));
  return counts;
}

class RendererTest : public ::testing::Test {
 protected:
  // As a fixture member it is built before the test body and destroyed after the body's locals, so
  // the COM pointers in a test are released while the apartment still exists.
  ComApartment apartment;
};

TEST_F(RendererTest, CreatedByItsClassOnlyWhileRegistered) {
  ComPtr<IBaseFilter> filter;
  // No Renderer exists yet, so nothing has registered the class and COM cannot find it. The
  // Renderer below registers it for the length of its constructor and the same call succeeds.
  EXPECT_EQ(::CoCreateInstance(decoding::CLSID_PulsorRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.PutVoid()),
            REGDB_E_CLASSNOTREG);
  RecordingSink sink;
  Renderer renderer(sink);
  ASSERT_EQ(renderer.created, S_OK);
  ComPtr<IAMFilterMiscFlags> flags = renderer.filter.As<IAMFilterMiscFlags>(IID_IAMFilterMiscFlags);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
  CLSID id{};
  EXPECT_EQ(renderer.filter->GetClassID(&id), S_OK);
  EXPECT_TRUE(IsEqualCLSID(id, decoding::CLSID_PulsorRenderer));

  // One pin, an input.
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(renderer.filter->EnumPins(pins.Put()), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  // Asking for two pins and getting S_FALSE with one fetched proves that there is no second pin.
  // The pin handed out carries a reference, which the test releases below.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  PIN_DIRECTION direction;
  got[0]->QueryDirection(&direction);
  EXPECT_EQ(direction, PINDIR_INPUT);
  got[0]->Release();
}

TEST_F(RendererTest, ConvertsEveryFormatAt44100) {
  // After tag, channels, rate and bits, the type's fields say whether it is extensible, whether it
  // is float, its valid bits and its speaker mask. The encoding next to it must describe the same
  // layout, since it produces the bytes.
  const struct {
    const char* name;
    WaveType type;
    Encoding encoding;
  } cases[] = {
      {"16-bit stereo", {WAVE_FORMAT_PCM, 2, 44100, 16}, Encoding::kS16},
      {"16-bit mono on both sides", {WAVE_FORMAT_PCM, 1, 44100, 16}, Encoding::kS16},
      {"8-bit unsigned", {WAVE_FORMAT_PCM, 2, 44100, 8}, Encoding::kU8},
      {"24-bit packed", {WAVE_FORMAT_PCM, 2, 44100, 24}, Encoding::kS24},
      {"24-bit mono, extensible", {0, 1, 44100, 24, true, false, 24, 0x4}, Encoding::kS24},
      {"32-bit integer, extensible", {0, 2, 44100, 32, true, false, 32, 0x3}, Encoding::kS32},
      {"32-bit float", {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32}, Encoding::kF32},
      {"32-bit float mono", {WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 32}, Encoding::kF32},
      {"64-bit float, extensible", {0, 2, 44100, 64, true, true, 64, 0x3}, Encoding::kF64},
  };
  const int64_t frames = 5000;  // four whole blocks and a short one
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Renderer renderer(sink);
    const MediaType type(c.type);
    ASSERT_EQ(renderer.Connect(type), S_OK);
    ASSERT_EQ(renderer.filter->Run(0), S_OK);
    const Encoded e = Encode(c.encoding, c.type.channels, frames, 44100.0);
    // In two samples of uneven size: blocks do not follow the samples.
    const size_t frameBytes = e.bytes.size() / static_cast<size_t>(frames);
    // The cut lies on a frame boundary but not on a block boundary: the first block takes 777
    // frames from the first sample and 247 from the second.
    const std::vector<uint8_t> first(e.bytes.begin(), e.bytes.begin() + 777 * frameBytes);
    const std::vector<uint8_t> second(e.bytes.begin() + 777 * frameBytes, e.bytes.end());
    EXPECT_EQ(renderer.Receive(first), S_OK);
    EXPECT_EQ(renderer.Receive(second), S_OK);
    // The end of stream pushes out the 904 frames still held as a short block, before the sink is
    // told of the end.
    EXPECT_EQ(renderer.pin->EndOfStream(), S_OK);
    EXPECT_EQ(sink.counts, ExpectedCounts(frames));
    EXPECT_EQ(sink.left, e.left);  // to the bit
    EXPECT_EQ(sink.right, e.right);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(renderer.graph.Events(), std::vector<long>{EC_COMPLETE});
    // Every block on the thread that delivered the samples.
    for (DWORD thread : sink.threads) EXPECT_EQ(thread, ::GetCurrentThreadId());
  }
}

TEST_F(RendererTest, TheTrimKeepsOnlyTheMusic) {
  // Frames counted at the stream's own rate from the start of each run, across samples:
  // the first skipped, then as many kept; a trim is set while stopped, and only a sane one.
  const struct {
    const char* name;
    int64_t skip;
    int64_t keep;
    int64_t frames;  // delivered by upstream, in samples of 700 frames
  } cases[] = {
      {"none", 0, -1, 5000},
      {"a start inside a sample", 1105, -1, 5000},
      {"start and end inside samples", 1105, 2600, 5000},
      {"the start past every sample", 6000, -1, 5000},
      {"keep more than comes", 100, 99999, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Renderer renderer(sink);
    const MediaType type(WaveType{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32});
    ASSERT_EQ(renderer.Connect(type), S_OK);
    // The trim is set between connecting and running and is not set again for the second run, so
    // it has to survive Stop.
    ASSERT_EQ(renderer.host->SetTrim(c.skip, c.keep), S_OK);
    const Encoded e = Encode(Encoding::kF32, 2, c.frames, 44100.0);
    // The expected range of input frames, clamped to what is delivered. Skip 1105 and keep 2600
    // give 1105 to 3705; skip 6000 of 5000 frames gives 5000 to 5000, an empty range that must
    // still end the stream once. A negative keep means no limit.
    const int64_t begin = std::min(c.skip, c.frames);
    const int64_t end = std::max(begin, c.keep < 0 ? c.frames : std::min(c.frames, c.skip + c.keep));
    for (int run = 0; run < 2; ++run) {  // a second run counts afresh
      // The sink collects both runs in the same vectors, so this marks where the current run's
      // output begins.
      const size_t before = sink.left.size();
      ASSERT_EQ(renderer.filter->Run(0), S_OK);
      EXPECT_EQ(renderer.host->SetTrim(0, -1), VFW_E_WRONG_STATE);
      // Seven samples of 700 frames and one of 100. A skip of 1105 ends 405 frames into the second
      // sample, and the end at 3705 falls 205 frames into the sixth, so both cuts lie inside a
      // sample.
      for (int64_t at = 0; at < c.frames; at += 700) {
        const int64_t n = std::min<int64_t>(700, c.frames - at);
        // A frame is 8 bytes here, two 32-bit floats, which turns the frame positions into byte
        // offsets. Samples that are wholly trimmed away are accepted with S_OK as well.
        EXPECT_EQ(renderer.Receive(std::vector<uint8_t>(e.bytes.begin() + at * 8, e.bytes.begin() + (at + n) * 8)), S_OK);
      }
      EXPECT_EQ(renderer.pin->EndOfStream(), S_OK);
      EXPECT_EQ(std::vector<float>(sink.left.begin() + static_cast<ptrdiff_t>(before), sink.left.end()),
                std::vector<float>(e.left.begin() + begin, e.left.begin() + end));
      EXPECT_EQ(std::vector<float>(sink.right.begin() + static_cast<ptrdiff_t>(before), sink.right.end()),
                std::vector<float>(e.right.begin() + begin, e.right.begin() + end));
      EXPECT_EQ(sink.ends, run + 1);
      renderer.filter->Stop();
    }
  }
  RecordingSink sink;
  Renderer renderer(sink);
  // A negative skip is invalid, and so is a keep below -1; -1 itself stands for no limit. The
  // arguments are checked even when nothing is connected.
  EXPECT_EQ(renderer.host->SetTrim(-1, -1), E_INVALIDARG);
  EXPECT_EQ(renderer.host->SetTrim(0, -2), E_INVALIDARG);
}

TEST_F(RendererTest, ResamplesOtherRatesTo44100) {
  const struct {
    const char* name;
    DWORD rate;
    WORD channels;
  } cases[] = {
      {"48 kHz stereo", 48000, 2},
      {"22.05 kHz stereo", 22050, 2},
      {"48 kHz mono", 48000, 1},
      {"96 kHz stereo", 96000, 2},
      {"an odd rate, 44 101 Hz", 44101, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Renderer renderer(sink);
    const MediaType type(WaveType{WAVE_FORMAT_IEEE_FLOAT, c.channels, c.rate, 32});
    ASSERT_EQ(renderer.Connect(type), S_OK);
    ASSERT_EQ(renderer.filter->Run(0), S_OK);
    const int64_t frames = static_cast<int64_t>(c.rate) / 2;  // half a second
    const Encoded e = Encode(Encoding::kF32, c.channels, frames, static_cast<double>(c.rate));
    EXPECT_EQ(renderer.Receive(e.bytes), S_OK);
    EXPECT_EQ(renderer.pin->EndOfStream(), S_OK);
    // Every output instant before the end of the input, no more.
    const int64_t expected = (frames * 44100 + c.rate - 1) / c.rate;
    // Output instant n lies before the end of the input while n * rate < frames * 44100, hence the
    // division rounded up. At 48000 Hz, 24000 frames give exactly 22050; at 44101 Hz, 22050 frames
    // give about 22049.5, so 22050.
    EXPECT_EQ(sink.counts, ExpectedCounts(expected));
    ASSERT_EQ(static_cast<int64_t>(sink.left.size()), expected);
    // The same sine at 44 100 Hz, without delay; the filter's edges (the stream starts and
    // ends in silence) are left out.
    double worst = 0.0;
    for (int64_t i = 64; i < expected - 64; ++i) {
      worst = std::max(worst, std::fabs(sink.left[static_cast<size_t>(i)] - Left(i, 44100.0)));
      const double right = c.channels == 2 ? Right(i, 44100.0) : Left(i, 44100.0);
      worst = std::max(worst, std::fabs(sink.right[static_cast<size_t>(i)] - right));
    }
    // The bound is tight enough to catch a shift in time: a delay of one sample alone would change
    // the left sine by up to about 0.031.
    EXPECT_LT(worst, 1e-4);
    EXPECT_EQ(sink.ends, 1);
  }
}

TEST_F(RendererTest, MixesMoreChannelsDownToStereo) {
  // 5.1 at 44 100 Hz: FL FR FC LFE BL BR. Left = FL + 0.7071 (FC + BL), right likewise; the
  // low-frequency channel is left out.
  RecordingSink sink;
  Renderer renderer(sink);
  const MediaType type(WaveType{0, 6, 44100, 32, true, true, 32, 0x3F});
  ASSERT_EQ(renderer.Connect(type), S_OK);
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  // The low-frequency value is the largest of the six, so mixing it in by mistake would move both
  // sums far from the expected ones.
  const float frame[6] = {0.5f, -0.25f, 0.125f, 0.9f, 0.0625f, -0.03125f};
  std::vector<uint8_t> bytes;
  // Exactly one block of identical frames: it reaches the sink without an end of stream, and
  // whichever index is checked below holds the same value.
  for (int i = 0; i < 1024; ++i) PutBytes(bytes, frame, sizeof frame);
  EXPECT_EQ(renderer.Receive(bytes), S_OK);
  ASSERT_EQ(sink.counts, std::vector<int32_t>{1024});
  const double k = 0.70710678118654752440;
  // The sum is formed in double and rounded to float once, and the renderer must match it exactly:
  // 0.5 + 0.0884 + 0.0442 is about 0.6326 on the left, and -0.25 + 0.0884 - 0.0221 about -0.1837
  // on the right.
  EXPECT_EQ(sink.left[100], static_cast<float>(0.5 + k * 0.125 + k * 0.0625));
  EXPECT_EQ(sink.right[100], static_cast<float>(-0.25 + k * 0.125 + k * -0.03125));
}

TEST_F(RendererTest, AFormatChangeMidwayIsFollowed) {
  RecordingSink sink;
  Renderer renderer(sink);
  const MediaType first(WaveType{WAVE_FORMAT_PCM, 2, 44100, 16});
  const MediaType second(WaveType{WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 32});
  const MediaType third(WaveType{WAVE_FORMAT_PCM, 2, 48000, 16});
  ASSERT_EQ(renderer.Connect(first), S_OK);
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  const Encoded a = Encode(Encoding::kS16, 2, 1500, 44100.0);
  const Encoded b = Encode(Encoding::kF32, 1, 1000, 44100.0);
  EXPECT_EQ(renderer.Receive(a.bytes), S_OK);
  // The new type arrives attached to the sample and already applies to that sample's bytes. The
  // 476 frames left over from the first 1500 must not be lost in the change.
  EXPECT_EQ(renderer.Receive(b.bytes, &second), S_OK);
  // Then a rate the resampler takes, and back to the first format: the resampler's tail
  // comes out before the new audio.
  const Encoded c = Encode(Encoding::kS16, 2, 4800, 48000.0);
  EXPECT_EQ(renderer.Receive(c.bytes, &third), S_OK);
  EXPECT_EQ(renderer.Receive(a.bytes, &first), S_OK);
  EXPECT_EQ(renderer.pin->EndOfStream(), S_OK);

  // 4800 frames at 48000 Hz last a tenth of a second, which is 4410 frames at 44100 Hz. This
  // stretch is only counted; the parts around it are compared value by value.
  const size_t resampled = 4410;
  ASSERT_EQ(sink.left.size(), 1500u + 1000u + resampled + 1500u);
  const std::vector<float> head(sink.left.begin(), sink.left.begin() + 1500);
  EXPECT_EQ(head, a.left);
  const std::vector<float> monoLeft(sink.left.begin() + 1500, sink.left.begin() + 2500);
  const std::vector<float> monoRight(sink.right.begin() + 1500, sink.right.begin() + 2500);
  EXPECT_EQ(monoLeft, b.left);
  EXPECT_EQ(monoRight, b.left);
  // Taken from the end, so resampled audio that came out late, after the new format's frames,
  // would break the equality.
  const std::vector<float> tail(sink.left.end() - 1500, sink.left.end());
  EXPECT_EQ(tail, a.left);
  EXPECT_EQ(sink.ends, 1);
}

// Types it cannot convert are refused; uncompressed audio refused for its channels or rate
// says why (a compressed type is a decoder's to take, a malformed one is no audio).
TEST_F(RendererTest, RefusesWhatItCannotConvert) {
  // The limits are probed one step outside: 65 channels against 64, and 999 and 6144001 Hz against
  // 1000 and 6144000. The alignment case gives 2 bytes where 16-bit stereo needs 4.
  const struct {
    const char* name;
    WaveType type;
    const char* refusal;
  } cases[] = {
      {"compressed (MPEG layer 3)", {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0}, ""},
      {"12-bit", {WAVE_FORMAT_PCM, 2, 44100, 12}, ""},
      {"16-bit float", {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 16}, ""},
      {"no channels", {WAVE_FORMAT_PCM, 0, 44100, 16}, ""},
      {"65 channels", {WAVE_FORMAT_PCM, 65, 44100, 16}, "the file has 65 channels; the analysis mixes down at most 64"},
      {"rate 0", {WAVE_FORMAT_PCM, 2, 0, 16}, ""},
      {"below 1 kHz", {WAVE_FORMAT_PCM, 2, 999, 16},
       "the file's sample rate is 999 Hz; the analysis takes 1000 to 6144000 Hz"},
      {"above 6.144 MHz", {WAVE_FORMAT_PCM, 2, 6144001, 16},
       "the file's sample rate is 6144001 Hz; the analysis takes 1000 to 6144000 Hz"},
      {"block alignment that does not match", {WAVE_FORMAT_PCM, 2, 44100, 16, false, false, 0, 0, 2}, ""},
      {"more valid bits than the container", {0, 2, 44100, 16, true, false, 24, 3}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Renderer renderer(sink);
    const MediaType type(c.type);
    // A marker that no case expects, so a GetRefusal that returned S_OK without writing to the
    // string would fail the comparison.
    std::string refusal = "unset";
    EXPECT_EQ(renderer.pin->QueryAccept(type.Get()), S_FALSE);
    EXPECT_EQ(renderer.host->GetRefusal(&refusal), S_OK);
    EXPECT_EQ(refusal, c.refusal);
    // The same type is offered as a real connection: QueryAccept answers S_FALSE but
    // ReceiveConnection gives an error code, and the refusal must read the same after either.
    EXPECT_EQ(renderer.Connect(type), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(renderer.host->GetRefusal(&refusal), S_OK);
    EXPECT_EQ(refusal, c.refusal);
  }
}

// A refusal midway (a sample that carries a new type) says why too; a connection that
// succeeds forgets an earlier refusal.
TEST_F(RendererTest, SaysWhyItRefusedATypeMidwayAndForgetsItOnceConnected) {
  RecordingSink sink;
  Renderer renderer(sink);
  const std::string sixtyFive = "the file has 65 channels; the analysis mixes down at most 64";
  const MediaType refused(WaveType{WAVE_FORMAT_PCM, 65, 44100, 16});
  std::string refusal;
  EXPECT_EQ(renderer.Connect(refused), VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(renderer.host->GetRefusal(&refusal), S_OK);
  EXPECT_EQ(refusal, sixtyFive);
  const MediaType stereo(WaveType{WAVE_FORMAT_PCM, 2, 44100, 16});
  // The same renderer connects after having refused, so a refused connection must leave the pin
  // free for the next try.
  ASSERT_EQ(renderer.Connect(stereo), S_OK);
  ASSERT_EQ(renderer.host->GetRefusal(&refusal), S_OK);
  EXPECT_EQ(refusal, "");
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  const Encoded e = Encode(Encoding::kS16, 2, 2048, 44100.0);
  EXPECT_EQ(renderer.Receive(e.bytes), S_OK);
  // The bytes are still the stereo ones; the attached type alone decides, and the sample is turned
  // down with the same code as a refused connection.
  EXPECT_EQ(renderer.Receive(e.bytes, &refused), VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_EQ(renderer.host->GetRefusal(&refusal), S_OK);
  EXPECT_EQ(refusal, sixtyFive);
  EXPECT_EQ(renderer.host->GetRefusal(nullptr), E_POINTER);
}

TEST_F(RendererTest, NothingReachesTheSinkAfterStop) {
  RecordingSink sink;
  Renderer renderer(sink);
  const MediaType type(WaveType{WAVE_FORMAT_PCM, 2, 44100, 16});
  ASSERT_EQ(renderer.Connect(type), S_OK);
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  // Two whole blocks, so both are delivered during Receive and none of the audio is still held
  // when Stop comes.
  const Encoded e = Encode(Encoding::kS16, 2, 2048, 44100.0);
  EXPECT_EQ(renderer.Receive(e.bytes), S_OK);
  EXPECT_EQ(sink.counts.size(), 2u);
  ASSERT_EQ(renderer.filter->Stop(), S_OK);
  EXPECT_EQ(renderer.Receive(e.bytes), VFW_E_WRONG_STATE);
  EXPECT_EQ(renderer.pin->EndOfStream(), VFW_E_WRONG_STATE);
  EXPECT_EQ(sink.counts.size(), 2u);
  // Stop is not an end of stream: the sink hears of an end only when upstream signals one to a
  // renderer that is not stopped.
  EXPECT_EQ(sink.ends, 0);
  // The sink is only changed while stopped.
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  EXPECT_EQ(renderer.host->SetBlockSink(nullptr), VFW_E_WRONG_STATE);
}

TEST_F(RendererTest, TheWatchedFlagEndsDeliveryAtOnce) {
  std::atomic<bool> flag{false};
  RecordingSink sink;
  // Sink and renderer share one flag: the sink raises it from inside a delivery, and the renderer
  // has to look at it between blocks.
  sink.flag = &flag;
  sink.stopAfter = 3;  // the sink sets the flag in its third block, as the range end does
  Renderer renderer(sink, &flag);
  const MediaType type(WaveType{WAVE_FORMAT_PCM, 2, 44100, 16});
  ASSERT_EQ(renderer.Connect(type), S_OK);
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  // Ten blocks in a single sample: three reach the sink and the other seven are dropped within the
  // same Receive call.
  const Encoded e = Encode(Encoding::kS16, 2, 10 * 1024, 44100.0);
  EXPECT_EQ(renderer.Receive(e.bytes), S_FALSE);  // upstream is told to stop sending
  EXPECT_EQ(renderer.Receive(e.bytes), S_FALSE);
  EXPECT_EQ(renderer.pin->EndOfStream(), S_OK);
  EXPECT_EQ(sink.counts.size(), 3u);
  EXPECT_EQ(sink.ends, 0);  // no end of stream: the analysis ended it
  // The graph still gets its one completion event, although the sink was told of no end.
  EXPECT_EQ(renderer.graph.Events(), std::vector<long>{EC_COMPLETE});
}

TEST_F(RendererTest, AStreamThatEndsWhilePausedCompletesOnRun) {
  RecordingSink sink;
  Renderer renderer(sink);
  const MediaType type(WaveType{WAVE_FORMAT_PCM, 1, 44100, 16});
  ASSERT_EQ(renderer.Connect(type), S_OK);
  ASSERT_EQ(renderer.filter->Pause(), S_OK);
  // The paused renderer takes the sample and returns at once. It has to, as the same thread goes
  // on to signal the end and call Run; a Receive that blocked until then would hang the test.
  EXPECT_EQ(renderer.Receive(Encode(Encoding::kS16, 1, 100, 44100.0).bytes), S_OK);
  EXPECT_EQ(renderer.pin->EndOfStream(), S_OK);
  EXPECT_EQ(sink.ends, 1);
  // The sink already has its end, but EC_COMPLETE is held back until the filter runs, as
  // DirectShow expects of a renderer.
  EXPECT_TRUE(renderer.graph.Events().empty());
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  EXPECT_EQ(renderer.graph.Events(), std::vector<long>{EC_COMPLETE});
}

TEST_F(RendererTest, FlushingDropsWhatIsHeldAndRefusesSamples) {
  RecordingSink sink;
  Renderer renderer(sink);
  const MediaType type(WaveType{WAVE_FORMAT_PCM, 2, 44100, 16});
  ASSERT_EQ(renderer.Connect(type), S_OK);
  ASSERT_EQ(renderer.filter->Run(0), S_OK);
  // 1000 frames are fewer than a block, so they stay in the renderer when the flush begins.
  EXPECT_EQ(renderer.Receive(Encode(Encoding::kS16, 2, 1000, 44100.0).bytes), S_OK);
  renderer.pin->BeginFlush();
  EXPECT_EQ(renderer.Receive(Encode(Encoding::kS16, 2, 1000, 44100.0).bytes), S_FALSE);
  renderer.pin->EndFlush();
  // Had the earlier 1000 frames survived the flush, these 1024 would complete one block and leave
  // a second of 1000.
  EXPECT_EQ(renderer.Receive(Encode(Encoding::kS16, 2, 1024, 44100.0).bytes), S_OK);
  EXPECT_EQ(renderer.pin->EndOfStream(), S_OK);
  // The 1000 frames before the flush are gone; the block after it is whole.
  EXPECT_EQ(sink.counts, std::vector<int32_t>{1024});
}

TEST_F(RendererTest, SeekingIsAnsweredUpstream) {
  RecordingSink sink;
  Renderer renderer(sink);
  ComPtr<IMediaSeeking> seeking = renderer.filter.As<IMediaSeeking>(IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  // With no upstream pin there is nobody to pass the question to. The same interface pointer gives
  // the upstream's answer once the pin is connected, so the peer is looked up at call time.
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);  // not connected yet
  const MediaType type(WaveType{WAVE_FORMAT_PCM, 2, 44100, 16});
  ASSERT_EQ(renderer.Connect(type), S_OK);
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 123456789);
}

}  // namespace
}  // namespace pulsor
