// One event naming many SpikeBridge services through a running platewise: the
// event's image is decoded (and re-encoded) once for all of them, so the
// program's peak memory does not grow with the number of services.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/GeneralHelpers.h"
#include "media/FastDIB.h"
#include "media/GraphicsLibrary.h"
#include "tests/e2e/MonitoringStream.h"
#include "tests/peers/FileServerPeer.h"

namespace {

using namespace sentrova::testing;
using Json = nlohmann::ordered_json;
namespace media = sentrova::media;

// A smooth colour picture as JPEG: few bytes for many pixels.
std::string SmoothJPEG(int width, int height) {
  media::TFastDIB picture;
  picture.SetSize(width, height, 24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.PictureRow(y);
    for (int x = 0; x < width; ++x) {
      row[x * 3 + 0] = static_cast<std::uint8_t>(x / 16);
      row[x * 3 + 1] = static_cast<std::uint8_t>(y / 16);
      row[x * 3 + 2] = 200;
    }
  }
  const auto bytes = media::TImageConverter::ToJPEG(&picture, 80)->SaveToBytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(SpikeBridgeImages, EightServicesOfOneEventShareOneDecodeOfItsImage) {
  constexpr int kServices = 8;
  constexpr int kWidth = 3000, kHeight = 3000;  // 27 MB of pixels once decoded
  const std::string jpeg = SmoothJPEG(kWidth, kHeight);
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  std::filesystem::create_directories(ftp.Root() / "in");

  RunningPlatewise platewise;
  std::filesystem::create_directory(platewise.Home.Folder.Path / "LPRSpikeBridgeData");
  ClientSession session(platewise);
  Stream stream(platewise, session);
  ASSERT_TRUE(stream.WaitUntilOpen());
  const std::size_t before = platewise.Run.PeakResidentKiB();

  const std::string line = "FTP://" + ftp.Options().User + ":" + ftp.Options().Password + "@127.0.0.1:" +
                           std::to_string(ftp.Port()) + "/in;FLT FFP clf grf";
  Json services = Json::array();
  for (int i = 0; i < kServices; ++i) {
    services.push_back({{"ServiceType", "stSpikeBridge"},
                        {"ServiceName", "Spike" + std::to_string(i)},
                        {"Fields", {{"ftFTP", line}, {"ftURL", ""}, {"ftPassword", ""}, {"ftFieldsFilter", ""}}},
                        {"Camera", {{"ftCameraFTPType", "FFP"}, {"ftLane", "2"}, {"ftDirection", "N"}}}});
  }
  const Json post = {{"Services", services},
                     {"Event", {{"licensePlate", "ABC1234"}, {"recordNumber", "41"}, {"cameraDescription", "CAM1"},
                                {"hit", "95"}, {"dateTime", "2024-03-05T13:45:12.345Z"},
                                {"imageBase64", sentrova::core::RawStringToBase64(jpeg)}}}};
  ASSERT_EQ(platewise.Post("/Interfaces/Event?" + session.Query(), post.dump()).Status, 200);
  ASSERT_TRUE(WaitFor([&] { return !stream.Answers().empty(); }, 60s));
  const Json answer = stream.Answers().at(0);
  ASSERT_EQ(answer["Services"].size(), static_cast<std::size_t>(kServices));
  for (const auto& entry : answer["Services"]) {
    EXPECT_EQ(entry["Data"].dump(), R"([{"Key":"Result","Value":"true"}])") << entry.dump();
  }
  EXPECT_TRUE(std::filesystem::exists(ftp.Root() / "in" / "CAM1_05032024,13451234_345_n.jpg"));

  const std::size_t peak = platewise.Run.PeakResidentKiB();
  std::printf("[ figure ] %zu KB event, %d services: peak resident set %zu MiB (%zu MiB before the event)\n",
              jpeg.size() / 1000, kServices, peak / 1024, before / 1024);
  // One decode with its grey copy and their encodings costs about 80 MB; a
  // decode per service cost over 500 MB.
  if (!kSanitizedBuild) {
    EXPECT_LT(peak - before, 250u * 1024u) << "KiB";
  }
}

}  // namespace
