/*
 * Tests TDadosUsuario and the user commands against blocks built key by key: booleans as
 * "True"/"False" strings, enumerations by name, nested records as byte blocks. It checks that the
 * global rights block follows its own key order, not the enumeration's. It also covers the
 * length-prefixed rights text in plain and compressed form, the sorted extended-info list, the
 * zlib-compressed lists and the inputs they refuse, and an audit diff that names secret fields
 * without their values.
 */
#include "model/UsersLibrary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "tests/model/ModelTestSupport.h"

namespace sentrova::model {
namespace {

using namespace sentrova::testing::model_support;

// Bool stores the flag as the text "True" or "False"; Int writes a signed value as its
// little-endian 32-bit pattern, so -1 would become all ones.
RawParam Bool(const std::string& name, bool value) { return {name, kRawString, Text(value ? "True" : "False")}; }
RawParam Str(const std::string& name, const std::string& value) { return {name, kRawString, Text(value)}; }
RawParam Int(const std::string& name, std::int32_t value) {
  return {name, kRawInteger, LE32(static_cast<std::uint32_t>(value))};
}
RawParam Blk(const std::string& name, const std::vector<RawParam>& params) { return {name, kRawBytes, RawBlock(params)}; }

// The global rights in the record's order (not the enumeration's).
const std::vector<std::string> kRightsInRecordOrder = {
    "VideoExportacao", "VideoMotionSearch", "AudioOutputGroupsRegister", "ScreenViewsUser", "ScreenViewsPublic",
    "CamerasConfig", "CamerasStatus", "LockPTZ", "CreatePreset", "CameraPrivacyMode", "IODevicesRegistration",
    "IODevicesStatus", "AlertasContatosConfig", "EventLogView", "AlertasEventosManuais", "AlarmsActivateOutput",
    "VirtualMatrixUsage", "VirtualMatrixJoin", "ServidorConfig", "MonitoramentoServidor", "LogServidorVisualizacao",
    "EstilosMosaicosConfig", "UsuariosConfig", "UsuariosAtividade", "MapsConfig", "GlobalEventsConfig",
    "GlobalEventsTrigger", "WebPagesConfig", "ScheduledEventsConfig", "ScheduledEventsStatus",
    "AnalyticsConfigurationsConfig", "AnalyticsConfigurationsStatus", "AnalyticsReporting", "LPRSettings",
    "LPRConfigurationsStatus", "LPRAllowRegistrationFromClient", "LPRReporting", "LPRModifyPlates",
    "ReportAuthenticationVisualization", "BookmarkRegistration", "BookmarkView", "BookmarkRemove",
    "OperationalMapConfig", "RecordingLockRegistration", "RecordingLockRemove", "RecordingLockView"};

// Sets fields in most nested groups of the record, so that the byte-exact comparison below covers
// each of them.
TDadosUsuario User() {
  TDadosUsuario u;
  u.Usuario = "ana";
  u.Senha = "s3nh@";
  u.SalvarSenha = true;
  u.Descricao = "operator";
  u.UserType = utActiveDirectory;
  u.LoginRestrictions = {{1, 2}, "10.0.0.0/8"};
  u.LoginOptions.BlockAccountOnInvalidPass = {true, 5};
  u.LoginOTP = {true, "KEY"};
  u.ContaOpcoes.ForceChangePassword = true;
  u.ContaExpiracao = {true, 45000.5};
  u.ActiveDirectory.Domain = "corp";
  u.Direitos.CamerasConfig = true;
  u.Direitos.LogServidorVisualizacao = true;
  u.Direitos.RecordingLockView = true;
  u.Recursos.ScreenShot = true;
  u.Recursos.Inactivity = {true, 15};
  u.Recursos.Language = {true, "pt-BR"};
  u.Recursos.Settings = {true, {9}, false};
  u.Policies.IgnoreGroupPolicies = true;
  u.Policies.PTZ.LockPriority = 3;
  u.Policies.AccessLimit = {true, 2};
  u.OwnershipIdentification.Watermark = {true, {"mine", 255, 12, wpBottomRight}};
  u.AuthenticationMethod = amUsernameOrDermalo;
  u.Fingerprints = {7};
  return u;
}

// Emits one boolean param per name, in the order of names, set to true only when the name also
// appears in set.
std::vector<RawParam> Bools(const std::vector<std::string>& names, const std::vector<std::string>& set) {
  std::vector<RawParam> params;
  for (const std::string& name : names) {
    bool on = false;
    for (const std::string& s : set) on = on || s == name;
    params.push_back(Bool(name, on));
  }
  return params;
}

// The expected form of User(): fields left unset still appear with their defaults (an empty Memo,
// the other ContaOpcoes flags False, the LiveView limits 0), so the writer emits every key.
// Recursos writes its ten flags before its three nested blocks, and DataExpiracao is a raw double.
std::vector<std::uint8_t> UserBlock() {
  std::vector<RawParam> features = Bools({"GravacaoLocal", "ScreenShot", "ConfigDesabilitar", "ForceFullScreen",
                                          "ForceHideControls", "DisableContextMenus", "DisablePrintScreen",
                                          "NaoFechar", "NaoMinimizar", "BloquearEstacao"},
                                         {"ScreenShot"});
  features.push_back(Blk("Inactivity", {Bool("InactivityLogout", true), Int("InactivityTime", 15)}));
  features.push_back(Blk("Language", {Bool("ForceLanguage", true), Str("LanguageID", "pt-BR")}));
  features.push_back(Blk("Settings", {Bool("CustomSettings", true), {"SettingsData", kRawBytes, {9}},
                                      Bool("IgnoreGroups", false)}));
  return RawBlock({
      Str("Usuario", "ana"),
      Str("Senha", "s3nh@"),
      Bool("SalvarSenha", true),
      Str("Descricao", "operator"),
      Str("Memo", ""),
      Str("UserType", "utActiveDirectory"),
      Blk("LoginRestrictions", {{"Schedule", kRawBytes, {1, 2}}, Str("IPs", "10.0.0.0/8")}),
      Blk("LoginOptions", {Blk("BlockAccountOnInvalidPass", {Bool("Activate", true), Int("Attempts", 5)})}),
      Blk("LoginOTP", {Bool("Active", true), Str("Key", "KEY")}),
      Blk("ContaOpcoes", {Bool("NaoTrocarSenha", false), Bool("ContaBloqueada", false), Bool("ForceChangePassword", true)}),
      Blk("ContaExpiracao", {Bool("Expira", true), {"DataExpiracao", kRawDouble, DoubleBytes(45000.5)}}),
      Blk("ActiveDirectory", {Str("Domain", "corp")}),
      Blk("Direitos", Bools(kRightsInRecordOrder, {"CamerasConfig", "LogServidorVisualizacao", "RecordingLockView"})),
      Blk("Recursos", features),
      Blk("Policies", {Bool("IgnoreGroupPolicies", true),
                       Blk("PTZ", {Int("LockPriority", 3)}),
                       Blk("LiveView", {Bool("LimitSimultaneousCameraView", false), Int("SimultaneousCameras", 0)}),
                       Blk("MediaPlayback", {Bool("RestrictPlayback", false), Int("RestrictMinutes", 0)}),
                       Blk("MediaExporting", {Bool("ForceEncryption", false)}),
                       Blk("AccessLimit", {Bool("LimitSimultaneousLogin", true), Int("SimultaneousLogin", 2)})}),
      Blk("OwnershipIdentification",
          {Blk("WebCustomization", {Bool("Customized", false), Str("Filename", ""), Str("Company", "")}),
           Blk("Watermark", {Bool("UseWatermark", true),
                             Blk("Text", {Str("Text", "mine"), Int("Color", 255), Int("Size", 12),
                                          Str("Position", "wpBottomRight")})})}),
      Str("AuthenticationMethod", "amUsernameOrDermalo"),
      {"Fingerprints", kRawBytes, {7}},
  });
}

TEST(Users, AUserWithRightsByteForByte) {
  const TDadosUsuario user = User();
  EXPECT_EQ(V(user.Serialize()), UserBlock());
  TDadosUsuario back;
  ASSERT_TRUE(back.Deserialize(user.Serialize()));
  EXPECT_EQ(back.Serialize(), user.Serialize());
  EXPECT_TRUE(back.Direitos.LogServidorVisualizacao);
  EXPECT_FALSE(back.Direitos.AnalyticsReporting);
  EXPECT_EQ(back.OwnershipIdentification.Watermark.Text.Position, wpBottomRight);

  TCommCommandUser command;
  command.Data = user;
  command.RegistrationError = reNoRights;
  // The whole user block is nested under Data, and reNoRights is written as 10.
  EXPECT_EQ(V(CommandBlock(command)),
            RawBlock({{"Data", kRawBytes, UserBlock()}, {"RegistrationError", kRawInteger, LE32(10)}}));
  TCommCommandUser received;
  ASSERT_TRUE(LoadCommand(received, CommandBlock(command)));
  EXPECT_EQ(received.Data.Senha, "s3nh@");  // plain on the wire, as the servers read it
  EXPECT_EQ(received.RegistrationError, reNoRights);
  // Without "RegistrationError" the command does not load, even with a valid "Data".
  EXPECT_FALSE(LoadCommand(received, Bytes(RawBlock({{"Data", kRawBytes, UserBlock()}}))));
}

// Enumeration values and record positions differ: AnalyticsConfigurationsConfig is 21 in the
// enumeration but the 31st key of the record, and LogServidorVisualizacao is 29 but the 21st key.
TEST(Users, TheEnumerationKeepsItsOwnOrder) {
  EXPECT_EQ(static_cast<int>(tduMonitoramentoServidor), 20);
  EXPECT_EQ(static_cast<int>(tduAnalyticsConfigurationsConfig), 21);
  EXPECT_EQ(static_cast<int>(tduLogServidorVisualizacao), 29);
  EXPECT_EQ(static_cast<int>(tduRecordingLockView), 46);
  EXPECT_EQ(core::EnumMemberName(tduReportAuthenticationVisualization), "tduReportAuthenticationVisualization");
  EXPECT_EQ(kRightsInRecordOrder.size(), 46u);
}

// Each entry is its text's length, a dash, then name:value, so "4-CO:1" holds "CO:1" and
// "26-REC1:..." holds a 26-character item whose RT, OD and ON fields are prefixed the same way. An
// empty list is just "4-CO:0", and the compressed form inflates back to the plain text.
TEST(Users, RightsTexts) {
  TSystemObjectsRightsList none;
  EXPECT_EQ(SystemObjectsRightsToText(none, false), "4-CO:0");

  TSystemObjectsRightsList one;
  one.Rights.push_back({urCameraPTZ, "X", "Cam"});
  EXPECT_EQ(SystemObjectsRightsToText(one, false), "4-CO:126-REC1:5-RT:114-OD:X6-ON:Cam");
  EXPECT_EQ(core::DecompressText(SystemObjectsRightsToText(one, true)), "4-CO:126-REC1:5-RT:114-OD:X6-ON:Cam");

  TSystemObjectsRightsList back;
  ASSERT_TRUE(SystemObjectsRightsFromText(SystemObjectsRightsToText(one, true), back, true));
  ASSERT_EQ(back.Rights.size(), 1u);
  EXPECT_EQ(back.Rights[0].Right, urCameraPTZ);
  EXPECT_EQ(back.Rights[0].ObjNames, "Cam");

  struct Case {
    const char* What;
    std::string Text;
    bool Result;
    std::size_t Size;
    std::string FirstNames;
  };
  // A bad or missing later item fails the read, but the list has already been sized to CO, so the
  // first item keeps "Cam" and the second stays blank. Without CO the read succeeds with no items.
  // A count of a million in a ten-character text fails and leaves the list empty.
  for (const Case& c : std::vector<Case>{
           {"second RT not a number", "4-CO:226-REC1:5-RT:114-OD:X6-ON:Cam27-REC2:6-RT:abc4-OD:Y6-ON:Dog", false, 2,
            "Cam"},
           {"second right missing", "4-CO:226-REC1:5-RT:114-OD:X6-ON:Cam", false, 2, "Cam"},
           {"no count", "26-REC1:5-RT:114-OD:X6-ON:Cam", true, 0, ""},
           {"a count above the items there", "10-CO:1000000", false, 0, ""},
       }) {
    TSystemObjectsRightsList read;
    EXPECT_EQ(SystemObjectsRightsFromText(c.Text, read, false), c.Result) << c.What;
    EXPECT_EQ(read.Rights.size(), c.Size) << c.What;
    if (c.Size > 0) {
      EXPECT_EQ(read.Rights[0].ObjNames, c.FirstNames) << c.What;
    }
    if (c.Size > 1) {
      EXPECT_EQ(read.Rights[1].ObjNames, "") << c.What;
    }
  }
  // A compressed text that does not inflate is refused, not read as empty.
  EXPECT_FALSE(SystemObjectsRightsFromText("AAAA", back, true));
  // An empty text succeeds and replaces the one right read earlier with an empty list.
  EXPECT_TRUE(SystemObjectsRightsFromText("", back, true));
  EXPECT_TRUE(back.Rights.empty());
}

// Items are kept sorted by User as they are added, so the insertion order carla, Ana, bruno comes
// out as Ana, bruno, carla.
TEST(Users, ExtendedInfoListsStaySortedByName) {
  TCommCommandUserExtendedInfo command;
  for (const char* name : {"carla", "Ana", "bruno"}) {
    TExtendedUserInfo info;
    info.User = name;
    info.Groups = "ops";
    info.SystemObjectsRights.Rights.push_back({urMaps, "D", "Map"});
    command.ExtendedInfo->Add(info);
  }
  ASSERT_EQ(command.ExtendedInfo->Count(), 3);
  EXPECT_EQ(command.ExtendedInfo->Items(0).User, "Ana");
  EXPECT_EQ(command.ExtendedInfo->Items(2).User, "carla");

  // Not compressed; each item its own block with the rights text compressed.
  core::TCommParams params;
  params.Deserialize(CommandBlock(command));
  core::TCommParams list;
  ASSERT_TRUE(list.Deserialize(params.ReadBytesParam("ExtendedInfo", false, {})));
  // REC1 is "bruno", second in sorted order; its rights are stored as the compressed rights text
  // inside a string param.
  EXPECT_EQ(V(list.ReadBytesParam("REC1", false, {})),
            RawBlock({Str("User", "bruno"), Str("Groups", "ops"),
                      Str("SystemObjectsRights", core::CompressText("4-CO:125-REC1:4-RT:14-OD:D6-ON:Map"))}));

  TCommCommandUserExtendedInfo back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(command)));
  ASSERT_EQ(back.ExtendedInfo->Count(), 3);
  EXPECT_EQ(back.ExtendedInfo->Items(1).SystemObjectsRights.Rights.at(0).ObjNames, "Map");
}

TEST(Users, CompressedListsAndTheirRefusals) {
  TCommCommandSetUsers set;
  set.Users->Add(User());
  TCommCommandSetUsers back;
  ASSERT_TRUE(LoadCommand(back, CommandBlock(set)));
  ASSERT_EQ(back.Users->Count(), 1);
  EXPECT_EQ(back.Users->Items(0).Usuario, "ana");
  core::TCommParams params;
  params.Deserialize(CommandBlock(set));
  // The Users value inflates to the plain list block: CO 1 and REC0 holding the user block.
  EXPECT_EQ(Unzlib(V(params.ReadBytesParam("Users", false, {}))),
            RawBlock({{"CO", kRawInteger, LE32(1)}, {"REC0", kRawBytes, UserBlock()}}));

  // Each of the three list commands refuses two values: bytes that are not zlib data, and zlib
  // data that inflates to one byte more than kMaxUserListBlock.
  const auto bomb = Zlib(std::vector<std::uint8_t>(kMaxUserListBlock + 1, 0));
  for (const auto& value : {std::vector<std::uint8_t>{9, 9, 9}, bomb}) {
    EXPECT_FALSE(LoadCommand(back, Bytes(RawBlock({{"Users", kRawBytes, value}}))));
    TCommCommandUserGroupDataList groups;
    EXPECT_FALSE(LoadCommand(groups, Bytes(RawBlock({{"Groups", kRawBytes, value}}))));
    TCommCommandDomainUserDataList domain;
    EXPECT_FALSE(LoadCommand(domain, Bytes(RawBlock({{"Error", kRawInteger, LE32(0)}, {"List", kRawBytes, value}}))));
  }

  TCommCommandDomainUserDataList domain;
  domain.Error = adError;
  domain.List->Add({"ana", "Ana Lima", "d"});
  TCommCommandDomainUserDataList domainBack;
  ASSERT_TRUE(LoadCommand(domainBack, CommandBlock(domain)));
  EXPECT_EQ(domainBack.Error, adError);
  EXPECT_EQ(domainBack.List->Items(0).FullName, "Ana Lima");
  // "Error" is required.
  core::TCommParams noError;
  // The List value is a valid compressed user list, so the missing Error is the only thing that
  // can fail this load.
  noError.CreateBytesParam("List", params.ReadBytesParam("Users", false, {}));
  EXPECT_FALSE(domainBack.LoadParams(noError));
}

TEST(Users, TheAuditTextNamesAChangedPasswordWithoutItsValues) {
  TDadosUsuario before = User();
  TDadosUsuario after = before;
  after.Senha = "n0va";
  after.LoginOTP.Key = "KEY2";
  after.Descricao = "supervisor";
  // Lines in the diff end with CRLF. For Senha and LoginOTP.Key only the field path is listed,
  // while Descricao shows "old -> new"; the loop checks that none of the secret values appear
  // anywhere in the text.
  const std::string diff = TRecordDiffAnalyser<TDadosUsuario>::AnalyseDiff(before, after, nullptr);
  EXPECT_NE(diff.find("Senha\r\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("LoginOTP.Key\r\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("Descricao: operator -> supervisor"), std::string::npos) << diff;
  for (const char* secret : {"s3nh@", "n0va", "KEY2"}) EXPECT_EQ(diff.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace sentrova::model
