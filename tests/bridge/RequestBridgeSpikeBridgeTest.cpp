// The SpikeBridge driver: file names and texts of the three receiver
// conventions, the delivery lines, and deliveries to real FTP (pyftpdlib) and
// SFTP (paramiko, keyboard-interactive login) servers on loopback, with and
// without a surrounding image from a fake surveillance server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/drivers/ParkedRequestsManager.h"
#include "bridge/drivers/RequestBridgeSpikeBridge.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/Service.h"
#include "core/DateTime.h"
#include "core/GeneralHelpers.h"
#include "media/FastDIB.h"
#include "media/BuiltInVideoDecoders.h"
#include "media/GraphicsLibrary.h"
#include "tests/bridge/DriverTestSupport.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FileServerPeer.h"
#include "tests/peers/FtpCommandPeer.h"
#include "tests/support/FreePort.h"

namespace sentrova::bridge {
namespace {

namespace fs = std::filesystem;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::FileServerKind;
using sentrova::testing::FileServerPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::ReadWholeFile;
using sentrova::testing::WriteWholeFile;
using testing::DriverTest;
using testing::kResultFalse;
using testing::kResultTrue;
using testing::SendAndReport;
using Json = nlohmann::ordered_json;

// A smooth colour picture of the given size, as JPEG bytes.
std::string JPEGOf(int width, int height) {
  // Each pixel's first byte rises by 4 per column and its second by 4 per row, wrapping at 256 as
  // uint8 (x = 64 gives 0); its third byte is 200. The result is a picture whose colour and grey
  // versions differ.
  media::TFastDIB picture;
  picture.SetSize(width, height, 24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.PictureRow(y);
    for (int x = 0; x < width; ++x) {
      row[x * 3 + 0] = static_cast<std::uint8_t>(x * 4);
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 4);
      row[x * 3 + 2] = 200;
    }
  }
  // Quality 90. The bytes are copied into a string so tests can compare and base64-encode them as
  // text.
  const core::TBytes bytes = media::TImageConverter::ToJPEG(&picture, 90)->SaveToBytes();
  return std::string(bytes.begin(), bytes.end());
}

// The size and depth of a JPEG file as our decoder reads it; 0x0 when it does not.
std::pair<int, int> DecodedSize(const std::string& bytes) {
  // Decodes with the native JPEG decoder; a file it cannot read gives 0x0, which no expected size
  // here equals.
  media::TFastDIB picture;
  if (!media::DecodeImageBytes(core::TBytes(bytes.begin(), bytes.end()), &picture,
                               media::TVideoDecoderType::vdJPEGNative)) {
    return {0, 0};
  }
  return {picture.Width(), picture.AbsHeight()};
}

// Sorted names of regular files only. A missing folder gives an empty list, and a subfolder, such
// as the one that blocks an upload below, is not counted.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The same description, lane, direction, plate, confidence 95, location 0363 and country as Make's
// event, so both groups of tests expect the same names and text.
TSpikeBridgePlateEvent PlateEventAt(std::string_view dateTime, std::string description = "CAM1") {
  return TSpikeBridgePlateEvent("cam-name", std::move(description), "NL", "2", "N", dateTime, "ABC1234", 95, "0363",
                                "FFP;FLC", "cam7/");
}

TEST(SpikeBridgeNames, EachConventionNamesItsFilesFromTheEventTimeInUTC) {
  // Read as left, top, right, bottom: the text below gives x 10, y 20, width 110 - 10 = 100 and
  // height 60 - 20 = 40.
  const TSpikeBridgePlateRect rect{10, 20, 110, 60};
  const auto at345 = PlateEventAt("2024-03-05T13:45:12.345Z");
  // In 13451234 the last two figures are the first two of the milliseconds 345, which follow whole
  // after the underscore; a blank kind letter drops the suffix.
  EXPECT_EQ(at345.MakeFederalPoliceFileName('w', rect), "CAM1_05032024,13451234_345_w.jpg");
  EXPECT_EQ(at345.MakeFederalPoliceFileName(' ', rect), "CAM1_05032024,13451234_345.jpg");
  // This naming puts the kind letter first, then the same date and time, the plate and the
  // confidence.
  EXPECT_EQ(at345.MakeIcarosFileName('n'), "n05032024,13451234,ABC1234,95.jpg");
  // The PLC file is named by plate and confidence and holds each of them on its own CR LF line.
  EXPECT_EQ(at345.MakePLCFileName(), "ABC1234,95.lpr");
  EXPECT_EQ(at345.PLCFileBytes(), "ABC1234\r\n95\r\n");
  // M has no leading zeros, so M2 is the single figure.
  EXPECT_EQ(PlateEventAt("2024-03-05T13:45:12.007Z").MakeFederalPoliceFileName('p', rect),
            "CAM1_05032024,1345127_7_p.jpg");
  // An offset is honoured: 10:45 at -03:00 is 13:45 UTC.
  EXPECT_EQ(PlateEventAt("2024-03-05T10:45:12.345-03:00").MakeIcarosFileName('w'),
            "w05032024,13451234,ABC1234,95.jpg");
  // A description from the event never names another folder.
  EXPECT_EQ(PlateEventAt("2024-03-05T13:45:12.345Z", "../Gate A/B\\C").MakeFederalPoliceFileName('w', rect),
            ".._Gate A_B_C_05032024,13451234_345_w.jpg");
  // Not ISO 8601: the time fields stay empty.
  const auto unread = PlateEventAt("05/03/2024 13:45");
  // Text that is not ISO 8601 leaves FISO8601DateTimeUTC empty and FMilliseconds 0.
  EXPECT_EQ(unread.FISO8601DateTimeUTC, "");
  EXPECT_EQ(unread.FMilliseconds, 0);
}

TEST(SpikeBridgeNames, TheFederalPoliceTextFileIsOneJSONLineInTheANSICodePage) {
  const auto event = TSpikeBridgePlateEvent("cam", "Entrada é", "BR", "2", "N", "2024-03-05T13:45:12.007Z", "ABC1234",
                                            95, "0363", "FFP", "");
  const TSpikeBridgePlateRect rect{10, 20, 110, 60};
  // Member names and order are fixed. Every value, including the confidence and the rectangle's
  // numbers, is written as a string.
  EXPECT_EQ(event.FederalPoliceText(rect),
            R"({"naam":"Entrada é","locatie":"0363","rijstrook":"2","rijrichting":"N",)"
            R"("tijdstip":"2024-03-05T13:45:12.007Z","nummerplaat":"ABC1234","confidence":"95","landcode":"BR",)"
            R"("x":"10","width":"100","y":"20","height":"40"})");
  // The file bytes are this text ended by CR LF and converted to the ANSI code page, as the two
  // checks below show.
  const std::string bytes = event.FederalPoliceFileBytes(rect);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  EXPECT_NE(bytes.find("Entrada \xE9"), std::string::npos) << "Windows-1252, not UTF-8";
}

TEST(SpikeBridgeTime, ReadsTheISO8601FormsIntoUTC) {
  struct Case {
    const char* text;
    bool reads;
    core::TDateTime utc;
  };
  // Traced from the rows: fractions past milliseconds are cut, not rounded (3456789 gives 345),
  // and +01:30 is subtracted, so 13:45 becomes 12:15. The basic form and hours with minutes only
  // are read, and -0100 pushes 23:30 to 00:30 of the next day. A space may stand for T but an
  // underscore may not. An impossible day, hour 25, trailing text or empty text is refused.
  const std::vector<Case> cases = {
      {"2024-03-05T13:45:12.345Z", true, core::EncodeDateTime(2024, 3, 5, 13, 45, 12, 345)},
      {"2024-03-05T13:45:12.3456789+01:30", true, core::EncodeDateTime(2024, 3, 5, 12, 15, 12, 345)},
      {"20240305T134512Z", true, core::EncodeDateTime(2024, 3, 5, 13, 45, 12)},
      {"2024-03-05T23:30-0100", true, core::EncodeDateTime(2024, 3, 6, 0, 30)},
      {"2024-02-30T10:00:00Z", false, 0},
      {"2024-03-05 13:45:12Z", true, core::EncodeDateTime(2024, 3, 5, 13, 45, 12)},
      {"2024-03-05_13:45:12Z", false, 0},
      {"2024-03-05T25:00:00Z", false, 0},
      {"2024-03-05T13:45:12Zjunk", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // utc is read only when the text is accepted; what a refusal leaves in it is not checked.
    core::TDateTime utc = 0;
    EXPECT_EQ(TryISO8601ToUTC(c.text, utc), c.reads) << c.text;
    if (c.reads) {
      // TDateTime is compared within a tolerance, as a floating value.
      EXPECT_NEAR(utc, c.utc, 1e-9) << c.text;
    }
  }
}

TEST(SpikeBridgeTime, TheSurroundingURLTakesCameraDateAndTime) {
  // The three %s take camera, date and time in that order, and %% gives one percent sign. Any
  // other conversion, or a fourth %s, throws invalid_argument.
  EXPECT_EQ(FormatSurroundingURL("http://srv/img?cam=%s&d=%s&t=%s&q=100%%", "C9", "2024.03.05", "13.45.12"),
            "http://srv/img?cam=C9&d=2024.03.05&t=13.45.12&q=100%");
  EXPECT_THROW(FormatSurroundingURL("http://srv/%d", "C9", "d", "t"), std::invalid_argument);
  EXPECT_THROW(FormatSurroundingURL("%s%s%s%s", "C9", "d", "t"), std::invalid_argument);
}

TEST(SpikeBridgeLines, ChecksAndTakesALineApart) {
  // A line whose password is passN takes entry N of this list, as the second row shows with pass2.
  const std::vector<std::string> passwords = {"1=first", "2=second"};
  struct Case {
    const char* line;
    const char* error;
    TFileTransferType type = TFileTransferType::ftFTP;  // the rest only where the line is taken
    const char* user = "";
    const char* password = "";
    const char* host = "";
    int port = 0;
    const char* directory = "";
  };
  // Traced from the rows: the scheme and FLT are read in any case, and FLT must appear among the
  // flags after the semicolon. The password runs from the first colon after the user to the @, so
  // pw:x stays whole. The directory keeps its leading slash, and PASS3 in capitals is kept as
  // written.
  const std::vector<Case> cases = {
      {"FTP://user:pw:x@10.0.0.5:2121/in/sub;FLT clf", "", TFileTransferType::ftFTP, "user", "pw:x", "10.0.0.5", 2121,
       "/in/sub"},
      {"sftp://u:pass2@h:22/up;flt FIC grf", "", TFileTransferType::ftSFTP, "u", "second", "h", 22, "/up"},
      {"SFTP://u:PASS3@h:22/up;FLT", "", TFileTransferType::ftSFTP, "u", "PASS3", "h", 22, "/up"},
      {"HTTP://u:p@h:21/x;FLT", " Server type error - It is not a FTP/SFTP:  - HTTP://u:p@h:21/x"},
      {"FTP://u:p-h:21/x;FLT", R"( Parameter error - "@" not found)"},
      {"FTPuser@h:21/x;FLT", " Parameter error - FTP server type not found"},
      {"FTP://u:p@h:21/x;clf", R"( Parameter error - "FLT" not found)"},
      {"FTP://u:p@h:21/x", R"( Parameter error - "FLT" not found)"},
  };
  for (const auto& c : cases) {
    TSpikeBridgeLine line;
    EXPECT_EQ(ParseSpikeBridgeLine(c.line, passwords, line), c.error) << c.line;
    // Rows with an error stop here; their fields are not checked.
    if (*c.error != '\0') continue;
    EXPECT_EQ(line.TransferType, c.type) << c.line;
    EXPECT_EQ(line.User, c.user) << c.line;
    EXPECT_EQ(line.Password, c.password) << c.line;
    EXPECT_EQ(line.Host, c.host) << c.line;
    EXPECT_EQ(line.Port, c.port) << c.line;
    EXPECT_EQ(line.Directory, c.directory) << c.line;
  }
  TSpikeBridgeLine line;
  // A port that is not a number throws instead of returning an error text.
  EXPECT_THROW(ParseSpikeBridgeLine("FTP://u:p@h:port/x;FLT", passwords, line), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The event's images, shared by its deliveries

std::shared_ptr<const TLPREventRequest> EventWithImages(const std::string& scene, const std::string& crop) {
  // The scene and crop go into the event as base64, the form its JSON carries. The parsed event is
  // shared as const so that every delivery can hold the same one.
  std::unique_ptr<TLPREventRequest> parsed;
  const Json event = {{"licensePlate", "ABC1234"},
                      {"imageBase64", core::RawStringToBase64(scene)},
                      {"plateImageBase64", core::RawStringToBase64(crop)}};
  EXPECT_TRUE(TLPREventRequest::FromJSON(event.dump(), parsed));
  return std::shared_ptr<const TLPREventRequest>(std::move(parsed));
}

// Deliveries of one event run side by side: each product is made once, by
// whichever asks first, and all of them read the same one.
TEST(SpikeBridgeEventImages, DeliveriesOfOneEventShareEachImageMadeOnce) {
  media::RegisterBuiltInVideoDecoders();  // as the program does at start
  const auto event = EventWithImages(JPEGOf(64, 48), JPEGOf(24, 8));
  // Its scene does not decode and its crop is empty; it is used in the second half of the test.
  const auto other = EventWithImages("not a picture", "");
  constexpr int kDeliveries = 8;
  struct Seen {
    std::shared_ptr<TSpikeBridgeEventImages> Images;
    const core::TBytes* Colour = nullptr;
    const core::TBytes* Grey = nullptr;
    const core::TBytes* Crop = nullptr;
  };
  std::vector<Seen> seen(kDeliveries);
  std::vector<std::thread> deliveries;
  for (int i = 0; i < kDeliveries; ++i) {
    // Each thread writes only its own slot of seen, which was sized before any thread started, so
    // the vector never changes size while they run.
    deliveries.emplace_back([&, i] {
      // Each asks in its own order, as lines with other flags would.
      Seen& mine = seen[i];
      mine.Images = TSpikeBridgeEventImages::Of(event);
      // Odd threads ask for the grey scene before the colour one, so both orders race for first
      // use.
      if (i % 2) mine.Grey = &mine.Images->SceneJPEG(true);
      mine.Colour = &mine.Images->SceneJPEG(false);
      if (!mine.Grey) mine.Grey = &mine.Images->SceneJPEG(true);
      mine.Crop = mine.Images->CropBitmap();
    });
  }
  // Joined before any check, so every slot is complete.
  for (auto& delivery : deliveries) delivery.join();
  for (const Seen& mine : seen) {
    // The same object and the same byte buffers in every thread show that each product was made
    // once and shared.
    EXPECT_EQ(mine.Images, seen[0].Images);
    EXPECT_EQ(mine.Colour, seen[0].Colour);
    EXPECT_EQ(mine.Grey, seen[0].Grey);
    EXPECT_EQ(mine.Crop, seen[0].Crop);
  }
  const std::string colour(seen[0].Colour->begin(), seen[0].Colour->end());
  EXPECT_EQ(DecodedSize(colour), std::make_pair(64, 48));
  EXPECT_NE(*seen[0].Colour, *seen[0].Grey);
  ASSERT_NE(seen[0].Crop, nullptr);
  // A bitmap of the 24x8 crop is 14 bytes of file header, 40 of info header, then 8 rows of 24 x 3
  // = 72 bytes. No padding is needed since 72 is a multiple of 4, giving 630 bytes in all.
  EXPECT_EQ(seen[0].Crop->size(), 14u + 40u + 24u * 3u * 8u) << "the crop as a bitmap";

  // Another event has images of its own; one that does not decode has none.
  const auto otherImages = TSpikeBridgeEventImages::Of(other);
  EXPECT_NE(otherImages, seen[0].Images);
  // An undecodable scene yields no scene, no grey image and an empty JPEG; an empty crop text
  // yields no crop bitmap.
  EXPECT_EQ(otherImages->Scene(), nullptr);
  EXPECT_EQ(otherImages->Grey(), nullptr);
  EXPECT_TRUE(otherImages->SceneJPEG(false).empty());
  EXPECT_EQ(otherImages->CropBitmap(), nullptr);
  // Two events are held now: event through the slots of seen, and other through otherImages.
  EXPECT_EQ(TSpikeBridgeEventImages::SharedCount(), 2u);

  // Once every delivery has let go, the images go.
  seen.clear();
  // Clearing seen dropped the last holders of event's images, while otherImages still keeps the
  // other one.
  EXPECT_EQ(TSpikeBridgeEventImages::SharedCount(), 1u);
  EXPECT_NE(TSpikeBridgeEventImages::Of(event), nullptr) << "made anew for a later delivery";
}

// ---------------------------------------------------------------------------
// Deliveries

class SpikeBridgeDeliveryTest : public DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    media::RegisterBuiltInVideoDecoders();  // as the program does at start: the driver decodes its scenes
    WriteIni("");
    // The driver writes each file into this folder before sending it. The tests list the folder to
    // see what was kept, and one test removes it to make writing fail.
    fs::create_directory(WorkFolder());
  }
  void TearDown() override {
    // The managers are made only by the tests that count TSpikeBridgeRequestsManager entries; they
    // are dropped before the base teardown.
    Managers.reset();
    DriverTest::TearDown();
  }

  void WriteIni(const std::string& lines) {
    WriteWholeFile(Home.Path / "Platewise.ini", "[Requests]\nTimeout=10000\n" + lines);
  }
  fs::path WorkFolder() const { return Home.Path / "LPRSpikeBridgeData"; }

  static std::string Line(const FileServerPeer& peer, const std::string& password, const std::string& folder,
                          const std::string& flags) {
    const bool sftp = peer.Options().Kind == FileServerKind::Sftp;
    return std::string(sftp ? "SFTP" : "FTP") + "://" + peer.Options().User + ":" + password + "@127.0.0.1:" +
           std::to_string(peer.Port()) + folder + ";" + flags;
  }

  // The event defaults match PlateEventAt's values, so the file names expected here are those of
  // the name tests.
  std::shared_ptr<TBridgeRequest> Make(const std::string& addresses, const std::string& cameraTypes,
                                       const Json& eventChanges = Json::object(), const std::string& server = "",
                                       const std::string& surrounding = "") {
    Json event = {{"licensePlate", "ABC1234"},
                  {"recordNumber", "41"},
                  {"cameraName", "cam-name"},
                  {"cameraDescription", "CAM1"},
                  {"hit", "95"},
                  {"country", "NL"},
                  {"dateTime", "2024-03-05T13:45:12.345Z"},
                  {"imageBase64", core::RawStringToBase64(Scene)},
                  {"plateImageBase64", core::RawStringToBase64(Crop)},
                  {"plateRect", {{"left", 10}, {"right", 110}, {"top", 20}, {"bottom", 60}}}};
    // Each key in eventChanges replaces its default, so a case changes one member only.
    for (const auto& [key, value] : eventChanges.items()) event[key] = value;
    std::unique_ptr<TLPREventRequest> parsed;
    EXPECT_TRUE(TLPREventRequest::FromJSON(event.dump(), parsed));
    // ftFTP holds the delivery lines, ftURL the template of the surrounding image server, and
    // ftPassword the password list. ftCameraFTPType lists the camera types a line's flags may
    // select, and ftCameraID is the camera named in the surrounding URL.
    const Json service = {
        {"ServiceType", "stSpikeBridge"},
        {"ServiceName", "Spike"},
        {"Fields", {{"ftFTP", addresses}, {"ftURL", server}, {"ftPassword", Passwords}, {"ftFieldsFilter", ""}}},
        {"Camera",
         {{"ftCameraFTPType", cameraTypes},
          {"ftCameraID", surrounding},
          {"ftCameraPath", "cam7/"},
          {"ftLane", "2"},
          {"ftDirection", "N"},
          {"ftCountryCode", "0363"}}}};
    auto configured = Catalogue.FromJSONValue(service);
    EXPECT_NE(configured, nullptr);
    return TBridgeRequestFactory::CreateRequest(std::move(configured),
                                                std::shared_ptr<const TLPREventRequest>(std::move(parsed)));
  }

  TServicesManager Catalogue;
  std::unique_ptr<TParkedRequestManagers> Managers;
  const std::string Scene = JPEGOf(64, 48);
  const std::string Crop = JPEGOf(24, 8);
  // Entries are N=value, separated by semicolons; pass2 in a line resolves to entry 2,
  // Pw-0f:spike, the peers' password.
  std::string Passwords = "1=nothing;2=Pw-0f:spike";
};

TEST_F(SpikeBridgeDeliveryTest, LandsEveryKindOverFTPAndSFTPUnderEachConvention) {
  // Only this test makes the managers, to count the driver while it lives.
  Managers = std::make_unique<TParkedRequestManagers>();
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  FileServerPeer sftp({.Kind = FileServerKind::Sftp});  // keyboard-interactive login only
  fs::create_directories(ftp.Root() / "in");
  fs::create_directories(sftp.Root() / "up" / "cam7");
  // FTP: Federal Police names (FFP is the first camera type the flags hold);
  // ptf sends nothing, FFP is no FLC. SFTP: Icaros images under the camera's
  // path, then a line whose flags take the PLC file (a password reference).
  const std::string addresses = Line(ftp, "Pw-0f:spike", "/in", "FLT FFP clf grf crf ptf") + "\r\n" +
                                Line(sftp, "Pw-0f:spike", "/up", "FLT FIC clf grf crf") + "\r\n" +
                                Line(sftp, "pass2", "/up", "FLT FLC ptf");
  auto driver = Make(addresses, "FFP;FIC;FLC");
  ASSERT_NE(dynamic_cast<TRequestBridgeSpikeBridge*>(driver.get()), nullptr);
  EXPECT_EQ(TSpikeBridgeRequestsManager::Instance()->Count(), 1u) << "registered while it lives";

  const auto result = SendAndReport(driver);
  EXPECT_TRUE(result.Success) << result.ResponseData;
  EXPECT_EQ(result.ResponseData, kResultTrue);

  // Under FFP, _w is the colour scene (clf), _n the grey one (grf), _p the crop (crf) and .lpr the
  // text file, which every FFP line here sends.
  const std::string fp = "CAM1_05032024,13451234_345";
  EXPECT_EQ(FilesIn(ftp.Root() / "in"),
            (std::vector<std::string>{fp + ".lpr", fp + "_n.jpg", fp + "_p.jpg", fp + "_w.jpg"}));
  EXPECT_EQ(DecodedSize(ReadWholeFile(ftp.Root() / "in" / (fp + "_w.jpg"))), std::make_pair(64, 48));
  // The grey image keeps the scene's size.
  EXPECT_EQ(DecodedSize(ReadWholeFile(ftp.Root() / "in" / (fp + "_n.jpg"))), std::make_pair(64, 48));
  const std::string crop = ReadWholeFile(ftp.Root() / "in" / (fp + "_p.jpg"));
  EXPECT_EQ(crop.substr(0, 2), "BM") << "the crop is a bitmap under its .jpg name";
  EXPECT_EQ(crop.size(), 14u + 40u + 24u * 3u * 8u);
  EXPECT_EQ(ReadWholeFile(ftp.Root() / "in" / (fp + ".lpr")),
            R"({"naam":"CAM1","locatie":"0363","rijstrook":"2","rijrichting":"N",)"
            R"("tijdstip":"2024-03-05T13:45:12.345Z","nummerplaat":"ABC1234","confidence":"95","landcode":"NL",)"
            R"("x":"10","width":"100","y":"20","height":"40"})"
            "\r\n");

  // The FIC line writes under /up plus the camera path cam7/; the FLC line writes its PLC file in
  // /up itself.
  EXPECT_EQ(FilesIn(sftp.Root() / "up" / "cam7"),
            (std::vector<std::string>{"n05032024,13451234,ABC1234,95.jpg", "p05032024,13451234,ABC1234,95.jpg",
                                      "w05032024,13451234,ABC1234,95.jpg"}));
  EXPECT_EQ(FilesIn(sftp.Root() / "up"), std::vector<std::string>{"ABC1234,95.lpr"});
  EXPECT_EQ(ReadWholeFile(sftp.Root() / "up" / "ABC1234,95.lpr"), "ABC1234\r\n95\r\n");

  EXPECT_EQ(FilesIn(WorkFolder()), std::vector<std::string>{}) << "DeleteFiles is on by default";
  EXPECT_TRUE(fs::exists(Home.Path / "LPRSpikeBridgeKnownHosts")) << "the SFTP server's key was recorded";
  const std::string log = LogOf("Spike");
  EXPECT_NE(log.find("Sending plate ABC1234"), std::string::npos);
  EXPECT_EQ(log.find("Pw-0f"), std::string::npos) << "no password in the log";

  driver.reset();
  // Releasing the last reference to the driver unregisters it.
  EXPECT_EQ(TSpikeBridgeRequestsManager::Instance()->Count(), 0u);
}

TEST_F(SpikeBridgeDeliveryTest, KeepsWorkFilesUnderTheirNamesWhenAskedAndSendsTheTextFileOncePerLine) {
  // DeleteFiles=0 keeps each work file. The two lines are split by a bare LF here, not CR LF.
  WriteIni("[SpikeBridge]\nDeleteFiles=0\n");
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  fs::create_directories(ftp.Root() / "a");
  fs::create_directories(ftp.Root() / "b");
  const auto result = SendAndReport(Make(Line(ftp, "Pw-0f:spike", "/a", "FLT FFP clf grf") + "\n" +
                                             Line(ftp, "Pw-0f:spike", "/b", "FLT FFP clf"),
                                         "FFP"));
  EXPECT_TRUE(result.Success);
  const std::string fp = "CAM1_05032024,13451234_345";
  EXPECT_EQ(FilesIn(ftp.Root() / "a"), (std::vector<std::string>{fp + ".lpr", fp + "_n.jpg", fp + "_w.jpg"}));
  EXPECT_EQ(FilesIn(ftp.Root() / "b"), (std::vector<std::string>{fp + ".lpr", fp + "_w.jpg"}));
  // The work folder holds each name once, the union of both lines' files. The text file was not
  // reported missing when the second line sent it again.
  EXPECT_EQ(FilesIn(WorkFolder()), (std::vector<std::string>{fp + ".lpr", fp + "_n.jpg", fp + "_w.jpg"}));
  const std::string log = LogOf("Spike");
  EXPECT_EQ(log.find("Local file doesnt exists"), std::string::npos);
}

TEST_F(SpikeBridgeDeliveryTest, FailuresOfTheEventAnswerOnceAndSendNothing) {
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  fs::create_directories(ftp.Root() / "in");
  const std::string line = Line(ftp, "Pw-0f:spike", "/in", "FLT FFP clf grf");
  struct Case {
    const char* name;
    Json changes;
    const char* reason;
    std::string data;
  };
  // Traced from the rows: each bad member ends the event with Reason 499 and nothing is delivered.
  // A Hit that is not an integer, empty text included, is quoted in the data.
  const std::vector<Case> cases = {
      {"a Hit that is no integer", {{"hit", "9x"}}, "499",
       "Error to get the record data from plate: ABC1234 - '9x' is not a valid integer value"},
      {"an empty Hit", {{"hit", ""}}, "499",
       "Error to get the record data from plate: ABC1234 - '' is not a valid integer value"},
      {"no plate", {{"licensePlate", ""}}, "499", "No Parse LPR data record: "},
      {"no image", {{"imageBase64", ""}}, "499", "ABC1234 - No image plate to decode"},
      {"an image that does not decode", {{"imageBase64", core::RawStringToBase64("not a jpeg")}}, "499",
       "Error decodify the plate image ABC1234"},
      {"a time that is not ISO 8601", {{"dateTime", "05/03/2024 13:45"}}, "499",
       "Error to get the record data from plate: ABC1234 - The event's DateTime is not ISO 8601 text: 05/03/2024 "
       "13:45"},
  };
  for (const auto& c : cases) {
    const auto result = SendAndReport(Make(line, "FFP", c.changes));
    EXPECT_FALSE(result.Success) << c.name;
    EXPECT_EQ(result.Reason, c.reason) << c.name;
    EXPECT_EQ(result.ResponseData, c.data) << c.name;
  }
  // No case reached the server or left a work file.
  EXPECT_EQ(FilesIn(ftp.Root() / "in"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(WorkFolder()), std::vector<std::string>{});
}

TEST_F(SpikeBridgeDeliveryTest, LinesThatFailTheirChecksOrCannotConnectAreLoggedAndSkipped) {
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  FileServerPeer sftp({.Kind = FileServerKind::Sftp});
  fs::create_directories(ftp.Root() / "in");
  // Line by line: a scheme that is not FTP/SFTP, a wrong FTP password, a folder that does not
  // exist, a wrong SFTP password, flags whose FIC matches no configured camera type, and a
  // trailing empty line.
  const std::string addresses = std::string("HTTP://x:y@h:1/in;FLT FFP clf\r\n") +
                                Line(ftp, "wrong", "/in", "FLT FFP clf") + "\r\n" +
                                Line(ftp, "Pw-0f:spike", "/missing", "FLT FFP clf") + "\r\n" +
                                Line(sftp, "wrong", "/", "FLT FFP clf") + "\r\n" +
                                Line(ftp, "Pw-0f:spike", "/in", "FLT FIC clf") + "\r\n\r\n";
  const auto result = SendAndReport(Make(addresses, "FFP"));
  EXPECT_TRUE(result.Success) << "the event's answer is still a success";
  EXPECT_EQ(FilesIn(ftp.Root() / "in"), std::vector<std::string>{}) << "the last line's flags take no camera type";
  const std::string log = LogOf("Spike");
  // The refused line is logged without its password.
  EXPECT_NE(log.find(" Server type error - It is not a FTP/SFTP:  - HTTP://x:"), std::string::npos);
  EXPECT_EQ(log.find("HTTP://x:y@"), std::string::npos) << "no password in the log";
  EXPECT_NE(log.find("FTP server not connected: Login to 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("FTP server not connected: "), std::string::npos);
  EXPECT_NE(log.find("SFTP server not connected: "), std::string::npos);

  // An empty FTPAddress delivers nothing and answers success.
  EXPECT_EQ(SendAndReport(Make("", "FFP")).ResponseData, kResultTrue);
}

TEST_F(SpikeBridgeDeliveryTest, ErrorsOfTheDeliveryEndItWithTheRecordDataAnswer) {
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  fs::create_directories(ftp.Root() / "in");
  // The FTP server refuses the file (a folder of that name is in the way):
  // the delivery fails and the lines after it are not processed.
  fs::create_directories(ftp.Root() / "in" / "CAM1_05032024,13451234_345_w.jpg");
  fs::create_directories(ftp.Root() / "next");
  auto result = SendAndReport(Make(Line(ftp, "Pw-0f:spike", "/in", "FLT FFP clf") + "\r\n" +
                                       Line(ftp, "Pw-0f:spike", "/next", "FLT FFP clf"),
                                   "FFP"));
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Reason, "499");
  // Checked by prefix; the rest is the transfer error's own text.
  EXPECT_EQ(result.ResponseData.rfind("Error to get the record data from plate: ABC1234 - ", 0), 0u)
      << result.ResponseData;
  EXPECT_EQ(FilesIn(ftp.Root() / "next"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(WorkFolder()), std::vector<std::string>{}) << "a file that was not sent is not left behind";

  // Without the work folder nothing can be written.
  fs::remove_all(WorkFolder());
  // With the work folder gone, the first file cannot be created, and the data says so.
  result = SendAndReport(Make(Line(ftp, "Pw-0f:spike", "/next", "FLT FFP clf"), "FFP"));
  EXPECT_FALSE(result.Success);
  EXPECT_NE(result.ResponseData.find("Cannot create file"), std::string::npos) << result.ResponseData;
}

TEST_F(SpikeBridgeDeliveryTest, TheSurroundingImageReplacesTheColourSceneOfTheFederalPolice) {
  FakeHttpPeer surveillance;
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  fs::create_directories(ftp.Root() / "in");
  const std::string line = Line(ftp, "Pw-0f:spike", "/in", "FLT FFP clf grf");
  // The three %s receive the camera ID, the date and the time, in the order FormatSurroundingURL
  // fills them.
  const std::string server = surveillance.Url("/image?camera=%s&date=%s&time=%s");
  const std::string fp = "CAM1_05032024,13451234_345";

  surveillance.Reply({.Status = 200, .ContentType = "image/jpeg", .Body = JPEGOf(96, 64)});
  auto result = SendAndReport(Make(line, "FFP", Json::object(), server, "C-9"));
  EXPECT_TRUE(result.Success) << result.ResponseData;
  // Date and time are the event's UTC time written with dots, and the camera is the service's
  // ftCameraID.
  EXPECT_EQ(surveillance.LastRequest().Target, "/image?camera=C-9&date=2024.03.05&time=13.45.12");
  // The 96x64 server image replaces the colour scene, while the grey file is still made from the
  // 64x48 scene.
  EXPECT_EQ(DecodedSize(ReadWholeFile(ftp.Root() / "in" / (fp + "_w.jpg"))), std::make_pair(96, 64));
  EXPECT_EQ(DecodedSize(ReadWholeFile(ftp.Root() / "in" / (fp + "_n.jpg"))), std::make_pair(64, 48))
      << "the grey image is made from the scene";
  // The folder is emptied so each case below starts with nothing in it.
  fs::remove_all(ftp.Root() / "in");
  fs::create_directories(ftp.Root() / "in");

  struct Case {
    const char* name;
    PeerAnswer answer;
    bool success;
    std::string data;
  };
  // A 404 fails with kResultFalse, and an answer that is not an image succeeds yet delivers
  // nothing. A JPEG answer that does not decode fails with the decode message.
  const std::vector<Case> cases = {
      {"404", {.Status = 404, .Body = "none"}, false, kResultFalse},
      {"200, not an image", {.Status = 200, .ContentType = "text/plain", .Body = "x"}, true, kResultTrue},
      {"an image that does not decode", {.Status = 200, .ContentType = "image/jpeg", .Body = "not a jpeg"}, false,
       "Error decodify the plate image ABC1234"},
  };
  for (const auto& c : cases) {
    surveillance.Reply(c.answer);
    result = SendAndReport(Make(line, "FFP", Json::object(), server, "C-9"));
    EXPECT_EQ(result.Success, c.success) << c.name;
    EXPECT_EQ(result.ResponseData, c.data) << c.name;
    EXPECT_EQ(FilesIn(ftp.Root() / "in"), std::vector<std::string>{}) << c.name << ": nothing delivered";
  }
}

// The password list is split on ";" only, so an entry may hold CR LF: on the
// FTP control connection the rest would be commands of the logged-in user.
// The line is refused before it connects, for FTP and SFTP alike.
TEST_F(SpikeBridgeDeliveryTest, APasswordThatWouldAddFTPCommandsIsRefusedBeforeConnecting) {
  sentrova::testing::FtpCommandPeer ftp;
  // Entry 2 holds CR LF followed by two FTP commands; the lines below select it through pass2.
  Passwords = "1=nothing;2=pw\r\nDELE victim.txt\r\nSITE CHMOD 777 x";
  const std::string address = "spike:pass2@127.0.0.1:" + std::to_string(ftp.Port()) + "/in;FLT FFP clf";
  const auto result = SendAndReport(Make("FTP://" + address + "\r\nSFTP://" + address, "FFP"));
  EXPECT_TRUE(result.Success) << "the lines are skipped, as lines that cannot connect";
  // No connection was opened, so no command could reach the peer.
  EXPECT_EQ(ftp.Connections(), 0u);
  EXPECT_EQ(ftp.Commands(), std::vector<std::string>{});
  const std::string log = LogOf("Spike");
  const std::string refused = "server not connected: The password holds a line break or NUL character";
  EXPECT_NE(log.find("FTP " + refused), std::string::npos) << log;
  EXPECT_NE(log.find("SFTP " + refused), std::string::npos) << log;
  EXPECT_EQ(log.find("DELE"), std::string::npos);
}

// The PLC text file is read line by line: a plate holding CR LF must not
// add lines to it.
TEST_F(SpikeBridgeDeliveryTest, APlateWithLineBreaksStaysOneLineOfThePLCFile) {
  FileServerPeer ftp({.Kind = FileServerKind::Ftp});
  fs::create_directories(ftp.Root() / "in");
  // Each control character becomes an underscore, so CR, LF and 0x01 turn ABC\r\n1234\x01 into
  // ABC__1234_, in the file name and the first line alike.
  const auto result = SendAndReport(Make(Line(ftp, "Pw-0f:spike", "/in", "FLT FLC ptf"), "FLC",
                                         {{"licensePlate", "ABC\r\n1234\x01"}}));
  EXPECT_TRUE(result.Success) << result.ResponseData;
  EXPECT_EQ(FilesIn(ftp.Root() / "in"), std::vector<std::string>{"ABC__1234_,95.lpr"});
  EXPECT_EQ(ReadWholeFile(ftp.Root() / "in" / "ABC__1234_,95.lpr"), "ABC__1234_\r\n95\r\n");
}

TEST_F(SpikeBridgeDeliveryTest, AnSFTPServerWhoseKeyChangedIsRefused) {
  // Two host keys for the server runs below, kept under Home so that they outlast each peer.
  const std::string firstKey = (Home.Path / "first.key").string();
  const std::string otherKey = (Home.Path / "other.key").string();
  // One address for the four servers: a port reserved among the test
  // processes, since one that the kernel picked could be taken by another
  // test's connection between two of them.
  const std::uint16_t port = sentrova::testing::FreeTcpPort();
  {
    FileServerPeer sftp({.Kind = FileServerKind::Sftp, .HostKeyFile = firstKey, .Port = port});
    // The first connection records the server's key in the known-hosts file under Home.
    EXPECT_TRUE(SendAndReport(Make(Line(sftp, "Pw-0f:spike", "/", "FLT FLC ptf"), "FLC")).Success);
    EXPECT_EQ(FilesIn(sftp.Root()), std::vector<std::string>{"ABC1234,95.lpr"});
  }
  {
    // The same server again: still trusted.
    FileServerPeer sftp({.Kind = FileServerKind::Sftp, .HostKeyFile = firstKey, .Port = port});
    // The same key file is used, so the stored key still matches.
    SendAndReport(Make(Line(sftp, "Pw-0f:spike", "/", "FLT FLC ptf"), "FLC"));
    EXPECT_EQ(FilesIn(sftp.Root()), std::vector<std::string>{"ABC1234,95.lpr"});
  }
  {
    // Another key on the same address: refused, nothing sent.
    FileServerPeer sftp({.Kind = FileServerKind::Sftp, .HostKeyFile = otherKey, .Port = port});
    // A changed key skips the line, which still reports success; nothing lands, and the log names
    // the refusal.
    EXPECT_TRUE(SendAndReport(Make(Line(sftp, "Pw-0f:spike", "/", "FLT FLC ptf"), "FLC")).Success);
    EXPECT_EQ(FilesIn(sftp.Root()), std::vector<std::string>{});
    EXPECT_NE(LogOf("Spike").find("SFTP server not connected: The identity of"), std::string::npos);
  }
  {
    // 0 trusts any key, as the receivers' old clients did.
    WriteIni("[SpikeBridge]\nSFTPHostKeys=0\n");
    FileServerPeer sftp({.Kind = FileServerKind::Sftp, .HostKeyFile = otherKey, .Port = port});
    // With SFTPHostKeys=0, the changed key is accepted.
    SendAndReport(Make(Line(sftp, "Pw-0f:spike", "/", "FLT FLC ptf"), "FLC"));
    EXPECT_EQ(FilesIn(sftp.Root()), std::vector<std::string>{"ABC1234,95.lpr"});
  }
}

}  // namespace
}  // namespace sentrova::bridge
