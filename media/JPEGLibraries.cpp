/*
 * Serves two JPEG decoder interfaces, a handle-based one and a properties-record one, both built
 * on TJPEGImage. The read calls parse only the frame header with ReadJPEGHeader and refuse sizes
 * over the pixel limit. The decode calls run Decode into a TFastDIB kept in the handle or in
 * State. They then check that the picture matches the caller's expected size and copy its rows
 * into the caller's memory. Handles come from JPEGCreateDecoder or ijlInit and go back through the
 * matching free call.
 */
#include "media/JPEGLibraries.h"

#include <cstring>
#include <exception>
#include <memory>

#include "media/DecoderOptions.h"
#include "media/FastDIB.h"
#include "media/JPEGImage.h"

namespace sentrova::media::jpeg {

namespace {

// Multiplies in 64 bits so that, e.g., 65535 × 65535 (about 4.29e9) cannot overflow before the
// comparison; a zero or negative side fails.
bool WithinLimit(int width, int height) {
  return width > 0 && height > 0 &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= DecoderOptions().MaxImagePixels.load();
}

// Decodes the image at the depth asked (8 bits: grey images with a grey palette).
bool Decode(const void* data, int len, bool eightBit, TFastDIB& picture) {
  // Any std::exception raised while decoding becomes false, so these C-style calls report failure
  // instead of throwing.
  try {
    TJPEGImage image;
    image.PixelFormat = eightBit ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
    return image.DecodeInto(data, len, picture);
  } catch (const std::exception&) {
    return false;
  }
}

// The decoded picture for one handle, kept from JPEGCreateDecoder until JPEGFreeDecoder.
struct TJPEGDecoder {
  TFastDIB Picture;
};

// Held in TIJLCoreProperties::State from ijlInit until ijlFree.
struct TIJLState {
  TFastDIB Picture;
};

}  // namespace

bool ReadJPEGHeader(const void* data, int len, int& width, int& height, int& components) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (p == nullptr || len < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  int pos = 2;
  // Four bytes are needed to read a marker and its two-byte length.
  while (pos + 4 <= len) {
    if (p[pos] != 0xFF) return false;
    const std::uint8_t marker = p[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // end of image or scan data before a frame header
    // TEM and RST0–RST7 are standalone markers with no length field, so only the two marker bytes
    // are skipped.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The big-endian length counts itself but not the marker: FF E0 00 10 gives 16, and the next
    // segment starts 18 bytes on.
    const int length = (p[pos + 2] << 8) | p[pos + 3];
    if (length < 2 || pos + 2 + length > len) return false;
    // SOF0–SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share that range.
    const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      // A length of at least 8 covers precision, height, width and component count, and the check
      // above keeps p[pos + 9] inside the data.
      if (length < 8) return false;
      height = (p[pos + 5] << 8) | p[pos + 6];
      width = (p[pos + 7] << 8) | p[pos + 8];
      components = p[pos + 9];
      return true;
    }
    pos += 2 + length;
  }
  return false;
}

void* JPEGCreateDecoder() { return new TJPEGDecoder; }

void JPEGFreeDecoder(void* handle) { delete static_cast<TJPEGDecoder*>(handle); }

bool JPEGRead(void* handle, const void* data, std::int32_t len, std::int32_t* width, std::int32_t* height) {
  int w = 0;
  int h = 0;
  int components = 0;
  // The handle is only checked for null; the size check happens here so callers can refuse before
  // allocating.
  if (handle == nullptr || !ReadJPEGHeader(data, len, w, h, components) || !WithinLimit(w, h)) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

bool JPEGDecode(void* handle, const void* data, std::int32_t len, void* output) {
  auto* decoder = static_cast<TJPEGDecoder*>(handle);
  if (decoder == nullptr || output == nullptr || !Decode(data, len, false, decoder->Picture)) return false;
  const TFastDIB& picture = decoder->Picture;
  int w = 0;
  int h = 0;
  int components = 0;
  // The caller sized its bitmap from the header: the picture must be that size.
  if (!ReadJPEGHeader(data, len, w, h, components) || w != picture.Width() || h != picture.AbsHeight()) return false;
  // Rows are padded to 4 bytes, e.g. width 5 → 15 bytes → 16; padding bytes are left untouched.
  const int rowBytes = (w * 3 + 3) & ~3;
  auto* out = static_cast<std::uint8_t*>(output);
  for (int y = 0; y < h; ++y) {
    std::memcpy(out + static_cast<std::size_t>(y) * rowBytes, picture.PictureRow(y), static_cast<std::size_t>(w) * 3);
  }
  return true;
}

std::int32_t ijlInit(TIJLCoreProperties* properties) {
  if (properties == nullptr) return -1;
  // Keeps an existing State, so a second ijlInit does not replace it.
  if (properties->State == nullptr) properties->State = new TIJLState;
  return IJL_OK;
}

std::int32_t ijlFree(TIJLCoreProperties* properties) {
  if (properties == nullptr) return -1;
  delete static_cast<TIJLState*>(properties->State);
  // Resetting State makes a later ijlFree delete nothing.
  properties->State = nullptr;
  return IJL_OK;
}

std::int32_t ijlRead(TIJLCoreProperties* properties, std::int32_t ioType) {
  if (properties == nullptr || properties->State == nullptr) return -1;
  auto* state = static_cast<TIJLState*>(properties->State);
  const std::uint8_t* bytes = properties->JPGBytes;
  const int len = properties->JPGSizeBytes;
  if (ioType == IJL_JBUFF_READPARAMS) {
    int w = 0;
    int h = 0;
    int components = 0;
    if (!ReadJPEGHeader(bytes, len, w, h, components) || !WithinLimit(w, h)) return -2;
    properties->JPGWidth = w;
    properties->JPGHeight = h;
    properties->JPGChannels = components;
    return IJL_OK;
  }
  if (ioType != IJL_JBUFF_READWHOLEIMAGE) return -3;
  const int channels = properties->DIBChannels;
  // Only one-channel grey or three-channel BGR targets are accepted; grey makes Decode produce
  // 8-bit output.
  const bool grey = channels == 1 && properties->DIBColor == IJL_G;
  const bool colour = channels == 3 && properties->DIBColor == IJL_BGR;
  if ((!grey && !colour) || properties->DIBBytes == nullptr || properties->DIBPadBytes < 0) return -4;
  if (!Decode(bytes, len, grey, state->Picture)) return -5;
  const TFastDIB& picture = state->Picture;
  const int width = properties->DIBWidth;
  const int height = properties->DIBHeight < 0 ? -properties->DIBHeight : properties->DIBHeight;
  // A grey picture must have come out grey (8 bits), a colour one at 24 bits.
  if (picture.Width() != width || picture.AbsHeight() != height || picture.Bpp() != channels * 8) return -6;
  // E.g. width 10, BGR, 2 pad bytes → 32 bytes per row.
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels + properties->DIBPadBytes;
  for (int y = 0; y < height; ++y) {
    // With negative DIBHeight, picture row 0 goes to the last row slot.
    const int target = properties->DIBHeight < 0 ? height - 1 - y : y;
    std::memcpy(properties->DIBBytes + rowBytes * target, picture.PictureRow(y),
                static_cast<std::size_t>(width) * channels);
  }
  return IJL_OK;
}

}  // namespace sentrova::media::jpeg
