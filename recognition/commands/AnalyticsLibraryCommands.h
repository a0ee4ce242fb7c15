#pragma once
// The analytics configuration commands: listing, reading, adding, changing,
// deleting, switching, scheduling and securing configurations, their running
// status, the cameras they may use, the server-wide options, and live
// monitoring of one configuration (its objects, counters, zones and events).
// The records they carry are in recognition/records/AnalyticsLibrary.h and
// recognition/records/AnalyticsTypes.h.
//
// Forms: a command with its own SaveParams / LoadParams says its keys beside
// its class and writes enumerations as ordinals; every other command goes on
// the wire in the class form. The three list replies carry their list as a
// zlib stream, inflated within kMaxAnalyticsCommandBlock: a value that is there
// but does not inflate fails the load (a missing one is an empty list).
//
// Ownership: a command owns the lists and the event it holds. One thread at a
// time per command.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/SerializableLists.h"
#include "model/RegistrationLibrary.h"
#include "model/SystemObjectsLibrary.h"
#include "model/TypesProtocolo.h"
#include "model/UsersLibrary.h"
#include "recognition/records/AnalyticsLibrary.h"
#include "recognition/records/AnalyticsTypes.h"

namespace sentrova::recognition {

enum TAnalyticsConfigurationRealTimeMonitorResponseCode : std::int8_t { amrOk, amrNotFound, amrNoRights };
BOOST_DESCRIBE_ENUM(TAnalyticsConfigurationRealTimeMonitorResponseCode, amrOk, amrNotFound, amrNoRights)

// The largest block a compressed list of these commands may inflate to.
inline constexpr std::size_t kMaxAnalyticsCommandBlock = 32u * 1024u * 1024u;

class TCommCommandGetAnalyticsConfigurationList : public core::TCommCommand {
public:
  bool AllRecords = false;
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsConfigurationList, (core::TCommCommand), (AllRecords))
};

class TCommCommandAnalyticsConfigurationList : public model::TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationList, (model::TCommCommandObjectDescriptionList), ())
};

class TCommCommandGetAnalyticsConfigurationDataList : public core::TCommCommand {
public:
  bool AllRecords = false;
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsConfigurationDataList, (core::TCommCommand), (AllRecords))
};

// Bytes "List": the list's block, compressed. Owns its list.
class TCommCommandAnalyticsConfigurationDataList : public core::TCommCommand {
public:
  TCommCommandAnalyticsConfigurationDataList();
  std::unique_ptr<TAnalyticsConfigurationDataList> List;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationDataList, (core::TCommCommand), ())
};

class TCommCommandGetAnalyticsConfiguration : public core::TCommCommand {
public:
  std::string Name;
  bool Admin = false;
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsConfiguration, (core::TCommCommand), (Name, Admin))
};

// Bytes "Data" (the configuration), then the registration result. Reading takes
// the registration result first; only when it loads, "Data": the record's answer.
class TCommCommandAnalyticsConfiguration : public model::TCommCommandRegistrationResult {
public:
  TAnalyticsConfigurationData Data;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfiguration, (model::TCommCommandRegistrationResult), ())
};

// Bytes "Data": the configuration; the record's answer.
class TCommCommandSetAnalyticsConfiguration : public core::TCommCommand {
public:
  TAnalyticsConfigurationData Data;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfiguration, (core::TCommCommand), ())
};

class TCommCommandDelAnalyticsConfigurations : public core::TCommCommand {
public:
  std::string Configurations;
  SENTROVA_COMM_COMMAND(TCommCommandDelAnalyticsConfigurations, (core::TCommCommand), (Configurations))
};

class TCommCommandAnalyticsConfigurationOK : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationOK, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandSetAnalyticsConfigurationActive : public core::TCommCommand {
public:
  bool Active = false;
  std::string Configurations;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationActive, (core::TCommCommand), (Active, Configurations))
};

class TCommCommandSetAnalyticsConfigurationOperationScheduling : public core::TCommCommand {
public:
  std::string Configurations;
  core::TBytes Schedule;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationOperationScheduling, (core::TCommCommand),
                        (Configurations, Schedule))
};

class TCommCommandSetAnalyticsConfigurationsOptions : public core::TCommCommand {
public:
  std::string AnalyticsConfigurations;
  TAnalyticsConfigurationDataOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationsOptions, (core::TCommCommand),
                        (AnalyticsConfigurations, Data))
};

class TCommCommandSetAnalyticsConfigurationsEvents : public core::TCommCommand {
public:
  std::string AnalyticsConfigurations;
  TAnalyticsConfigurationDataEvents Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationsEvents, (core::TCommCommand),
                        (AnalyticsConfigurations, Data))
};

class TCommCommandSetAnalyticsConfigurationObjectsRights : public core::TCommCommand {
public:
  std::string AnalyticsConfigurations;
  model::TTipoAcaoUsers RegistrationAction = model::tdConceder;
  model::TSystemObjectType ObjectType = model::soUnknown;
  std::string Selected;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationObjectsRights, (core::TCommCommand),
                        (AnalyticsConfigurations, RegistrationAction, ObjectType, Selected))
};

class TCommCommandGetAnalyticsConfigurationStatus : public core::TCommCommand {
public:
  std::string GroupFilter;
  std::string Filter;
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsConfigurationStatus, (core::TCommCommand), (GroupFilter, Filter))
};

// Bytes "StatusList": the list's block, compressed. Owns its list.
class TCommCommandAnalyticsConfigurationStatus : public core::TCommCommand {
public:
  TCommCommandAnalyticsConfigurationStatus();
  std::unique_ptr<TAnalyticsConfigurationStatusList> StatusList;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationStatus, (core::TCommCommand), ())
};

class TCommCommandGetAnalyticsConfigurationCameraList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsConfigurationCameraList, (core::TCommCommand), ())
};

// Bytes "Cameras": the list's block, compressed. Owns its list.
class TCommCommandAnalyticsConfigurationCameraList : public core::TCommCommand {
public:
  TCommCommandAnalyticsConfigurationCameraList();
  std::unique_ptr<TAnalyticsConfigurationCameraList> Cameras;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationCameraList, (core::TCommCommand), ())
};

class TCommCommandGetAnalyticsConfigurationCameraConnectionData : public core::TCommCommand {
public:
  std::string CameraName;
  std::string MediaProfile;
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsConfigurationCameraConnectionData, (core::TCommCommand),
                        (CameraName, MediaProfile))
};

// Bytes "Data": the camera connection's block; its reader's answer.
class TCommCommandAnalyticsConfigurationCameraConnectionData : public core::TCommCommand {
public:
  model::TCameraConnectionData Data;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationCameraConnectionData, (core::TCommCommand), ())
};

class TCommCommandSetAnalyticsConfigurationRealTimeMonitor : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationRealTimeMonitor, (core::TCommCommand), (Name))
};

class TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse : public core::TCommCommand {
public:
  TAnalyticsConfigurationRealTimeMonitorResponseCode ResponseCode = amrOk;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse, (core::TCommCommand),
                        (ResponseCode))
};

// Bytes "ObjectsList": the list's block (not compressed). Owns its list.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList : public core::TCommCommand {
public:
  TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList();
  std::unique_ptr<TAnalyticsObjectsList> ObjectsList;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList, (core::TCommCommand), ())
};

// Bytes "CounterList". Owns its list.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList : public core::TCommCommand {
public:
  TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList();
  std::unique_ptr<TAnalyticsCounterList> CounterList;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList, (core::TCommCommand), ())
};

// Bytes "ZoneList". Owns its list.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList : public core::TCommCommand {
public:
  TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList();
  std::unique_ptr<TAnalyticsZoneList> ZoneList;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList, (core::TCommCommand), ())
};

// Integer "EventType" (the event's type ordinal), then Bytes "Event". Reading
// makes the event of that type (a code of no event class fails the load, no
// event left) and answers its load. The sender sets Event first; saving without
// one answers false.
class TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent : public core::TCommCommand {
public:
  std::unique_ptr<TAnalyticsEvent> Event;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent, (core::TCommCommand), ())
};

class TCommCommandAnalyticsConfigurationSetCounter : public core::TCommCommand {
public:
  std::string Name;
  std::int32_t ID = 0;
  std::uint32_t Value = 0;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationSetCounter, (core::TCommCommand), (Name, ID, Value))
};

class TCommCommandGetAnalyticsNetworkNames : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsNetworkNames, (core::TCommCommand), ())
};

// Bytes "Networks": the string list's block (not compressed). Owns its list.
class TCommCommandAnalyticsNetworkNames : public core::TCommCommand {
public:
  TCommCommandAnalyticsNetworkNames();
  std::unique_ptr<core::TSerializableStringList> Networks;
  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsNetworkNames, (core::TCommCommand), ())
};

class TCommCommandGetAnalyticsConfigurationOptions : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetAnalyticsConfigurationOptions, (core::TCommCommand), ())
};

class TCommCommandSetAnalyticsConfigurationOptions : public core::TCommCommand {
public:
  TAnalyticsConfigurationOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetAnalyticsConfigurationOptions, (core::TCommCommand), (Data))
};

class TCommCommandAnalyticsConfigurationOptions : public core::TCommCommand {
public:
  TAnalyticsConfigurationOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationOptions, (core::TCommCommand), (Data))
};

class TCommCommandAnalyticsConfigurationOptionsOK : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandAnalyticsConfigurationOptionsOK, (core::TCommCommand), ())
};

// Registers the 33 classes in table order (queued by the library's start-up entry).
void RegisterAnalyticsLibraryCommands();

}  // namespace sentrova::recognition
