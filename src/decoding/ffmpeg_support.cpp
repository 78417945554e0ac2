#include "decoding/ffmpeg_support.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "decoding/decoder_log.h"

namespace pulsor::decoding {
namespace {

// Debian's FFmpeg pulls in libraries that cannot be unloaded cleanly (the OpenMP runtime
// behind libsoxr and cairo's pixman lose what they allocated when loaded; unloading
// libtheoraenc on its own even crashes). A host that unloads this library would unload them
// too, so once loaded, FFmpeg's libraries stay loaded for the life of the process. The
// handles are kept on purpose.
void KeepLoaded(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

[[maybe_unused]] const bool kFfmpegKeptLoaded = [] {
  KeepLoaded(reinterpret_cast<const void*>(&avformat_open_input));
  KeepLoaded(reinterpret_cast<const void*>(&avcodec_open2));
  KeepLoaded(reinterpret_cast<const void*>(&swr_init));
  KeepLoaded(reinterpret_cast<const void*>(&av_malloc));
  return true;
}();

thread_local int scopeDepth = 0;
std::atomic<bool> decoderLogShown{false};

void LogCallback(void* context, int level, const char* format, va_list arguments) {
  if (scopeDepth > 0 && !decoderLogShown.load(std::memory_order_relaxed)) return;
  av_log_default_callback(context, level, format, arguments);
}

}  // namespace

FfmpegLogScope::FfmpegLogScope() {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(&LogCallback); });
  ++scopeDepth;
}

FfmpegLogScope::~FfmpegLogScope() { --scopeDepth; }

void SetDecoderLog(bool shown) { decoderLogShown.store(shown, std::memory_order_relaxed); }

bool FromAvSampleFormat(int format, SampleFormat* ours, bool* planar) {
  switch (format) {
    case AV_SAMPLE_FMT_U8: *ours = SampleFormat::kU8; *planar = false; return true;
    case AV_SAMPLE_FMT_S16: *ours = SampleFormat::kS16; *planar = false; return true;
    case AV_SAMPLE_FMT_S32: *ours = SampleFormat::kS32; *planar = false; return true;
    case AV_SAMPLE_FMT_S64: *ours = SampleFormat::kS64; *planar = false; return true;
    case AV_SAMPLE_FMT_FLT: *ours = SampleFormat::kF32; *planar = false; return true;
    case AV_SAMPLE_FMT_DBL: *ours = SampleFormat::kF64; *planar = false; return true;
    case AV_SAMPLE_FMT_U8P: *ours = SampleFormat::kU8; *planar = true; return true;
    case AV_SAMPLE_FMT_S16P: *ours = SampleFormat::kS16; *planar = true; return true;
    case AV_SAMPLE_FMT_S32P: *ours = SampleFormat::kS32; *planar = true; return true;
    case AV_SAMPLE_FMT_S64P: *ours = SampleFormat::kS64; *planar = true; return true;
    case AV_SAMPLE_FMT_FLTP: *ours = SampleFormat::kF32; *planar = true; return true;
    case AV_SAMPLE_FMT_DBLP: *ours = SampleFormat::kF64; *planar = true; return true;
    default: return false;
  }
}

AVSampleFormat ToAvSampleFormat(SampleFormat format, bool planar) {
  switch (format) {
    case SampleFormat::kU8: return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
    case SampleFormat::kS16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case SampleFormat::kS32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case SampleFormat::kS64: return planar ? AV_SAMPLE_FMT_S64P : AV_SAMPLE_FMT_S64;
    case SampleFormat::kF32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case SampleFormat::kF64: return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
  }
  return AV_SAMPLE_FMT_NONE;
}

}  // namespace pulsor::decoding
