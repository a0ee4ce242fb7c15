#pragma once
// The plate-recognition configuration commands: listing, reading, adding,
// changing and deleting configurations, plate lists, plates, category groups
// and plate events; the server-wide options; status and camera lists; live
// monitoring of reads; querying a stored read; and the parking-zone
// subscriptions and movements. The records they carry are in
// recognition/records/LPRLibrary.h.
//
// Names follow one pattern: Get... asks and the command of the same name
// without Get answers; Set... adds or changes, Del... deletes the objects named
// in a text (several names in one string); ...OK answers a Set or Del with its
// registration result; the name lists answer with identifier, name and
// description rows.
//
// Forms: a command with its own SaveParams / LoadParams writes enumerations
// as ordinals and says its keys beside its class; every other command goes on
// the wire in the class form (one value per public field named as the field,
// nested records as nested blocks, enumerations and Booleans as member names,
// plus its base's values). Compressed values are zlib streams, inflated
// through core's capped routine within kMaxLPRCommandBlock: a value that does
// not inflate fails the load.
//
// Ownership: a command owns the lists it holds (made empty with it, the zone
// lists sorted). Commands: one thread at a time per object.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/SerializableLists.h"
#include "core/SerializableStringArray.h"
#include "model/PlaybackLibrary.h"
#include "model/RegistrationLibrary.h"
#include "model/SystemObjectsLibrary.h"
#include "model/TypesProtocolo.h"
#include "model/UsersLibrary.h"
#include "recognition/records/LPRLibrary.h"

namespace sentrova::recognition {

enum TLPRConfigurationRealTimeMonitorResponseCode : std::int8_t { lmrOk, lmrNotFound, lmrNoRights };
BOOST_DESCRIBE_ENUM(TLPRConfigurationRealTimeMonitorResponseCode, lmrOk, lmrNotFound, lmrNoRights)

enum TLPRPlateCategoryRegistrationStatus : std::int8_t { crOK, crErrorSaving, crErrorDeleting, crDuplicatedID, crNoRights };
BOOST_DESCRIBE_ENUM(TLPRPlateCategoryRegistrationStatus, crOK, crErrorSaving, crErrorDeleting, crDuplicatedID, crNoRights)

enum TLPRZoneSubscribeResult : std::int8_t { srSuccess, srNotFound };
BOOST_DESCRIBE_ENUM(TLPRZoneSubscribeResult, srSuccess, srNotFound)

// The largest block a compressed list or event value of these commands may
// inflate to.
inline constexpr std::size_t kMaxLPRCommandBlock = 32u * 1024u * 1024u;

class TCommCommandGetLPRConfigurationList : public core::TCommCommand {
public:
  bool AllRecords = false;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRConfigurationList, (core::TCommCommand), (AllRecords))
};

class TCommCommandLPRConfigurationList : public model::TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationList, (model::TCommCommandObjectDescriptionList), ())
};

class TCommCommandGetLPRConfigurationDataList : public core::TCommCommand {
public:
  bool AllRecords = false;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRConfigurationDataList, (core::TCommCommand), (AllRecords))
};

// Bytes "List": the list's block, compressed (inflated within kMaxLPRCommandBlock). Owns its list.
// The answer is the list's load (false for a value that does not inflate).
class TCommCommandLPRConfigurationDataList : public core::TCommCommand {
public:
  TCommCommandLPRConfigurationDataList();
  std::unique_ptr<TLPRConfigurationDataList> List;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationDataList, (core::TCommCommand), ())
};

class TCommCommandGetLPRConfiguration : public core::TCommCommand {
public:
  std::string Name;
  bool Admin = false;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRConfiguration, (core::TCommCommand), (Name, Admin))
};

// Bytes "Data" (the configuration), then the registration result. Reading takes
// the registration result first; only when it loads, "Data": the record's answer.
class TCommCommandLPRConfiguration : public model::TCommCommandRegistrationResult {
public:
  TLPRConfigurationData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRConfiguration, (model::TCommCommandRegistrationResult), ())
};

// Bytes "Data": the configuration; the record's answer.
class TCommCommandSetLPRConfiguration : public core::TCommCommand {
public:
  TLPRConfigurationData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfiguration, (core::TCommCommand), ())
};

class TCommCommandDelLPRConfigurations : public core::TCommCommand {
public:
  std::string Configurations;
  SENTROVA_COMM_COMMAND(TCommCommandDelLPRConfigurations, (core::TCommCommand), (Configurations))
};

class TCommCommandLPRConfigurationOK : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationOK, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandSetLPRConfigurationActive : public core::TCommCommand {
public:
  bool Active = false;
  std::string Configurations;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationActive, (core::TCommCommand), (Active, Configurations))
};

class TCommCommandSetLPRConfigurationOperationScheduling : public core::TCommCommand {
public:
  std::string Configurations;
  core::TBytes Schedule;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationOperationScheduling, (core::TCommCommand), (Configurations, Schedule))
};

class TCommCommandSetLPRConfigurationObjectsRights : public core::TCommCommand {
public:
  std::string LPRConfigurations;
  model::TTipoAcaoUsers RegistrationAction = model::tdConceder;
  model::TSystemObjectType ObjectType = model::soUnknown;
  std::string Selected;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationObjectsRights, (core::TCommCommand), (LPRConfigurations, RegistrationAction, ObjectType, Selected))
};

class TCommCommandGetLPRConfigurationStatus : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRConfigurationStatus, (core::TCommCommand), ())
};

// Bytes "StatusList": the list's block, compressed. Owns its list.
class TCommCommandLPRConfigurationStatus : public core::TCommCommand {
public:
  TCommCommandLPRConfigurationStatus();
  std::unique_ptr<TLPRConfigurationStatusList> StatusList;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationStatus, (core::TCommCommand), ())
};

class TCommCommandGetLPRConfigurationCameraList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRConfigurationCameraList, (core::TCommCommand), ())
};

// Bytes "Cameras": the list's block, compressed. Owns its list.
class TCommCommandLPRConfigurationCameraList : public core::TCommCommand {
public:
  TCommCommandLPRConfigurationCameraList();
  std::unique_ptr<TLPRConfigurationCameraList> Cameras;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationCameraList, (core::TCommCommand), ())
};

class TCommCommandGetLPRConfigurationCameraConnectionData : public core::TCommCommand {
public:
  std::string CameraName;
  std::string MediaProfile;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRConfigurationCameraConnectionData, (core::TCommCommand), (CameraName, MediaProfile))
};

// Bytes "Data": the camera connection's block; its reader's answer.
class TCommCommandLPRConfigurationCameraConnectionData : public core::TCommCommand {
public:
  model::TCameraConnectionData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationCameraConnectionData, (core::TCommCommand), ())
};

class TCommCommandSetLPRConfigurationRealTimeMonitor : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationRealTimeMonitor, (core::TCommCommand), (Name))
};

class TCommCommandSetLPRConfigurationRealTimeMonitorResponse : public core::TCommCommand {
public:
  TLPRConfigurationRealTimeMonitorResponseCode ResponseCode = lmrOk;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationRealTimeMonitorResponse, (core::TCommCommand), (ResponseCode))
};

// Bytes "Data" (the live read), Boolean "Update", "QueryingData". Reading takes the
// two flags (false when missing), then "Data": the record's answer.
class TCommCommandLPRConfigurationRealTimeMonitorData : public core::TCommCommand {
public:
  TLPRRealtimeMonitorData Data;
  bool Update = false;
  bool QueryingData = false;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationRealTimeMonitorData, (core::TCommCommand), ())
};

class TCommCommandGetLPRNetworkNames : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRNetworkNames, (core::TCommCommand), ())
};

// Bytes "Networks": the string list's block; the list's answer. Owns its list.
class TCommCommandLPRNetworkNames : public core::TCommCommand {
public:
  TCommCommandLPRNetworkNames();
  std::unique_ptr<core::TSerializableStringList> Networks;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRNetworkNames, (core::TCommCommand), ())
};

class TCommCommandLPRQuerySearchComplete : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRQuerySearchComplete, (core::TCommCommand), ())
};

class TCommCommandLPRQueryLicensePlateData : public core::TCommCommand {
public:
  std::int32_t Code = 0;
  bool SurroundingCameraImages = false;
  model::TPlaybackSnapshotResizeType SurroundingCameraResizeType = model::rsFull;
  std::int32_t SurroundingCameraWidth = 0;
  std::int32_t SurroundingCameraHeight = 0;
  std::int32_t SurroundingCameraQuality = 0;
  SENTROVA_COMM_COMMAND(TCommCommandLPRQueryLicensePlateData, (core::TCommCommand), (Code, SurroundingCameraImages, SurroundingCameraResizeType, SurroundingCameraWidth, SurroundingCameraHeight, SurroundingCameraQuality))
};

// String "ServerID", Bytes "Data" (the stored read), "PlateData", "Lists" (the lists
// without their plates), "SurroundingCameras". Reading: "ServerID" required, then the
// four in order, stopping with false at the first that does not load. Owns its lists.
class TCommCommandLPRQueryLicensePlateDataResponse : public core::TCommCommand {
public:
  TCommCommandLPRQueryLicensePlateDataResponse();
  std::string ServerID;
  TLPRDBData Data;
  TLPRPlateData PlateData;
  std::unique_ptr<TLPRListDataList> Lists;
  std::unique_ptr<model::TPlaybackSnapshotResponseList> SurroundingCameras;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRQueryLicensePlateDataResponse, (core::TCommCommand), ())
};

class TCommCommandLPRQueryLicensePlateDataError : public core::TCommCommand {
public:
  std::string ServerID;
  SENTROVA_COMM_COMMAND(TCommCommandLPRQueryLicensePlateDataError, (core::TCommCommand), (ServerID))
};

class TCommCommandDelLPRLists : public core::TCommCommand {
public:
  std::string Lists;
  SENTROVA_COMM_COMMAND(TCommCommandDelLPRLists, (core::TCommCommand), (Lists))
};

// Bytes "Data": the list with its plates and masks; the record's answer.
class TCommCommandSetLPRList : public core::TCommCommand {
public:
  TLPRListData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetLPRList, (core::TCommCommand), ())
};

class TCommCommandGetLPRListList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRListList, (core::TCommCommand), ())
};

class TCommCommandLPRListList : public model::TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRListList, (model::TCommCommandObjectDescriptionList), ())
};

class TCommCommandGetLPRList : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRList, (core::TCommCommand), (Name))
};

// Bytes "Data" (with the plates and masks), then the registration result. Reading
// takes the registration result first, then "Data": the record's answer.
class TCommCommandLPRList : public model::TCommCommandRegistrationResult {
public:
  TLPRListData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRList, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandLPRListOK : public model::TCommCommandRegistrationResult {
public:
  std::int32_t ClientID = 0;
  SENTROVA_COMM_COMMAND(TCommCommandLPRListOK, (model::TCommCommandRegistrationResult), (ClientID))
};

// Integer "ClientID", String "LicensePlate", Bytes "Lists" (the string array's
// blob); all read with fallbacks: true.
class TCommCommandLPRListAddLicensePlate : public core::TCommCommand {
public:
  std::int32_t ClientID = 0;
  std::string LicensePlate;
  core::TSerializableStringArray Lists;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRListAddLicensePlate, (core::TCommCommand), ())
};

// String "LicensePlate", Bytes "Lists"; both read with fallbacks: true.
class TCommCommandLPRListRemoveLicensePlate : public core::TCommCommand {
public:
  std::string LicensePlate;
  core::TSerializableStringArray Lists;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRListRemoveLicensePlate, (core::TCommCommand), ())
};

class TCommCommandSetLPRConfigurationOptions : public core::TCommCommand {
public:
  TLPRConfigurationOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationOptions, (core::TCommCommand), (Data))
};

class TCommCommandGetLPRListLicensePlates : public core::TCommCommand {
public:
  std::string List;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRListLicensePlates, (core::TCommCommand), (List))
};

// Bytes "LicensePlates" only: unlike its siblings this registration reply writes and
// reads no registration result. Reading answers true. Owns its list.
class TCommCommandLPRListLicensePlates : public model::TCommCommandRegistrationResult {
public:
  TCommCommandLPRListLicensePlates();
  std::unique_ptr<core::TSerializableStringList> LicensePlates;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRListLicensePlates, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandGetLPRConfigurationOptions : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRConfigurationOptions, (core::TCommCommand), ())
};

class TCommCommandLPRConfigurationOptions : public core::TCommCommand {
public:
  TLPRConfigurationOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationOptions, (core::TCommCommand), (Data))
};

class TCommCommandLPRConfigurationOptionsOK : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRConfigurationOptionsOK, (core::TCommCommand), ())
};

class TCommCommandGetLPREvents : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPREvents, (core::TCommCommand), ())
};

class TCommCommandLPREvents : public model::TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPREvents, (model::TCommCommandObjectDescriptionList), ())
};

class TCommCommandGetLPREvent : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPREvent, (core::TCommCommand), (Name))
};

// Bytes "Data": the plate event, compressed; inflated, then the record's answer.
class TCommCommandSetLPREvent : public core::TCommCommand {
public:
  TLPREventData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetLPREvent, (core::TCommCommand), ())
};

// Bytes "Data": the plate event, compressed, and no registration result (the
// parent's field does not travel); inflated, then the record's answer.
class TCommCommandLPREvent : public model::TCommCommandRegistrationResult {
public:
  TLPREventData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPREvent, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandDelLPREvents : public core::TCommCommand {
public:
  std::string Events;
  SENTROVA_COMM_COMMAND(TCommCommandDelLPREvents, (core::TCommCommand), (Events))
};

class TCommCommandLPREventOK : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPREventOK, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandGetLPRPlateNames : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRPlateNames, (core::TCommCommand), ())
};

class TCommCommandLPRPlateNames : public core::TCommCommand {
public:
  std::string Plates;
  SENTROVA_COMM_COMMAND(TCommCommandLPRPlateNames, (core::TCommCommand), (Plates))
};

class TCommCommandGetLPRPlatesDataList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRPlatesDataList, (core::TCommCommand), ())
};

class TCommCommandGetLPRPlate : public core::TCommCommand {
public:
  std::string LicensePlate;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRPlate, (core::TCommCommand), (LicensePlate))
};

// Bytes "Data" (the plate), "LPRLists" (the string array's blob), then the
// registration result. Reading: the registration result, "Data", "LPRLists",
// false at the first that does not load.
class TCommCommandLPRPlate : public model::TCommCommandRegistrationResult {
public:
  TLPRPlateData Data;
  core::TSerializableStringArray LPRLists;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRPlate, (model::TCommCommandRegistrationResult), ())
};

// Integer "ClientID", Bytes "Data" (the plate); reading answers true (the record's
// answer is not looked at).
class TCommCommandSetLPRPlate : public core::TCommCommand {
public:
  std::int32_t ClientID = 0;
  TLPRPlateData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetLPRPlate, (core::TCommCommand), ())
};

// Bytes "Data": the import list's block; reading answers true (the list's answer
// is not looked at). Owns its list.
class TCommCommandLPRPlateImportFromFile : public core::TCommCommand {
public:
  TCommCommandLPRPlateImportFromFile();
  std::unique_ptr<TLPRPlateImportFromFileList> Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRPlateImportFromFile, (core::TCommCommand), ())
};

// Bytes "Data": the plate list's block; reading answers true (the list's answer
// is not looked at). Owns its list.
class TCommCommandLPRPlatesDataList : public core::TCommCommand {
public:
  TCommCommandLPRPlatesDataList();
  std::unique_ptr<TLPRPlateDataList> Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRPlatesDataList, (core::TCommCommand), ())
};

class TCommCommandDelLPRPlates : public core::TCommCommand {
public:
  std::string LicensePlates;
  SENTROVA_COMM_COMMAND(TCommCommandDelLPRPlates, (core::TCommCommand), (LicensePlates))
};

class TCommCommandGetLPRPlateCategoryGroupByCategoryText : public core::TCommCommand {
public:
  std::string CategoryText;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRPlateCategoryGroupByCategoryText, (core::TCommCommand), (CategoryText))
};

class TCommCommandLPRPlateCategoryGroupByCategoryText : public core::TCommCommand {
public:
  std::string GroupName;
  std::string GroupDescription;
  SENTROVA_COMM_COMMAND(TCommCommandLPRPlateCategoryGroupByCategoryText, (core::TCommCommand), (GroupName, GroupDescription))
};

class TCommCommandLPRPlateOK : public model::TCommCommandRegistrationResult {
public:
  std::int32_t ClientID = 0;
  SENTROVA_COMM_COMMAND(TCommCommandLPRPlateOK, (model::TCommCommandRegistrationResult), (ClientID))
};

class TCommCommandGetLPRPlateCategoryGroups : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRPlateCategoryGroups, (core::TCommCommand), ())
};

class TCommCommandLPRPlateCategoryGroups : public model::TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRPlateCategoryGroups, (model::TCommCommandObjectDescriptionList), ())
};

class TCommCommandGetLPRPlateCategoryGroup : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandGetLPRPlateCategoryGroup, (core::TCommCommand), (Name))
};

// Bytes "Data" (the group), then the registration result. Reading takes the
// registration result first, then "Data": the group's answer.
class TCommCommandLPRPlateCategoryGroup : public model::TCommCommandRegistrationResult {
public:
  TLPRPlateCategoryGroupData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRPlateCategoryGroup, (model::TCommCommandRegistrationResult), ())
};

// Bytes "Data": the group; reading answers true (the group's answer is not
// looked at).
class TCommCommandSetLPRPlateCategoryGroup : public core::TCommCommand {
public:
  TLPRPlateCategoryGroupData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetLPRPlateCategoryGroup, (core::TCommCommand), ())
};

class TCommCommandDelLPRPlateCategoryGroups : public core::TCommCommand {
public:
  std::string Names;
  SENTROVA_COMM_COMMAND(TCommCommandDelLPRPlateCategoryGroups, (core::TCommCommand), (Names))
};

class TCommCommandLPRPlateCategoryGroupOK : public core::TCommCommand {
public:
  std::int32_t ClientID = 0;
  TLPRPlateCategoryRegistrationStatus RegistrationStatus = crOK;
  std::string DuplicatedID;
  std::string DuplicatedIDCategory;
  SENTROVA_COMM_COMMAND(TCommCommandLPRPlateCategoryGroupOK, (core::TCommCommand), (ClientID, RegistrationStatus, DuplicatedID, DuplicatedIDCategory))
};

class TCommCommandSetLPRCategoryToPlate : public core::TCommCommand {
public:
  std::int32_t ClientID = 0;
  TSetLPRCategoryToPlateData Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRCategoryToPlate, (core::TCommCommand), (ClientID, Data))
};

class TCommCommandModifyRecognizedLPRPlate : public core::TCommCommand {
public:
  std::int32_t Code = 0;
  std::string OldPlate;
  std::string NewPlate;
  SENTROVA_COMM_COMMAND(TCommCommandModifyRecognizedLPRPlate, (core::TCommCommand), (Code, OldPlate, NewPlate))
};

class TCommCommandModifyRecognizedLPRPlateOK : public core::TCommCommand {
public:
  std::int32_t Code = 0;
  std::string OldPlate;
  std::string NewPlate;
  model::TRegistrationError Result = model::reNone;
  SENTROVA_COMM_COMMAND(TCommCommandModifyRecognizedLPRPlateOK, (core::TCommCommand), (Code, OldPlate, NewPlate, Result))
};

class TCommCommandServerLPRSpeedMetricConfig : public core::TCommCommand {
public:
  TLPRSpeedMetric LPRSpeedMetric = smKMh;
  SENTROVA_COMM_COMMAND(TCommCommandServerLPRSpeedMetricConfig, (core::TCommCommand), (LPRSpeedMetric))
};

class TCommCommandSetLPRConfigurationsEvents : public core::TCommCommand {
public:
  std::string LPRConfigurations;
  TLPRConfigurationDataEvents Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationsEvents, (core::TCommCommand), (LPRConfigurations, Data))
};

class TCommCommandSetLPRConfigurationsEnginePlateAttributes : public core::TCommCommand {
public:
  std::string LPRConfigurations;
  TLPRConfigurationEngineDataPlateAttributes Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationsEnginePlateAttributes, (core::TCommCommand), (LPRConfigurations, Data))
};

class TCommCommandSetLPRConfigurationsEngineOptions : public core::TCommCommand {
public:
  std::string LPRConfigurations;
  TLPRConfigurationEngineDataOptions Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetLPRConfigurationsEngineOptions, (core::TCommCommand), (LPRConfigurations, Data))
};

class TCommCommandLPRZoneSubscribe : public core::TCommCommand {
public:
  core::TDUID DUID;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneSubscribe, (core::TCommCommand), (DUID))
};

// Integer "SubscribeResult" (ordinal), Bytes "PlateList" (the zone list's block,
// compressed), "Statistics". Reading: "SubscribeResult" required, the other two
// with fallbacks; true, or false for a list value that does not inflate. Owns
// its list (sorted).
class TCommCommandLPRZoneSubscribeResponse : public core::TCommCommand {
public:
  TCommCommandLPRZoneSubscribeResponse();
  TLPRZoneSubscribeResult SubscribeResult = srSuccess;
  std::unique_ptr<TLPRZoneDBList> PlateList;
  TLPRZoneStatistics Statistics;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneSubscribeResponse, (core::TCommCommand), ())
};

class TCommCommandLPRZoneGroupSubscribe : public core::TCommCommand {
public:
  core::TDUID DUID;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneGroupSubscribe, (core::TCommCommand), (DUID))
};

// As the zone subscription's answer, with "PlateList" not compressed.
class TCommCommandLPRZoneGroupSubscribeResponse : public core::TCommCommand {
public:
  TCommCommandLPRZoneGroupSubscribeResponse();
  TLPRZoneSubscribeResult SubscribeResult = srSuccess;
  std::unique_ptr<TLPRZoneDBList> PlateList;
  TLPRZoneStatistics Statistics;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneGroupSubscribeResponse, (core::TCommCommand), ())
};

class TCommCommandLPRZoneVehicleIn : public core::TCommCommand {
public:
  TLPRZoneDB Data;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneVehicleIn, (core::TCommCommand), (Data))
};

class TCommCommandLPRZoneVehicleOut : public core::TCommCommand {
public:
  TLPRZoneDB Data;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneVehicleOut, (core::TCommCommand), (Data))
};

class TCommCommandLPRZoneStatistics : public core::TCommCommand {
public:
  TLPRZoneStatistics Data;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneStatistics, (core::TCommCommand), (Data))
};

class TCommCommandLPRZoneDeleteFromZone : public core::TCommCommand {
public:
  TLPRZoneRemovePlateFromZoneData Data;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneDeleteFromZone, (core::TCommCommand), (Data))
};

class TCommCommandLPRZoneDeleteFromZoneOK : public core::TCommCommand {
public:
  TLPRZoneRemovePlateFromZoneData Data;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneDeleteFromZoneOK, (core::TCommCommand), (Data))
};

class TCommCommandLPRZoneAddToZone : public core::TCommCommand {
public:
  TLPRZoneAddPlateToZoneData Data;
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneAddToZone, (core::TCommCommand), (Data))
};

class TCommCommandLPRZoneAddToZoneOK : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneAddToZoneOK, (core::TCommCommand), ())
};

class TCommCommandLPRZoneOK : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneOK, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandLPRZoneGroupOK : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandLPRZoneGroupOK, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandLPREventActivate : public core::TCommCommand {
public:
  bool Activate = false;
  std::string Events;
  SENTROVA_COMM_COMMAND(TCommCommandLPREventActivate, (core::TCommCommand), (Activate, Events))
};

// The unit's registration procedure: the eighty-nine commands, in this order.
void RegisterLPRLibraryCommands();

}  // namespace sentrova::recognition
