#pragma once
// The mobile camera server, which lets phones and tablets act as cameras: the
// records and the twenty-one commands with which an administration client
// talks to it (a challenge-and-answer login with keep-alive pings, the
// registered mobile devices, the server's configuration and its status with
// the devices connected).
//
// The records travel field by field through the record serialiser
// (core/RecordSerialization.h): one value per field under the field's name,
// Integers read strictly. The configuration is a block of four such blocks,
// "General", "Network", "Streaming" and "Advanced"; a device is a block with
// one, "General".
//
// Passwords (the administrator's, a device's) travel in plain text, as the
// server reads them; nothing here writes them anywhere else.
//
// Plain values and commands: one thread at a time per object.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/SSLVersionMethod.h"
#include "core/SerializableLists.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::model {

// A new record holds the defaults SetDefaults gives.
struct TMobileCameraServerConfigDataGeneral {
  std::string AdminPassword;
  bool SaveAdminPassword = false;

  void SetDefaults() { *this = {}; }
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TMobileCameraServerConfigDataGeneral, (), (AdminPassword, SaveAdminPassword))
SENTROVA_SECRET_FIELDS(TMobileCameraServerConfigDataGeneral, AdminPassword)

// The TLS ports are 8450 to 8452.
struct TMobileCameraServerConfigDataNetworkSsl {
  bool UseSSL = false;
  std::int32_t AdminPort = 8450;
  std::int32_t HTTPPort = 8451;
  std::int32_t StreamPort = 8452;
  std::string CipherList;
  std::string CryptoGroups;
  core::TSSLVersionMethod MinVersion = core::sslVerTLS1_2;
  core::TSSLVersionMethod MaxVersion = core::sslVerMax;

  void SetDefaults() { *this = {}; }
};
BOOST_DESCRIBE_STRUCT(TMobileCameraServerConfigDataNetworkSsl, (),
                      (UseSSL, AdminPort, HTTPPort, StreamPort, CipherList, CryptoGroups, MinVersion, MaxVersion))

// The plain ports are 8650 to 8652.
struct TMobileCameraServerConfigDataNetwork {
  std::int32_t AdminPort = 8650;
  std::int32_t HTTPPort = 8651;
  std::int32_t StreamPort = 8652;
  TMobileCameraServerConfigDataNetworkSsl SSL;

  void SetDefaults() { *this = {}; }
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TMobileCameraServerConfigDataNetwork, (), (AdminPort, HTTPPort, StreamPort, SSL))

struct TMobileCameraServerConfigDataStreaming {
  bool WaitingInputMessage = true;

  void SetDefaults() { *this = {}; }
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TMobileCameraServerConfigDataStreaming, (), (WaitingInputMessage))

struct TMobileCameraServerConfigDataAdvanced {
  bool DoNotShowCameraList = false;

  void SetDefaults() { *this = {}; }
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TMobileCameraServerConfigDataAdvanced, (), (DoNotShowCameraList))

struct TMobileCameraServerConfigData {
  TMobileCameraServerConfigDataGeneral General;
  TMobileCameraServerConfigDataNetwork Network;
  TMobileCameraServerConfigDataStreaming Streaming;
  TMobileCameraServerConfigDataAdvanced Advanced;

  void SetDefaults();
  // Four Bytes values, each a part's block; empty when writing fails.
  core::TBytes Serialize() const;
  // SetDefaults, then the parts in order; the first that does not read stops
  // the reading (the later ones keep their defaults). True only when all four
  // read.
  bool Deserialize(const core::TBytes& Data);
};

struct TMobileDeviceDataGeneral {
  std::string Name;
  std::string Description;
  std::string Password;
  bool Active = true;

  void SetDefaults() { *this = {}; }
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TMobileDeviceDataGeneral, (), (Name, Description, Password, Active))
SENTROVA_SECRET_FIELDS(TMobileDeviceDataGeneral, Password)

struct TMobileDeviceData {
  TMobileDeviceDataGeneral General;

  void SetDefaults() { General.SetDefaults(); }
  // One Bytes value "General"; empty when writing fails.
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

struct TMobileCameraServerStatus {
  std::int32_t DeviceConnections = 0;  // devices connected
  std::int32_t DeviceTraffic = 0;

  core::TBytes Serialize() const;
  // False when either Integer is missing (an empty block included).
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TMobileCameraServerStatus, (), (DeviceConnections, DeviceTraffic))

struct TMobileCameraServerDeviceConnectionInfo {
  std::int32_t ID = 0;
  std::string Device;  // the device's name
  std::string Address;
  std::int32_t Traffic = 0;
  std::uint32_t ConnectionTime = 0;
};
BOOST_DESCRIBE_STRUCT(TMobileCameraServerDeviceConnectionInfo, (), (ID, Device, Address, Traffic, ConnectionTime))

class TMobileCameraServerDeviceConnectionInfoList
    : public core::TSerializableSimpleDataList<TMobileCameraServerDeviceConnectionInfo> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// The largest connection-list block a "DeviceConnections" value may inflate to.
inline constexpr std::size_t kMaxDeviceConnectionsBlock = 4u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// Commands

class TCommCommandMCSLoginRequired : public core::TCommCommand {
public:
  std::string NOnce;
  std::string Version;
  SENTROVA_COMM_COMMAND(TCommCommandMCSLoginRequired, (core::TCommCommand), (NOnce, Version))
};

class TCommCommandMCSLogin : public core::TCommCommand {
public:
  std::string Username;
  std::string CNOnce;
  std::string Auth;
  std::string Version;
  SENTROVA_COMM_COMMAND(TCommCommandMCSLogin, (core::TCommCommand), (Username, CNOnce, Auth, Version))
};

class TCommCommandMCSLoginResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSLoginResponse, (core::TCommCommandOK), ())
};

class TCommCommandMCSPing : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSPing, (core::TCommCommand), ())
};

class TCommCommandMCSPong : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSPong, (core::TCommCommand), ())
};

class TCommCommandMCSGetMobileDeviceList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSGetMobileDeviceList, (core::TCommCommand), ())
};

class TCommCommandMCSMobileDeviceList : public TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSMobileDeviceList, (TCommCommandObjectDescriptionList), ())
};

class TCommCommandMCSGetMobileDevice : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandMCSGetMobileDevice, (core::TCommCommand), (Name))
};

// Bytes "Data" = the device block, then "RegistrationError"; the result read
// first, "Data" only when it is there.
class TCommCommandMCSMobileDevice : public TCommCommandRegistrationResult {
public:
  TMobileDeviceData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandMCSMobileDevice, (TCommCommandRegistrationResult), ())
};

// Bytes "Data" = the device block.
class TCommCommandMCSSetMobileDevice : public core::TCommCommand {
public:
  TMobileDeviceData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandMCSSetMobileDevice, (core::TCommCommand), ())
};

class TCommCommandMCSDelMobileDevice : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandMCSDelMobileDevice, (core::TCommCommand), (Name))
};

class TCommCommandMCSMobileDeviceResponse : public TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSMobileDeviceResponse, (TCommCommandRegistrationResult), ())
};

class TCommCommandMCSSetMobileDeviceActive : public core::TCommCommand {
public:
  bool Active = false;
  std::string Devices;
  SENTROVA_COMM_COMMAND(TCommCommandMCSSetMobileDeviceActive, (core::TCommCommand), (Active, Devices))
};

class TCommCommandMCSGetConfig : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSGetConfig, (core::TCommCommand), ())
};

// Bytes "Config" = the configuration block.
class TCommCommandMCSConfig : public core::TCommCommand {
public:
  TMobileCameraServerConfigData Config;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandMCSConfig, (core::TCommCommand), ())
};

class TCommCommandMCSSetConfig : public core::TCommCommand {
public:
  TMobileCameraServerConfigData Config;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandMCSSetConfig, (core::TCommCommand), ())
};

class TCommCommandMCSSetConfigResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSSetConfigResponse, (core::TCommCommandOK), ())
};

class TCommCommandMCSResetAdminPassword : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSResetAdminPassword, (core::TCommCommand), ())
};

class TCommCommandMCSResetAdminPasswordResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSResetAdminPasswordResponse, (core::TCommCommandOK), ())
};

class TCommCommandMCSGetStatus : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandMCSGetStatus, (core::TCommCommand), ())
};

// Bytes "Status" = the status block; Bytes "DeviceConnections" = the
// connection list's blob, zlib-compressed. Owns its list.
class TCommCommandMCSStatus : public core::TCommCommand {
public:
  TMobileCameraServerStatus Status;
  std::unique_ptr<TMobileCameraServerDeviceConnectionInfoList> DeviceConnections =
      std::make_unique<TMobileCameraServerDeviceConnectionInfoList>();

  bool SaveParams(core::TCommParams& Params) override;
  // The status first; only when it reads, the list (inflated within
  // kMaxDeviceConnectionsBlock), whose answer is the result.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandMCSStatus, (core::TCommCommand), ())
};

// The unit's registration procedure: the twenty-one commands, in this order.
void RegisterMobileCameraServerCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TMobileCameraServerDeviceConnectionInfo);
