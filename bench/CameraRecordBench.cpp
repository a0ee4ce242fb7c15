// The camera record's road through its block: 10,000 full camera records
// written (Serialize in the full mode) and read back (Deserialize), against a
// plain copy of the same bytes, block by block, measured in the same run:
//   write:      TCameraData::Serialize(cdsFull) of every record;
//   read:       TCameraData::Deserialize of every written block;
//   reference:  a copy of every written block into a fresh byte array.
// The loops alternate in rounds, so that a noisy neighbour hits all of them;
// the ratios are what count. The records differ from one another (names,
// addresses, credentials, ports, event actions, driver parameters) and carry
// about what a configured camera does.
//
//   camera-record-bench [ROUNDS]      (default 5)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/GeneralHelpers.h"
#include "model/CamerasLibrary.h"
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The configuration cipher's passphrase comes from the registry: keep the
  // machine's files out of a benchmark.
  platform::ScopedRegistryStore scope(std::make_shared<platform::MemoryRegistryStore>());

  std::vector<model::TCameraData> cameras;
  cameras.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) cameras.push_back(Camera(i));

  std::vector<core::TBytes> blocks(kRecords);
  std::vector<core::TBytes> copies(kRecords);
  std::vector<model::TCameraData> read(kRecords);
  Clock::duration writeTime{}, readTime{}, copyTime{};
  std::size_t bytes = 0;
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

    bytes = 0;
    for (const core::TBytes& block : copies) bytes += block.size();
  }
  if (read[kRecords - 1].General.Connection.Password.AsString() != "secret-" + std::to_string(kRecords - 1)) {
    std::fprintf(stderr, "a record read back differs\n");
    return 1;
  }
  const double total = static_cast<double>(kRecords) * rounds;
  const double write = total / Seconds(writeTime);
  const double readRate = total / Seconds(readTime);
  const double copy = total / Seconds(copyTime);
  std::printf("%d full camera records, %d rounds, %.0f bytes per record\n", kRecords, rounds,
              static_cast<double>(bytes) / kRecords);
  std::printf("write (Serialize cdsFull)     %12.0f records/s\n", write);
  std::printf("read  (Deserialize)           %12.0f records/s\n", readRate);
  std::printf("reference (copy of the bytes) %12.0f records/s\n", copy);
  std::printf("write is %.1fx, read %.1fx slower than the copy\n", copy / write, copy / readRate);
  return 0;
}
