// Stand-ins for what surrounds the renderer in a graph: an upstream output pin (with
// seeking), media samples that may carry a new format, a graph that records the events
// filters send, and a sink that records the blocks. COM objects on the stack
// (FixedLifetime): their reference counts are kept but never free them.
#ifndef PULSOR_TESTS_WINDOWS_FAKE_UPSTREAM_H
#define PULSOR_TESTS_WINDOWS_FAKE_UPSTREAM_H

#include <windows.h>
#include <control.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "decoding/windows/com_object.h"
#include "pulsor/pulsor.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace pulsor::wintest {

using decoding::ComObject;
using decoding::FixedLifetime;

// An audio format block: WAVEFORMATEX, or WAVEFORMATEXTENSIBLE when extensible.
struct WaveType {
  // Goes into wFormatTag only when extensible is false, but IEEE float here makes the media type's
  // subtype float in either case.
  WORD tag = WAVE_FORMAT_PCM;
  WORD channels = 2;
  DWORD rate = 44100;
  WORD bits = 16;
  bool extensible = false;
  // Picks the SubFormat GUID only when extensible is set, yet turns the outer subtype to float
  // even for a plain block.
  bool extensibleFloat = false;
  // 0 means all of bits are valid; like mask, it is ignored unless extensible is set.
  WORD validBits = 0;
  DWORD mask = 0;
  // Added to the computed block size, so any value but 0 yields a block align that contradicts
  // channels and bits.
  int blockAlignAdjust = 0;
};

// Holds the format block and the AM_MEDIA_TYPE that points into it, so Get() is good only while
// this object lives. Nothing here comes from CoTaskMemAlloc, so the result must not go to a
// function that frees pbFormat.
class MediaType {
 public:
  explicit MediaType(const WaveType& w) {
    WAVEFORMATEXTENSIBLE& f = format_;
    // Clears the extensible tail too, which stays zero for a plain block.
    std::memset(&f, 0, sizeof f);
    f.Format.wFormatTag = w.extensible ? WAVE_FORMAT_EXTENSIBLE : w.tag;
    f.Format.nChannels = w.channels;
    f.Format.nSamplesPerSec = w.rate;
    f.Format.wBitsPerSample = w.bits;
    // Multiplies before dividing: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes, and a
    // blockAlignAdjust of 1 makes that 5.
    f.Format.nBlockAlign = static_cast<WORD>(w.channels * w.bits / 8 + w.blockAlignAdjust);
    // Follows the adjusted block align, so the two fields agree even when the block align is
    // wrong: 44100 * 4 = 176400, or 220500 with a block of 5.
    f.Format.nAvgBytesPerSec = w.rate * f.Format.nBlockAlign;
    // The 22 bytes by which WAVEFORMATEXTENSIBLE (40) exceeds WAVEFORMATEX (18).
    f.Format.cbSize = w.extensible ? 22 : 0;
    if (w.extensible) {
      f.Samples.wValidBitsPerSample = w.validBits != 0 ? w.validBits : w.bits;
      f.dwChannelMask = w.mask;
      f.SubFormat = w.extensibleFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    }
    std::memset(&type_, 0, sizeof type_);
    type_.majortype = MEDIATYPE_Audio;
    // The two tests are joined before the ?: applies, so either one alone selects float.
    type_.subtype = w.tag == WAVE_FORMAT_IEEE_FLOAT || w.extensibleFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    type_.formattype = FORMAT_WaveFormatEx;
    // A plain type announces only the first 18 bytes, although the storage behind it is always the
    // larger structure.
    type_.cbFormat = w.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    type_.pbFormat = reinterpret_cast<BYTE*>(&format_);
  }
  // A copied type_ would keep pbFormat aimed at the source's format_ and dangle once the source is
  // gone.
  MediaType(const MediaType&) = delete;
  MediaType& operator=(const MediaType&) = delete;
  const AM_MEDIA_TYPE* Get() const { return &type_; }

 private:
  WAVEFORMATEXTENSIBLE format_;
  AM_MEDIA_TYPE type_;
};

// A sample whose bytes the test gives; newType, when set, announces a format change.
class FakeSample final : public ComObject<FakeSample, FixedLifetime, IMediaSample> {
 public:
  // Takes over the bytes but only borrows newType, which must outlive the sample.
  FakeSample(std::vector<uint8_t> bytes, const MediaType* newType = nullptr)
      : bytes_(std::move(bytes)), newType_(newType) {}
  // Hands out the sample's own storage, not a copy: the pointer is good while the sample lives,
  // and writes through it change the bytes.
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** p) override {
    *p = bytes_.data();
    return S_OK;
  }
  long STDMETHODCALLTYPE GetSize() override { return static_cast<long>(bytes_.size()); }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  // Equal to GetSize, so the buffer never has an unused tail; SetActualDataLength reports success
  // but changes nothing here.
  long STDMETHODCALLTYPE GetActualDataLength() override { return static_cast<long>(bytes_.size()); }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(long) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    // S_FALSE with a null type tells the receiver that the format has not changed.
    if (newType_ == nullptr) return S_FALSE;
    // A copy the receiver frees with CoTaskMemFree, as DeleteMediaType does.
    auto* copy = static_cast<AM_MEDIA_TYPE*>(::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    *copy = *newType_->Get();
    // The structure copy above brought over a pointer into newType_'s own member. It is replaced
    // by a separate allocation so that the receiver can free block and structure without touching
    // the test's MediaType.
    copy->pbFormat = static_cast<BYTE*>(::CoTaskMemAlloc(copy->cbFormat));
    std::memcpy(copy->pbFormat, newType_->Get()->pbFormat, copy->cbFormat);
    *type = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

 private:
  std::vector<uint8_t> bytes_;
  const MediaType* newType_;
};

// Upstream's output pin; answers seeking with a fixed duration (none when it is 0).
class FakeOutputPin final : public ComObject<FakeOutputPin, FixedLifetime, IPin, IMediaSeeking> {
 public:
  explicit FakeOutputPin(LONGLONG duration = 0) : duration_(duration) {}
  // QueryInterface consults this for the interfaces the class names: with a duration of 0,
  // IMediaSeeking gets E_NOINTERFACE while IPin is still answered.
  bool Offers(REFIID iid) const { return duration_ != 0 || !IsEqualIID(iid, IID_IMediaSeeking); }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
  // The pin keeps no connection state, so it reports itself unconnected whatever the test has
  // joined it to.
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return VFW_E_NOT_CONNECTED; }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* d) override {
    *d = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override {
    *c = AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  // Passes the constructor's number through unconverted. SetTimeFormat is refused, so a caller
  // reading it in the default 100 ns units sees 10,000,000 as one second.
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
    *d = duration_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRate(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

 private:
  LONGLONG duration_;
};

// A graph as a filter sees it: JoinFilterGraph's argument, asked for IMediaEventSink.
class EventRecorder final : public ComObject<EventRecorder, FixedLifetime, IFilterGraph, IMediaEventSink> {
 public:
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
  // Keeps the event code alone and drops both parameters. The lock lets a filter notify from one
  // thread while the test reads from another.
  HRESULT STDMETHODCALLTYPE Notify(long code, LONG_PTR, LONG_PTR) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(code);
    return S_OK;
  }
  // Returns a copy made under the lock, so the caller can walk it while more events arrive.
  std::vector<long> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<long> events_;
};

// Records what the renderer delivers.
class RecordingSink final : public IBlockSink {
 public:
  void AnalyzeBlockSamples(const float* left, const float* right, int32_t count) override {
    counts.push_back(count);
    // The parameters hide the members of the same name, hence this->. Blocks are appended end to
    // end, so the length of left is the sum of counts.
    this->left.insert(this->left.end(), left, left + count);
    this->right.insert(this->right.end(), right, right + count);
    // One id per block, at the same index as its entry in counts.
    threads.push_back(::GetCurrentThreadId());
    // Runs after the block is stored, and tests for equality, so the flag is raised once: with
    // stopAfter 3, during the third call. Blocks delivered later are still recorded.
    if (stopAfter > 0 && static_cast<int32_t>(counts.size()) == stopAfter && flag != nullptr) flag->store(true);
  }
  // Counted rather than flagged, so a repeated end of stream shows as 2.
  void OnEndOfStream() override { ++ends; }

  // No lock guards these fields, unlike EventRecorder's, so read them only once delivery has
  // stopped or on the delivering thread.
  std::vector<int32_t> counts;
  std::vector<float> left;
  std::vector<float> right;
  std::vector<DWORD> threads;
  int ends = 0;
  // 0 turns the stop off, as does a null flag.
  int32_t stopAfter = 0;               // with flag: set it after this many blocks
  // Borrowed: it must stay alive as long as blocks can arrive.
  std::atomic<bool>* flag = nullptr;
};

}  // namespace pulsor::wintest

#endif
