#pragma once
// The JPEG decoder calls of the maker's JPEG codec library and of the Intel
// JPEG Library, built on libjpeg-turbo (media/JPEGImage.h) for where those
// libraries are absent (media/CodecLibraries.h chooses). Both read only the
// bytes they are given and refuse pictures beyond
// DecoderOptions().MaxImagePixels before decoding.
//
// A decoder handle (or a properties record between ijlInit and ijlFree) is
// used by one thread at a time.

#include <cstdint>

namespace sentrova::media::jpeg {

// Width, height and component count from the first start-of-frame segment;
// false when the bytes do not hold one before the image data.
bool ReadJPEGHeader(const void* data, int len, int& width, int& height, int& components);

// --- The maker's JPEG codec ----------------------------------------------------
void* JPEGCreateDecoder();
void JPEGFreeDecoder(void* handle);
// The picture size from the header; false when it cannot be read or is too large.
bool JPEGRead(void* handle, const void* data, std::int32_t len, std::int32_t* width, std::int32_t* height);
// Decodes into output: a top-down 24-bit BGR bitmap, rows rounded up to 4
// bytes, of the size JPEGRead gave. False when the data do not decode.
bool JPEGDecode(void* handle, const void* data, std::int32_t len, void* output);

// --- The Intel JPEG Library ------------------------------------------------------
// The part of JPEG_CORE_PROPERTIES that the system fills and reads. The
// library's own state follows it; callers zero the whole record first.
struct TIJLCoreProperties {
  std::uint32_t UseJPEGPROPERTIES = 0;
  std::uint8_t* DIBBytes = nullptr;
  std::int32_t DIBWidth = 0;
  // Negative: the rows go into DIBBytes bottom row first (the library's way
  // of asking for a bottom-up bitmap); positive: top row first.
  std::int32_t DIBHeight = 0;
  std::int32_t DIBPadBytes = 0;
  std::int32_t DIBChannels = 0;
  std::int32_t DIBColor = 0;
  std::int32_t DIBSubsampling = 0;
  const char* JPGFile = nullptr;
  const std::uint8_t* JPGBytes = nullptr;
  std::int32_t JPGSizeBytes = 0;
  std::int32_t JPGWidth = 0;
  std::int32_t JPGHeight = 0;
  std::int32_t JPGChannels = 0;
  std::int32_t JPGColor = 0;
  std::int32_t JPGSubsampling = 0;
  std::int32_t JPGThumbWidth = 0;
  std::int32_t JPGThumbHeight = 0;
  std::int32_t cconversion_reqd = 0;
  std::int32_t upsampling_reqd = 0;
  std::int32_t jquality = 0;
  void* State = nullptr;  // the library's own
};

inline constexpr std::int32_t IJL_OK = 0;
inline constexpr std::int32_t IJL_JBUFF_READPARAMS = 1;
inline constexpr std::int32_t IJL_JBUFF_READWHOLEIMAGE = 3;
inline constexpr std::int32_t IJL_BGR = 2;
inline constexpr std::int32_t IJL_G = 4;

std::int32_t ijlInit(TIJLCoreProperties* properties);
std::int32_t ijlFree(TIJLCoreProperties* properties);
// IJL_JBUFF_READPARAMS fills the JPG fields from JPGBytes; IJL_JBUFF_READWHOLEIMAGE
// decodes into DIBBytes as the DIB fields describe. IJL_OK or a negative error.
std::int32_t ijlRead(TIJLCoreProperties* properties, std::int32_t ioType);

}  // namespace sentrova::media::jpeg
