#pragma once
// The decoder framework. Every video or still-image decoder derives from
// TVideoDecoder, which strips a frame-metadata block from the front of each
// frame, lets the decoder write the rest into a TFastDIB and then applies the
// weave and turn filters that the metadata asked for.
//
// Decoders are chosen by TVideoDecoderType. Each type has a class record
// (TVideoDecoderClass) that answers without an instance whether the decoder
// is switched on, which frame types it takes, which compression family it
// decodes, in which row order it writes and which outside library files it
// needs. CreateVideoDecoder turns a type into a decoder or nullptr.
//
// The framework knows no decoder: each decoder's unit holds its class record,
// and the program registers them at start (media/BuiltInVideoDecoders.h);
// until then no type has a class. A class record without a constructor makes
// decoders that are never ready (every frame gives drFailed), as a decoder
// whose library is missing is.
//
// A decoder instance is used by one thread at a time; the framework holds no
// lock. Class answers read only the registry and the process-wide options and
// may be asked from any thread.
//
// Using a decoder (README.md, "Using the libraries"; examples/DecodeH264.cpp):
// a program runs the start-up list after core::RegisterCoreRoutines and
// media::RegisterMediaRoutines (it binds FFmpeg and registers the built-in
// decoders; before it CreateVideoDecoder answers nullptr for every type),
// makes a decoder with CreateVideoDecoder, owns it, and feeds it one access
// unit per DecodeVideoFrame on one thread, the picture going into a TFastDIB
// of its own. Frame types are the codes of core/Types.h, named in
// media/VideoFrameTypes.h (kH264KeyFrame, ...).
//
// No call drains a decoder. A decoder that keeps pictures back (B pictures,
// shown before the picture they were coded after; a codec on more than one
// thread, GetFrameDecodingLatency) answers drNotEnoughData for the first
// frames and gives each picture with a later frame; the framework was made
// for camera streams, which never end, so nothing asks for the rest: the
// last pictures of a file stay in the decoder and go with it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Types.h"
#include "media/FastDIB.h"
#include "media/VideoFrameMetadata.h"
#include "media/VideoPostProcessing.h"

namespace sentrova::media {

enum class TVideoDecoderType : std::uint8_t {
  vdNone = 0,
  vdJPEGIJL15 = 1,
  vdJPEGIPP = 2,
  vdJPEGNative = 3,
  vdH263IPP = 4,
  vdH263FFMPEG = 5,
  vdH264IPP = 6,
  vdH264FFMPEG = 7,
  vdH264QuickSync = 8,
  vdH264Cuda = 9,
  vdH265FFMPEG = 10,
  vdH265QuickSync = 11,
  vdH265Cuda = 12,
  vdMPEG4IPP = 13,
  vdMPEG4FFMPEG = 14,
  vdMxPEG = 15,
};

enum class TDecodeResult : std::uint8_t {
  drOK = 0,
  drNotEnoughData = 1,  // the decoder needs more data before it can give a picture
  drFailed = 2,
};

// The row order in which a decoder writes its output.
enum class TDecodedBitmapOrientation : std::uint8_t { dbBottomUp = 0, dbTopDown = 1 };

using TVideoFrameTypeSet = std::vector<std::uint16_t>;
using TStringArray = std::vector<std::string>;

// The frame types first..last, in order.
inline TVideoFrameTypeSet VideoFrameTypeRange(std::uint16_t first, std::uint16_t last) {
  TVideoFrameTypeSet types;
  for (std::uint16_t t = first; t <= last; ++t) types.push_back(t);
  return types;
}

// The registry key under which the decoders' switches live.
inline constexpr const char* kCodecsRegistryKey = "Software\\Sentrova\\Global\\Codecs";

class TVideoDecoder;

// What a decoder class answers without an instance. One record per type,
// living for the whole process (registered with RegisterVideoDecoderClass).
struct TVideoDecoderClass {
  const char* ClassName;
  TVideoDecoderType DecoderType;
  core::TVideoCompressionType CompressionType;
  TVideoFrameTypeSet SupportedFrames;
  TDecodedBitmapOrientation BitmapOrientation;
  // The Boolean under kCodecsRegistryKey that switches the decoder on (missing: on).
  const char* ActivationValue;
  // The process-wide options the decoder needs on besides (nullptr: none);
  // asked before the registry is read.
  bool (*OptionsAllow)();
  TStringArray DecoderFiles;
  // A new decoder of this class; nullptr for a class whose codec library this
  // program does not carry: its decoders are never ready.
  std::unique_ptr<TVideoDecoder> (*Construct)();
  // The files when they depend on which library serves the decoder (read
  // anew at every call); nullptr: DecoderFiles.
  TStringArray (*FilesOf)() = nullptr;

  TVideoDecoderType GetDecoderType() const { return DecoderType; }
  core::TVideoCompressionType GetCompressionType() const { return CompressionType; }
  const TVideoFrameTypeSet& GetSupportedFrames() const { return SupportedFrames; }
  TDecodedBitmapOrientation GetBitmapOrientation() const { return BitmapOrientation; }
  TStringArray GetDecoderFiles() const { return FilesOf != nullptr ? FilesOf() : DecoderFiles; }
  // The options, then the registry value; read anew at every call.
  bool GetDecoderActivated() const;
};

class TVideoDecoder {
public:
  virtual ~TVideoDecoder();
  TVideoDecoder(const TVideoDecoder&) = delete;
  TVideoDecoder& operator=(const TVideoDecoder&) = delete;

  // Whether this instance can decode now (its library is bound and its codec opened).
  virtual bool IsReady() const { return false; }
  // The decoding latency in frames that the decoder reports to its owner.
  virtual int GetFrameDecodingLatency() const { return 0; }
  virtual const TVideoDecoderClass& ClassType() const = 0;

  // The one entry point for decoding: drFailed for a null output, a decoder
  // that is not ready, or no data; else the decoder's answer for the frame
  // without its metadata block, with the block's filters applied to output
  // when that answer is drOK. drNotEnoughData leaves output untouched when the
  // frame asked for a turn.
  TDecodeResult DecodeVideoFrame(const core::TVideoFrame& videoFrame, TFastDIB* output);

  // Set by the GPU load manager on its own thread; for the decoder's owner to read.
  void RequestFallback() { FallbackRequested = true; }
  std::atomic<bool> FallbackRequested{false};

  // The items of the last frame's metadata block.
  const TVideoFrameMetadataList& Metadata() const { return MetadataList; }

protected:
  TVideoDecoder() = default;

  // Decodes one frame (metadata already removed) into output, sizing it.
  virtual TDecodeResult DecodeFrame(std::uint16_t frameType, const void* data, int len, TFastDIB& output) = 0;

  // The filters the metadata list asks for.
  TVideoPostProcessingFilters GetPostProcessingFilters() const;
  bool NeedsScratchBitmap() const { return GetPostProcessingFilters().HasRotation(); }
  // The scratch bitmap (made on first need) when a turn follows, else output.
  TFastDIB& GetDecodeTarget(TFastDIB& output);
  void ApplyFramePostProcessing(TFastDIB& output);

private:
  TVideoFrameMetadataList MetadataList;
  std::unique_ptr<TFastDIB> ScratchBitmap;
  TVideoPostProcessing PostProcessing;
};

// Registers decoderClass for its type (GetDecoderType), replacing what was
// registered for it; the record must live for the rest of the process. Throws
// std::out_of_range for vdNone and any value above 15. Any thread.
void RegisterVideoDecoderClass(const TVideoDecoderClass& decoderClass);
// The class record registered for the type; nullptr for a type without one,
// vdNone and any value above 15 among them.
const TVideoDecoderClass* GetVideoDecoderClass(TVideoDecoderType decoderType);
// A new decoder of the type when its class exists and is switched on; else
// nullptr. The caller owns it. Never throws for a type or a registry value.
std::unique_ptr<TVideoDecoder> CreateVideoDecoder(TVideoDecoderType decoderType);

}  // namespace sentrova::media
