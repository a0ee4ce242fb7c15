// The still-image road of the SpikeBridge delivery against libjpeg-turbo alone,
// on one 1920x1080 colour JPEG (quality 90), measured in the same run:
//   ours:       DecodeImageBytes (native JPEG decoder, into a TFastDIB), the
//               8-bit grey copy (ConvertToGrayscale), TImageConverter::ToJPEG at
//               quality 70 and SaveToBytes;
//   reference:  libjpeg-turbo's own decode (to BGR) and encode (quality 70) of
//               the same image through its API, nothing else.
// The two loops alternate in rounds, so that a noisy neighbour hits both; the
// ratio is what counts. The digests line names the road's pixels and files
// (decoded scene, grey copy, grey JPEG, colour JPEG): a faster road must print
// the same digests as the one before it.
//
//   jpeg-bench [SECONDS]      (default 5, split over the rounds)
//   jpeg-bench SECONDS ours|reference
//                             only that loop, for SECONDS, and its rate: for a
//                             profiler (perf record) to see one road alone

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <random>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "media/BuiltInVideoDecoders.h"
#include "media/FastDIB.h"
#include "media/GraphicsLibrary.h"
#include "media/ImageRoutines.h"

namespace {

using namespace sentrova;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRounds = 5;

struct ErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
};

void OnError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->Jump, 1); }

// A scene-like picture: gradients with noise, so that the encoder works as on
// a camera image rather than on flat colour.
media::TFastDIB ScenePicture() {
  media::TFastDIB picture;
  picture.SetSize(kWidth, kHeight, 24);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = picture.PictureRow(y);
    for (int x = 0; x < kWidth; ++x) {
      const int base = (x * 255 / kWidth + y * 255 / kHeight) / 2;
      for (int c = 0; c < 3; ++c) {
        const int value = base + c * 30 + noise(random);
        row[x * 3 + c] = static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
      }
    }
  }
  return picture;
}

// libjpeg-turbo alone: decode to BGR rows, encode them again at quality 70.
bool ReferenceRound(const core::TBytes& jpeg, std::vector<std::uint8_t>& pixels, std::size_t& outSize) {
  jpeg_decompress_struct in{};
  ErrorManager inError{};
  in.err = jpeg_std_error(&inError.Base);
  inError.Base.error_exit = OnError;
  if (setjmp(inError.Jump)) {
    jpeg_destroy_decompress(&in);
    return false;
  }
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&in, TRUE);
  in.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&in);
  const std::size_t stride = static_cast<std::size_t>(in.output_width) * 3;
  pixels.resize(stride * in.output_height);
  while (in.output_scanline < in.output_height) {
    JSAMPROW row = pixels.data() + stride * in.output_scanline;
    jpeg_read_scanlines(&in, &row, 1);
  }
  const JDIMENSION width = in.output_width;
  const JDIMENSION height = in.output_height;
  jpeg_finish_decompress(&in);
  jpeg_destroy_decompress(&in);

  jpeg_compress_struct out{};
  ErrorManager outError{};
  out.err = jpeg_std_error(&outError.Base);
  outError.Base.error_exit = OnError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(outError.Jump)) {
    jpeg_destroy_compress(&out);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&out);
  jpeg_mem_dest(&out, &buffer, &size);
  out.image_width = width;
  out.image_height = height;
  out.input_components = 3;
  out.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&out);
  jpeg_set_quality(&out, 70, TRUE);
  jpeg_start_compress(&out, TRUE);
  while (out.next_scanline < out.image_height) {
    JSAMPROW row = pixels.data() + stride * out.next_scanline;
    jpeg_write_scanlines(&out, &row, 1);
  }
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  outSize = size;
  std::free(buffer);
  return true;
}

// Ours: what the driver does for a grey image.
bool OurRound(const core::TBytes& jpeg, std::size_t& outSize) {
  media::TFastDIB scene;
  if (!media::DecodeImageBytes(jpeg, &scene, media::TVideoDecoderType::vdJPEGNative)) return false;
  media::TFastDIB grey;
  media::ConvertToGrayscale(scene, grey);
  const auto encoded = media::TImageConverter::ToJPEG(&grey, 70);
  outSize = encoded ? encoded->SaveToBytes().size() : 0;
  return outSize > 0;
}

// FNV-1a over bytes: a digest printed so that two builds can be seen to give
// the same pixels and files.
std::uint64_t Digest(const std::uint8_t* data, std::size_t size, std::uint64_t hash = 14695981039346656037ull) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

std::uint64_t PixelDigest(const media::TFastDIB& picture) {
  std::uint64_t hash = Digest(nullptr, 0);
  for (int y = 0; y < picture.AbsHeight(); ++y) {
    hash = Digest(picture.PictureRow(y), static_cast<std::size_t>(picture.PixelBytesPerRow()), hash);
  }
  return hash;
}

// The digests of what our road gives: the decoded scene, its grey copy, the
// grey JPEG, and the scene re-encoded in colour.
bool PrintDigests(const core::TBytes& jpeg) {
  media::TFastDIB scene;
  if (!media::DecodeImageBytes(jpeg, &scene, media::TVideoDecoderType::vdJPEGNative)) return false;
  media::TFastDIB grey;
  media::ConvertToGrayscale(scene, grey);
  const core::TBytes greyJPEG = media::TImageConverter::ToJPEG(&grey, 70)->SaveToBytes();
  const core::TBytes sceneJPEG = media::TImageConverter::ToJPEG(&scene, 70)->SaveToBytes();
  std::printf("digests: scene %016llx, grey %016llx, grey JPEG %016llx, scene JPEG %016llx (%zu bytes)\n",
              static_cast<unsigned long long>(PixelDigest(scene)), static_cast<unsigned long long>(PixelDigest(grey)),
              static_cast<unsigned long long>(Digest(greyJPEG.data(), greyJPEG.size())),
              static_cast<unsigned long long>(Digest(sceneJPEG.data(), sceneJPEG.size())), sceneJPEG.size());
  return true;
}

struct Tally {
  long Images = 0;
  double Seconds = 0;
  double PerSecond() const { return Seconds > 0 ? Images / Seconds : 0; }
};

template <class TRound>
bool Run(TRound&& round, double seconds, Tally& tally) {
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  do {
    if (!round()) return false;
    ++tally.Images;
  } while (Clock::now() < until);
  tally.Seconds += std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const double slice = (seconds > 0 ? seconds : 5.0) / (2.0 * kRounds);
  media::RegisterBuiltInVideoDecoders();  // as the program does at start

  const media::TFastDIB picture = ScenePicture();
  const core::TBytes jpeg = media::TImageConverter::ToJPEG(&picture, 90)->SaveToBytes();
  std::printf("image: %dx%d colour JPEG, quality 90, %zu bytes\n", kWidth, kHeight, jpeg.size());
  if (!PrintDigests(jpeg)) {
    std::fprintf(stderr, "the image does not decode\n");
    return 1;
  }

  std::vector<std::uint8_t> pixels;
  std::size_t referenceSize = 0;
  std::size_t ourSize = 0;
  Tally reference;
  Tally ours;
  if (argc > 2) {
    const std::string only = argv[2];
    Tally alone;
    bool ok = false;
    if (only == "ours") {
      ok = Run([&] { return OurRound(jpeg, ourSize); }, seconds, alone);
    } else if (only == "reference") {
      ok = Run([&] { return ReferenceRound(jpeg, pixels, referenceSize); }, seconds, alone);
    } else {
      std::fprintf(stderr, "usage: jpeg-bench [SECONDS [ours|reference]]\n");
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "a round failed\n");
      return 1;
    }
    std::printf("%s alone: %.1f images/s\n", only.c_str(), alone.PerSecond());
    return 0;
  }
  // One untimed round each: allocations and tables in place.
  if (!ReferenceRound(jpeg, pixels, referenceSize) || !OurRound(jpeg, ourSize)) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  for (int i = 0; i < kRounds; ++i) {
    if (!Run([&] { return ReferenceRound(jpeg, pixels, referenceSize); }, slice, reference) ||
        !Run([&] { return OurRound(jpeg, ourSize); }, slice, ours)) {
      std::fprintf(stderr, "a round failed\n");
      return 1;
    }
  }
  std::printf("libjpeg-turbo decode + encode (q70):          %8.1f images/s  (%zu bytes out)\n",
              reference.PerSecond(), referenceSize);
  std::printf("ours decode + grey + re-encode (q70):         %8.1f images/s  (%zu bytes out)\n", ours.PerSecond(),
              ourSize);
  std::printf("ratio ours / libjpeg-turbo:                   %8.2f\n",
              reference.PerSecond() > 0 ? ours.PerSecond() / reference.PerSecond() : 0.0);

  // Where our time goes: each step alone, in milliseconds an image.
  media::TFastDIB scene;
  media::TFastDIB grey;
  const auto timeStep = [&](auto&& step) {
    constexpr int kTimes = 10;
    const auto start = Clock::now();
    for (int i = 0; i < kTimes; ++i) step();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kTimes;
  };
  const double decodeMs =
      timeStep([&] { media::DecodeImageBytes(jpeg, &scene, media::TVideoDecoderType::vdJPEGNative); });
  const double greyMs = timeStep([&] { media::ConvertToGrayscale(scene, grey); });
  const double encodeMs = timeStep([&] { media::TImageConverter::ToJPEG(&grey, 70)->SaveToBytes(); });
  std::printf("ours by step: decode %.1f ms, grey %.1f ms, to JPEG and encode %.1f ms\n", decodeMs, greyMs,
              encodeMs);
  return 0;
}
