// libFuzzer target for the still-image road: DecodeImageData with the native
// JPEG decoder over bytes as a posted event carries them (a frame-metadata
// block in front is stripped and its turns applied), then the grey copy and
// the JPEG re-encoding that the bridge makes of a decoded picture. Built and
// run by scripts/fuzz-jpeg.sh with address and undefined-behaviour checks; it
// is not part of the test build.
//
// Besides "no crash, no read past the input, no process exit", a picture that
// decodes must be a sane bitmap within the size limit, and must encode again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "media/BuiltInVideoDecoders.h"
#include "media/DecoderOptions.h"
#include "media/GraphicsLibrary.h"
#include "media/ImageRoutines.h"
#include "platform/Registry.h"

namespace {

using namespace sentrova::media;

// Small enough for the sanitizers' memory limits, large enough for real pictures.
constexpr std::uint64_t kFuzzMaxPixels = 4'000'000;

void Fail(const char* what) {
  std::fprintf(stderr, "JPEGDecodeFuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder's switch is read from the registry at every call: keep it in memory.
  sentrova::platform::InstallRegistryStore(std::make_shared<sentrova::platform::MemoryRegistryStore>());
  DecoderOptions().MaxImagePixels = kFuzzMaxPixels;
  RegisterBuiltInVideoDecoders();  // as the program does at start
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 24)) return 0;
  TFastDIB output;
  if (!DecodeImageData(data, static_cast<int>(size), &output, TVideoDecoderType::vdJPEGNative)) return 0;

  const std::uint64_t pixels = static_cast<std::uint64_t>(output.Width()) * output.AbsHeight();
  if (output.Width() <= 0 || output.AbsHeight() <= 0 || pixels > kFuzzMaxPixels) Fail("picture size");
  if (output.Bpp() != 24) Fail("depth");
  if (output.SizeImage() != static_cast<std::size_t>(output.BWidth()) * output.AbsHeight()) Fail("pixel memory");

  // The grey copy and its re-encoding, on pictures small enough to keep the run fast.
  if (pixels > 1'000'000) return 0;
  TFastDIB grey;
  ConvertToGrayscale(output, grey);
  if (grey.Width() != output.Width() || grey.Height() != output.Height()) Fail("grey size");
  const std::unique_ptr<TJPEGImage> jpeg = TImageConverter::ToJPEG(&grey, 70);
  if (!jpeg || jpeg->SaveToBytes().empty()) Fail("re-encoding");
  return 0;
}
