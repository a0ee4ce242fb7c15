#pragma once
// The commands that an analytics processing server and its clients exchange:
// login, keep-alive and health, server administration, and the session
// commands with which a client feeds video frames to an analytics session,
// sets its counters and receives the objects, counters, zones and events the
// session reports.
//
// Wire names are spelled out beside each class; forms as in
// recognition/commands/LPRNetworkCommands.h (class form unless a class says its keys,
// which then writes enumerations as ordinals). Direction: (C) sent by a
// client, (S) by the server.
//
// The enumerations are scoped: their member names (crcOK, sidOK, ...) are the
// plate-recognition ones too, and travel as the same texts in the class form.
//
// Ownership: a command owns the lists, events and engine data it holds; a
// received one frees them when its handling ends. One thread at a time per
// object.

#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/SharedBytes.h"
#include "recognition/commands/CommandForms.h"
#include "recognition/records/AnalyticsEngine.h"
#include "recognition/records/AnalyticsTypes.h"
#include "recognition/records/LPRTypes.h"
#include "recognition/records/ServerInfoLibrary.h"

namespace sentrova::recognition {

enum class TAnalyticsCreateSessionResponseCode : std::int8_t {
  crcOK,
  crcErrorCreatingConfigData,
  crcErrorLoadingConfigData,
  crcErrorSessionAlreadyExists,
  crcErrorInitializingSession,
};
BOOST_DESCRIBE_ENUM(TAnalyticsCreateSessionResponseCode, crcOK, crcErrorCreatingConfigData, crcErrorLoadingConfigData,
                    crcErrorSessionAlreadyExists, crcErrorInitializingSession)

enum class TAnalyticsSessionInputDataResponseCode : std::int8_t {
  sidOK,
  sidErrorSessionNotFound,
  sidErrorSessionError,
};
BOOST_DESCRIBE_ENUM(TAnalyticsSessionInputDataResponseCode, sidOK, sidErrorSessionNotFound, sidErrorSessionError)

// 3 is a server-side refusal with no name of its own; it counts as an error
// like the others.
enum class TAnalyticsSessionError : std::int8_t {
  seOK,
  seNotInitialized,
  seAlreadyInitialized,
  seRefused,
  seErrorDecoding,
  seLibraryError,
  seError,
};
BOOST_DESCRIBE_ENUM(TAnalyticsSessionError, seOK, seNotInitialized, seAlreadyInitialized, seRefused, seErrorDecoding,
                    seLibraryError, seError)

enum class TAnalyticsServerAuthenticationLevel : std::int8_t { aalNone, aalAdmin, aalControl };
BOOST_DESCRIBE_ENUM(TAnalyticsServerAuthenticationLevel, aalNone, aalAdmin, aalControl)

// The general and TCP parts are the plate-recognition server's records, key
// for key.
using TAnalyticsServerConfigGeneral = TLPRServerConfigGeneral;
using TAnalyticsServerConfigTCPSsl = TLPRServerConfigTCPSsl;
using TAnalyticsServerConfigTCP = TLPRServerConfigTCP;

struct TAnalyticsServerConfig {
  TAnalyticsServerConfigGeneral General;
  TAnalyticsServerConfigTCP TCP;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsServerConfig, (), (General, TCP))

// (S) Opens every connection: the server's nonce and version text.
class TCommCommandAnalyticsLoginRequired : public core::TCommCommand {
public:
  std::string NOnce;
  std::string Version;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsLoginRequired, "TCommCommandAnalyticsLoginRequired",
                              (core::TCommCommand), (NOnce, Version))
};

// (C) Auth is the digest over both nonces (no key).
class TCommCommandAnalyticsLogin : public core::TCommCommand {
public:
  TCommCommandAnalyticsLogin() = default;
  TCommCommandAnalyticsLogin(bool AAdmin, std::string AUsername, std::string ACNOnce, std::string AAuth,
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
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsLogin, "TCommCommandAnalyticsLogin", (core::TCommCommand),
                              (Admin, Username, CNOnce, Auth, Version))
};

// (S)
class TCommCommandAnalyticsLoginResponse : public core::TCommCommandOK {
public:
  TAnalyticsServerAuthenticationLevel Level = TAnalyticsServerAuthenticationLevel::aalNone;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsLoginResponse, "TCommCommandAnalyticsLoginResponse",
                              (core::TCommCommandOK), (Level))
};

// (S)
class TCommCommandAnalyticsPing : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsPing, "TCommCommandAnalyticsPing", (core::TCommCommand), ())
};

// (C) The answer to a ping.
class TCommCommandAnalyticsPong : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsPong, "TCommCommandAnalyticsPong", (core::TCommCommand), ())
};

// (C)
class TCommCommandAnalyticsGetServerHealth : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsGetServerHealth, "TCommCommandAnalyticsGetServerHealth",
                              (core::TCommCommand), ())
};

// (S) Class form: the two records as Bytes holding their own blocks.
class TCommCommandAnalyticsServerHealth : public core::TCommCommand {
public:
  TAnalyticsServerHealth ServerHealth;
  TServerInfo ServerInfo;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsServerHealth, "TCommCommandAnalyticsServerHealth",
                              (core::TCommCommand), ())
};

// (C)
class TCommCommandAnalyticsGetServerConfig : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsGetServerConfig, "TCommCommandAnalyticsGetServerConfig",
                              (core::TCommCommand), ())
};

// (S)
class TCommCommandAnalyticsServerConfig : public core::TCommCommand {
public:
  TAnalyticsServerConfig ServerConfig;
  std::string NetworkNames;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsServerConfig, "TCommCommandAnalyticsServerConfig",
                              (core::TCommCommand), (ServerConfig, NetworkNames))
};

// (C)
class TCommCommandAnalyticsSetServerConfig : public core::TCommCommand {
public:
  TAnalyticsServerConfig ServerConfig;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsSetServerConfig, "TCommCommandAnalyticsSetServerConfig",
                              (core::TCommCommand), (ServerConfig))
};

// (S)
class TCommCommandAnalyticsSetServerConfigResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsSetServerConfigResponse,
                              "TCommCommandAnalyticsSetServerConfigResponse", (core::TCommCommandOK), ())
};

// (C)
class TCommCommandAnalyticsResetAdminPassword : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsResetAdminPassword, "TCommCommandAnalyticsResetAdminPassword",
                              (core::TCommCommand), ())
};

// (S)
class TCommCommandAnalyticsResetAdminPasswordResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsResetAdminPasswordResponse,
                              "TCommCommandAnalyticsResetAdminPasswordResponse", (core::TCommCommandOK), ())
};

// (C) String "Name", Integer "EngineType" (the data's engine, ordinal), Bytes
// "Data" (the engine data's block). Loading reads "Name" and "EngineType"
// strictly, replaces Data by a new object of that engine (an engine without
// a class fails the load, Data then empty) and fills it from "Data" (empty
// when missing): the answer is that read's.
class TCommCommandAnalyticsCreateSession : public core::TCommCommand {
public:
  TCommCommandAnalyticsCreateSession() = default;
  // Data is copied into a new object of its own engine; an engine without a
  // class raises std::invalid_argument "Invalid engine type".
  TCommCommandAnalyticsCreateSession(std::string AName, const TAnalyticsEngineConfigurationData& AData);

  std::string Name;
  std::unique_ptr<TAnalyticsEngineConfigurationData> Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsCreateSession, "TCommCommandAnalyticsCreateSession",
                              (core::TCommCommand), ())
};

// (S)
class TCommCommandAnalyticsCreateSessionResponse : public core::TCommCommand {
public:
  std::string Name;
  TAnalyticsCreateSessionResponseCode ResponseCode = TAnalyticsCreateSessionResponseCode::crcOK;
  TAnalyticsSessionError SessionErrorCode = TAnalyticsSessionError::seOK;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsCreateSessionResponse,
                              "TCommCommandAnalyticsCreateSessionResponse", (core::TCommCommand),
                              (Name, ResponseCode, SessionErrorCode))
};

// (C)
class TCommCommandAnalyticsDeleteSession : public core::TCommCommand {
public:
  TCommCommandAnalyticsDeleteSession() = default;
  explicit TCommCommandAnalyticsDeleteSession(std::string AName) : Name(std::move(AName)) {}

  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsDeleteSession, "TCommCommandAnalyticsDeleteSession",
                              (core::TCommCommand), (Name))
};

// (S)
class TCommCommandAnalyticsDeleteSessionResponse : public core::TCommCommandOK {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsDeleteSessionResponse,
                              "TCommCommandAnalyticsDeleteSessionResponse", (core::TCommCommandOK), (Name))
};

// (C)
class TCommCommandAnalyticsClearSessions : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsClearSessions, "TCommCommandAnalyticsClearSessions",
                              (core::TCommCommand), ())
};

// (S)
class TCommCommandAnalyticsClearSessionsResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsClearSessionsResponse,
                              "TCommCommandAnalyticsClearSessionsResponse", (core::TCommCommandOK), ())
};

// (S) The session can take frames.
class TCommCommandAnalyticsSessionReady : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsSessionReady, "TCommCommandAnalyticsSessionReady",
                              (core::TCommCommand), (Name))
};

// (S) The server gave up starting the named session.
class TCommCommandAnalyticsSessionStartTimeout : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsSessionStartTimeout, "TCommCommandAnalyticsSessionStartTimeout",
                              (core::TCommCommand), (Name))
};

// (C) One encoded video frame (see TSessionInputDataCommand).
class TCommCommandAnalyticsSessionInputData : public TSessionInputDataCommand {
public:
  using TSessionInputDataCommand::TSessionInputDataCommand;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsSessionInputData, "TCommCommandAnalyticsSessionInputData", (TSessionInputDataCommand), ())
};

// (S)
class TCommCommandAnalyticsSessionInputDataResponse : public core::TCommCommand {
public:
  std::string Name;
  TAnalyticsSessionInputDataResponseCode ResponseCode = TAnalyticsSessionInputDataResponseCode::sidOK;
  TAnalyticsSessionError SessionErrorCode = TAnalyticsSessionError::seOK;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsSessionInputDataResponse,
                              "TCommCommandAnalyticsSessionInputDataResponse", (core::TCommCommand),
                              (Name, ResponseCode, SessionErrorCode))
};

// (C)
class TCommCommandAnalyticsSessionSetCounter : public core::TCommCommand {
public:
  TCommCommandAnalyticsSessionSetCounter() = default;
  TCommCommandAnalyticsSessionSetCounter(std::string AName, std::int32_t AID, std::uint32_t AValue)
      : Name(std::move(AName)), ID(AID), Value(AValue) {}

  std::string Name;
  std::int32_t ID = 0;
  std::uint32_t Value = 0;
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsSessionSetCounter, "TCommCommandAnalyticsSessionSetCounter",
                              (core::TCommCommand), (Name, ID, Value))
};

// The three list reports share one form: String "Name", Bytes "List" = the
// list's block as a zlib stream. Loading reads both (each empty when
// missing); a "List" that is there but does not inflate within
// kMaxAnalyticsCommandBlock fails the load, the list left empty.
template <class L>
class TCommCommandAnalyticsListReport : public core::TCommCommand {
public:
  std::string Name;
  std::unique_ptr<L> List = std::make_unique<L>();

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  BOOST_DESCRIBE_CLASS(TCommCommandAnalyticsListReport, (core::TCommCommand), (), (), ())
};

// (S)
class TCommCommandAnalyticsObjectsList : public TCommCommandAnalyticsListReport<TAnalyticsObjectsList> {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsObjectsList, "TCommCommandAnalyticsObjectsList",
                              (TCommCommandAnalyticsListReport<TAnalyticsObjectsList>), ())
};

// (S)
class TCommCommandAnalyticsCounterList : public TCommCommandAnalyticsListReport<TAnalyticsCounterList> {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsCounterList, "TCommCommandAnalyticsCounterList",
                              (TCommCommandAnalyticsListReport<TAnalyticsCounterList>), ())
};

// (S)
class TCommCommandAnalyticsZoneList : public TCommCommandAnalyticsListReport<TAnalyticsZoneList> {
public:
  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsZoneList, "TCommCommandAnalyticsZoneList",
                              (TCommCommandAnalyticsListReport<TAnalyticsZoneList>), ())
};

// (S) String "Name", Integer "EventType" (the event's code), Bytes "Data"
// (the event's block). Loading reads "Name" and "EventType" strictly and makes
// the event of that code: a code of no event class fails the load, Data null.
class TCommCommandAnalyticsEvent : public core::TCommCommand {
public:
  std::string Name;
  std::unique_ptr<TAnalyticsEvent> Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND_NAMED(TCommCommandAnalyticsEvent, "TCommCommandAnalyticsEvent", (core::TCommCommand), ())
};

// The unit's command-map procedure: registers the 28 classes above in this
// order (recognition::RegisterRecognitionRoutines queues it).
void RegisterAnalyticsNetworkCommands();

}  // namespace sentrova::recognition
