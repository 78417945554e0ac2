#ifndef PULSOR_DECODING_WINDOWS_RENDERER_FILTER_H
#define PULSOR_DECODING_WINDOWS_RENDERER_FILTER_H

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <string>

#include "pulsor/pulsor.h"

namespace pulsor::decoding {

// The sample-delivery renderer, an in-process COM component of its own: a DirectShow
// renderer filter with one input pin that takes uncompressed audio (PCM of 8 to 32 bits or
// float, any rate, any channel count; the format may change midway) and delivers it to an
// IBlockSink as consecutive blocks of 1024 samples per channel at 44 100 Hz, stereo float,
// on the upstream filter's streaming thread. At the end of the stream it hands out the
// shorter last block with its true count, calls OnEndOfStream once and signals EC_COMPLETE.
// Nothing reaches the sink once the filter has been stopped or is flushing: Stop waits for
// a delivery in progress and later samples are refused. Seeking requests go to the
// upstream pin. It answers IAMFilterMiscFlags as a renderer, so that the graph waits for it.
//
// {F8D3B94B-FFDD-4BE2-A957-76C2D0FA5A27}
extern const CLSID CLSID_PulsorRenderer;
// {938136DB-7BA7-4EDB-A753-C2AEB23FE657}
extern const IID IID_IBlockSinkHost;

// COM objects are destroyed by their own Release, never through an interface pointer: their
// interfaces have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The renderer's private interface.
struct IBlockSinkHost : public IUnknown {
  // The sink of the blocks (not owned; it must outlive the streaming; null stops delivery).
  // Takes effect only while the filter is stopped. S_OK, or VFW_E_WRONG_STATE.
  virtual HRESULT STDMETHODCALLTYPE SetBlockSink(IBlockSink* sink) = 0;
  // A flag to watch (not owned; null: none): once it is set, the renderer takes no further
  // sample, delivers nothing more and signals EC_COMPLETE at once, without OnEndOfStream.
  virtual HRESULT STDMETHODCALLTYPE WatchEndOfStream(const std::atomic<bool>* flag) = 0;
  // Of the frames upstream delivers (at its own rate, counted from the start of each run),
  // the first skipFrames are dropped and only keepFrames after them (-1: all) are delivered:
  // what the file says of its decoder's delay and padding (decoder_trim.h). Takes effect
  // only while the filter is stopped. S_OK, VFW_E_WRONG_STATE or E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE SetTrim(int64_t skipFrames, int64_t keepFrames) = 0;
  // Why the renderer last refused uncompressed audio (WaveTypeRefusal: its channels, its
  // rate), offered at a connection or met midway in the stream, into *reason; empty when it
  // refused none, and again once a connection succeeds. S_OK, or E_POINTER.
  virtual HRESULT STDMETHODCALLTYPE GetRefusal(std::string* reason) = 0;

 protected:
  ~IBlockSinkHost() = default;
};

#pragma GCC diagnostic pop

}  // namespace pulsor::decoding

__CRT_UUID_DECL(pulsor::decoding::IBlockSinkHost, 0x938136db, 0x7ba7, 0x4edb, 0xa7, 0x53, 0xc2, 0xae, 0xb2, 0x3f, 0xe6,
                0x57)

namespace pulsor::decoding {

// A new renderer, asked for iid. What the class factory does.
HRESULT CreateRendererInstance(REFIID iid, void** object);

// The renderer's class object, registered for the calling thread's apartment while this
// lives, so that CoCreateInstance(CLSID_PulsorRenderer) makes renderers without any
// registry entry. Registering the class twice in one apartment is harmless: the second
// registration is simply not needed.
class RendererClassRegistration {
 public:
  RendererClassRegistration();
  ~RendererClassRegistration();
  RendererClassRegistration(const RendererClassRegistration&) = delete;
  RendererClassRegistration& operator=(const RendererClassRegistration&) = delete;

 private:
  DWORD cookie_ = 0;
  bool registered_ = false;
};

}  // namespace pulsor::decoding

#endif
