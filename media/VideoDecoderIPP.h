#pragma once
// What the decoders over the maker's H.263, H.264 and MPEG-4 codec libraries
// share (media/VideoDecoderH263IPP.h and its two siblings): the library's
// decoder handle, the video parameters it reports, and the decoding road that
// answers a size change by decoding the frame again into a bitmap of the new
// size. The entries come from the library chosen at start
// (media/CodecLibraries.h: the codec's own library, "QVXDecoders.dll" or
// FFmpeg). Output: top-down 24-bit bitmaps.
//
// One thread at a time per decoder.

#include <cstdint>

#include "media/CodecLibraries.h"
#include "media/VideoDecoding.h"

namespace sentrova::media {

// The first offset p, start <= p <= len - 5, at which 00 00 01 stands; -1 when none.
int FindStartCode(const void* data, int len, int start);

class TVideoDecoderIPP : public TVideoDecoder {
public:
  ~TVideoDecoderIPP() override;
  bool IsReady() const override { return Handle != nullptr; }

  // Width, height, a value not read, the output parameter (0: not yet set).
  std::int32_t VideoParameters[4] = {};
  std::int32_t Width() const { return VideoParameters[0]; }
  std::int32_t Height() const { return VideoParameters[1]; }
  std::int32_t OutputParameter() const { return VideoParameters[3]; }

protected:
  // Takes the entries (a copy) and, when they are there and the class is
  // switched on, makes the library's decoder.
  TVideoDecoderIPP(const TIPPDecoderAPI* api, const TVideoDecoderClass& decoderClass);

  TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) override;
  // The H.264 decoder starts at the first start code and may change its speed.
  virtual bool StartsAtStartCode() const { return false; }
  virtual void AfterDecode() {}

  TIPPDecoderAPI API;
  void* Handle = nullptr;
};

}  // namespace sentrova::media
