/*
 * Helpers for the H.26x tests. They build NAL units with emulation prevention and join byte
 * vectors, and they run shell commands and capture their output. They also make test streams with
 * ffmpeg, probe them with ffprobe, read and write files, hash bytes, and split an H.264 byte
 * stream into access units. Command helpers throw std::runtime_error with the command text when it
 * cannot start or does not exit with code 0, so a failed tool run ends the test. File paths are
 * put inside single quotes in every command line.
 */
#include "H26XTestSupport.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace sentrova::media::test {

// Whenever two zero bytes are followed by a byte from 0 to 3, a 03 is inserted and the zero count
// restarts. So 00 00 01 becomes 00 00 03 01, and 00 00 00 00 becomes 00 00 03 00 00.
TBytes AddEmulationPrevention(const TBytes& rbsp) {
  TBytes out;
  int zeros = 0;
  for (std::uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Writes a four-byte start code, then the header bytes as given (unescaped), then the escaped
// payload.
TBytes NalUnit(const TBytes& header, const TBytes& rbsp) {
  TBytes out = {0, 0, 0, 1};
  out.insert(out.end(), header.begin(), header.end());
  const TBytes escaped = AddEmulationPrevention(rbsp);
  out.insert(out.end(), escaped.begin(), escaped.end());
  return out;
}

TBytes Join(const std::vector<TBytes>& parts) {
  TBytes out;
  for (const TBytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Drops each part's first byte and appends a 00. This turns 00 00 00 01 ... into 00 00 01 ... 00,
// the form in which units are gathered: each from its 00 00 01 up to the first 00 of the next
// start code. Each part must hold at least one byte.
TBytes Units(const std::vector<TBytes>& parts) {
  TBytes out;
  for (const TBytes& part : parts) {
    out.insert(out.end(), part.begin() + 1, part.end());
    out.push_back(0);
  }
  return out;
}

// Only stdout is captured, read in 4 KB chunks until end of file; stderr passes through. A command
// killed by a signal also throws.
std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  std::array<char, 4096> chunk{};
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
  return output;
}

// std::system returns 0 only when both command -v lookups succeed.
bool HaveFFmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

// A file that cannot be opened reads as an empty vector.
TBytes ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& fileName, const TBytes& data) {
  std::ofstream out(fileName, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Parses output such as "1918,1078"; if parsing fails, the fields keep the values TProbeSize
// starts with.
TProbeSize ProbeSize(const std::string& fileName) {
  const std::string text = RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                                      fileName + "'");
  TProbeSize size;
  char comma = 0;
  std::istringstream in(text);
  in >> size.Width >> comma >> size.Height;
  return size;
}

}  // namespace sentrova::media::test

namespace sentrova::media::test {

std::string MakeStream(const std::string& folder, const TStreamRecipe& recipe) {
  const std::string path = folder + "/" + recipe.Name;
  const std::string codec = recipe.Codec;
  const bool x26x = codec == "libx264" || codec == "libx265";
  // Any codec other than the four named ones is written as mjpeg.
  const std::string format = codec == "libx264" ? "h264"
                             : codec == "libx265" ? "hevc"
                             : codec == "mpeg4"   ? "m4v"
                             : codec == "h263"    ? "h263"
                                                  : "mjpeg";
  // testsrc2 rounds its size down to even numbers; testsrc keeps an odd one.
  int width = 0;
  int height = 0;
  // "1917x1077" gives 1917 and 1077; if the size does not parse, both stay 0 and testsrc2 is
  // chosen.
  std::sscanf(recipe.Size, "%dx%d", &width, &height);
  const std::string source = (width % 2 != 0 || height % 2 != 0) ? "testsrc" : "testsrc2";
  RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i " + source + "=size=" + std::string(recipe.Size) + ":rate=25 -frames:v " +
             std::to_string(recipe.Frames) + " -pix_fmt " + recipe.PixelFormat + " -c:v " + codec +
             (x26x ? " -preset ultrafast" : "") + (codec == "libx265" ? " -x265-params log-level=error" : "") + " " +
             recipe.Extra + " -f " + format + " '" + path + "'");
  return path;
}

// Cuts each packet out of the file's own bytes at the pos and size ffprobe reports, one packet per
// output line.
std::vector<TBytes> ProbePackets(const std::string& file) {
  const TBytes stream = ReadFile(file);
  const std::string text = RunCommand("ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=pos,size "
                                      "-of compact=p=0:nk=0 '" + file + "'");
  std::vector<TBytes> packets;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    long long size = -1;
    long long pos = -1;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) {
      if (field.rfind("size=", 0) == 0) size = std::stoll(field.substr(5));
      if (field.rfind("pos=", 0) == 0) pos = std::stoll(field.substr(4));
    }
    // A line without both fields, or one that reaches past the file's end, throws instead of being
    // skipped.
    if (size < 0 || pos < 0 || static_cast<std::size_t>(pos + size) > stream.size()) {
      throw std::runtime_error("ffprobe gave a packet outside " + file + ": " + line);
    }
    packets.emplace_back(stream.begin() + pos, stream.begin() + pos + size);
  }
  return packets;
}

TBytes ReferenceFirstFrame(const std::string& file, const std::string& pixelFormat) {
  const std::string raw = RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt " +
                                     pixelFormat + " -");
  return TBytes(raw.begin(), raw.end());
}

// FNV-1a over the bytes: xor each byte into the hash, then multiply by the prime.
std::uint64_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

// The first pass records every 00 00 01 with the low five bits of the byte after it as the NAL
// type. With a four-byte start code, the leading 00 therefore stays at the end of the previous
// unit.
std::vector<TBytes> SplitH264AccessUnits(const TBytes& stream) {
  // NAL unit starts (at the 00 00 01) with their types.
  std::vector<std::pair<std::size_t, int>> units;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      units.emplace_back(i, stream[i + 3] & 0x1F);
      // Together with the loop's ++i, this moves past the 01, so the start code is not found
      // again.
      i += 2;
    }
  }
  std::vector<TBytes> out;
  std::size_t auStart = 0;
  bool sliceSeen = false;
  for (const auto& [pos, type] : units) {
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice 0 is the code "1": the payload's top bit.
    const bool firstSlice = slice && pos + 4 < stream.size() && (stream[pos + 4] & 0x80) != 0;
    // An AUD (9), SPS (7), PPS (8) or SEI (6), or a picture's first slice, can open a new access
    // unit.
    const bool opensAccessUnit = (type == 9 || type == 7 || type == 8 || type == 6) || firstSlice;
    // A cut is made only after a slice has been seen, so parameter sets ahead of the first slice
    // stay in the first unit.
    if (sliceSeen && opensAccessUnit) {
      out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(auStart), stream.begin() + static_cast<std::ptrdiff_t>(pos));
      auStart = pos;
      sliceSeen = false;
    }
    if (slice) sliceSeen = true;
  }
  // The last unit runs to the stream's end; a stream without any start code comes back as one
  // unit, and an empty one as one empty unit.
  out.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(auStart), stream.end());
  return out;
}

}  // namespace sentrova::media::test
