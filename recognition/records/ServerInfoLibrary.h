#pragma once
// What a client asks a surveillance server about itself: its identifier,
// master or slave role, features, clock, version and load, disk use,
// addresses, operator messages and the start of a manual system backup. The
// records and the twenty commands.
//
// Records: the features, version, usage and archiving records go through the
// record serialiser. TServerInfo is hand-keyed, in write order: Bytes
// "Version", Cardinal "UpTime", DateTime "LocalDateTime", "UTCDateTime",
// Integer "ServerType" (ordinal), String "MasterStatus", Bytes "Usage",
// "Archiving", String "DatabaseStatus".
//
// Commands: four write their own params (the features, the server
// information with its slave connections compressed, the disk usage list, the
// address list); the others go field by field through the class serialiser.
//
// Plain values and commands: one thread at a time per object. The disk usage
// list has a lock of its own, held while it is written or read: a server that
// fills it on one thread and sends it from another takes the same lock
// around its changes (Lock / Unlock).

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"
#include "platform/ThreadSafety.h"

namespace sentrova::recognition {

enum TServerMasterSlaveType : std::int8_t { msNone, msMaster, msSlave };
BOOST_DESCRIBE_ENUM(TServerMasterSlaveType, msNone, msMaster, msSlave)

// What a slave server copies from its master.
enum TServerMasterSlaveSyncItemType : std::int8_t {
  msiNone,
  msiUsers,
  msiScreenStyles,
  msiAlertContacts,
  msiCameraGroups,
  msiLPR,
  msiOperationalMaps,
};
BOOST_DESCRIBE_ENUM(TServerMasterSlaveSyncItemType, msiNone, msiUsers, msiScreenStyles, msiAlertContacts,
                    msiCameraGroups, msiLPR, msiOperationalMaps)
using TServerMasterSlaveSyncItemTypes = core::TEnumSet<TServerMasterSlaveSyncItemType, 1>;

enum TSoftwareCPUPlatform : std::int8_t { cp32Bit, cp64Bit };
BOOST_DESCRIBE_ENUM(TSoftwareCPUPlatform, cp32Bit, cp64Bit)

// The kind of an operator message: information, attention, error.
enum TTipoMensagemServidor : std::int8_t { tmInformacao, tmAtencao, tmErro };
BOOST_DESCRIBE_ENUM(TTipoMensagemServidor, tmInformacao, tmAtencao, tmErro)

// Which functions the server offers.
struct TServerFeatures {
  bool Maps = false;
  bool GlobalEvents = false;
  bool Analytics = false;
  bool AnalyticsMetadataSearch = false;
  bool LicensePlateRecognition = false;
  bool LPRZones = false;
  bool WebPages = false;
  bool PTZPatrol = false;
  bool PTZLocking = false;
  bool CameraPrivacyMode = false;
  bool ReportAuthentication = false;
  bool Bookmark = false;
  bool Archiving = false;
  bool EdgeRecordingPlayback = false;
  bool OperationalMap = false;
  bool RecordingLock = false;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TServerFeatures, (),
                      (Maps, GlobalEvents, Analytics, AnalyticsMetadataSearch, LicensePlateRecognition, LPRZones,
                       WebPages, PTZPatrol, PTZLocking, CameraPrivacyMode, ReportAuthentication, Bookmark, Archiving,
                       EdgeRecordingPlayback, OperationalMap, RecordingLock))

struct TServerInfoVersion {
  std::string Version;
  std::string ReleaseDate;
  std::string ReleaseType;
  std::string ReleasePlatform;
  TSoftwareCPUPlatform Architecture = cp32Bit;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TServerInfoVersion, (), (Version, ReleaseDate, ReleaseType, ReleasePlatform, Architecture))

struct TServerInfoUsage {
  std::int32_t GlobalCPU = 0;
  std::int32_t UsedSystemMemory = 0;
  std::int32_t UsedGlobalMemory = 0;
  std::int32_t PhysicalMemory = 0;
  std::int32_t TotalConnections = 0;
  std::int32_t TotalClients = 0;
  std::int64_t InputTraffic = 0;
  std::int64_t OutputTraffic = 0;

  core::TBytes Serialize() const;
  // False when an integer is missing (they are read strictly).
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TServerInfoUsage, (),
                      (GlobalCPU, UsedSystemMemory, UsedGlobalMemory, PhysicalMemory, TotalConnections, TotalClients,
                       InputTraffic, OutputTraffic))

struct TServerInfoArchiving {
  bool InProgress = false;
  std::string Camera;  // the camera being archived

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TServerInfoArchiving, (), (InProgress, Camera))

struct TServerInfo {
  TServerInfoVersion Version;
  std::uint32_t UpTime = 0;
  core::TDateTime LocalDateTime = 0;
  core::TDateTime UTCDateTime = 0;
  TServerMasterSlaveType ServerType = msNone;
  std::string MasterStatus;
  TServerInfoUsage Usage;
  TServerInfoArchiving Archiving;
  std::string DatabaseStatus;

  // Empty when the block cannot be made.
  core::TBytes Serialize() const;
  // A block that does not parse reads as empty. "UpTime", the two times and
  // "ServerType" are required (false at the first missing one, the ones before
  // it read); then "MasterStatus"; then the version, and only when it loads
  // the usage, and only when that loads the archiving: true only when all
  // three loaded. "DatabaseStatus" is read whatever they answered.
  bool Deserialize(const core::TBytes& Data);
};

struct TServerDiskUsageRecordingsData {
  double Minimum = 0;
  double Maximum = 0;
  double Average = 0;
  // Used while averaging; not stored.
  double AverageSum = 0;
  std::int32_t AverageCount = 0;
};
BOOST_DESCRIBE_STRUCT(TServerDiskUsageRecordingsData, (), (Minimum, Maximum, Average))

struct TServerDiskUsageRecordings {
  std::int64_t UsedDiskSpace = 0;
  TServerDiskUsageRecordingsData RecordingDays;  // days of recordings kept
  TServerDiskUsageRecordingsData EstRecordingDays;  // and estimated
};
BOOST_DESCRIBE_STRUCT(TServerDiskUsageRecordings, (), (UsedDiskSpace, RecordingDays, EstRecordingDays))

struct TServerDiskUsage {
  std::string VolumeID;
  std::int64_t VolumeSize = 0;
  std::int64_t FreeDiskSpace = 0;
  std::int64_t AllocatedDiskSpace = 0;
  TServerDiskUsageRecordings Recordings;
};
BOOST_DESCRIBE_STRUCT(TServerDiskUsage, (), (VolumeID, VolumeSize, FreeDiskSpace, AllocatedDiskSpace, Recordings))

// Items by the record serialiser. Writing and reading hold the list's lock.
class TServerDiskUsageList : public core::TSerializableSimpleDataList<TServerDiskUsage> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

  // For a caller that changes the list while another thread may write it.
  // Re-entrant: the holder may write or read the list itself.
  void Lock() ACQUIRE(FLock) { FLock.lock(); }
  void Unlock() RELEASE(FLock) { FLock.unlock(); }

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

private:
  platform::TRecursiveMutex FLock;
};

struct TSlaveServerConnectionInfo {
  std::string Address;
  std::string ID;
};
BOOST_DESCRIBE_STRUCT(TSlaveServerConnectionInfo, (), (Address, ID))

class TSlaveServerConnectionInfoList : public core::TSerializableSimpleDataList<TSlaveServerConnectionInfo> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// The largest block a compressed "SlaveConnections" value may inflate to.
inline constexpr std::size_t kMaxSlaveConnectionsBlock = 4u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// Commands

class TCommCommandGetServerID : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerID, (core::TCommCommand), ())
};

class TCommCommandServerID : public core::TCommCommand {
public:
  std::string ID;
  SENTROVA_COMM_COMMAND(TCommCommandServerID, (core::TCommCommand), (ID))
};

class TCommCommandGetServerType : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerType, (core::TCommCommand), ())
};

class TCommCommandServerType : public core::TCommCommand {
public:
  TServerMasterSlaveType ServerType = msNone;
  bool IsFailover = false;
  SENTROVA_COMM_COMMAND(TCommCommandServerType, (core::TCommCommand), (ServerType, IsFailover))
};

class TCommCommandGetSlaveServerSyncItems : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetSlaveServerSyncItems, (core::TCommCommand), ())
};

class TCommCommandSlaveServerSyncItems : public core::TCommCommand {
public:
  TServerMasterSlaveSyncItemTypes SyncItems;
  SENTROVA_COMM_COMMAND(TCommCommandSlaveServerSyncItems, (core::TCommCommand), (SyncItems))
};

class TCommCommandGetServerFeatures : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerFeatures, (core::TCommCommand), ())
};

// Bytes "Features": the features record; the answer is its reader's.
class TCommCommandServerFeatures : public core::TCommCommand {
public:
  TServerFeatures Features;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandServerFeatures, (core::TCommCommand), ())
};

class TCommCommandGetServerTime : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerTime, (core::TCommCommand), ())
};

class TCommCommandServerTime : public core::TCommCommand {
public:
  core::TDateTime LocalTime = 0;
  core::TDateTime UTCTime = 0;
  SENTROVA_COMM_COMMAND(TCommCommandServerTime, (core::TCommCommand), (LocalTime, UTCTime))
};

class TCommCommandGetServerInfo : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerInfo, (core::TCommCommand), ())
};

// Bytes "Info" (the information record), Bytes "SlaveConnections" (the list's
// block, zlib-compressed). Owns its list.
class TCommCommandServerInfo : public core::TCommCommand {
public:
  TCommCommandServerInfo();
  TServerInfo Info;
  std::unique_ptr<TSlaveServerConnectionInfoList> SlaveConnections;

  bool SaveParams(core::TCommParams& Params) override;
  // "Info" first: false when it does not load. Then the list, inflated within
  // kMaxSlaveConnectionsBlock (a value that does not inflate answers false; a
  // missing one is an empty list): the answer is the list's.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandServerInfo, (core::TCommCommand), ())
};

class TCommCommandGetServerDiskUsage : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerDiskUsage, (core::TCommCommand), ())
};

// Bytes "Usage": the list's block, not compressed. Owns its list.
class TCommCommandServerDiskUsage : public core::TCommCommand {
public:
  TCommCommandServerDiskUsage();
  std::unique_ptr<TServerDiskUsageList> Usage;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandServerDiskUsage, (core::TCommCommand), ())
};

class TCommCommandServerMessage : public core::TCommCommand {
public:
  std::string Title;
  std::string MessageText;
  TTipoMensagemServidor MessageType = tmInformacao;
  SENTROVA_COMM_COMMAND(TCommCommandServerMessage, (core::TCommCommand), (Title, MessageText, MessageType))
};

class TCommCommandStartManualSystemBackup : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandStartManualSystemBackup, (core::TCommCommand), ())
};

class TCommCommandManualSystemBackupComplete : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandManualSystemBackupComplete, (core::TCommCommand), ())
};

class TCommCommandGetServerIPList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerIPList, (core::TCommCommand), ())
};

// Bytes "IPs": the string list's block. Owns its list.
class TCommCommandServerIPList : public core::TCommCommand {
public:
  TCommCommandServerIPList();
  std::unique_ptr<core::TSerializableStringList> IPs;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandServerIPList, (core::TCommCommand), ())
};

// The key of the map service that the clients use.
class TCommCommandServerGMapsConfig : public core::TCommCommand {
public:
  std::string APIKey;
  SENTROVA_COMM_COMMAND(TCommCommandServerGMapsConfig, (core::TCommCommand), (APIKey))
};

// The unit's registration procedure: the twenty commands, in this order.
void RegisterServerInfoCommands();

}  // namespace sentrova::recognition

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::recognition::TServerDiskUsage);
SENTROVA_LIST_EXTERN(sentrova::recognition::TSlaveServerConnectionInfo);
