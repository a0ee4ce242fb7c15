#pragma once
// Debian's FFmpeg (libavcodec, libavutil, libswscale), bound by name, and the
// codec entry points the system builds on it where the product family's own
// codec libraries are absent (media/CodecLibraries.h chooses):
// - the FFmpeg wrapper's video calls (the "QVX32Codecs.dll" contract): a codec
//   per stream, one packet in and at most one picture out per call, pictures
//   always planar YUV 4:2:0 at 8 bits (two planes, luminance and interleaved
//   chroma, for the CUDA codecs), whatever the stream's own format;
// - the image-utility conversions of such pictures to 24-bit BGR;
// - the H.263, H.264 and MPEG-4 decoder calls of the maker's codec libraries,
//   which decode straight into a top-down 24-bit bitmap of the size they
//   report;
// - the MxPEG decoder calls, which hand out a bottom-up 24-bit picture.
//
// The libraries are looked for by their sonames of the FFmpeg the code was
// built with (libavcodec.so.59 ...): first in the program folder, then on the
// system's search path. Each must have the major version of the headers, as
// the code reads FFmpeg's structures. They are bound on the first call that
// needs them, not at start: the bridge never decodes video, and loading
// libavcodec with its dependencies costs about 16 MB and 20 ms. Once bound they
// stay loaded until the process ends (FFmpeg is not made to be unloaded, and
// a thread's cached converter is freed when the thread ends).
//
// Bytes from outside: every packet is copied into a padded buffer before
// libavcodec reads it (its parsers read a little past the end), pictures are
// bounded by DecoderOptions().MaxImagePixels, and FFmpeg's log is silenced.
//
// Threads: binding is safe from any thread. A codec handle is used by one
// thread at a time; creating and freeing codecs may run on any thread.

#include <cstdint>
#include <string>

namespace sentrova::media::ffmpeg {

// Binds the three libraries (once); whether they are bound. Any thread.
bool Bind();
// The soname of the bound libavcodec, "" when not bound.
std::string CodecLibraryName();

// The FFmpeg wrapper's codec types (TVideoCodecType).
inline constexpr std::int32_t kCodecH264 = 0;
inline constexpr std::int32_t kCodecMPEG4 = 1;
inline constexpr std::int32_t kCodecH263 = 2;
inline constexpr std::int32_t kCodecH265 = 3;
inline constexpr std::int32_t kCodecH264Cuda = 4;
inline constexpr std::int32_t kCodecH265Cuda = 5;

// Error from DecodeVideoPacket when the codec needs more data (EAGAIN).
inline constexpr std::int32_t kNeedMoreData = -11;

// --- The FFmpeg wrapper's video calls ---------------------------------------
// A codec for the type; nullptr when the type is unknown, FFmpeg is not bound
// or the codec does not open (the CUDA decoders need NVIDIA's driver).
void* CreateVideoDecoder(std::int32_t codecType, std::int32_t threadCount, std::int32_t cudaLatency,
                         std::int32_t gpuIndex);
// Decodes one packet. A picture (freed with FreeAVFrame) with its size and
// gotPicture 1; else nullptr with gotPicture 0 and error kNeedMoreData when
// the codec waits for more data, another negative value when the packet
// does not decode.
void* DecodeVideoPacket(void* codec, const void* data, std::int32_t len, std::int32_t* width, std::int32_t* height,
                        std::uint8_t* gotPicture, std::int32_t* error);
// Plane 0, 1, 2 of a picture (0 and 1 for the CUDA codecs): first byte and row stride.
void GetAVFrameData(void* frame, std::int32_t plane, void** data, std::int32_t* stride);
void FreeAVFrame(void* frame);
void FreeAVCodec(void* codec);

// --- The image-utility conversions ----------------------------------------------
// Planar YUV 4:2:0 (chroma planes of (width + 1) / 2 x (height + 1) / 2) to
// 24-bit BGR rows of outStride bytes, top row first. False for sizes or
// strides that do not hold the picture.
bool ConvertYUV420ToBGR(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::int32_t strideY,
                        std::int32_t strideU, std::int32_t strideV, std::uint8_t* out, std::int32_t outStride,
                        std::int32_t width, std::int32_t height);
// The same from a luminance plane and an interleaved Cb/Cr plane (NV12).
bool ConvertYCbCr420ToBGR(const std::uint8_t* y, std::int32_t strideY, const std::uint8_t* uv, std::int32_t strideUV,
                          std::uint8_t* out, std::int32_t outStride, std::int32_t width, std::int32_t height);

// --- The maker's H.263 / H.264 / MPEG-4 decoder calls ----------------------------
// What GetVideoParameters fills: the picture size, a value not used, and the
// output parameter the caller passes back to DecodeData once it has sized its
// bitmap (0: no picture yet).
struct TIPPVideoParameters {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Reserved = 0;
  std::int32_t OutputParameter = 0;
};
void* H263CreateDecoder();
void* H264CreateDecoder();
void* MPEG4CreateDecoder();
void IPPFreeDecoder(void* handle);
// Decodes data into output, a top-down 24-bit bitmap with rows rounded up to
// 4 bytes, of the size GetVideoParameters reported with outputParameter.
// Answers 0 when the data decoded (the picture is written when
// outputParameter matches, else kept for a call with the same data after the
// caller resized), 1 when the codec needs more data, 4 when it failed.
std::int32_t IPPDecodeData(void* handle, const void* data, std::int32_t len, void* output,
                           std::int32_t outputParameter);
// False before the first picture.
bool IPPGetVideoParameters(void* handle, TIPPVideoParameters* parameters);

// --- The MxPEG decoder calls ---------------------------------------------------
struct TMxPEGVideoParameters {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Reserved[2] = {};
};
void* MxPEGCreateDecoder();
void MxPEGFreeDecoder(void* handle);
// 0 and the picture (bottom-up 24-bit rows rounded up to 4 bytes, owned by
// the decoder until its next call) when a picture decoded; non-zero else.
std::int32_t MxPEGDecodeData(void* handle, const void* data, std::int32_t len, void** picture,
                             std::int32_t* pictureLen);
bool MxPEGGetVideoParameters(void* handle, TMxPEGVideoParameters* parameters);

}  // namespace sentrova::media::ffmpeg
