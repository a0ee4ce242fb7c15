#pragma once
// Small types of the plate-recognition drivers and of their processing
// servers' protocol: the status of one driver's link to its processing
// server, the session answer codes, the sensor actions, and the records the
// network commands carry (server health, server settings, API keys, active
// sessions).
//
// Plain values; one thread at a time per object.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <string>

#include "core/DUID.h"
#include "core/SerializableLists.h"
#include "core/SSLVersionMethod.h"

namespace sentrova::recognition {

// The operation status of one plate-recognition driver's server link: the
// server in use and its frame counters. Stored by the record serialiser where
// a record carries it (a configuration's status row).
struct TLPRServerStatus {
  std::string Address;
  std::int32_t LostFramesLocal = 0;  // frames the driver dropped before sending
  std::int32_t LostFramesServer = 0;  // frames the server reports lost
  std::int32_t IgnoredFrames = 0;
  std::int32_t ProcessedFrames = 0;
  std::int32_t ErrorFrames = 0;

  // Empties Address and sets the five counters to 0.
  void SetDefaults() { *this = TLPRServerStatus{}; }
};
BOOST_DESCRIBE_STRUCT(TLPRServerStatus, (),
                      (Address, LostFramesLocal, LostFramesServer, IgnoredFrames, ProcessedFrames, ErrorFrames))

// A session's answer from its server. 3 is a server-side refusal of its own,
// treated like any other error.
enum TLPRSessionError : std::int8_t {
  lsOK,
  lsNotInitialized,
  lsAlreadyInitialized,
  lsRefused,
  lsErrorDecoding,
  lsLibraryError,
  lsError,
  lsDiscardedBufferFull,
};
BOOST_DESCRIBE_ENUM(TLPRSessionError, lsOK, lsNotInitialized, lsAlreadyInitialized, lsRefused, lsErrorDecoding,
                    lsLibraryError, lsError, lsDiscardedBufferFull)

enum TLPRServerAuthenticationLevel : std::int8_t { lalNone, lalAdmin, lalControl };
BOOST_DESCRIBE_ENUM(TLPRServerAuthenticationLevel, lalNone, lalAdmin, lalControl)

// What an external sensor tells a session: read now, start reading, stop.
enum TLPRExternalSensorAction : std::int8_t { lpesInstant, lpesStart, lpesStop };
BOOST_DESCRIBE_ENUM(TLPRExternalSensorAction, lpesInstant, lpesStart, lpesStop)

// A processing server's load report; the clients take AverageGlobalCPUUsage
// as its load.
struct TLPRServerHealth {
  std::int32_t GlobalCPUUsage = 0;
  std::int32_t GlobalMemory = 0;
  double AverageGlobalCPUUsage = 0;
};
BOOST_DESCRIBE_STRUCT(TLPRServerHealth, (), (GlobalCPUUsage, GlobalMemory, AverageGlobalCPUUsage))

struct TLPRServerConfigGeneral {
  std::string Network;
  std::string AdminPassword;
  bool SaveAdminPassword = false;
};
BOOST_DESCRIBE_STRUCT(TLPRServerConfigGeneral, (), (Network, AdminPassword, SaveAdminPassword))

struct TLPRServerConfigTCPSsl {
  bool UseSSL = false;
  std::int32_t Port = 0;
  std::string CipherList;
  std::string CryptoGroups;
  core::TSSLVersionMethod MinVersion = core::sslVerMax;
  core::TSSLVersionMethod MaxVersion = core::sslVerMax;
};
BOOST_DESCRIBE_STRUCT(TLPRServerConfigTCPSsl, (), (UseSSL, Port, CipherList, CryptoGroups, MinVersion, MaxVersion))

struct TLPRServerConfigTCP {
  std::int32_t Port = 0;
  TLPRServerConfigTCPSsl SSL;
};
BOOST_DESCRIBE_STRUCT(TLPRServerConfigTCP, (), (Port, SSL))

struct TLPRServerConfigSessions {
  std::int32_t BufferSize = 0;
};
BOOST_DESCRIBE_STRUCT(TLPRServerConfigSessions, (), (BufferSize))

struct TLPRServerConfigSensors {
  std::int32_t PhysicalImages = 0;
  std::int32_t ExternalImages = 0;
};
BOOST_DESCRIBE_STRUCT(TLPRServerConfigSensors, (), (PhysicalImages, ExternalImages))

struct TLPRServerConfig {
  TLPRServerConfigGeneral General;
  TLPRServerConfigTCP TCP;
  TLPRServerConfigSessions Sessions;
  TLPRServerConfigSensors Sensors;
};
BOOST_DESCRIBE_STRUCT(TLPRServerConfig, (), (General, TCP, Sessions, Sensors))

struct TLPRServerAPIKeyData {
  core::TDUID Key;
  std::string Name;
  std::string Description;
  std::int32_t Sessions = 0;
  std::string Engines;
  bool Activated = false;
};
BOOST_DESCRIBE_STRUCT(TLPRServerAPIKeyData, (), (Key, Name, Description, Sessions, Engines, Activated))

struct TLPRServerSessionStatus {
  std::string Name;
  std::string APIKeyName;
  std::string IP;
  std::int64_t ProcessedFrames = 0;
  std::int64_t ProcessedFramesByEngine = 0;
  std::int64_t LostFrames = 0;
  std::int64_t ErrorFrames = 0;
  std::int32_t FPS = 0;
  std::string Resolution;
  std::string LastRecognizedPlate;
  std::int32_t BufferSize = 0;
  std::string Engine;
  std::int64_t SessionTime = 0;
  std::int64_t CPUTime = 0;
};
BOOST_DESCRIBE_STRUCT(TLPRServerSessionStatus, (),
                      (Name, APIKeyName, IP, ProcessedFrames, ProcessedFramesByEngine, LostFrames, ErrorFrames, FPS,
                       Resolution, LastRecognizedPlate, BufferSize, Engine, SessionTime, CPUTime))

// Value lists in the list form ("CO", "REC<i>" holding each record's block).
using TLPRServerAPIKeyDataList = core::TSerializableSimpleDataList<TLPRServerAPIKeyData>;
using TLPRServerSessionStatusList = core::TSerializableSimpleDataList<TLPRServerSessionStatus>;

}  // namespace sentrova::recognition

SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRServerAPIKeyData);
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRServerSessionStatus);
