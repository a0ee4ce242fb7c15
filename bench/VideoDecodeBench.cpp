// Video decoding and stream parsing, one road per run, for bench/video-decode.sh
// (which measures ffmpeg on the same files in the same run and prints the
// ratios):
//
//   video-decode-bench decode FILE.264       TVideoDecoderH264FFMPEG over every
//                                            access unit into a 24-bit bitmap
//   video-decode-bench packets FILE.264      the FFmpeg wrapper's decode alone
//                                            (no conversion to BGR)
//   video-decode-bench parse264 FILE SECONDS TH264StreamParser, one access unit a call
//   video-decode-bench parse265 FILE SECONDS TH265Parser, 64 KiB a call, parsing
//
// The decoders use one codec thread, as `ffmpeg -threads 1` does. Each prints
// one line "frames=N seconds=S" (decode, packets) or "bytes=N seconds=S"
// (parsers), and the decode road a digest of its first picture, which a faster
// road must keep.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/Types.h"
#include "media/CodecLibraries.h"
#include "media/DecoderOptions.h"
#include "media/H264.h"
#include "media/H265.h"
#include "media/VideoDecoderH264FFMPEG.h"

namespace {

using namespace sentrova;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "video-decode-bench: cannot read %s\n", name);
    std::exit(2);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Access units: a new one at an AUD, SPS, PPS or SEI after a slice, or at a
// slice whose first_mb_in_slice is 0.
std::vector<Bytes> AccessUnits(const Bytes& stream) {
  std::vector<Bytes> units;
  const int len = static_cast<int>(stream.size());
  int start = 0;
  bool slice = false;
  for (int p = media::FindNalStart(stream.data(), len, 0); p >= 0; p = media::FindNalStart(stream.data(), len, p + 1)) {
    const int type = media::GetNalType(stream[static_cast<std::size_t>(p) + 3]);
    const bool isSlice = type == 1 || type == 5;
    const bool opens = type == 6 || type == 7 || type == 8 || type == 9 ||
                       (isSlice && (stream[static_cast<std::size_t>(p) + 4] & 0x80) != 0);
    if (slice && opens) {
      units.emplace_back(stream.begin() + start, stream.begin() + p);
      start = p;
      slice = false;
    }
    slice = slice || isSlice;
  }
  units.emplace_back(stream.begin() + start, stream.end());
  return units;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::uint64_t Digest(const media::TFastDIB& picture) {
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < picture.AbsHeight(); ++y) {
    const std::uint8_t* row = picture.PictureRow(y);
    for (int x = 0; x < picture.PixelBytesPerRow(); ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

int Decode(const Bytes& stream) {
  const std::vector<Bytes> units = AccessUnits(stream);
  media::TVideoDecoderH264FFMPEG decoder;
  if (!decoder.IsReady()) {
    std::fprintf(stderr, "video-decode-bench: no H.264 decoder (Debian's libavcodec is needed)\n");
    return 1;
  }
  media::TFastDIB output;
  int frames = 0;
  std::uint64_t digest = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const core::TVideoFrame frame{units[i].data(), static_cast<int>(units[i].size()), 0,
                                  static_cast<std::uint16_t>(i == 0 ? 300 : 301)};
    if (decoder.DecodeVideoFrame(frame, &output) == media::TDecodeResult::drOK) {
      if (frames == 0) digest = Digest(output);
      ++frames;
    }
  }
  const double seconds = Seconds(start);
  std::printf("frames=%d seconds=%.4f size=%dx%d digest=%016llx\n", frames, seconds, output.Width(), output.AbsHeight(),
              static_cast<unsigned long long>(digest));
  return 0;
}

int Packets(const Bytes& stream) {
  const std::vector<Bytes> units = AccessUnits(stream);
  const media::TCodecsAPI* codecs = media::CodecsAPI();
  void* codec = media::CodecsCreateVideoDecoder(media::TVideoCodecType::vcH264, media::TVideoCodecOptions());
  if (codecs == nullptr || codec == nullptr) return 1;
  int frames = 0;
  const auto start = Clock::now();
  for (const Bytes& unit : units) {
    std::int32_t width = 0, height = 0, error = 0;
    std::uint8_t got = 0;
    void* frame = codecs->DecodeVideoPacket(codec, unit.data(), static_cast<std::int32_t>(unit.size()), &width, &height,
                                            &got, &error);
    if (frame != nullptr) {
      ++frames;
      codecs->FreeAVFrame(frame);
    }
  }
  const double seconds = Seconds(start);
  media::CodecsFreeAVCodec(codec);
  std::printf("frames=%d seconds=%.4f\n", frames, seconds);
  return 0;
}

int Parse264(const Bytes& stream, double budget) {
  const std::vector<Bytes> units = AccessUnits(stream);
  media::TH264StreamParser parser;
  std::uint64_t frames = 0;
  parser.OnFrame = [&frames](media::TH264StreamParser*, const core::TVideoFrame&) { ++frames; };
  std::uint64_t bytes = 0;
  const auto start = Clock::now();
  do {
    for (std::size_t i = 0; i < units.size(); ++i) {
      // A timestamp of the caller's: the parser's own would read the clock per picture.
      parser.AddH264Frame(units[i].data(), static_cast<int>(units[i].size()), 45000.0 + i, i == 0 ? 0 : 1);
      bytes += units[i].size();
    }
  } while (Seconds(start) < budget);
  std::printf("bytes=%llu seconds=%.4f frames=%llu\n", static_cast<unsigned long long>(bytes), Seconds(start),
              static_cast<unsigned long long>(frames));
  return 0;
}

int Parse265(const Bytes& stream, double budget) {
  media::TH265Parser parser;
  std::uint64_t frames = 0;
  parser.OnFrame = [&frames](media::TH265Parser*, const core::TVideoFrame&) { ++frames; };
  constexpr std::size_t kPiece = 64 * 1024;
  std::uint64_t bytes = 0;
  const auto start = Clock::now();
  do {
    for (std::size_t at = 0; at < stream.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, stream.size() - at);
      parser.AddH265Data(stream.data() + at, static_cast<int>(n), true, 45000.0);
      bytes += n;
    }
  } while (Seconds(start) < budget);
  std::printf("bytes=%llu seconds=%.4f frames=%llu width=%d height=%d\n", static_cast<unsigned long long>(bytes),
              Seconds(start), static_cast<unsigned long long>(frames), parser.GetWidth(), parser.GetHeight());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: video-decode-bench decode|packets FILE.264 | parse264|parse265 FILE SECONDS\n");
    return 2;
  }
  const std::string road = argv[1];
  const Bytes stream = ReadFile(argv[2]);
  const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
  media::DecoderOptions().FFMPEGThreadCount = 1;
  if (road == "decode") return Decode(stream);
  if (road == "packets") return Packets(stream);
  if (road == "parse264") return Parse264(stream, seconds);
  if (road == "parse265") return Parse265(stream, seconds);
  std::fprintf(stderr, "video-decode-bench: unknown road %s\n", road.c_str());
  return 2;
}
