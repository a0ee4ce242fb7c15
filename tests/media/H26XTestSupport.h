#pragma once
// Writing H.264 and H.265 syntax for the parser tests: a bit writer with the
// Exp-Golomb codes, NAL units with emulation prevention and start codes, and
// running Debian's ffmpeg and ffprobe to make and measure real streams.

#include <cstdint>
#include <string>
#include <vector>

namespace sentrova::media::test {

using TBytes = std::vector<std::uint8_t>;

class TBitWriter {
public:
  void Bits(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit(((value >> i) & 1) != 0);
  }
  void Bit(bool on) {
    if (Used == 0) Data.push_back(0);
    if (on) Data.back() |= static_cast<std::uint8_t>(0x80 >> Used);
    Used = (Used + 1) % 8;
  }
  void UE(std::uint64_t value) {
    const std::uint64_t code = value + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    Bits(0, length);
    Bits(code, length + 1);
  }
  void SE(std::int64_t value) {
    UE(value > 0 ? static_cast<std::uint64_t>(2 * value - 1) : static_cast<std::uint64_t>(-2 * value));
  }
  // rbsp_trailing_bits(): a 1 and zeros to the byte boundary.
  TBytes Trailing() {
    Bit(true);
    while (Used != 0) Bit(false);
    return Data;
  }
  TBytes Data;
  int Used = 0;  // bits used in the last byte
};

// The payload with emulation-prevention bytes inserted (00 00 0x, x <= 3).
TBytes AddEmulationPrevention(const TBytes& rbsp);
// 00 00 00 01, the header bytes, then the escaped payload.
TBytes NalUnit(const TBytes& header, const TBytes& rbsp);
TBytes Join(const std::vector<TBytes>& parts);
// The units as a parser cuts them out of a stream where each is followed by a
// unit with a four-byte start code: each from the 00 00 01 of its own code up
// to and including the first 00 of the next one.
TBytes Units(const std::vector<TBytes>& parts);

// The ffmpeg and ffprobe tools of the test set (scripts/install-deps.sh).
bool HaveFFmpeg();
// Runs a shell command; its standard output. Throws std::runtime_error when
// the command fails.
std::string RunCommand(const std::string& command);
TBytes ReadFile(const std::string& fileName);
void WriteFile(const std::string& fileName, const TBytes& data);
// Width and height of the first video stream as ffprobe reads them.
struct TProbeSize {
  int Width = 0;
  int Height = 0;
};
TProbeSize ProbeSize(const std::string& fileName);

}  // namespace sentrova::media::test

namespace sentrova::media::test {

// A short stream of Debian's ffmpeg (testsrc2 pictures, testsrc for odd sizes), made
// at test time.
struct TStreamRecipe {
  const char* Name;
  const char* Codec;    // "libx264", "libx265", "mpeg4", "h263" or "mjpeg"
  const char* Size;     // "1918x1078"
  const char* PixelFormat;
  const char* Extra;    // more encoder options, or ""
  int Frames = 4;
};
// Encodes the recipe into folder/Name and answers the file's path.
std::string MakeStream(const std::string& folder, const TStreamRecipe& recipe);
// The access units of an H.264 Annex B stream, each from its first start code.
std::vector<TBytes> SplitH264AccessUnits(const TBytes& stream);
// The frames of a raw stream as ffprobe's parser cuts them.
std::vector<TBytes> ProbePackets(const std::string& file);
// ffmpeg's own decode of the first frame, converted to pixelFormat ("bgr24",
// "yuv420p"): the bytes of its planes one after the other.
TBytes ReferenceFirstFrame(const std::string& file, const std::string& pixelFormat);
// FNV-1a of the bytes, to name a picture in a failure message.
std::uint64_t Checksum(const std::uint8_t* data, std::size_t size);

}  // namespace sentrova::media::test
