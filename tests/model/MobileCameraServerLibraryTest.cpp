/*
 * Round-trips the mobile camera server's commands through the command block format. Each command
 * is written with CommandBlock, compared byte for byte with a block built separately by RawBlock,
 * and read back with LoadCommand. Nested parts such as Status, Data and the configuration sections
 * travel as byte parameters holding their own blocks. The device connection list is
 * zlib-compressed as a CO count followed by REC items. Damaged, oversized or missing parts must
 * make the read return false, and the tests pin down what each failed read leaves behind.
 */
#include "model/MobileCameraServerLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

TEST(MobileCameraServer, StatusWithItsCompressedConnections) {
  TCommCommandMCSStatus status;
  // Status holds two required integers; the expected block below shows the first brace value lands
  // in DeviceConnections and the second in DeviceTraffic.
  status.Status = {2, 3000};
  // A connection time of 4000000000 is above the signed 32-bit range, so this checks that the
  // value comes back whole from a four-byte integer.
  status.DeviceConnections->Add({7, "phone", "10.0.0.7", 1500, 4000000000u});
  const auto connections =
      RawBlock({{"CO", kRawInteger, LE32(1)},
                {"REC0", kRawBytes,
                 RawBlock({{"ID", kRawInteger, LE32(7)}, {"Device", kRawString, Text("phone")},
                           {"Address", kRawString, Text("10.0.0.7")}, {"Traffic", kRawInteger, LE32(1500)},
                           {"ConnectionTime", kRawInteger, LE32(4000000000u)}})}});
  const core::TBytes block = CommandBlock(status);
  core::TCommParams params;
  ASSERT_TRUE(params.Deserialize(block));
  EXPECT_EQ(V(params.ReadBytesParam("Status", false, {})),
            RawBlock({{"DeviceConnections", kRawInteger, LE32(2)}, {"DeviceTraffic", kRawInteger, LE32(3000)}}));
  // Only the connection list is compressed; Unzlib recovers the same CO and REC0 block written by
  // hand above.
  EXPECT_EQ(Unzlib(V(params.ReadBytesParam("DeviceConnections", false, {}))), connections);

  TCommCommandMCSStatus back;
  ASSERT_TRUE(LoadCommand(back, block));
  EXPECT_EQ(back.Status.DeviceTraffic, 3000);
  ASSERT_EQ(back.DeviceConnections->Count(), 1);
  EXPECT_EQ(back.DeviceConnections->Items(0).ConnectionTime, 4000000000u);

  // Damaged status bytes: false, the list untouched.
  const auto damaged = RawBlock({{"Status", kRawBytes, {1, 2, 3}},
                                 {"DeviceConnections", kRawBytes, Zlib(RawBlock({{"CO", kRawInteger, LE32(0)}}))}});
  // Status is read first and fails, so the zero-count list sent with it is never applied and the
  // earlier single connection stays.
  EXPECT_FALSE(LoadCommand(back, Bytes(damaged)));
  EXPECT_EQ(back.DeviceConnections->Count(), 1);
  // A connection list that does not inflate.
  const auto bad = RawBlock({{"Status", kRawBytes, V(status.Status.Serialize())},
                             {"DeviceConnections", kRawBytes, Zlib(std::vector<std::uint8_t>(kMaxDeviceConnectionsBlock + 1, 0))}});
  // The list inflates to one byte over kMaxDeviceConnectionsBlock, which the read refuses even
  // though Status is valid.
  EXPECT_FALSE(LoadCommand(back, Bytes(bad)));

  TCommCommandMCSStatus empty;
  TCommCommandMCSStatus emptyBack;
  // Starting with one default connection shows that an empty list clears the old items rather than
  // leaving them.
  emptyBack.DeviceConnections->Add({});
  ASSERT_TRUE(LoadCommand(emptyBack, CommandBlock(empty)));
  EXPECT_EQ(emptyBack.DeviceConnections->Count(), 0);
  EXPECT_FALSE(TMobileCameraServerStatus().Deserialize({}));  // its Integers are required
}

TEST(MobileCameraServer, ConfigurationStopsAtTheFirstPartThatDoesNotRead) {
  TMobileCameraServerConfigData config;
  config.General.AdminPassword = "adm";
  config.Network.AdminPort = 1;
  config.Network.SSL.MinVersion = core::sslVerTLS1_3;
  config.Streaming.WaitingInputMessage = false;
  config.Advanced.DoNotShowCameraList = true;

  TMobileCameraServerConfigData back;
  ASSERT_TRUE(back.Deserialize(config.Serialize()));
  EXPECT_EQ(back.General.AdminPassword, "adm");  // plain, as the server reads it
  EXPECT_EQ(back.Network.SSL.MinVersion, core::sslVerTLS1_3);
  EXPECT_TRUE(back.Advanced.DoNotShowCameraList);

  core::TCommParams params;
  params.Deserialize(config.Serialize());
  core::TCommParams withoutNetwork;
  withoutNetwork.CreateBytesParam("General", params.ReadBytesParam("General", false, {}));
  withoutNetwork.CreateBytesParam("Streaming", params.ReadBytesParam("Streaming", false, {}));
  withoutNetwork.CreateBytesParam("Advanced", params.ReadBytesParam("Advanced", false, {}));
  // Network is missing, so the read fails once General has been read.
  ASSERT_FALSE(back.Deserialize(withoutNetwork.Serialize()));
  EXPECT_EQ(back.General.AdminPassword, "adm");
  // Network and the sections after it hold their defaults rather than the values from the earlier
  // read, although Streaming and Advanced were in the block; General keeps what it read.
  EXPECT_EQ(back.Network.AdminPort, 8650);
  EXPECT_EQ(back.Network.StreamPort, 8652);
  EXPECT_EQ(back.Network.SSL.AdminPort, 8450);
  EXPECT_EQ(back.Network.SSL.StreamPort, 8452);
  EXPECT_EQ(back.Network.SSL.MinVersion, core::sslVerTLS1_2);
  EXPECT_TRUE(back.Streaming.WaitingInputMessage);
  EXPECT_FALSE(back.Advanced.DoNotShowCameraList);

  // The TLS versions travel as member names.
  core::TCommParams network;
  // The SSL settings sit two blocks deep, inside Network.
  network.Deserialize(params.ReadBytesParam("Network", false, {}));
  core::TCommParams ssl;
  ssl.Deserialize(network.ReadBytesParam("SSL", false, {}));
  EXPECT_EQ(ssl.ReadStringParam("MinVersion", false, ""), "sslVerTLS1_3");
}

TEST(MobileCameraServer, DevicesAndTheirCommands) {
  TCommCommandMCSMobileDevice device;
  device.Data.General = {"phone", "d", "pin", false};
  device.RegistrationError = reObjectAlreadyExists;
  // Booleans are written as the texts True and False, and the fields follow the brace order of
  // General above.
  const auto general = RawBlock({{"Name", kRawString, Text("phone")}, {"Description", kRawString, Text("d")},
                                 {"Password", kRawString, Text("pin")}, {"Active", kRawString, Text("False")}});
  // reObjectAlreadyExists goes out as the integer 1, after Data.
  EXPECT_EQ(V(CommandBlock(device)), RawBlock({{"Data", kRawBytes, RawBlock({{"General", kRawBytes, general}})},
                                                {"RegistrationError", kRawInteger, LE32(1)}}));
  TCommCommandMCSMobileDevice back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(device)));
  EXPECT_EQ(back.Data.General.Password, "pin");
  EXPECT_FALSE(back.Data.General.Active);
  // Without RegistrationError the same Data no longer loads.
  EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({{"Data", kRawBytes, RawBlock({{"General", kRawBytes, general}})}}))));

  TCommCommandMCSSetConfig set;
  set.Config.General.AdminPassword = "x";
  TCommCommandMCSSetConfig setBack;
  ASSERT_TRUE(LoadCommand(setBack, CommandBlock(set)));
  EXPECT_EQ(setBack.Config.General.AdminPassword, "x");

  TCommCommandMCSLogin login;
  login.Username = "admin";
  login.Auth = "A1";
  TCommCommandMCSLogin loginBack;
  ASSERT_TRUE(LoadCommand(loginBack, CommandBlock(login)));
  EXPECT_EQ(loginBack.Auth, "A1");
  TCommCommandMCSLoginResponse response;
  response.OK = true;
  // The response block carries OK alone, as text.
  EXPECT_EQ(V(CommandBlock(response)), RawBlock({{"OK", kRawString, Text("True")}}));
}

}  // namespace
}  // namespace sentrova::model
