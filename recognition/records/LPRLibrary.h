#pragma once
// The plate-recognition library: the settings of the recognition engines and
// the records with which a surveillance server describes and exchanges its
// plate-recognition configurations, plate lists, plates, categories, plate
// events, live reads and parking zones. The commands that carry them are in
// recognition/commands/LPRLibraryCommands.h; the digit mapping of plates in
// core/ArabicIndicDigits.h.
//
// Engine settings. A configuration names the engine that serves its camera
// and carries that engine's settings as opaque bytes; TLPRConfigurationEngineData
// gives them their meaning. The base holds what every engine shares (trigger
// sensor, image pre-processing, grouping and re-trigger options, plate-text
// filters); an engine kind may add settings of its own (the OpenALPR kind's
// vehicle classification, recognition/records/LPRLibraryOpenALPR.h). Every sub-record
// is a block of its own (hand-keyed record forms), nested ones held as Bytes:
//   Sensor      Integer "SNT" (ordinal), Bytes "EVT" (the event array)
//   Resize      Boolean "ACT", Integer "WID", "HEI"
//   Crop, ROI   Boolean "ACT", Bytes "CRP" (the crop's own block)
//   Image       Bytes "RSZ", "CRP", "ROI"
//   Retrigger   Integer "RTT", "RTS"
//   Advanced    Integer "PSR", "GTC", "GTM", "PMH", "PMV", "MDS"
//   Options     Boolean "TULP", Bytes "RLP", "ADV"
//   Attributes  Boolean "UCM", String "CMK", Boolean "CMD", "UCC", Integer "CCM", "CCX"
//   engine data Bytes "SNS", "IMG", "OPT", "PAT" (and the kind's own after them)
// Readers reset to the defaults, take a block that does not parse as an empty
// one and read every key with its default; a nested part is read from its
// own current (default) bytes when its key is missing, and a part that does
// not load stops the read with false (the parts before it filled, the rest at
// their defaults). The sub-records are also described records: the record
// diff compares them, and two configuration commands carry the options and
// plate attributes through the class serialiser.
//
// Engine data objects: made by Create with every field zero (not the
// defaults: Deserialize or SetDefaults comes before use), owned by their
// caller, one thread at a time. Assign and AnalyzeDiff read the other
// object's fields of this object's kind: the base's four sub-records exist in
// every kind, so the base, Carmen and NeuralLabs take any kind (an OpenALPR
// object's own setting is left out), while the OpenALPR kind needs another
// OpenALPR object and throws std::invalid_argument for any other.
//
// Configuration records. Each is stored in one of three ways, as its comment
// says: a hand-keyed form (record forms with fixed keys), the record
// serialiser (one value per field named as the field: enumerations and
// Booleans as member names, nested records as nested blocks, identifiers as
// their text, credentials as the configuration cipher's "EV1" text), or as an
// item of a value list ("CO" and "REC<i>"). Arrays sized from a count a peer
// wrote keep the count's size within the announced-count ceiling
// (core/UntrustedCount.h): the entries present are read, the others stay
// empty; a count beyond the ceiling is refused before anything is sized.
// Plain values and lists: one thread at a time per object.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/DateTime.h"
#include "core/Rect.h"
#include "core/RecordSerialization.h"
#include "core/SafeString.h"
#include "core/SerializableLists.h"
#include "core/SerializableStringArray.h"
#include "media/GraphicsLibrary.h"
#include "model/EventActions.h"
#include "model/EventsLibrary.h"
#include "recognition/records/LPRTypes.h"

namespace sentrova::recognition {

// ---------------------------------------------------------------------------
// Engine settings

enum TLPREngineType : std::int8_t { lprNone, lprKapta, lprCarmen, lprNeuralLabs, lprOpenALPR };
BOOST_DESCRIBE_ENUM(TLPREngineType, lprNone, lprKapta, lprCarmen, lprNeuralLabs, lprOpenALPR)

enum TLPRSensorType : std::int8_t { lptrVirtual, lptrPhysical, lptrExternal };
BOOST_DESCRIBE_ENUM(TLPRSensorType, lptrVirtual, lptrPhysical, lptrExternal)

// What starts a recognition: the engine's own detection, a physical sensor,
// or the events listed.
struct TLPRConfigurationEngineDataSensor {
  TLPRSensorType SensorType = lptrVirtual;
  model::TEventDataArray Events;

  void SetDefaults();
  core::TBytes Serialize() const;
  // The answer of the event array's reader.
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataSensor, (), (SensorType, Events))

struct TLPRConfigurationEngineDataImageResize {
  bool Activate = false;
  std::int32_t Width = 0;  // default 320
  std::int32_t Height = 0;  // default 240

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataImageResize, (), (Activate, Width, Height))

// A part of the picture (the crop handed to the engine, or the region in
// which plates are looked for).
struct TLPRConfigurationEngineDataImageCropROI {
  bool Activate = false;
  media::TImageCrop Data;

  void SetDefaults();
  core::TBytes Serialize() const;
  // The answer of the crop's reader.
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataImageCropROI, (), (Activate, Data))

struct TLPRConfigurationEngineDataImage {
  TLPRConfigurationEngineDataImageResize Resize;
  TLPRConfigurationEngineDataImageCropROI Crop;
  TLPRConfigurationEngineDataImageCropROI ROI;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataImage, (), (Resize, Crop, ROI))

// How long the same plate is not reported again (seconds), and how similar a
// plate must be to count as the same meanwhile.
struct TLPRConfigurationEngineDataRetriggerPlate {
  std::int32_t RetriggerHoldoff = 0;  // default 60
  std::int32_t RetriggerHoldoffSimilarity = 0;  // default 15

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataRetriggerPlate, (), (RetriggerHoldoff, RetriggerHoldoffSimilarity))

struct TLPRConfigurationEngineDataAdvanced {
  std::int32_t PlateSimilarityRatio = 0;  // default 50
  std::int32_t PlateGroupTimeClose = 0;  // default 1000
  std::int32_t PlateGroupTimeMax = 0;  // default 1500
  std::int32_t PlatePositionMarginH = 0;  // default 5
  std::int32_t PlatePositionMarginV = 0;  // default 5
  std::int32_t MotionSensitivity = 0;  // default 80

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataAdvanced, (),
                      (PlateSimilarityRatio, PlateGroupTimeClose, PlateGroupTimeMax, PlatePositionMarginH,
                       PlatePositionMarginV, MotionSensitivity))

struct TLPRConfigurationEngineDataOptions {
  bool TriggerUnrecognizedLicensePlates = false;
  TLPRConfigurationEngineDataRetriggerPlate RetriggerPlates;
  TLPRConfigurationEngineDataAdvanced Advanced;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataOptions, (), (TriggerUnrecognizedLicensePlates, RetriggerPlates, Advanced))

// The plate-text filters: a character mask and a character count range.
struct TLPRConfigurationEngineDataPlateAttributes {
  bool UseCharMask = false;
  std::string CharMask;
  bool CharMaskDiscard = false;
  bool UseCharCount = false;
  std::int32_t CharCountMin = 0;
  std::int32_t CharCountMax = 0;

  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEngineDataPlateAttributes, (),
                      (UseCharMask, CharMask, CharMaskDiscard, UseCharCount, CharCountMin, CharCountMax))

class TLPRConfigurationEngineData {
public:
  TLPRConfigurationEngineData() = default;
  TLPRConfigurationEngineData(const TLPRConfigurationEngineData&) = delete;
  TLPRConfigurationEngineData& operator=(const TLPRConfigurationEngineData&) = delete;
  virtual ~TLPRConfigurationEngineData() = default;

  // Appends Bytes "SNS", "IMG", "OPT", "PAT".
  virtual void WriteParams(core::TCommParams& Params) const;
  // Reads the four in order, each from its current bytes when missing; false
  // at the first that does not load (the later ones keep their values).
  virtual bool ReadParams(core::TCommParams& Params);
  virtual void SetDefaults();
  // Copies the four sub-records of Value, of any kind.
  virtual void Assign(const TLPRConfigurationEngineData& Value);
  // Appends the difference texts of the four sub-records between this object
  // and NewData (of any kind), in that order; nothing when equal.
  virtual void AnalyzeDiff(const TLPRConfigurationEngineData& NewData, std::string& Diff) const;

  // The object of EngineType's kind (records/BuiltInLPREngineSettings.cpp): Carmen, NeuralLabs and
  // OpenALPR have their own classes, every other type (lprNone, lprKapta, unknown values) the base.
  static std::unique_ptr<TLPRConfigurationEngineData> Create(TLPREngineType EngineType);

  // The block WriteParams fills: what a configuration stores as its engine data.
  core::TBytes Serialize() const;
  // SetDefaults, then ReadParams on Data (bytes that do not parse read as an
  // empty block, leaving every default); false when anything raised.
  bool Deserialize(const core::TBytes& Data);

  TLPRConfigurationEngineDataSensor Sensor;
  TLPRConfigurationEngineDataImage Image;
  TLPRConfigurationEngineDataOptions Options;
  TLPRConfigurationEngineDataPlateAttributes PlateAttributes;
};

// ---------------------------------------------------------------------------
// Configuration records: enumerations and sets

enum TLPRSpeedMetric : std::int8_t { smKMh, smMPh };
BOOST_DESCRIBE_ENUM(TLPRSpeedMetric, smKMh, smMPh)

// What a recognition driver can report.
enum TLPRFeature : std::int8_t {
  rtVehicleManufacturer,
  rtVehicleModel,
  rtVehicleType,
  rtVehicleColor,
  rtVehicleYear,
  rtPlateColor,
  rtCountry,
  rtState,
  rtReability,
  rtPlateCode,
  rtSpeed,
  rtPlateCoordinates,
  rtVehicleCoordinates,
};
BOOST_DESCRIBE_ENUM(TLPRFeature, rtVehicleManufacturer, rtVehicleModel, rtVehicleType, rtVehicleColor, rtVehicleYear,
                    rtPlateColor, rtCountry, rtState, rtReability, rtPlateCode, rtSpeed, rtPlateCoordinates,
                    rtVehicleCoordinates)
using TLPRFeatures = core::TEnumSet<TLPRFeature, 2>;

// Where recognition runs: on a processing server, on the camera itself, or on
// an edge recognition server.
enum TLPRProcessingType : std::int8_t { lpNone, lpServer, lpEdge, lpEdgeServer };
BOOST_DESCRIBE_ENUM(TLPRProcessingType, lpNone, lpServer, lpEdge, lpEdgeServer)

enum TLPRActivationType : std::int8_t { laNone, laContinuous, laConditionalByPreset };
BOOST_DESCRIBE_ENUM(TLPRActivationType, laNone, laContinuous, laConditionalByPreset)

// Whether plate pictures are stored in the database or on disk.
enum TLPRConfigurationOptionSaveMode : std::int8_t { lsmDatabase, lsmDisk };
BOOST_DESCRIBE_ENUM(TLPRConfigurationOptionSaveMode, lsmDatabase, lsmDisk)

enum TLPREventLogic : std::int8_t { lelTriggerWhenFound, lelTriggerWhenNotFound };
BOOST_DESCRIBE_ENUM(TLPREventLogic, lelTriggerWhenFound, lelTriggerWhenNotFound)

enum TLPREventPlateExpirationLogic : std::int8_t {
  exlTriggerAllPlates,
  exlTriggerOnlyNotExpiredPlates,
  exlTriggerOnlyExpiredPlates,
};
BOOST_DESCRIBE_ENUM(TLPREventPlateExpirationLogic, exlTriggerAllPlates, exlTriggerOnlyNotExpiredPlates,
                    exlTriggerOnlyExpiredPlates)

enum TLPRReliability : std::int8_t { ccNone, ccLow, ccMedium, ccHigh };
BOOST_DESCRIBE_ENUM(TLPRReliability, ccNone, ccLow, ccMedium, ccHigh)

// Why a stay in a zone was opened or closed.
enum TLPRZoneHistoryReason : std::int8_t {
  hrNormalOpen,
  hrNormalClose,
  hrAutoCloseByConflict,
  hrAutoCloseByMissing,
  hrAutoCloseByOptionRemoveAfterTime,
};
BOOST_DESCRIBE_ENUM(TLPRZoneHistoryReason, hrNormalOpen, hrNormalClose, hrAutoCloseByConflict, hrAutoCloseByMissing,
                    hrAutoCloseByOptionRemoveAfterTime)

// ---------------------------------------------------------------------------
// Stored reads, plate lists and configurations

// One stored plate read, as the server's database keeps it. Hand-keyed, keys
// named as the fields, in the record's order except that "VehicleModel" is
// written after "VehicleColor". "Code", "DateTime", "PlateColor",
// "BackgroundColor", "Latitude", "Longitude", "Speed" and "VehicleColor" are
// required; the rest fall back to empty.
struct TLPRDBData {
  std::int32_t Code = 0;  // the record number
  core::TDateTime DateTime = 0;
  std::string LicensePlateCode;  // the plate's code part
  std::string LicensePlate;
  std::string Camera;
  core::TBytes LicensePlateMetadata;  // the plate metadata block
  core::TBytes JPEGImage;
  bool JPEGImagePresent = false;
  std::string LPRConfiguration;  // name of the configuration that read it
  std::string Country;
  std::int32_t PlateColor = 0;
  std::int32_t BackgroundColor = 0;
  core::TLatLngValue Latitude;
  core::TLatLngValue Longitude;
  std::string Category;
  std::string PlateLists;  // the lists the plate belongs to
  std::string PlatewiseData;  // data that a plate bridge added
  std::string PlateOwner;
  std::string PlateRemarks;
  std::int32_t Speed = 0;
  std::string VehicleType;
  std::string VehicleModel;
  std::string Manufacturer;
  std::int32_t VehicleColor = 0;
  std::string VehicleYear;

  core::TBytes Serialize() const;
  // False, the record unchanged, for a block that does not parse; false at the
  // first required value missing or of another type (the fields before it read).
  bool Deserialize(const core::TBytes& Data);
};

// A named plate list. Hand-keyed: String "NA", "DE", Integer "CR", and with
// All the plates and masks, Bytes "LP" and "MA" (string arrays' blobs).
struct TLPRListData {
  std::string Name;
  std::string Description;
  std::int32_t Color = 65280;  // TColor; pure green
  core::TSerializableStringArray LicensePlates;
  core::TSerializableStringArray Masks;  // plate patterns

  void SetDefaults();
  core::TBytes Serialize(bool All) const;
  // SetDefaults, then "NA", "DE" (empty when missing), "CR" (required: false
  // when missing), "LP" and "MA" when present. A block that does not parse
  // reads as empty (and so answers false).
  bool Deserialize(const core::TBytes& Data);
};

// Plate lists, each written with or without its plates and masks as the last
// Serialize(All) said (without them until then).
class TLPRListDataList : public core::TSerializableSimpleDataList<TLPRListData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
  using TSerializableSimpleDataList::Serialize;

  core::TBytes Serialize(bool All);
  core::TBytes SerializeItem(const TLPRListData& Item) override { return Item.Serialize(FAll); }
  bool DeserializeItem(TLPRListData& Item, const core::TBytes& Data) override { return Item.Deserialize(Data); }

private:
  bool FAll = false;
};

struct TLPRConfigurationServerDataActivationByPreset {
  std::int32_t Preset = 0;  // the camera preset during which recognition is active
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationServerDataActivationByPreset, (), (Preset))

struct TLPRConfigurationServerDataActivation {
  TLPRActivationType ActivationType = laNone;
  TLPRConfigurationServerDataActivationByPreset ActivationByPreset;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationServerDataActivation, (), (ActivationType, ActivationByPreset))

// Used with lpServer.
struct TLPRConfigurationServerData {
  std::string MediaProfile;  // the camera media profile that feeds the server
  std::string Network;  // the announced service network whose servers may be used
  bool UseSSL = false;
  std::string APIKey;  // how the client identifies itself to the processing server
  TLPREngineType Engine = lprNone;
  TLPRConfigurationServerDataActivation Activation;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationServerData, (), (MediaProfile, Network, UseSSL, APIKey, Engine, Activation))

// Used with lpEdgeServer. The credentials travel enciphered ("EV1").
struct TLPRConfigurationEdgeServerData {
  std::string ServerType;  // the edge server model
  std::string Version;
  std::string Address;
  std::int32_t Port = 0;
  bool UseSSL = false;
  core::TSafeString User;
  core::TSafeString Password;
  std::string CameraID;  // the camera's identifier on that server
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationEdgeServerData, (),
                      (ServerType, Version, Address, Port, UseSSL, User, Password, CameraID))

struct TLPRConfigurationDataEventsCommunicationFailure {
  bool Activate = false;
  std::int32_t FailureTime = 0;  // how long the link must be down before the event fires
  bool Retrigger = false;
  model::TEventActions EventActions;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationDataEventsCommunicationFailure, (), (Activate, FailureTime, Retrigger, EventActions))

struct TLPRConfigurationDataEventsCommunicationRestored {
  bool Activate = false;
  bool TriggerOnFailureOnly = false;  // only when a failure event fired before
  model::TEventActions EventActions;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationDataEventsCommunicationRestored, (), (Activate, TriggerOnFailureOnly, EventActions))

struct TLPRConfigurationDataEventsCommunication {
  TLPRConfigurationDataEventsCommunicationFailure Failure;
  TLPRConfigurationDataEventsCommunicationRestored Restored;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationDataEventsCommunication, (), (Failure, Restored))

struct TLPRConfigurationDataEvents {
  TLPRConfigurationDataEventsCommunication Communication;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationDataEvents, (), (Communication))

// One plate-recognition configuration. Record serialiser.
struct TLPRConfigurationData {
  bool Active = false;
  std::string Name;  // unique
  std::string Description;
  std::string Camera;  // the camera whose video is read
  TLPRProcessingType ProcessingType = lpNone;
  TLPRConfigurationServerData ServerData;
  TLPRConfigurationEdgeServerData EdgeServerData;
  core::TBytes EngineData;  // TLPRConfigurationEngineData::Serialize of the engine's kind
  core::TBytes OperationSchedule;  // the schedule block; passed on unchanged
  std::string SurroundingCameras;  // cameras whose pictures are stored with each read
  std::string UserRights;
  std::string UserGroupRights;
  TLPRConfigurationDataEvents Events;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationData, (),
                      (Active, Name, Description, Camera, ProcessingType, ServerData, EdgeServerData, EngineData,
                       OperationSchedule, SurroundingCameras, UserRights, UserGroupRights, Events))

class TLPRConfigurationDataList : public core::TSerializableSimpleDataList<TLPRConfigurationData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// The server-wide plate-recognition options.
struct TLPRConfigurationOptions {
  TLPRConfigurationOptionSaveMode SaveMode = lsmDatabase;
  std::string SaveLocation;  // the folder for lsmDisk
  bool SaveSurroundingCameraImages = false;
  bool ActivateRecordCleaner = false;
  std::int32_t RecordCleanerDays = 0;  // age after which stored reads are removed
  bool ResizeImages = false;
  std::int32_t ResizeImagesWidth = 0;
  std::int32_t ResizeImagesHeight = 0;
  std::int32_t ImageBuffer = 0;
  TLPRSpeedMetric SpeedMetric = smKMh;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationOptions, (),
                      (SaveMode, SaveLocation, SaveSurroundingCameraImages, ActivateRecordCleaner, RecordCleanerDays,
                       ResizeImages, ResizeImagesWidth, ResizeImagesHeight, ImageBuffer, SpeedMetric))

// The running state of one configuration: one row of the status list.
struct TLPRConfigurationStatus {
  std::string Name;
  std::string Description;
  std::string Camera;
  std::string MediaProfile;
  std::int32_t FPS = 0;  // frames per second being processed
  std::int64_t ActiveTime = 0;
  std::int64_t InactiveTime = 0;
  bool Working = false;
  std::string Status;  // the status text
  std::string Address;  // the processing server in use
  std::string ProcessingNetwork;
  std::int32_t LostFrames = 0;
  TLPRServerStatus CurrentServer;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationStatus, (),
                      (Name, Description, Camera, MediaProfile, FPS, ActiveTime, InactiveTime, Working, Status, Address,
                       ProcessingNetwork, LostFrames, CurrentServer))

class TLPRConfigurationStatusList : public core::TSerializableSimpleDataList<TLPRConfigurationStatus> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// A camera that a configuration can use.
struct TLPRConfigurationCamera {
  std::string Camera;
  std::string Model;
  std::string Firmware;
  core::TDUID Group;  // the camera's group
  std::string MediaProfiles;  // the camera's media profile names
  std::string Presets;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationCamera, (), (Camera, Model, Firmware, Group, MediaProfiles, Presets))

class TLPRConfigurationCameraList : public core::TSerializableSimpleDataList<TLPRConfigurationCamera> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// ---------------------------------------------------------------------------
// Plate events, plates and categories

// How a plate event reacts to a plate bridge's answer. Record serialiser.
struct TLPREventBridge {
  bool TriggerOnSuccess = false;
  bool TriggerOnExpression = false;
  std::string Expression;  // the condition on the bridge's answer

  void SetDefaults() { *this = TLPREventBridge{}; }
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPREventBridge, (), (TriggerOnSuccess, TriggerOnExpression, Expression))

// A plate event: when plates read by the configurations named are (or are
// not) on the lists named, run the actions. Hand-keyed, keys named as the
// fields; "Activate" is written after "MinimumReliability", before the nested
// blocks ("Platewise" by the record serialiser, "Schedule", "EventActions" in
// the actions' own form).
struct TLPREventData {
  std::string Name;
  std::string Description;
  core::TSerializableStringArray LPRConfigurations;
  core::TSerializableStringArray LPRLists;
  TLPREventLogic EventLogic = lelTriggerWhenFound;
  bool DoNotTriggerRepeatedPlates = false;
  std::int32_t DoNotTriggerRepeatedPlatesSeconds = 1;
  bool TriggerOverSpeed = false;
  std::int32_t TriggerOverSpeedValue = 1;
  TLPREventPlateExpirationLogic PlateExpirationLogic = exlTriggerAllPlates;
  TLPRReliability MinimumReliability = ccNone;
  TLPREventBridge Platewise;
  core::TBytes Schedule;
  model::TEventActions EventActions;
  bool Activate = true;

  void SetDefaults();
  core::TBytes Serialize() const;
  // SetDefaults; false for a block that does not parse; otherwise every key
  // with its default as fallback, the nested parts loaded without looking at
  // their answers: true.
  bool Deserialize(const core::TBytes& Data);
};

// One registered plate. Record serialiser.
struct TLPRPlateData {
  std::string LicensePlate;
  std::string Owner;
  std::string Remarks;
  bool ActivateExpiration = false;
  core::TDateTime ExpirationStartDate = 0;  // the period in which the registration is valid
  core::TDateTime ExpirationEndDate = 0;

  core::TBytes Serialize() const;
  // False when a date is missing (they are read strictly).
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRPlateData, (),
                      (LicensePlate, Owner, Remarks, ActivateExpiration, ExpirationStartDate, ExpirationEndDate))
SENTROVA_DATETIME_FIELDS(TLPRPlateData, ExpirationStartDate, ExpirationEndDate)

class TLPRPlateDataList : public core::TSerializableSimpleDataList<TLPRPlateData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// How a category value is cut out of a plate. Written into the caller's block
// under a prefix P: Boolean P + "ActivatePlateCodeExtraction", Integer P +
// "PlateCodeStartPos", P + "PlateCodeCharCount".
struct TLPRPlateCategoryAdvanced {
  bool ActivatePlateCodeExtraction = false;
  std::int32_t PlateCodeStartPos = 1;  // the first character of the code, from 1
  std::int32_t PlateCodeCharCount = 1;

  void Clear();
  void Serialize(const std::string& Prefix, core::TCommParams& Params) const;
  // Clear, then the three keys with the defaults as fallbacks.
  void Deserialize(const std::string& Prefix, core::TCommParams& Params);
};

// One category: String "ID", "Value" (both required), then the advanced part
// under the prefix "Advanced".
struct TLPRPlateCategoryData {
  std::string ID;
  std::string Value;  // the category text
  TLPRPlateCategoryAdvanced Advanced;

  core::TBytes Serialize() const;
  // False, the record unchanged, for a block that does not parse; false at a
  // missing "ID" or "Value".
  bool Deserialize(const core::TBytes& Data);
};
using TLPRPlateCategoryDataArray = std::vector<TLPRPlateCategoryData>;

// A named group of categories: String "Name", "Description" (both required),
// Integer "CategoryCount", Bytes "Category0" ... holding each category.
struct TLPRPlateCategoryGroupData {
  std::string Name;
  std::string Description;
  TLPRPlateCategoryDataArray Categories;

  core::TBytes Serialize() const;
  // False for a block that does not parse, a missing name or description, or
  // a count beyond the announced-count ceiling (no categories then). The
  // array takes "CategoryCount" entries; each category is read from its bytes
  // (empty when missing, which leaves it empty), its answer not looked at.
  bool Deserialize(const core::TBytes& Data);
};

// One plate of a bulk import: Bytes "PlateData" (record serialiser), "Lists"
// (the string array's blob).
struct TLPRPlateImportFromFileData {
  TLPRPlateData PlateData;
  core::TSerializableStringArray Lists;  // the lists to put the plate on

  core::TBytes Serialize() const;
  // False for a block that does not parse or plate data that do not load;
  // otherwise the answer of the lists' reader (false when "Lists" is missing).
  bool Deserialize(const core::TBytes& Data);
};

class TLPRPlateImportFromFileList : public core::TSerializableSimpleDataList<TLPRPlateImportFromFileData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

  core::TBytes SerializeItem(const TLPRPlateImportFromFileData& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TLPRPlateImportFromFileData& Item, const core::TBytes& Data) override {
    return Item.Deserialize(Data);
  }
};

// ---------------------------------------------------------------------------
// Live reads

// One plate list a live read belongs to: Key, the list's name; Value.
struct TLPRRealtimeMonitorPlateList {
  std::string Key;
  std::int32_t Value = 0;
};
BOOST_DESCRIBE_STRUCT(TLPRRealtimeMonitorPlateList, (), (Key, Value))

// One read as shown live to an operator. Record serialiser; the plate lists,
// which it cannot write, go as Integer "PlateListsCount" and Bytes
// "PlateList0" ... (each pair by the record serialiser) in their place.
struct TLPRRealtimeMonitorData {
  core::TDateTime DateTime = 0;
  std::string LicensePlateID;
  std::string LicensePlate;
  std::string Reliability;
  std::string CameraName;
  core::TRect PlateLocation;  // where the plate stands in the picture
  std::string PlateOwner;
  std::string PlateRemarks;
  core::TBytes JPEGImage;
  std::string Country;
  std::int32_t PlateColor = 0;  // TColor
  std::int32_t BackgroundColor = 0;  // TColor
  std::string CategoryGroupName;
  std::string Category;
  std::int32_t RecordCode = 0;  // the stored read's number
  float Speed = 0;
  std::string PlatewiseData;
  std::vector<TLPRRealtimeMonitorPlateList> PlateLists;
  std::string VehicleType;
  std::string Manufacturer;
  std::string VehicleModel;
  std::string VehicleYear;
  std::int32_t VehicleColor = 0;
  core::TLatLngValues Coordinates;

  core::TBytes Serialize() const;
  // The record serialiser's answer: false at a strict value missing, and when
  // "PlateListsCount" is beyond the announced-count ceiling (no lists then).
  // Otherwise the lists take "PlateListsCount" entries, each pair read from
  // its bytes (empty when missing, which leaves the pair empty).
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRRealtimeMonitorData, (),
                      (DateTime, LicensePlateID, LicensePlate, Reliability, CameraName, PlateLocation, PlateOwner,
                       PlateRemarks, JPEGImage, Country, PlateColor, BackgroundColor, CategoryGroupName, Category,
                       RecordCode, Speed, PlatewiseData, PlateLists, VehicleType, Manufacturer, VehicleModel,
                       VehicleYear, VehicleColor, Coordinates))

// ---------------------------------------------------------------------------
// Parking zones. Record serialiser throughout.

// One pass through a zone gate.
struct TLPRZoneMovementDB {
  core::TDateTime DateTime = 0;
  std::int32_t LPRRecordNumber = 0;  // the stored read
  core::TDUID Camera;
  core::TLatLngValue CameraLatitude;
  core::TLatLngValue CameraLongitude;
  std::string LPRConfiguration;
};
BOOST_DESCRIBE_STRUCT(TLPRZoneMovementDB, (),
                      (DateTime, LPRRecordNumber, Camera, CameraLatitude, CameraLongitude, LPRConfiguration))

// One stay of one vehicle in a zone.
struct TLPRZoneDB {
  std::int32_t RecordINCode = 0;
  core::TDUID DUID;  // the zone
  std::string LicensePlateCode;
  std::string LicensePlate;
  TLPRZoneHistoryReason Reason = hrNormalOpen;
  TLPRZoneMovementDB RecordIN;  // the entry
  TLPRZoneMovementDB RecordOUT;  // the exit
};
BOOST_DESCRIBE_STRUCT(TLPRZoneDB, (), (RecordINCode, DUID, LicensePlateCode, LicensePlate, Reason, RecordIN, RecordOUT))

struct TLPRZoneStatistics {
  std::int32_t VehicleCount = 0;
  std::int32_t TodayEntries = 0;
  std::int32_t TodayExits = 0;
  std::int32_t AvailableSpaces = 0;
  std::int32_t OccupationAverageCars = 0;
  std::uint32_t OccupationAverageSecs = 0;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPRZoneStatistics, (),
                      (VehicleCount, TodayEntries, TodayExits, AvailableSpaces, OccupationAverageCars,
                       OccupationAverageSecs))

struct TLPRZoneRemovePlateFromZoneData {
  core::TDUID ZoneID;
  std::string LicensePlateCode;
  std::string LicensePlate;
  bool KeepHistory = false;
  core::TDateTime DateTime = 0;
};
BOOST_DESCRIBE_STRUCT(TLPRZoneRemovePlateFromZoneData, (), (ZoneID, LicensePlateCode, LicensePlate, KeepHistory, DateTime))

struct TLPRZoneAddPlateToZoneData {
  core::TDUID ZoneID;
  std::string LicensePlateCode;
  std::string LicensePlate;
  core::TDateTime DateTime = 0;
};
BOOST_DESCRIBE_STRUCT(TLPRZoneAddPlateToZoneData, (), (ZoneID, LicensePlateCode, LicensePlate, DateTime))

// The stays of a zone, kept sorted from the start: each item goes to its
// place by SortField and SortType as it is added (changing them later does not
// re-sort what is there). By plate: the plate code followed by the plate,
// ignoring case (core's case fold, the same on every machine); by the entry or
// exit time: earlier first; stDesc reverses the order.
class TLPRZoneDBList : public core::TSerializableSimpleDataList<TLPRZoneDB> {
public:
  enum TSortField : std::int8_t { sfLicensePlate, sfDateTimeIN, sfDateTimeOUT };
  enum TSortType : std::int8_t { stAsc, stDesc };

  TLPRZoneDBList() : TSerializableSimpleDataList(core::TSimpleDataListOptions{core::loSorted}) {}

  TSortField SortField = sfLicensePlate;
  TSortType SortType = stAsc;

protected:
  int CompareItems(const TLPRZoneDB& a, const TLPRZoneDB& b) const override;
};

// A category set on a stored read. Class form, as a command's field.
struct TSetLPRCategoryToPlateData {
  std::int32_t RecordCode = 0;
  std::string LicensePlateID;
  std::string CategoryText;
  std::string GroupName;
  std::string GroupDescription;
};
BOOST_DESCRIBE_STRUCT(TSetLPRCategoryToPlateData, (), (RecordCode, LicensePlateID, CategoryText, GroupName, GroupDescription))

}  // namespace sentrova::recognition

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRListData);
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRConfigurationData);
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRConfigurationStatus);
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRConfigurationCamera);
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRPlateData);
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRPlateImportFromFileData);
SENTROVA_LIST_EXTERN(sentrova::recognition::TLPRZoneDB);
