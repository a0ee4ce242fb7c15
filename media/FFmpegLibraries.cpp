#include "media/FFmpegLibraries.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "core/LibraryLoader.h"
#include "media/DecoderOptions.h"

namespace sentrova::media::ffmpeg {

namespace {

// The entry points, typed from the headers; resolved by name.
struct TAPI {
  decltype(&::avcodec_version) avcodec_version = nullptr;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
  decltype(&::avcodec_find_decoder_by_name) avcodec_find_decoder_by_name = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::avutil_version) avutil_version = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_frame_get_buffer) av_frame_get_buffer = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  decltype(&::av_dict_set) av_dict_set = nullptr;
  decltype(&::av_dict_free) av_dict_free = nullptr;
  decltype(&::av_pix_fmt_desc_get) av_pix_fmt_desc_get = nullptr;
  decltype(&::swscale_version) swscale_version = nullptr;
  decltype(&::sws_getCachedContext) sws_getCachedContext = nullptr;
  decltype(&::sws_scale) sws_scale = nullptr;
  decltype(&::sws_freeContext) sws_freeContext = nullptr;
};

#define PW_STRINGIFY2(x) #x
#define PW_STRINGIFY(x) PW_STRINGIFY2(x)
constexpr const char* kAVCodecName = "libavcodec.so." PW_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAVUtilName = "libavutil.so." PW_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kSwScaleName = "libswscale.so." PW_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);

// The conversions of ffmpeg's own command line (its scaler's default).
constexpr int kScaleFlags = SWS_BICUBIC;

std::mutex bindLock;
TAPI api;
bool bindTried = false;
std::atomic<const TAPI*> bound{nullptr};

template <class F>
bool Resolve(core::TModuleHandle module, const char* name, F& entry) {
  entry = reinterpret_cast<F>(core::GetProcAddress(module, name));
  return entry != nullptr;
}

#define PW_RESOLVE(module, name) Resolve(module, #name, api.name)

bool BindOnce() {
  core::TModuleHandle util = core::LoadLibraryFromFolder(kAVUtilName, false);
  core::TModuleHandle codec = util ? core::LoadLibraryFromFolder(kAVCodecName, false) : nullptr;
  core::TModuleHandle scale = codec ? core::LoadLibraryFromFolder(kSwScaleName, false) : nullptr;
  const bool resolved =
      scale != nullptr && PW_RESOLVE(codec, avcodec_version) && PW_RESOLVE(codec, avcodec_find_decoder) &&
      PW_RESOLVE(codec, avcodec_find_decoder_by_name) && PW_RESOLVE(codec, avcodec_alloc_context3) &&
      PW_RESOLVE(codec, avcodec_open2) && PW_RESOLVE(codec, avcodec_free_context) &&
      PW_RESOLVE(codec, avcodec_send_packet) && PW_RESOLVE(codec, avcodec_receive_frame) &&
      PW_RESOLVE(codec, av_packet_alloc) && PW_RESOLVE(codec, av_packet_free) && PW_RESOLVE(util, avutil_version) &&
      PW_RESOLVE(util, av_frame_alloc) && PW_RESOLVE(util, av_frame_free) && PW_RESOLVE(util, av_frame_get_buffer) &&
      PW_RESOLVE(util, av_log_set_level) && PW_RESOLVE(util, av_dict_set) && PW_RESOLVE(util, av_dict_free) &&
      PW_RESOLVE(util, av_pix_fmt_desc_get) &&
      PW_RESOLVE(scale, swscale_version) && PW_RESOLVE(scale, sws_getCachedContext) &&
      PW_RESOLVE(scale, sws_scale) && PW_RESOLVE(scale, sws_freeContext);
  // The structures are read as the headers lay them out: the same major versions only.
  const bool versions = resolved && AV_VERSION_MAJOR(api.avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
                        AV_VERSION_MAJOR(api.avutil_version()) == LIBAVUTIL_VERSION_MAJOR &&
                        AV_VERSION_MAJOR(api.swscale_version()) == LIBSWSCALE_VERSION_MAJOR;
  if (!versions) {
    api = TAPI();
    if (scale) core::FreeLibrary(scale);
    if (codec) core::FreeLibrary(codec);
    if (util) core::FreeLibrary(util);
    return false;
  }
  api.av_log_set_level(AV_LOG_QUIET);
  return true;
}

const TAPI* API() {
  const TAPI* current = bound.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  std::lock_guard guard(bindLock);
  if (!bindTried) {
    bindTried = true;
    if (BindOnce()) bound.store(&api, std::memory_order_release);
  }
  return bound.load(std::memory_order_acquire);
}

bool TooLarge(int width, int height) {
  return width <= 0 || height <= 0 ||
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > DecoderOptions().MaxImagePixels.load();
}

// A codec of the wrapper: libavcodec's context, a padded copy of the packet,
// and pictures received but not handed out yet.
struct TVideoCodec {
  AVCodecContext* Context = nullptr;
  AVPacket* Packet = nullptr;
  std::vector<std::uint8_t> Padded;
  std::deque<AVFrame*> Pending;
  // What pictures are handed out as: YUV420P, NV12 for the CUDA codecs,
  // AV_PIX_FMT_NONE for the codec's own format.
  AVPixelFormat OutputFormat = AV_PIX_FMT_YUV420P;
  SwsContext* Normalizer = nullptr;

  ~TVideoCodec() {
    const TAPI* a = bound.load(std::memory_order_acquire);
    if (a == nullptr) return;
    for (AVFrame* frame : Pending) a->av_frame_free(&frame);
    if (Normalizer) a->sws_freeContext(Normalizer);
    if (Packet) a->av_packet_free(&Packet);
    if (Context) a->avcodec_free_context(&Context);
  }
};

// A picture of another format, depth or range becomes 8-bit 4:2:0 of video
// range (or NV12): what the wrapper hands out, and what the conversions to BGR
// take. nullptr when it cannot be converted.
AVFrame* Normalize(const TAPI& a, TVideoCodec& codec, AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (format == codec.OutputFormat || codec.OutputFormat == AV_PIX_FMT_NONE) return frame;
  AVFrame* converted = a.av_frame_alloc();
  if (converted == nullptr) return nullptr;
  converted->format = codec.OutputFormat;
  converted->width = frame->width;
  converted->height = frame->height;
  codec.Normalizer = a.sws_getCachedContext(codec.Normalizer, frame->width, frame->height, format, frame->width,
                                            frame->height, codec.OutputFormat, kScaleFlags, nullptr, nullptr, nullptr);
  if (codec.Normalizer == nullptr || a.av_frame_get_buffer(converted, 0) < 0 ||
      a.sws_scale(codec.Normalizer, frame->data, frame->linesize, 0, frame->height, converted->data,
                  converted->linesize) != frame->height) {
    a.av_frame_free(&converted);
    return nullptr;
  }
  return converted;
}

// Sends one packet and takes what the codec gives; the oldest picture or nullptr.
AVFrame* DecodePacket(const TAPI& a, TVideoCodec& codec, const void* data, int len, int& error) {
  error = 0;
  if (data != nullptr && len > 0) {
    codec.Padded.resize(static_cast<std::size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(codec.Padded.data(), data, static_cast<std::size_t>(len));
    std::memset(codec.Padded.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    codec.Packet->data = codec.Padded.data();
    codec.Packet->size = len;
    for (;;) {
      const int sent = a.avcodec_send_packet(codec.Context, codec.Packet);
      if (sent != AVERROR(EAGAIN)) {
        if (sent < 0) error = sent;
        break;
      }
      // Pictures wait to be taken: take them, then send again.
      AVFrame* frame = a.av_frame_alloc();
      if (frame == nullptr) {
        error = AVERROR(ENOMEM);
        break;
      }
      if (a.avcodec_receive_frame(codec.Context, frame) < 0) {
        a.av_frame_free(&frame);
        error = AVERROR(EAGAIN);
        break;
      }
      codec.Pending.push_back(frame);
    }
    codec.Packet->data = nullptr;
    codec.Packet->size = 0;
  }
  for (;;) {
    AVFrame* frame = a.av_frame_alloc();
    if (frame == nullptr) break;
    if (a.avcodec_receive_frame(codec.Context, frame) < 0) {
      a.av_frame_free(&frame);
      break;
    }
    codec.Pending.push_back(frame);
  }
  if (codec.Pending.empty()) {
    if (error == 0) error = AVERROR(EAGAIN);
    return nullptr;
  }
  AVFrame* frame = codec.Pending.front();
  codec.Pending.pop_front();
  if (TooLarge(frame->width, frame->height)) {
    a.av_frame_free(&frame);
    error = AVERROR_INVALIDDATA;
    return nullptr;
  }
  AVFrame* out = Normalize(a, codec, frame);
  if (out != frame) a.av_frame_free(&frame);
  if (out == nullptr) error = AVERROR_INVALIDDATA;
  return out;
}

TVideoCodec* OpenCodec(const TAPI& a, const AVCodec* decoder, int threadCount, AVDictionary** options) {
  if (decoder == nullptr) return nullptr;
  auto codec = std::make_unique<TVideoCodec>();
  codec->Context = a.avcodec_alloc_context3(decoder);
  codec->Packet = a.av_packet_alloc();
  if (codec->Context == nullptr || codec->Packet == nullptr) return nullptr;
  codec->Context->thread_count = std::max(1, threadCount);
  const std::uint64_t maxPixels = DecoderOptions().MaxImagePixels.load();
  codec->Context->max_pixels = static_cast<std::int64_t>(std::min<std::uint64_t>(maxPixels, INT64_MAX));
  if (a.avcodec_open2(codec->Context, decoder, options) < 0) return nullptr;
  return codec.release();
}

// Converts a picture to 24-bit BGR rows of outStride bytes (negative: the
// picture's top row at out, rows going up in memory, for bottom-up bitmaps).
//
// libswscale writes its output in groups of pixels: its fast YUV to RGB
// converters leave the last pixels of a row out when the row has no room for
// a whole group of 8, and its stores run a few bytes past the end of the last
// row (FFmpeg's own frames have padding there; a bitmap has none). So the
// picture goes straight into out only where out's rows are wide enough, and
// never with its last rows: those (two, or three for an odd height, which
// keeps the first part an even number of rows for the 4:2:0 chroma) are
// converted as a picture of their own into a scratch with room behind it and
// copied. A bitmap with narrow rows, or a bottom-up one, goes through the
// scratch whole.
bool Convert(const TAPI& a, AVPixelFormat source, const std::uint8_t* const planes[], const int strides[],
             std::uint8_t* out, int outStride, int width, int height) {
  const int rowBytes = width * 3;
  if (out == nullptr || width <= 0 || height <= 0 || std::abs(outStride) < rowBytes) return false;
  // Cached per thread: converters are made for each new picture size only.
  struct TThreadScaler {
    SwsContext* Head = nullptr;
    SwsContext* Tail = nullptr;
    std::vector<std::uint8_t> Scratch;
    ~TThreadScaler() {
      const TAPI* bound = API();
      if (bound && Head) bound->sws_freeContext(Head);
      if (bound && Tail) bound->sws_freeContext(Tail);
    }
  };
  thread_local TThreadScaler scaler;
  constexpr int kSlack = 256;  // room behind the scratch's last row
  const int roomy = (((width + 7) & ~7) * 3 + 63) & ~63;
  const bool wideRows = outStride >= roomy;
  const int tailRows = !wideRows || height <= 3 ? height : (height % 2 == 0 ? 2 : 3);
  const int headRows = height - tailRows;
  const AVPixFmtDescriptor* descriptor = a.av_pix_fmt_desc_get(source);
  if (descriptor == nullptr) return false;
  if (headRows > 0) {
    scaler.Head = a.sws_getCachedContext(scaler.Head, width, headRows, source, width, headRows, AV_PIX_FMT_BGR24,
                                         kScaleFlags, nullptr, nullptr, nullptr);
    if (scaler.Head == nullptr) return false;
    std::uint8_t* const outPlanes[4] = {out, nullptr, nullptr, nullptr};
    const int outStrides[4] = {outStride, 0, 0, 0};
    if (a.sws_scale(scaler.Head, planes, strides, 0, headRows, outPlanes, outStrides) != headRows) return false;
  }
  // The last rows as a picture of their own: its planes start that many rows
  // further down (chroma rows by the format's vertical subsampling).
  const std::uint8_t* tailPlanes[4] = {};
  for (int i = 0; i < 4 && planes[i] != nullptr; ++i) {
    const bool chroma = (i == 1 || i == 2) && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0;
    const int rows = chroma ? headRows >> descriptor->log2_chroma_h : headRows;
    tailPlanes[i] = planes[i] + static_cast<std::ptrdiff_t>(rows) * strides[i];
  }
  scaler.Tail = a.sws_getCachedContext(scaler.Tail, width, tailRows, source, width, tailRows, AV_PIX_FMT_BGR24,
                                       kScaleFlags, nullptr, nullptr, nullptr);
  if (scaler.Tail == nullptr) return false;
  scaler.Scratch.resize(static_cast<std::size_t>(roomy) * static_cast<std::size_t>(tailRows) + kSlack);
  std::uint8_t* const scratchPlanes[4] = {scaler.Scratch.data(), nullptr, nullptr, nullptr};
  const int scratchStrides[4] = {roomy, 0, 0, 0};
  if (a.sws_scale(scaler.Tail, tailPlanes, strides, 0, tailRows, scratchPlanes, scratchStrides) != tailRows) {
    return false;
  }
  for (int y = 0; y < tailRows; ++y) {
    std::memcpy(out + static_cast<std::ptrdiff_t>(headRows + y) * outStride,
                scaler.Scratch.data() + static_cast<std::size_t>(y) * roomy, static_cast<std::size_t>(rowBytes));
  }
  // Pictures of a size seen once do not keep a large scratch on the thread.
  if (scaler.Scratch.size() > (std::size_t{32} << 20)) std::vector<std::uint8_t>().swap(scaler.Scratch);
  return true;
}

}  // namespace

bool Bind() { return API() != nullptr; }

std::string CodecLibraryName() { return Bind() ? kAVCodecName : ""; }

// ---------------------------------------------------------------------------
// The wrapper's video calls

void* CreateVideoDecoder(std::int32_t codecType, std::int32_t threadCount, std::int32_t cudaLatency,
                         std::int32_t gpuIndex) {
  const TAPI* a = API();
  if (a == nullptr) return nullptr;
  const AVCodec* decoder = nullptr;
  AVDictionary* options = nullptr;
  bool cuda = false;
  switch (codecType) {
    case kCodecH264: decoder = a->avcodec_find_decoder(AV_CODEC_ID_H264); break;
    case kCodecMPEG4: decoder = a->avcodec_find_decoder(AV_CODEC_ID_MPEG4); break;
    case kCodecH263: decoder = a->avcodec_find_decoder(AV_CODEC_ID_H263); break;
    case kCodecH265: decoder = a->avcodec_find_decoder(AV_CODEC_ID_HEVC); break;
    case kCodecH264Cuda:
    case kCodecH265Cuda: {
      // NVIDIA's decoder through FFmpeg: needs the CUDA driver, else it does not open.
      decoder = a->avcodec_find_decoder_by_name(codecType == kCodecH264Cuda ? "h264_cuvid" : "hevc_cuvid");
      cuda = true;
      a->av_dict_set(&options, "gpu", std::to_string(gpuIndex).c_str(), 0);
      if (cudaLatency != 0) a->av_dict_set(&options, "delay", "0", 0);
      break;
    }
    default: return nullptr;
  }
  TVideoCodec* codec = OpenCodec(*a, decoder, cuda ? 1 : threadCount, &options);
  a->av_dict_free(&options);
  if (codec != nullptr && cuda) codec->OutputFormat = AV_PIX_FMT_NV12;
  return codec;
}

void* DecodeVideoPacket(void* codec, const void* data, std::int32_t len, std::int32_t* width, std::int32_t* height,
                        std::uint8_t* gotPicture, std::int32_t* error) {
  const TAPI* a = API();
  if (gotPicture) *gotPicture = 0;
  if (width) *width = 0;
  if (height) *height = 0;
  if (a == nullptr || codec == nullptr) {
    if (error) *error = AVERROR(EINVAL);
    return nullptr;
  }
  int status = 0;
  AVFrame* frame = DecodePacket(*a, *static_cast<TVideoCodec*>(codec), data, len, status);
  if (error) *error = frame ? 0 : status;
  if (frame == nullptr) return nullptr;
  if (width) *width = frame->width;
  if (height) *height = frame->height;
  if (gotPicture) *gotPicture = 1;
  return frame;
}

void GetAVFrameData(void* frame, std::int32_t plane, void** data, std::int32_t* stride) {
  auto* f = static_cast<AVFrame*>(frame);
  const bool valid = f != nullptr && plane >= 0 && plane < 3;
  if (data) *data = valid ? f->data[plane] : nullptr;
  if (stride) *stride = valid ? f->linesize[plane] : 0;
}

void FreeAVFrame(void* frame) {
  const TAPI* a = API();
  auto* f = static_cast<AVFrame*>(frame);
  if (a && f) a->av_frame_free(&f);
}

void FreeAVCodec(void* codec) { delete static_cast<TVideoCodec*>(codec); }

// ---------------------------------------------------------------------------
// Image utilities

bool ConvertYUV420ToBGR(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int32_t strideY,
                        std::int32_t strideU, std::int32_t strideV, std::uint8_t* out, std::int32_t outStride,
                        std::int32_t width, std::int32_t height) {
  const TAPI* a = API();
  if (a == nullptr || y == nullptr || u == nullptr || v == nullptr) return false;
  if (strideY < width || strideU < (width + 1) / 2 || strideV < (width + 1) / 2) return false;
  const std::uint8_t* const planes[4] = {y, u, v, nullptr};
  const int strides[4] = {strideY, strideU, strideV, 0};
  return Convert(*a, AV_PIX_FMT_YUV420P, planes, strides, out, outStride, width, height);
}

bool ConvertYCbCr420ToBGR(const std::uint8_t* y, std::int32_t strideY, const std::uint8_t* uv, std::int32_t strideUV,
                          std::uint8_t* out, std::int32_t outStride, std::int32_t width, std::int32_t height) {
  const TAPI* a = API();
  if (a == nullptr || y == nullptr || uv == nullptr) return false;
  if (strideY < width || strideUV < 2 * ((width + 1) / 2)) return false;
  const std::uint8_t* const planes[4] = {y, uv, nullptr, nullptr};
  const int strides[4] = {strideY, strideUV, 0, 0};
  return Convert(*a, AV_PIX_FMT_NV12, planes, strides, out, outStride, width, height);
}

// ---------------------------------------------------------------------------
// The maker's H.263 / H.264 / MPEG-4 decoder calls

namespace {

struct TIPPDecoder {
  TVideoCodec* Codec = nullptr;
  AVFrame* Picture = nullptr;  // the last picture, kept until it is written
  std::vector<std::uint8_t> PictureData;  // the packet it came from, while unwritten
  int Width = 0;
  int Height = 0;
  int Generation = 0;  // counts size changes: the output parameter is Generation + 1

  ~TIPPDecoder() {
    const TAPI* a = bound.load(std::memory_order_acquire);
    if (a && Picture) a->av_frame_free(&Picture);
    delete Codec;
  }
};

void* CreateIPP(std::int32_t codecType) {
  auto* codec = static_cast<TVideoCodec*>(CreateVideoDecoder(codecType, 1, 0, 0));
  if (codec == nullptr) return nullptr;
  auto* decoder = new TIPPDecoder;
  decoder->Codec = codec;
  return decoder;
}

bool WriteTopDown(const TAPI& a, const AVFrame& picture, void* output) {
  const std::uint8_t* const planes[4] = {picture.data[0], picture.data[1], picture.data[2], nullptr};
  const int strides[4] = {picture.linesize[0], picture.linesize[1], picture.linesize[2], 0};
  const int rowBytes = (picture.width * 3 + 3) & ~3;
  return Convert(a, AV_PIX_FMT_YUV420P, planes, strides, static_cast<std::uint8_t*>(output), rowBytes, picture.width,
                 picture.height);
}

}  // namespace

void* H263CreateDecoder() { return CreateIPP(kCodecH263); }
void* H264CreateDecoder() { return CreateIPP(kCodecH264); }
void* MPEG4CreateDecoder() { return CreateIPP(kCodecMPEG4); }
void IPPFreeDecoder(void* handle) { delete static_cast<TIPPDecoder*>(handle); }

std::int32_t IPPDecodeData(void* handle, const void* data, std::int32_t len, void* output,
                           std::int32_t outputParameter) {
  const TAPI* a = API();
  auto* decoder = static_cast<TIPPDecoder*>(handle);
  if (a == nullptr || decoder == nullptr || data == nullptr || len <= 0) return 4;
  // The caller resized after a size change and hands the same data again:
  // the picture decoded from it is written now, not decoded a second time.
  const bool again = decoder->Picture != nullptr && decoder->PictureData.size() == static_cast<std::size_t>(len) &&
                     std::memcmp(decoder->PictureData.data(), data, static_cast<std::size_t>(len)) == 0;
  if (!again) {
    if (decoder->Picture) a->av_frame_free(&decoder->Picture);
    decoder->PictureData.clear();
    int error = 0;
    decoder->Picture = DecodePacket(*a, *decoder->Codec, data, len, error);
    if (decoder->Picture == nullptr) return error == AVERROR(EAGAIN) ? 1 : 4;
    if (decoder->Picture->width != decoder->Width || decoder->Picture->height != decoder->Height) {
      decoder->Width = decoder->Picture->width;
      decoder->Height = decoder->Picture->height;
      ++decoder->Generation;
    }
  }
  if (outputParameter != decoder->Generation + 1 || output == nullptr) {
    // Not sized for this picture yet: keep it for the call with the same data.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    decoder->PictureData.assign(bytes, bytes + len);
    return 0;
  }
  const bool written = WriteTopDown(*a, *decoder->Picture, output);
  a->av_frame_free(&decoder->Picture);
  decoder->PictureData.clear();
  return written ? 0 : 4;
}

bool IPPGetVideoParameters(void* handle, TIPPVideoParameters* parameters) {
  const auto* decoder = static_cast<const TIPPDecoder*>(handle);
  if (decoder == nullptr || parameters == nullptr || decoder->Generation == 0) return false;
  parameters->Width = decoder->Width;
  parameters->Height = decoder->Height;
  parameters->Reserved = 0;
  parameters->OutputParameter = decoder->Generation + 1;
  return true;
}

// ---------------------------------------------------------------------------
// MxPEG

namespace {

struct TMxPEGDecoder {
  TVideoCodec* Codec = nullptr;
  std::vector<std::uint8_t> Picture;
  int Width = 0;
  int Height = 0;

  ~TMxPEGDecoder() { delete Codec; }
};

}  // namespace

void* MxPEGCreateDecoder() {
  const TAPI* a = API();
  if (a == nullptr) return nullptr;
  TVideoCodec* codec = OpenCodec(*a, a->avcodec_find_decoder(AV_CODEC_ID_MXPEG), 1, nullptr);
  if (codec == nullptr) return nullptr;
  codec->OutputFormat = AV_PIX_FMT_NONE;  // converted to BGR straight from the JPEG's own format
  auto* decoder = new TMxPEGDecoder;
  decoder->Codec = codec;
  return decoder;
}

void MxPEGFreeDecoder(void* handle) { delete static_cast<TMxPEGDecoder*>(handle); }

std::int32_t MxPEGDecodeData(void* handle, const void* data, std::int32_t len, void** picture,
                             std::int32_t* pictureLen) {
  const TAPI* a = API();
  auto* decoder = static_cast<TMxPEGDecoder*>(handle);
  if (picture) *picture = nullptr;
  if (pictureLen) *pictureLen = 0;
  if (a == nullptr || decoder == nullptr || data == nullptr || len <= 0) return 1;
  int error = 0;
  AVFrame* frame = DecodePacket(*a, *decoder->Codec, data, len, error);
  if (frame == nullptr) return 1;
  const int rowBytes = (frame->width * 3 + 3) & ~3;
  decoder->Picture.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(frame->height), 0);
  // Bottom-up: the picture's top row goes last.
  std::uint8_t* lastRow = decoder->Picture.data() + static_cast<std::size_t>(rowBytes) * (frame->height - 1);
  const std::uint8_t* const planes[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
  const int strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
  const bool converted = Convert(*a, static_cast<AVPixelFormat>(frame->format), planes, strides, lastRow, -rowBytes,
                                 frame->width, frame->height);
  decoder->Width = frame->width;
  decoder->Height = frame->height;
  a->av_frame_free(&frame);
  if (!converted) return 1;
  if (picture) *picture = decoder->Picture.data();
  if (pictureLen) *pictureLen = static_cast<std::int32_t>(decoder->Picture.size());
  return 0;
}

bool MxPEGGetVideoParameters(void* handle, TMxPEGVideoParameters* parameters) {
  const auto* decoder = static_cast<const TMxPEGDecoder*>(handle);
  if (decoder == nullptr || parameters == nullptr || decoder->Width == 0) return false;
  parameters->Width = decoder->Width;
  parameters->Height = decoder->Height;
  return true;
}

}  // namespace sentrova::media::ffmpeg
