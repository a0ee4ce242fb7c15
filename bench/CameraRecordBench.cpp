// The camera record's road through its block: 10,000 full camera records
// written (Serialize in the full mode) and read back (Deserialize), against
// references measured in the same run:
//   write:      TCameraData::Serialize(cdsFull) of every record;
//   read:       TCameraData::Deserialize of every written block;
//   copy:       a copy of every written block into a fresh byte array;
//   JSON write: the same values, under the same names, written as one
//               nlohmann::json object per record (a nested block as a nested
//               object, bytes as Base64 text) and dumped to text;
//   JSON read:  that text parsed, and every value taken back by its name into
//               its typed place.
// The loops alternate in rounds, so that a noisy neighbour hits all of them;
// the ratios are what count. The records differ from one another (names,
// addresses, credentials, ports, event actions, driver parameters) and carry
// about what a configured camera does.
//
//   camera-record-bench [ROUNDS]      (default 5)
//   camera-record-bench ROUNDS write|read|json-write|json-read|copy
//       runs one loop alone (after one round of each that it needs) and
//       prints nothing but its rate: for `perf record` and `perf stat`,
//       whose CPU per record does not move with the machine's load.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/GeneralHelpers.h"
#include "model/CamerasLibrary.h"
#include "platform/Ansi.h"
#include "platform/Registry.h"

namespace {

using namespace sentrova;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 10000;

model::TCameraData Camera(int i) {
  model::TCameraData c;
  c.SetDefaults();
  const std::string n = std::to_string(i);
  for (std::uint8_t b = 0; b < 16; ++b) c.General.DUID.Bytes[b] = static_cast<std::uint8_t>(i * 31 + b);
  c.General.Name = "Camera " + n;
  c.General.Description = "Entrance " + n + ", north side";
  c.General.Memo = "installed by the maintenance team";
  c.General.Connection.Address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
  c.General.Connection.Port = 80 + i % 3;
  c.General.Connection.ExtraPorts = {{true, "RTSP", 554}, {i % 2 == 0, "ONVIF", 8000}};
  c.General.Connection.Username = "admin" + n;
  c.General.Connection.Password = "secret-" + n;
  c.Streaming.MediaProfiles = "4-CO:0";
  c.Streaming.Recording.MediaProfile = "Gravacao";
  c.Streaming.Visualization.MediaProfile = "Visualizacao";
  c.Recording.Config.Scheduling.Schedule.assign(168, static_cast<std::uint8_t>(i));
  c.Rights.LiveView.UserGroups = "operators;supervisors";
  c.PTZ.Presets = "1-a2-bc";
  c.PTZ.Joystick.PanScale = {-100, 100};
  c.Events.Communication.Failure.EventActions.Receivers.UserGroups = "operators";
  c.Events.MotionDetection.EventActions.Actions.assign(96, static_cast<std::uint8_t>(i));
  c.Privacy.PrivacyMask.Mask = "0,0,64,48";
  c.ExtraParameters.ExtraParameters = {{3, {{"Channel", n}, {"Stream", "main"}}}};
  return c;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's CPU time (user and system), which other processes' load
// changes far less than the elapsed time.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---------------------------------------------------------------------------
// The JSON reference: the values of a record's block, by name, as a tree.

struct TValue {
  std::string Name;  // UTF-8
  core::TCommParamType Type = core::ptInvalid;
  std::int64_t Integer = 0;  // Integer, Cardinal, Int64, Boolean
  double Real = 0;  // Double, DateTime, Single
  std::string Text;  // AnsiString, String (UTF-8); Bytes as Base64 text
  std::vector<TValue> Members;  // a Bytes value that is a block of its own
  bool Nested = false;
};

std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t n = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < size ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64[n & 63] : '=';
  }
  return out;
}

core::TBytes FromBase64(std::string_view text) {
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  core::TBytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  }
  return out;
}

bool IsBlock(const core::TBytes& bytes) {
  core::TCommParams params;
  return bytes.size() >= 5 && params.Deserialize(bytes) && params.Serialize() == bytes;
}

// The values of a block, walked by its layout (made once, outside the timing).
std::vector<TValue> ValuesOf(const core::TBytes& block) {
  std::vector<TValue> values;
  std::size_t pos = 5;
  while (pos < block.size()) {
    TValue value;
    const std::size_t nameLength = block[pos++];
    value.Name = platform::Windows1252ToUtf8(
        std::string_view(reinterpret_cast<const char*>(block.data() + pos), nameLength));
    pos += nameLength;
    value.Type = static_cast<core::TCommParamType>(block[pos++]);
    const std::uint32_t length = U32(block.data() + pos);
    pos += 4;
    const std::uint8_t* data = block.data() + pos;
    switch (value.Type) {
      case core::ptInteger: value.Integer = static_cast<std::int32_t>(U32(data)); break;
      case core::ptCardinal: value.Integer = U32(data); break;
      case core::ptInt64: value.Integer = static_cast<std::int64_t>(U32(data) | (std::uint64_t{U32(data + 4)} << 32)); break;
      case core::ptBoolean: value.Integer = data[0] == 1; break;
      case core::ptDouble:
      case core::ptDateTime: std::memcpy(&value.Real, data, 8); break;
      case core::ptSingle: {
        float f;
        std::memcpy(&f, data, 4);
        value.Real = f;
        break;
      }
      case core::ptAnsiString:
        value.Text = platform::Windows1252ToUtf8(std::string_view(reinterpret_cast<const char*>(data), length));
        break;
      case core::ptString: value.Text.assign(reinterpret_cast<const char*>(data), length); break;
      default: {
        const core::TBytes bytes(data, data + length);
        value.Nested = IsBlock(bytes);
        if (value.Nested) {
          value.Members = ValuesOf(bytes);
        } else {
          value.Text = Base64(data, length);
        }
      }
    }
    pos += length;
    values.push_back(std::move(value));
  }
  return values;
}

// Writes the values into a JSON object (bytes as Base64 text).
nlohmann::json ToJSON(const std::vector<TValue>& values) {
  nlohmann::json object = nlohmann::json::object();
  for (const TValue& value : values) {
    nlohmann::json& slot = object[value.Name];
    switch (value.Type) {
      case core::ptInteger:
      case core::ptCardinal:
      case core::ptInt64: slot = value.Integer; break;
      case core::ptBoolean: slot = value.Integer != 0; break;
      case core::ptDouble:
      case core::ptDateTime:
      case core::ptSingle: slot = value.Real; break;
      case core::ptAnsiString:
      case core::ptString: slot = value.Text; break;
      default: slot = value.Nested ? ToJSON(value.Members) : nlohmann::json(value.Text);
    }
  }
  return object;
}

// Takes every value back by its name into its typed place, as a record's
// reader does; false when one is missing or of another type.
bool FromJSON(const nlohmann::json& object, std::vector<TValue>& values) {
  for (TValue& value : values) {
    const auto found = object.find(value.Name);
    if (found == object.end()) return false;
    const nlohmann::json& slot = *found;
    switch (value.Type) {
      case core::ptInteger:
      case core::ptCardinal:
      case core::ptInt64:
        if (!slot.is_number_integer()) return false;
        value.Integer = slot.get<std::int64_t>();
        break;
      case core::ptBoolean:
        if (!slot.is_boolean()) return false;
        value.Integer = slot.get<bool>();
        break;
      case core::ptDouble:
      case core::ptDateTime:
      case core::ptSingle:
        if (!slot.is_number()) return false;
        value.Real = slot.get<double>();
        break;
      case core::ptAnsiString:
      case core::ptString:
        if (!slot.is_string()) return false;
        value.Text = slot.get_ref<const std::string&>();
        break;
      default:
        if (value.Nested) {
          if (!slot.is_object() || !FromJSON(slot, value.Members)) return false;
        } else {
          // Decoded as a reader of bytes would; kept as text for the next round.
          if (!slot.is_string()) return false;
          const std::string& text = slot.get_ref<const std::string&>();
          if (FromBase64(text).size() > text.size()) return false;
          value.Text = text;
        }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  if (!only.empty() && only != "write" && only != "read" && only != "json-write" && only != "json-read" &&
      only != "copy") {
    std::fprintf(stderr, "usage: camera-record-bench [ROUNDS [write|read|json-write|json-read|copy]]\n");
    return 2;
  }
  // The configuration cipher's passphrase comes from the registry: keep the
  // machine's files out of a benchmark.
  platform::ScopedRegistryStore scope(std::make_shared<platform::MemoryRegistryStore>());

  std::vector<model::TCameraData> cameras;
  cameras.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) cameras.push_back(Camera(i));

  // The JSON reference's values: those of each record's block.
  // (A loop run alone that does not need them goes without.)
  const bool json = only.empty() || only.starts_with("json");
  std::vector<std::vector<TValue>> values(kRecords);
  for (int i = 0; json && i < kRecords; ++i) values[i] = ValuesOf(cameras[i].Serialize(model::cdsFull));
  std::vector<std::vector<TValue>> valuesRead = values;

  std::vector<core::TBytes> blocks(kRecords);
  std::vector<core::TBytes> copies(kRecords);
  std::vector<std::string> texts(kRecords);
  std::vector<model::TCameraData> read(kRecords);
  Clock::duration writeTime{}, readTime{}, copyTime{}, jsonWriteTime{}, jsonReadTime{};
  std::size_t bytes = 0;
  std::size_t textBytes = 0;
  if (!only.empty()) {
    // What the loop reads, made once outside the timing.
    for (int i = 0; i < kRecords; ++i) blocks[i] = cameras[i].Serialize(model::cdsFull);
    for (int i = 0; json && i < kRecords; ++i) texts[i] = ToJSON(values[i]).dump();
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < kRecords; ++i) {
        if (only == "write") {
          blocks[i] = cameras[i].Serialize(model::cdsFull);
        } else if (only == "read") {
          if (!read[i].Deserialize(blocks[i])) return 1;
        } else if (only == "copy") {
          copies[i] = core::TBytes(blocks[i].begin(), blocks[i].end());
        } else if (only == "json-write") {
          texts[i] = ToJSON(values[i]).dump();
        } else if (!FromJSON(nlohmann::json::parse(texts[i]), valuesRead[i])) {
          return 1;
        }
      }
    }
    const double total = static_cast<double>(kRecords) * rounds;
    const double cpu = CpuSeconds() - cpuStart;
    std::printf("%s %.0f records/s, %.2f us of CPU per record\n", only.c_str(), total / Seconds(Clock::now() - start),
                cpu / total * 1e6);
    return 0;
  }
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) blocks[i] = cameras[i].Serialize(model::cdsFull);
    writeTime += Clock::now() - start;

    start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      if (!read[i].Deserialize(blocks[i])) {
        std::fprintf(stderr, "record %d does not read back\n", i);
        return 1;
      }
    }
    readTime += Clock::now() - start;

    start = Clock::now();
    for (int i = 0; i < kRecords; ++i) copies[i] = core::TBytes(blocks[i].begin(), blocks[i].end());
    copyTime += Clock::now() - start;

    start = Clock::now();
    for (int i = 0; i < kRecords; ++i) texts[i] = ToJSON(values[i]).dump();
    jsonWriteTime += Clock::now() - start;

    start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      if (!FromJSON(nlohmann::json::parse(texts[i]), valuesRead[i])) {
        std::fprintf(stderr, "record %d does not read back from JSON\n", i);
        return 1;
      }
    }
    jsonReadTime += Clock::now() - start;

    bytes = 0;
    for (const core::TBytes& block : copies) bytes += block.size();
    textBytes = 0;
    for (const std::string& text : texts) textBytes += text.size();
  }
  if (read[kRecords - 1].General.Connection.Password.AsString() != "secret-" + std::to_string(kRecords - 1)) {
    std::fprintf(stderr, "a record read back differs\n");
    return 1;
  }
  const double total = static_cast<double>(kRecords) * rounds;
  const double write = total / Seconds(writeTime);
  const double readRate = total / Seconds(readTime);
  const double copy = total / Seconds(copyTime);
  const double jsonWrite = total / Seconds(jsonWriteTime);
  const double jsonRead = total / Seconds(jsonReadTime);
  std::printf("%d full camera records, %d rounds, %.0f bytes per record, %.0f as JSON text\n", kRecords, rounds,
              static_cast<double>(bytes) / kRecords, static_cast<double>(textBytes) / kRecords);
  std::printf("write (Serialize cdsFull)     %10.0f records/s  %5.2fx JSON write, copy %5.1fx faster\n", write,
              write / jsonWrite, copy / write);
  std::printf("read  (Deserialize)           %10.0f records/s  %5.2fx JSON read,  copy %5.1fx faster\n", readRate,
              readRate / jsonRead, copy / readRate);
  std::printf("JSON write (nlohmann, dump)   %10.0f records/s\n", jsonWrite);
  std::printf("JSON read  (nlohmann, parse)  %10.0f records/s\n", jsonRead);
  std::printf("reference (copy of the bytes) %10.0f records/s\n", copy);
  return 0;
}
