#pragma once
// The commands that a plate-recognition processing server and its clients
// exchange: login, keep-alive and health, server administration, API keys,
// active sessions, and the session commands with which a client feeds video
// frames to a recognition session and receives the plates found.
//
// Wire names are spelled out beside each class (SENTROVA_COMM_COMMAND_NAMED):
// the servers know the commands by these texts, whatever the C++ type is
// called. Direction: (C) sent by a client, (S) by the server.
//
// Forms: a command without its own SaveParams / LoadParams goes in the class
// form (one value per public field under the field's name, its base's values
// first, nested records as Bytes holding their own block, enumerations and
// Booleans as member names). The ones with their own forms say their keys
// beside the class and write enumerations as ordinals; their loaders answer
// false at a missing or mistyped required value (the fields read before it
// stay), and the registry makes the command all the same.
//
// Ownership: a command owns the lists and records it holds. Commands: one
// thread at a time per object.

#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/DateTime.h"
#include "core/SharedBytes.h"
#include "model/RegistrationLibrary.h"
#include "recognition/commands/CommandForms.h"
#include "recognition/records/LPRData.h"
#include "recognition/records/LPRLibrary.h"
#include "recognition/records/LPRTypes.h"
#include "recognition/records/ServerInfoLibrary.h"

namespace sentrova::recognition {

enum TLPRCreateSessionResponseCode : std::int8_t {
  crcOK,
  crcErrorSessionAlreadyExists,
  crcErrorInitializingSession,
  crcErrorAPIKeyNotFound,
  crcErrorAPIKeyUsageMax,
};
BOOST_DESCRIBE_ENUM(TLPRCreateSessionResponseCode, crcOK, crcErrorSessionAlreadyExists, crcErrorInitializingSession,
                    crcErrorAPIKeyNotFound, crcErrorAPIKeyUsageMax)

enum TLPRSessionInputDataResponseCode : std::int8_t {
  sidOK,
  sidErrorSessionNotFound,
  sidErrorSessionError,
  sidErrorFrameDiscarded,
};
BOOST_DESCRIBE_ENUM(TLPRSessionInputDataResponseCode, sidOK, sidErrorSessionNotFound, sidErrorSessionError,
                    sidErrorFrameDiscarded)

// (S) Opens every connection: the server's nonce and version text.
class TCommCommandLPRLoginRequired : public core::TCommCommand {
public:
  std::string NOnce;
  std::string Version;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRLoginRequired, "TCommCommandLPRLoginRequired", (core::TCommCommand),
                              (NOnce, Version))
};

// (C) Auth is the digest of the API key over both nonces.
class TCommCommandLPRLogin : public core::TCommCommand {
public:
  TCommCommandLPRLogin() = default;
  TCommCommandLPRLogin(bool AAdmin, std::string AUsername, std::string ACNOnce, std::string AAuth,
                       std::string AVersion)
      : Admin(AAdmin),
        Username(std::move(AUsername)),
        CNOnce(std::move(ACNOnce)),
        Auth(std::move(AAuth)),
        Version(std::move(AVersion)) {}

  bool Admin = false;
  std::string Username;
  std::string CNOnce;
  std::string Auth;
  std::string Version;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRLogin, "TCommCommandLPRLogin", (core::TCommCommand),
                              (Admin, Username, CNOnce, Auth, Version))
};

// (S)
class TCommCommandLPRLoginResponse : public core::TCommCommandOK {
public:
  TLPRServerAuthenticationLevel Level = lalNone;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRLoginResponse, "TCommCommandLPRLoginResponse", (core::TCommCommandOK),
                              (Level))
};

// (S)
class TCommCommandLPRPing : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRPing, "TCommCommandLPRPing", (core::TCommCommand), ())
};

// (C) The answer to a ping.
class TCommCommandLPRPong : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRPong, "TCommCommandLPRPong", (core::TCommCommand), ())
};

// (C)
class TCommCommandLPRGetServerHealth : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRGetServerHealth, "TCommCommandLPRGetServerHealth", (core::TCommCommand),
                              ())
};

// (S) Bytes "ServerHealth" (the record's block), Bytes "ServerInfo" (the
// server information's block). Both optional on reading: a missing one keeps
// its defaults; the answer is true unless something raised.
class TCommCommandLPRServerHealth : public core::TCommCommand {
public:
  TLPRServerHealth ServerHealth;
  TServerInfo ServerInfo;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRServerHealth, "TCommCommandLPRServerHealth", (core::TCommCommand), ())
};

// (C)
class TCommCommandLPRGetServerConfig : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRGetServerConfig, "TCommCommandLPRGetServerConfig", (core::TCommCommand),
                              ())
};

// (S)
class TCommCommandLPRServerConfig : public core::TCommCommand {
public:
  TLPRServerConfig ServerConfig;
  std::string NetworkNames;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRServerConfig, "TCommCommandLPRServerConfig", (core::TCommCommand),
                              (ServerConfig, NetworkNames))
};

// (C)
class TCommCommandLPRSetServerConfig : public core::TCommCommand {
public:
  TLPRServerConfig ServerConfig;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSetServerConfig, "TCommCommandLPRSetServerConfig", (core::TCommCommand),
                              (ServerConfig))
};

// (S)
class TCommCommandLPRSetServerConfigResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSetServerConfigResponse, "TCommCommandLPRSetServerConfigResponse",
                              (core::TCommCommandOK), ())
};

// (C)
class TCommCommandLPRResetAdminPassword : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRResetAdminPassword, "TCommCommandLPRResetAdminPassword",
                              (core::TCommCommand), ())
};

// (S)
class TCommCommandLPRResetAdminPasswordResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRResetAdminPasswordResponse, "TCommCommandLPRResetAdminPasswordResponse",
                              (core::TCommCommandOK), ())
};

// (C)
class TCommCommandLPRGetAPIKeys : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRGetAPIKeys, "TCommCommandLPRGetAPIKeys", (core::TCommCommand), ())
};

// (S) Bytes "Keys": the list's block; a missing "Keys" reads as an empty
// list. The answer is the list's load.
class TCommCommandLPRAPIKeys : public core::TCommCommand {
public:
  TCommCommandLPRAPIKeys();
  std::unique_ptr<TLPRServerAPIKeyDataList> Keys;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRAPIKeys, "TCommCommandLPRAPIKeys", (core::TCommCommand), ())
};

// (C) As TCommCommandLPRAPIKeys.
class TCommCommandLPRAddOrUpdateAPIKeys : public TCommCommandLPRAPIKeys {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRAddOrUpdateAPIKeys, "TCommCommandLPRAddOrUpdateAPIKeys",
                              (TCommCommandLPRAPIKeys), ())
};

// (S)
class TCommCommandLPRAddOrUpdateAPIKeysResponse : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRAddOrUpdateAPIKeysResponse, "TCommCommandLPRAddOrUpdateAPIKeysResponse",
                              (model::TCommCommandRegistrationResult), ())
};

// (C)
class TCommCommandLPRDeleteAPIKeys : public core::TCommCommand {
public:
  std::string Keys;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRDeleteAPIKeys, "TCommCommandLPRDeleteAPIKeys", (core::TCommCommand),
                              (Keys))
};

// (S)
class TCommCommandLPRDeleteAPIKeysResponse : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRDeleteAPIKeysResponse, "TCommCommandLPRDeleteAPIKeysResponse",
                              (model::TCommCommandRegistrationResult), ())
};

// (C)
class TCommCommandLPRGetActiveSessions : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRGetActiveSessions, "TCommCommandLPRGetActiveSessions",
                              (core::TCommCommand), ())
};

// (S) Bytes "Sessions", as "Keys" above.
class TCommCommandLPRActiveSessions : public core::TCommCommand {
public:
  TCommCommandLPRActiveSessions();
  std::unique_ptr<TLPRServerSessionStatusList> Sessions;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRActiveSessions, "TCommCommandLPRActiveSessions", (core::TCommCommand),
                              ())
};

// (C) String "Name", Integer "EngineType" (ordinal), Bytes "Data" (the engine
// settings' block). Loading reads "Name" and "EngineType" strictly, replaces
// Data by a new object of that engine's kind and fills it from "Data" (empty
// when missing): the answer is that read's.
class TCommCommandLPRCreateSession : public core::TCommCommand {
public:
  TCommCommandLPRCreateSession() = default;
  // Data is copied into an object of EngineType's own kind.
  TCommCommandLPRCreateSession(std::string AName, const TLPRConfigurationEngineData* AData,
                               TLPREngineType AEngineType);

  std::string Name;
  TLPREngineType EngineType = lprNone;
  std::unique_ptr<TLPRConfigurationEngineData> Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRCreateSession, "TCommCommandLPRCreateSession", (core::TCommCommand), ())
};

// (S)
class TCommCommandLPRCreateSessionResponse : public core::TCommCommand {
public:
  std::string Name;
  TLPRCreateSessionResponseCode ResponseCode = crcOK;
  TLPRSessionError SessionErrorCode = lsOK;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRCreateSessionResponse, "TCommCommandLPRCreateSessionResponse",
                              (core::TCommCommand), (Name, ResponseCode, SessionErrorCode))
};

// (C)
class TCommCommandLPRDeleteSession : public core::TCommCommand {
public:
  TCommCommandLPRDeleteSession() = default;
  explicit TCommCommandLPRDeleteSession(std::string AName) : Name(std::move(AName)) {}

  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRDeleteSession, "TCommCommandLPRDeleteSession", (core::TCommCommand),
                              (Name))
};

// (S)
class TCommCommandLPRDeleteSessionResponse : public core::TCommCommandOK {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRDeleteSessionResponse, "TCommCommandLPRDeleteSessionResponse",
                              (core::TCommCommandOK), (Name))
};

// (C)
class TCommCommandLPRClearSessions : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRClearSessions, "TCommCommandLPRClearSessions", (core::TCommCommand), ())
};

// (S)
class TCommCommandLPRClearSessionsResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRClearSessionsResponse, "TCommCommandLPRClearSessionsResponse",
                              (core::TCommCommandOK), ())
};

// (S) The session can take frames.
class TCommCommandLPRSessionReady : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSessionReady, "TCommCommandLPRSessionReady", (core::TCommCommand), (Name))
};

// (C) One encoded video frame (see TSessionInputDataCommand).
class TCommCommandLPRSessionInputData : public TSessionInputDataCommand {
public:
  using TSessionInputDataCommand::TSessionInputDataCommand;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSessionInputData, "TCommCommandLPRSessionInputData", (TSessionInputDataCommand), ())
};

// (S)
class TCommCommandLPRSessionInputDataResponse : public core::TCommCommand {
public:
  std::string Name;
  TLPRSessionInputDataResponseCode ResponseCode = sidOK;
  TLPRSessionError SessionErrorCode = lsOK;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSessionInputDataResponse, "TCommCommandLPRSessionInputDataResponse",
                              (core::TCommCommand), (Name, ResponseCode, SessionErrorCode))
};

// (C)
class TCommCommandLPRSessionRecognizeLicensePlate : public core::TCommCommand {
public:
  TCommCommandLPRSessionRecognizeLicensePlate() = default;
  explicit TCommCommandLPRSessionRecognizeLicensePlate(std::string AName) : Name(std::move(AName)) {}

  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSessionRecognizeLicensePlate,
                              "TCommCommandLPRSessionRecognizeLicensePlate", (core::TCommCommand), (Name))
};

// (C)
class TCommCommandLPRSessionExternalSensorControl : public core::TCommCommand {
public:
  TCommCommandLPRSessionExternalSensorControl() = default;
  TCommCommandLPRSessionExternalSensorControl(std::string AName, TLPRExternalSensorAction AAction)
      : Name(std::move(AName)), Action(AAction) {}

  std::string Name;
  TLPRExternalSensorAction Action = lpesInstant;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSessionExternalSensorControl,
                              "TCommCommandLPRSessionExternalSensorControl", (core::TCommCommand), (Name, Action))
};

// (C) One frame to recognise outside the session's stream.
class TCommCommandLPRSessionProcessSingleFrame : public core::TCommCommand {
public:
  TCommCommandLPRSessionProcessSingleFrame() = default;
  TCommCommandLPRSessionProcessSingleFrame(std::string AName, const core::TDUID& ARequestID, core::TBytes AFrameData,
                                           std::int32_t AFrameType, core::TDateTime ATimestamp)
      : Name(std::move(AName)),
        RequestID(ARequestID),
        Timestamp(ATimestamp),
        FrameType(AFrameType),
        FrameData(std::move(AFrameData)) {}

  std::string Name;
  core::TDUID RequestID;
  core::TDateTime Timestamp = 0;
  std::int32_t FrameType = 0;
  core::TBytes FrameData;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRSessionProcessSingleFrame, "TCommCommandLPRSessionProcessSingleFrame",
                              (core::TCommCommand), (Name, RequestID, Timestamp, FrameType, FrameData))
};

// (S) String "Name", Bytes "Data" (the plate record's block). Loading reads
// "Name" strictly, replaces Data by a new record and fills it from "Data"
// (empty when missing): the answer is that read's.
class TCommCommandLPRLicensePlateData : public core::TCommCommand {
public:
  std::string Name;
  std::unique_ptr<TLPRLicensePlateData> Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRLicensePlateData, "TCommCommandLPRLicensePlateData", (core::TCommCommand),
                              ())
};

// (S) In this order: String "Name", String "RequestID" (the identifier's
// text), Integer "ErrorCode" (ordinal), and Bytes "PlateList" only when the
// list exists. Loading reads the first three strictly, frees any old list and
// makes a new one only when "PlateList" is there; true when the three read.
class TCommCommandLPRProcessSingleFrameResponse : public core::TCommCommand {
public:
  std::string Name;
  core::TDUID RequestID;
  TLPRSessionError ErrorCode = lsOK;
  std::unique_ptr<TLPRLicensePlateDataList> PlateList;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandLPRProcessSingleFrameResponse, "TCommCommandLPRProcessSingleFrameResponse",
                              (core::TCommCommand), ())
};

// The unit's command-map procedure: registers the 35 classes above in this
// order (recognition::RegisterRecognitionRoutines queues it).
void RegisterLPRNetworkCommands();

}  // namespace sentrova::recognition
