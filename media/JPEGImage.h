#pragma once
// TJPEGImage: a JPEG picture over libjpeg-turbo, in the role of the class
// library's JPEG image. It decodes compressed images into TFastDIB bitmaps and
// encodes a bitmap that was assigned to it when it is saved.
//
// Decoding is hostile-input work: images arrive in posted events and from
// cameras. The library's errors never end the process (they come back as
// false), the picture size is checked against DecoderOptions().MaxImagePixels
// from the header before any pixel memory is allocated, libjpeg's own working
// memory is bounded, a progressive image may carry at most kMaxJPEGScans
// scans, and an image whose data end before its end marker is a failure, not
// a picture padded with grey.
//
// Decoding and encoding run on the calling thread's own libjpeg decompressor
// and compressor, made on the thread's first image and reused (with their
// tables) for every image after it; libjpeg's working memory for an image is
// let go when the image ends. So an image object costs next to nothing to make
// and the road allocates nothing per image but the pictures and the bytes it
// hands out. One thread at a time per image object; any number of threads,
// each on its own images, at once.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "media/FastDIB.h"

namespace sentrova::media {

enum class TJPEGPixelFormat : std::uint8_t { jf24Bit, jf8Bit };

inline constexpr int kMaxJPEGScans = 100;

// The picture size a JPEG image's header gives, read without decoding
// anything (the tables and the frame header only): for a caller that bounds
// the pixels before it decodes. False when the data have no readable header.
bool ReadJPEGSize(const void* data, int len, int& width, int& height);

class TJPEGImage {
public:
  TJPEGImage();
  ~TJPEGImage();
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // The depth a decoded picture gets: jf24Bit gives 24-bit bitmaps (grey
  // images too); jf8Bit gives 8-bit bitmaps, grey images with a grey palette
  // and colour images reduced to 256 colours.
  TJPEGPixelFormat PixelFormat = TJPEGPixelFormat::jf24Bit;

  // 1..100; values outside are brought into that range. Used when the picture is saved.
  int CompressionQuality() const { return Quality; }
  void SetCompressionQuality(int value);

  // Decodes one image into the image's own bitmap. False when the data are not
  // a complete JPEG image this decoder can give in PixelFormat, or too large.
  bool LoadFromMemory(const void* data, int len);
  // The same, straight into target: sized to the picture, bottom-up, at the
  // depth of PixelFormat. On false target may have been resized or partly written.
  bool DecodeInto(const void* data, int len, TFastDIB& target);

  // Takes a copy of the picture, which is encoded when the image is saved.
  void Assign(const TBitmap& bitmap);
  // The same, taking the picture over.
  void Assign(TBitmap&& bitmap);
  // The picture: the last one decoded by LoadFromMemory or assigned.
  const TBitmap& Bitmap() const { return Picture; }
  int Width() const { return Picture.Width(); }
  int Height() const { return Picture.AbsHeight(); }
  bool Empty() const { return Picture.Empty(); }

  // The picture as a baseline JPEG (three components, the codec's defaults but
  // for the quality): byte for byte what libjpeg-turbo writes for the
  // picture's colours given as rows of blue, green, red. Empty for an empty
  // picture, or when it cannot be encoded.
  core::TBytes SaveToBytes() const;
  // Writes SaveToBytes to the file (replacing it whole); false when there is
  // nothing to write or the file cannot be written.
  bool SaveToFile(const std::string& fileName) const;

private:
  TBitmap Picture;
  int Quality = 90;
};

}  // namespace sentrova::media
