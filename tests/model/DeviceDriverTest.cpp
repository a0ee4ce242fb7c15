/*
 * Tests the device driver model: the coordinate-change event, static class functions answered
 * through a driver's class reference, and how connection-port and extra-parameter-driver arrays
 * are written to and read from parameter blocks. Arrays are written as a count key plus one nested
 * block per entry, and the tests check both the prefixed and the unprefixed key forms. Reads are
 * checked with short arrays and with counts that are too large or negative. Later tests check the
 * media driver message table, and the maintenance mode and client titles. The maintenance mode is
 * read from an in-memory registry store installed for the test's scope, and the client titles
 * depend on a language-update subscription.
 */
#include "model/DeviceDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Localization.h"
#include "model/DeviceDriverTypes.h"
#include "model/MediaDriverMessages.h"
#include "platform/Registry.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model::ddtest {

// A subclass whose two static functions, registered through the class macro, replace the base's
// answers; the first test reads them through a base reference to show the class reference follows
// the object's actual class.
class TPositionedDriver : public TDeviceDriver {
public:
  static bool SupportsCoordinates() { return true; }
  // One active entry of type "RTSP" on port 554, which the first test reads back through the class
  // reference.
  static TDeviceDriverExtraConnectionPortArray GetExtraConnectionPorts() { return {{true, "RTSP", 554}}; }
  SENTROVA_DEVICE_DRIVER_CLASS(TPositionedDriver)
};

}  // namespace sentrova::model::ddtest

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// The event fires only when the stored single-precision pair actually differs, and it passes the
// driver itself as sender.
TEST(DeviceDriver, CoordinatesFireTheirEventOnlyWhenTheyChange) {
  TDeviceDriver driver;
  int fired = 0;
  driver.OnCoordinatesChange = [&](TDeviceDriver* sender) {
    EXPECT_EQ(sender, &driver);
    ++fired;
  };
  EXPECT_EQ(driver.Latitude, 0.0f);
  // Latitude is checked above to start at zero, and longitude starts there too, so setting zero
  // and zero changes nothing and fires nothing.
  driver.SetCoordinates(0.0f, 0.0f);
  EXPECT_EQ(fired, 0);
  driver.SetCoordinates(0.0f, -46.5f);  // only the longitude
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(driver.Longitude, -46.5f);
  // Compared as single-precision values: a double that rounds to the same single is no change.
  driver.SetCoordinates(static_cast<float>(0.0), static_cast<float>(-46.500000001));
  EXPECT_EQ(fired, 1);
  // Now only the latitude moves, from 0 to -23.5, giving the second firing.
  driver.SetCoordinates(-23.5f, -46.5f);
  EXPECT_EQ(fired, 2);

  // The class functions answer through the class reference of the actual class.
  EXPECT_FALSE(driver.ClassType()->SupportsCoordinates());
  // The base class reports no coordinate support and an empty list of extra parameters.
  EXPECT_TRUE(driver.ClassType()->GetExtraParameters().empty());
  ddtest::TPositionedDriver positioned;
  const TDeviceDriver& base = positioned;
  // Name is the registered subclass name, not the base's, even when read through a base reference.
  EXPECT_EQ(base.ClassType()->Name, "TPositionedDriver");
  EXPECT_TRUE(base.ClassType()->SupportsCoordinates());
  EXPECT_EQ(base.ClassType()->GetExtraConnectionPorts().at(0).Port, 554);
}

// Ports saved under "EXP" take the keys EXPCO for the count and EXPREC0, EXPREC1 for the entries,
// while drivers saved under "EPM" put the prefix only on the count.
TEST(DeviceDriverTypes, ArraysUnderAPrefixAndTheUnprefixedDriverItems) {
  const TDeviceDriverExtraConnectionPortArray ports{{true, "RTSP", 554}, {false, "ONVIF", 8000}};
  core::TCommParams portParams;
  SaveExtraConnectionPorts(ports, portParams, "EXP");
  // Booleans are written as one byte, integers as four little-endian bytes and strings as text,
  // each entry being its own nested block of Active, PortType and Port.
  const auto port0 = RawBlock({{"Active", kRawBoolean, {1}}, {"PortType", kRawString, Text("RTSP")}, {"Port", kRawInteger, LE32(554)}});
  const auto port1 = RawBlock({{"Active", kRawBoolean, {0}}, {"PortType", kRawString, Text("ONVIF")}, {"Port", kRawInteger, LE32(8000)}});
  EXPECT_EQ(portParams.Serialize(),
            RawBlock({{"EXPCO", kRawInteger, LE32(2)}, {"EXPREC0", kRawBytes, port0}, {"EXPREC1", kRawBytes, port1}}));

  // Driver 3 carries one parameter, Mode=fast, and driver 7 none; each driver's parameters form a
  // nested array keyed ExtraParametersCO and ExtraParametersREC<n> inside the driver's block.
  const TDeviceDriverExtraParameterDriverArray drivers{{3, {{"Mode", "fast"}}}, {7, {}}};
  core::TCommParams driverParams;
  SaveExtraParameterDrivers(drivers, driverParams, "EPM");
  const auto driver0 = RawBlock({{"DriverType", kRawInteger, LE32(3)},
                                 {"ExtraParametersCO", kRawInteger, LE32(1)},
                                 {"ExtraParametersREC0", kRawBytes,
                                  RawBlock({{"Parameter", kRawString, Text("Mode")}, {"Value", kRawString, Text("fast")}})}});
  // An empty parameter array still writes its count of 0, but no item key.
  const auto driver1 = RawBlock({{"DriverType", kRawInteger, LE32(7)}, {"ExtraParametersCO", kRawInteger, LE32(0)}});
  // The count is EPMCO, but the items are the bare REC0 and REC1, so two driver arrays under
  // different prefixes in one block would share item keys.
  const auto driversBlock =
      RawBlock({{"EPMCO", kRawInteger, LE32(2)}, {"REC0", kRawBytes, driver0}, {"REC1", kRawBytes, driver1}});
  EXPECT_EQ(driverParams.Serialize(), driversBlock);

  // Reading the same block back with the same prefix restores both drivers and the nested
  // parameter.
  TDeviceDriverExtraParameterDriverArray back;
  core::TCommParams read;
  ASSERT_TRUE(read.Deserialize(driversBlock));
  LoadExtraParameterDrivers(back, read, "EPM");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].DriverType, 3);
  ASSERT_EQ(back[0].ExtraParameters.size(), 1u);
  EXPECT_EQ(back[0].ExtraParameters[0].Value, "fast");

  // With no prefix the keys are the bare CO and REC<n>.
  EXPECT_EQ(SerializeExtraConnectionPorts(ports),
            RawBlock({{"CO", kRawInteger, LE32(2)}, {"REC0", kRawBytes, port0}, {"REC1", kRawBytes, port1}}));
}

// Port arrays and driver arrays differ when the count names more entries than the block holds:
// ports answer false, drivers answer true, and both keep the count's size.
TEST(DeviceDriverTypes, ShortArraysFailForPortsAndFillEmptyDriversAndHostileCountsAreRefused) {
  const auto port = RawBlock({{"PortType", kRawString, Text("RTSP")}});
  // Count 3 but only REC0 and REC1 present, each entry lacking Active and Port.
  const auto three = RawBlock({{"CO", kRawInteger, LE32(3)}, {"REC0", kRawBytes, port}, {"REC1", kRawBytes, port}});
  TDeviceDriverExtraConnectionPortArray ports;
  EXPECT_FALSE(DeserializeExtraConnectionPorts(ports, three));
  ASSERT_EQ(ports.size(), 3u);  // what was read so far, the rest empty
  EXPECT_EQ(ports[1].PortType, "RTSP");
  EXPECT_FALSE(ports[0].Active);  // no "Active": inactive
  EXPECT_EQ(ports[2].PortType, "");

  TDeviceDriverExtraParameterDriverArray drivers;
  // The same shortfall for drivers answers true, and the missing third entry is
  // default-constructed.
  EXPECT_TRUE(DeserializeExtraParameterDrivers(
      drivers, RawBlock({{"CO", kRawInteger, LE32(3)},
                         {"REC0", kRawBytes, RawBlock({{"DriverType", kRawInteger, LE32(4)}})},
                         {"REC1", kRawBytes, RawBlock({{"DriverType", kRawInteger, LE32(5)}})}})));
  ASSERT_EQ(drivers.size(), 3u);
  EXPECT_EQ(drivers[1].DriverType, 5);
  EXPECT_EQ(drivers[2].DriverType, 0);

  // A driver whose parameter array is short does not load; a port without keys loads empty.
  TDeviceDriverExtraParameterDriver driver;
  // ExtraParametersCO says 1 but no ExtraParametersREC0 exists, so Load answers false; DriverType,
  // read before the array, keeps its 9.
  EXPECT_FALSE(driver.Load(RawBlock({{"DriverType", kRawInteger, LE32(9)}, {"ExtraParametersCO", kRawInteger, LE32(1)},
                                     {"Pad", kRawInteger, LE32(0)}})));
  EXPECT_EQ(driver.DriverType, 9);
  TDeviceDriverExtraConnectionPort single{true, "x", 1};
  // Load starts from defaults: with no Active key the earlier true becomes false, and Port takes
  // the 80 found.
  EXPECT_TRUE(single.Load(RawBlock({{"Port", kRawInteger, LE32(80)}})));
  EXPECT_FALSE(single.Active);
  EXPECT_EQ(single.Port, 80);
  EXPECT_TRUE(single.Load({0xFF}));  // not a block: read as an empty one

  // Both large positive counts are refused: each read answers false, and the driver array is left
  // empty rather than sized to the count.
  for (const std::uint32_t count : {0x7FFFFFFFu, 1000000u}) {
    EXPECT_FALSE(DeserializeExtraConnectionPorts(ports, RawBlock({{"CO", kRawInteger, LE32(count)}})));
    EXPECT_FALSE(DeserializeExtraParameterDrivers(drivers, RawBlock({{"CO", kRawInteger, LE32(count)}})));
    EXPECT_TRUE(drivers.empty());
  }
  // All bits set reads as a signed 32-bit count below zero, which answers true, unlike the large
  // positive counts above.
  EXPECT_TRUE(DeserializeExtraConnectionPorts(ports, RawBlock({{"CO", kRawInteger, LE32(0xFFFFFFFF)}})));
  EXPECT_TRUE(ports.empty());  // a negative count is no entry
}

// The table is indexed by message ID; each entry repeats its ID, holds a kind (info or attention)
// and a text, and each ID has a text ID.
TEST(MediaDriverMessages, EachIdentifierKeepsItsKindAndText) {
  const TMediaDriverMessages messages = MediaDriverMessages();
  struct Case {
    TMediaDriverMessageID ID;
    TMediaDriverMessageType Type;
    std::string TextID;
  };
  for (const Case& c : std::vector<Case>{{midNotSupFrameRateResolutionImageQuality, cmtInfo, "IDS_10000"},
                                         {midFrameRateLimiter, cmtAttention, "IDS_10007"},
                                         {midNotSupResolution, cmtInfo, "IDS_10021"},
                                         {midMPEG4Compliant, cmtAttention, "IDS_10016"},
                                         {midConfigH265, cmtAttention, "IDS_10028"},
                                         {midDisableHTTPTransport, cmtAttention, "IDS_10027"}}) {
    // The entry at index ID carries that same ID, so the table is laid out in ID order.
    EXPECT_EQ(messages[c.ID].ID, c.ID);
    EXPECT_EQ(messages[c.ID].MsgType, c.Type) << c.TextID;
    EXPECT_EQ(MediaDriverMessageTextID(c.ID), c.TextID);
  }
  // Pins the numeric values of two IDs, which the index loop below relies on.
  EXPECT_EQ(static_cast<int>(midNotSupResolution), 17);
  EXPECT_EQ(static_cast<int>(midDisableHTTPTransport), 29);
  EXPECT_EQ(messages[midConfigH265].Msg,
            "Atenção: Para utilizar este perfil de vídeo corretamente você deve configurar a sua câmera para enviar "
            "vídeo no formato H.265. Para isto, acesse a página de configurações da sua câmera através do seu browser.");
  EXPECT_EQ(messages[midNotSupResolution].Msg,
            "O seu equipamento não suporta configuração de resolução de imagem em sessões de mídia.");
  // midNone has an empty text, while every index from 1 up to the value of midDisableHTTPTransport
  // has a non-empty one.
  EXPECT_EQ(messages[midNone].Msg, "");
  for (int id = 1; id <= 29; ++id) EXPECT_FALSE(messages[static_cast<std::size_t>(id)].Msg.empty()) << id;
}

// MaintenanceMode answers a value cached by ReadMaintenanceMode, so each registry change needs a
// new read before it shows.
TEST(DeviceDriverSettings, MaintenanceModeAndTheClientTitles) {
  auto store = std::make_shared<platform::MemoryRegistryStore>();
  // Routes registry access to the in-memory store until the end of the test.
  platform::ScopedRegistryStore scope(store);
  ReadMaintenanceMode();
  // Nothing is stored yet, so the default, false, is read.
  EXPECT_FALSE(MaintenanceMode());
  ASSERT_TRUE(store->WriteValue(platform::RegistryHive::LocalMachine, "Software\\Sentrova\\Drivers", "MaintenanceMode",
                                platform::RegistryValue::FromDWord(1)));
  ReadMaintenanceMode();
  EXPECT_TRUE(MaintenanceMode());
  ASSERT_TRUE(store->WriteValue(platform::RegistryHive::LocalMachine, "Software\\Sentrova\\Drivers", "MaintenanceMode",
                                platform::RegistryValue::FromString("yes")));
  ReadMaintenanceMode();
  EXPECT_FALSE(MaintenanceMode());  // not a Boolean value: the default

  // The titles are filled when the language notifier fires while subscribed, and unsubscribing
  // empties them again.
  SubscribeClientTitles();
  core::LanguageUpdateNotifier().Notify();
  EXPECT_EQ(MonitoringClientTitle(), "Sentrova Enterprise - Cliente de Monitoramento");
  EXPECT_EQ(AdministrationClientTitle(), "Sentrova Enterprise - Cliente de Administração");
  UnsubscribeClientTitles();
  EXPECT_EQ(MonitoringClientTitle(), "");
}

}  // namespace
}  // namespace sentrova::model
