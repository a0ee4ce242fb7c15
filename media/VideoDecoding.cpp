/*
 * Runs the decoding path shared by all decoders and the registry of class records.
 * DecodeVideoFrame strips the metadata block into MetadataList, decodes into output or the scratch
 * bitmap, and applies the filters the list asks for on drOK. GetDecodeTarget and
 * ApplyFramePostProcessing both re-read MetadataList, so they must follow the strip. The registry
 * is a fixed array of atomic record pointers indexed by type ordinal less one;
 * RegisterVideoDecoderClass fills it and CreateVideoDecoder reads it.
 */
#include "media/VideoDecoding.h"

#include <array>
#include <atomic>
#include <stdexcept>

#include "core/Config.h"

namespace sentrova::media {

namespace {

// One slot for each type from vdJPEGIJL15 (1) to vdMxPEG (15); vdNone has none.
constexpr std::size_t kDecoderTypes = 15;

// Index = the type's ordinal - 1. Written at start, read from any thread.
std::array<std::atomic<const TVideoDecoderClass*>, kDecoderTypes> registeredClasses{};

// vdNone (0) wraps to SIZE_MAX as an unsigned value, so the callers' index >= kDecoderTypes test
// rejects it along with every value above 15.
std::size_t ClassIndex(TVideoDecoderType decoderType) { return static_cast<std::size_t>(decoderType) - 1; }

// A decoder whose codec library this program does not carry: it is never
// ready, as a decoder whose library is missing.
class TVideoDecoderWithoutLibrary final : public TVideoDecoder {
public:
  explicit TVideoDecoderWithoutLibrary(const TVideoDecoderClass& decoderClass) : DecoderClass(decoderClass) {}
  const TVideoDecoderClass& ClassType() const override { return DecoderClass; }

protected:
  TDecodeResult DecodeFrame(std::uint16_t, const void*, int, TFastDIB&) override { return TDecodeResult::drFailed; }

private:
  const TVideoDecoderClass& DecoderClass;
};

}  // namespace

bool TVideoDecoderClass::GetDecoderActivated() const {
  // The options are asked first, so a process-wide switch that is off wins over the registry; a
  // missing registry value counts as on.
  if (OptionsAllow != nullptr && !OptionsAllow()) return false;
  return core::ReadRegistryBoolean(kCodecsRegistryKey, ActivationValue, true);
}

TVideoDecoder::~TVideoDecoder() = default;

TDecodeResult TVideoDecoder::DecodeVideoFrame(const core::TVideoFrame& videoFrame, TFastDIB* output) {
  if (output == nullptr || !IsReady()) return TDecodeResult::drFailed;
  const void* data = videoFrame.Data;
  int len = videoFrame.Len;
  if (data == nullptr || len <= 0) return TDecodeResult::drFailed;
  // MetadataList is cleared either way; a block that cannot be read stays in front of the data and
  // goes to the codec with it.
  StripFrameMetadata(data, len, &MetadataList);
  // A frame whose block asks for ifr90Clockwise decodes into the scratch bitmap, and
  // ApplyFramePostProcessing turns it into output; without a turn, output itself is the target.
  const TDecodeResult result = DecodeFrame(videoFrame.FrameType, data, len, GetDecodeTarget(*output));
  if (result == TDecodeResult::drOK) ApplyFramePostProcessing(*output);
  return result;
}

TVideoPostProcessingFilters TVideoDecoder::GetPostProcessingFilters() const {
  using enum TVideoFrameMetadataImageFilterRotationType;
  TVideoPostProcessingFilters filters;
  for (int i = 0; i < MetadataList.Count(); ++i) {
    const TVideoFrameMetadata* item = MetadataList.Item(i);
    if (dynamic_cast<const TVideoFrameMetadataFrameInterlace*>(item) != nullptr) {
      filters.Include(TVideoPostProcessingFilter::pfFrameInterlace);
    } else if (const auto* imageFilters = dynamic_cast<const TVideoFrameMetadataImageFilters*>(item)) {
      switch (imageFilters->Filters.Rotation) {
        case ifr90Clockwise: filters.Include(TVideoPostProcessingFilter::pfRotate90CW); break;
        case ifr90CounterClockwise: filters.Include(TVideoPostProcessingFilter::pfRotate90CCW); break;
        case ifr180: filters.Include(TVideoPostProcessingFilter::pfRotate180); break;
        default: break;
      }
    }
  }
  return filters;
}

TFastDIB& TVideoDecoder::GetDecodeTarget(TFastDIB& output) {
  if (!NeedsScratchBitmap()) return output;
  // The scratch bitmap is kept across frames, so it is allocated at most once per decoder.
  if (!ScratchBitmap) ScratchBitmap = std::make_unique<TFastDIB>();
  return *ScratchBitmap;
}

void TVideoDecoder::ApplyFramePostProcessing(TFastDIB& output) {
  const TVideoPostProcessingFilters filters = GetPostProcessingFilters();
  if (filters.Empty()) return;
  // A turn was decoded into the scratch bitmap (GetDecodeTarget made it);
  // without one nothing reads the buffer, which may not exist yet.
  PostProcessing.ApplyPostProcessing(output, ScratchBitmap ? *ScratchBitmap : output, filters);
}

void RegisterVideoDecoderClass(const TVideoDecoderClass& decoderClass) {
  const std::size_t index = ClassIndex(decoderClass.GetDecoderType());
  if (index >= kDecoderTypes) throw std::out_of_range("Not a video decoder type");
  registeredClasses[index] = &decoderClass;
}

const TVideoDecoderClass* GetVideoDecoderClass(TVideoDecoderType decoderType) {
  const std::size_t index = ClassIndex(decoderType);
  return index < kDecoderTypes ? registeredClasses[index].load() : nullptr;
}

std::unique_ptr<TVideoDecoder> CreateVideoDecoder(TVideoDecoderType decoderType) {
  const TVideoDecoderClass* decoderClass = GetVideoDecoderClass(decoderType);
  if (decoderClass == nullptr || !decoderClass->GetDecoderActivated()) return nullptr;
  // A record without Construct still yields an instance, so the caller gets a decoder that answers
  // drFailed instead of nullptr.
  if (decoderClass->Construct == nullptr) return std::make_unique<TVideoDecoderWithoutLibrary>(*decoderClass);
  return decoderClass->Construct();
}

}  // namespace sentrova::media
