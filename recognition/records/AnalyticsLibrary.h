#pragma once
// Analytics configuration records: the settings of the three analytics
// engines (VCA, VCACore and the product's own engine) and the analytics
// configuration that ties a camera to one of them.
//
// Engine records share one stored form, the configuration-record blob: one
// TCommParams block with short upper-case keys; scalars as Boolean, Integer,
// Cardinal or Double, enumerations as their ordinal, nested records as Bytes of
// their own blob, event actions as Bytes "EAC" (an older String "AAC" is still
// read), arrays as "CO" and one value per item under the array's item prefix
// followed by the index from 0. Each record has SetDefaults, Serialize and
// Deserialize; Deserialize starts from the defaults, reads every scalar with
// the default standing in for a missing or mistyped key, reads nested records
// in table order from their own default blob when missing and stops at the
// first one that does not load (the rest keep their defaults; answer false),
// and reads each array item as required. Fresh records (and array items made
// for a count) hold zeros until SetDefaults.
//
// The tables of keys, kinds, defaults and read order live in
// AnalyticsLibrary.cpp, one form per record, read by model/RecordForm.h's
// engine; each record's own rules are small hooks there.
//
// A count from a block sizes its array only within the announced-count
// ceiling of that block (core/UntrustedCount.h): the array keeps the count's
// size, the items present are read in order and the rest stay zero-filled;
// a count beyond the ceiling is refused (false, the array empty).
//
// No locks: one thread at a time per record.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/DUID.h"
#include "core/RecordSerialization.h"
#include "core/SafeString.h"
#include "core/SerializableLists.h"
#include "model/EventActions.h"
#include "recognition/records/AnalyticsTypes.h"

namespace sentrova::recognition {

// The blob operations of every engine record; defined once in
// AnalyticsLibrary.cpp over the record's form.
template <class Self>
struct TAnalyticsRecord {
  void SetDefaults();
  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

enum TAnalyticsColor : std::int8_t {
  caNone, caRed, caGreen, caBlue, caYellow, caFuchsia, caAqua, caOrange, caLightBlue, caIndigo, caViolet,
  caLightGrey, caGrey
};
enum TAnalyticsVCAZoneType : std::int8_t { vztDetection, vztNonDetection };
enum TAnalyticsVCARuleType : std::int8_t {
  vcrNone, vcrPresence, vcrEnter, vcrExit, vcrAppear, vcrDisappear, vcrStop, vcrDwell, vcrDirection, vcrSpeed,
  vcrArea, vcrTailgating, vcrCountingLineA, vcrCountingLineB, vcrAbandonedObjects, vcrRemovedObjects
};
enum TAnalyticsVCATailgatingTriggerType : std::int8_t { vttTracker, vttLine };
enum TAnalyticsVCATrackerDetectionPoint : std::int8_t { tdpDefault, tdpCentroid, tdpMidbottom };
enum TAnalyticsVCAObjectClassLogic : std::int8_t { vclInclude, vclExclude };

// ---------------------------------------------------------------------------
// VCA engine

struct TAnalyticsVCAFeatures : TAnalyticsRecord<TAnalyticsVCAFeatures> {
  bool ObjectTracking = false;
  bool AbRmObjects = false;
  bool CountingLine = false;
  bool CameraShakeCancellation = false;
};

struct TAnalyticsVCATracker : TAnalyticsRecord<TAnalyticsVCATracker> {
  std::int32_t MinimumObjectSize = 0;
  std::int32_t ObjectHoldOnTime = 0;
  TAnalyticsVCATrackerDetectionPoint DetectionPoint = tdpDefault;
};

struct TAnalyticsVCAEvents : TAnalyticsRecord<TAnalyticsVCAEvents> {
  std::int32_t RetriggerTime = 0;
};

struct TAnalyticsVCAAdvanced : TAnalyticsRecord<TAnalyticsVCAAdvanced> {
  TAnalyticsVCAFeatures Features;
  TAnalyticsVCATracker Tracker;
  TAnalyticsVCAEvents Events;
};

// Camera-tamper detection.
struct TAnalyticsVCATamper : TAnalyticsRecord<TAnalyticsVCATamper> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t TamperTime = 0;
  std::int32_t TamperAreaPercent = 0;
  bool ChangeLights = false;
  model::TEventActions EventActions;
};

struct TAnalyticsVCACalibration : TAnalyticsRecord<TAnalyticsVCACalibration> {
  double Height = 0;
  double Tilt = 0;
  double Pan = 0;
  double Roll = 0;
  double FOV = 0;
  std::uint32_t HeightUnits = 0;  // the engine's unit codes, stored as they are
  std::uint32_t SpeedUnits = 0;
};

// The zone rules without values of their own (presence, enter, exit, appear,
// disappear) share one record.
struct TAnalyticsVCARuleBasic : TAnalyticsRecord<TAnalyticsVCARuleBasic> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  model::TEventActions EventActions;
};
using TAnalyticsVCARulePresence = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleEnter = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleExit = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleAppear = TAnalyticsVCARuleBasic;
using TAnalyticsVCARuleDisappear = TAnalyticsVCARuleBasic;

struct TAnalyticsVCARuleStopped : TAnalyticsRecord<TAnalyticsVCARuleStopped> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t StoppedTime = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsVCARuleDirectionFilter : TAnalyticsRecord<TAnalyticsVCARuleDirectionFilter> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t Direction = 0;
  std::int32_t AcceptanceAngle = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsVCARuleSpeedFilter : TAnalyticsRecord<TAnalyticsVCARuleSpeedFilter> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t LowerBound = 0;
  std::int32_t UpperBound = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsVCARuleLoitering : TAnalyticsRecord<TAnalyticsVCARuleLoitering> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t LoiteringTime = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsVCARuleTailgating : TAnalyticsRecord<TAnalyticsVCARuleTailgating> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  TAnalyticsVCATailgatingTriggerType Trigger = vttTracker;
  std::int32_t Threshold = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsVCARuleAbandonedObjects : TAnalyticsRecord<TAnalyticsVCARuleAbandonedObjects> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t AbandonedTime = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsVCARuleRemovedObjects : TAnalyticsRecord<TAnalyticsVCARuleRemovedObjects> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t RemovedTime = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsVCARuleCountingLine : TAnalyticsRecord<TAnalyticsVCARuleCountingLine> {
  bool DirectionA = false;
  bool DirectionB = false;
  bool UseCalibration = false;
  double Width = 0;
  bool ShadowFilter = false;
};

struct TAnalyticsVCARules : TAnalyticsRecord<TAnalyticsVCARules> {
  TAnalyticsVCARulePresence Presence;
  TAnalyticsVCARuleEnter Enter;
  TAnalyticsVCARuleExit Exit;
  TAnalyticsVCARuleAppear Appear;
  TAnalyticsVCARuleDisappear Disappear;
  TAnalyticsVCARuleStopped Stopped;
  TAnalyticsVCARuleDirectionFilter DirectionFilter;
  TAnalyticsVCARuleSpeedFilter SpeedFilter;
  TAnalyticsVCARuleLoitering Loitering;
  TAnalyticsVCARuleTailgating Tailgating;
  TAnalyticsVCARuleCountingLine CountingLine;
  TAnalyticsVCARuleAbandonedObjects AbandonedObjects;
  TAnalyticsVCARuleRemovedObjects RemovedObjects;
};

// Which object classes a zone reacts to. The identifiers sit in the record's
// own block: "CO" and "ID0".. (each required on reading).
struct TAnalyticsVCAObjectsClass : TAnalyticsRecord<TAnalyticsVCAObjectsClass> {
  TAnalyticsVCAObjectClassLogic Logic = vclInclude;
  std::vector<std::int32_t> TrackObjs;
};

struct TAnalyticsVCAZone : TAnalyticsRecord<TAnalyticsVCAZone> {
  std::int32_t ID = 0;
  std::string Name;
  TAnalyticsColor Color = caNone;
  TAnalyticsVCAZoneType ZoneType = vztDetection;
  TAnalyticsZoneStyle ZoneStyle = azsNotDefined;
  TPointArray Points;
  TAnalyticsVCARules Rules;
  TAnalyticsVCAObjectsClass ClassObject;
  std::int32_t XWidthRef = 0;  // the picture size the points refer to
  std::int32_t YHeightRef = 0;
};

struct TAnalyticsVCAZones : TAnalyticsRecord<TAnalyticsVCAZones> {
  std::vector<TAnalyticsVCAZone> Zones;
};

// One zone rule that feeds a counter. SetDefaults gives ZoneID -1, yet a blob
// without "ZID" reads 0.
struct TAnalyticsVCASubCounter : TAnalyticsRecord<TAnalyticsVCASubCounter> {
  std::int32_t ZoneID = 0;
  TAnalyticsVCARuleType RuleType = vcrNone;
};

struct TAnalyticsVCASubCounters : TAnalyticsRecord<TAnalyticsVCASubCounters> {
  std::vector<TAnalyticsVCASubCounter> SubCounters;
};

struct TAnalyticsVCACounter : TAnalyticsRecord<TAnalyticsVCACounter> {
  std::int32_t ID = 0;
  std::string Description;
  TAnalyticsColor Color = caNone;
  TRect Position;  // a missing or unreadable box leaves the default
  std::int32_t XWidthRef = 0;
  std::int32_t YHeightRef = 0;
  TAnalyticsVCASubCounters SubCountersIncrement;
  TAnalyticsVCASubCounters SubCountersDecrement;
  TAnalyticsVCASubCounters SubCountersInstant;
};

struct TAnalyticsVCACounters : TAnalyticsRecord<TAnalyticsVCACounters> {
  std::vector<TAnalyticsVCACounter> Counters;
};

struct TAnalyticsVCASpeed : TAnalyticsRecord<TAnalyticsVCASpeed> {
  std::int32_t SpeedLo = 0;
  std::int32_t SpeedUp = 0;
};

struct TAnalyticsVCAArea : TAnalyticsRecord<TAnalyticsVCAArea> {
  std::int32_t AreaLo = 0;
  std::int32_t AreaUp = 0;
};

// One object class of the engine; "AST" and "SST" are required.
struct TAnalyticsVCAClassObject : TAnalyticsRecord<TAnalyticsVCAClassObject> {
  bool Enable = false;
  std::string Name;
  std::int32_t ClsObjectId = 0;
  TAnalyticsVCAArea AreaSetting;
  TAnalyticsVCASpeed SpeedSetting;
};

// Defaults: three classes (person, group of people, vehicle) with localised
// names; a blob without "CO" reads as no classes.
struct TAnalyticsVCAClassObjects : TAnalyticsRecord<TAnalyticsVCAClassObjects> {
  std::vector<TAnalyticsVCAClassObject> ClassObjects;
};

// The whole VCA engine configuration.
struct TAnalyticsConfigurationDataVCA : TAnalyticsRecord<TAnalyticsConfigurationDataVCA> {
  TAnalyticsVCAAdvanced Advanced;
  TAnalyticsVCATamper Tamper;
  TAnalyticsVCACalibration CameraCalibration;
  TAnalyticsVCAZones Zones;
  TAnalyticsVCACounters Counters;
  TAnalyticsVCAClassObjects ClassObjects;
};

// ---------------------------------------------------------------------------
// VCACore engine

enum TAnalyticsVCACoreTrackingEngine : std::int8_t {
  teObjectTracker, teDeepLearningPeopleTracker, teDeepLearningObjectTracker, teDeepLearningSkeletonTracker,
  teHandObjectTracker
};
enum TAnalyticsVCACoreTrackerDetectionPoint : std::int8_t { dpAutomatic, dpCentre, dpBottomMid };
enum TAnalyticsVCACoreSceneChangeDetectionType : std::int8_t { scDisabled, scAutomatic, scManual, scAdaptive };
enum TAnalyticsVCACoreObservableType : std::int8_t {
  vcoNone, vcoAbandoned, vcoLogicalAnd, vcoLogicalOr, vcoLogicalNot, vcoAppear, vcoContinuously, vcoDwell,
  vcoCounter, vcoDirection, vcoDisappear, vcoEnter, vcoExit, vcoObjectFilter, vcoColourFilter, vcoSpeedFilter,
  vcoPresence, vcoDLPresence, vcoPrevious, vcoStopped, vcoTailgating, vcoCountingLine, vcoFall, vcoRepeatedly,
  vcoRetriggerFilter, vcoDirectionalCrossing, vcoFight, vcoHandsUp, vcoRemoved
};

// The stored name of an observable type; empty for vcoNone and any ordinal
// above 28.
std::string ObservableTypeToName(int Type);
// The first ordinal whose name equals Name ignoring case (an empty Name is
// vcoNone); false when none does.
bool NameToObservableType(std::string_view Name, TAnalyticsVCACoreObservableType& Type);

struct TAnalyticsVCACoreZone : TAnalyticsRecord<TAnalyticsVCACoreZone> {
  std::int32_t ID = 0;
  std::string Name;
  TAnalyticsColor Color = caNone;
  TAnalyticsVCAZoneType ZoneType = vztDetection;
  TAnalyticsZoneStyle ZoneStyle = azsNotDefined;
  TPointArray Points;
  std::int32_t XWidthRef = 0;
  std::int32_t YHeightRef = 0;
};

struct TAnalyticsVCACoreZones : TAnalyticsRecord<TAnalyticsVCACoreZones> {
  std::vector<TAnalyticsVCACoreZone> Zones;
};

// The four identifier lists are blocks of their own: "CO" and "SUB0"..
struct TAnalyticsVCACoreCounter : TAnalyticsRecord<TAnalyticsVCACoreCounter> {
  std::int32_t ID = 0;
  std::string Description;
  TAnalyticsColor Color = caNone;
  TRect Position;
  std::int32_t XWidthRef = 0;
  std::int32_t YHeightRef = 0;
  std::vector<std::int32_t> SubCountersIncrement;
  std::vector<std::int32_t> SubCountersDecrement;
  std::vector<std::int32_t> SubCountersOccupancy;
  std::vector<std::int32_t> SubCountersReset;
};

struct TAnalyticsVCACoreCounters : TAnalyticsRecord<TAnalyticsVCACoreCounters> {
  std::vector<TAnalyticsVCACoreCounter> Counters;
};

struct TAnalyticsVCACoreCalibration : TAnalyticsRecord<TAnalyticsVCACoreCalibration> {
  bool Activate = false;
  TAnalyticsVCACalibration Data;
};

struct TAnalyticsVCACoreTracker : TAnalyticsRecord<TAnalyticsVCACoreTracker> {
  std::int32_t StationaryTime = 0;
  std::int32_t StationaryHoldOnTime = 0;
  std::int32_t MinimumObjectSize = 0;
  std::int32_t MaximumObjectSize = 0;
  bool RequireInitialMovement = false;
  TAnalyticsVCACoreTrackerDetectionPoint DetectionPoint = dpAutomatic;
  std::int32_t SensitivityThreshold = 0;
  bool DeepLearningClassifier = false;
};

struct TAnalyticsVCACoreSceneChange : TAnalyticsRecord<TAnalyticsVCACoreSceneChange> {
  TAnalyticsVCACoreSceneChangeDetectionType DetectionType = scDisabled;
  std::int32_t TimeThreshold = 0;
  std::int32_t AreaThreshold = 0;
};

struct TAnalyticsVCACoreAdvanced : TAnalyticsRecord<TAnalyticsVCACoreAdvanced> {
  TAnalyticsVCACoreTrackingEngine TrackingEngine = teObjectTracker;
  TAnalyticsVCACoreTracker Tracker;
  TAnalyticsVCAEvents Events;
  TAnalyticsVCACoreSceneChange SceneChange;
  bool CalibrationFiltering = false;
};

struct TAnalyticsVCACoreObservable {
  TAnalyticsVCACoreObservableType ObservableType = vcoNone;
  core::TBytes ObservableData;  // the observable's own settings, carried as they are
};

// "OCO" and, per observable, "OBT<i>" (its type's stored name) and "OBD<i>".
// Reading skips a name of no known type; a missing name reads as vcoNone.
struct TAnalyticsVCACoreObservables : TAnalyticsRecord<TAnalyticsVCACoreObservables> {
  std::vector<TAnalyticsVCACoreObservable> Observables;
};

// The whole VCACore engine configuration. Parts missing from a blob keep their
// defaults ("CSO" reads from the default classes' blob).
struct TAnalyticsConfigurationDataVCACore : TAnalyticsRecord<TAnalyticsConfigurationDataVCACore> {
  TAnalyticsVCACoreZones Zones;
  TAnalyticsVCACoreCounters Counters;
  TAnalyticsVCACoreObservables Observables;
  TAnalyticsVCATamper Tamper;
  TAnalyticsVCACoreCalibration Calibration;
  TAnalyticsVCAClassObjects ClassObjects;
  TAnalyticsVCACoreAdvanced Advanced;
};

// ---------------------------------------------------------------------------
// The product's own engine

// The size range of objects to consider; both boxes required on reading.
struct TSentrovaAnalyticsSizeObjects : TAnalyticsRecord<TSentrovaAnalyticsSizeObjects> {
  TRect Max;
  TRect Min;
};

struct TAnalyticsSentrovaFaceDetect : TAnalyticsRecord<TAnalyticsSentrovaFaceDetect> {
  bool Active = false;
};

struct TAnalyticsSentrovaRuleAbandonedObjects : TAnalyticsRecord<TAnalyticsSentrovaRuleAbandonedObjects> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t AbandonedObjectsTime = 0;
  bool IntersectArea = false;
  TSentrovaAnalyticsSizeObjects ObjectSize;
  model::TEventActions EventActions;
};

struct TAnalyticsSentrovaRuleRemovedObjects : TAnalyticsRecord<TAnalyticsSentrovaRuleRemovedObjects> {
  bool Active = false;
  std::int32_t RearmTime = 0;
  std::int32_t AlarmTime = 0;
  model::TEventActions EventActions;
};

struct TAnalyticsSentrovaRules : TAnalyticsRecord<TAnalyticsSentrovaRules> {
  TAnalyticsSentrovaRuleAbandonedObjects AbandonedObjectsRule;
  TAnalyticsSentrovaRuleRemovedObjects RemovedObjectsRule;
};

// SetDefaults leaves the reference size as it is.
struct TAnalyticsSentrovaZone : TAnalyticsRecord<TAnalyticsSentrovaZone> {
  std::int32_t ID = 0;
  std::string Name;
  TAnalyticsColor Color = caNone;
  TPointArray Points;
  TAnalyticsSentrovaRules Rules;
  std::int32_t XWidthRef = 0;
  std::int32_t YHeightRef = 0;
};

struct TAnalyticsSentrovaZones : TAnalyticsRecord<TAnalyticsSentrovaZones> {
  std::vector<TAnalyticsSentrovaZone> Zones;
};

struct TAnalyticsConfigurationDataSentrova : TAnalyticsRecord<TAnalyticsConfigurationDataSentrova> {
  TAnalyticsSentrovaFaceDetect FaceDetect;
  TAnalyticsSentrovaZones Zones;
};

// ---------------------------------------------------------------------------
// The analytics configuration (record serialiser: one value per field under
// its name, nested records as blocks, enumerations by member name)

enum TAnalyticsEngineType : std::int8_t { atNone, atSentrova, atVCA, atVCACore };
BOOST_DESCRIBE_ENUM(TAnalyticsEngineType, atNone, atSentrova, atVCA, atVCACore)
enum TAnalyticsProcessingType : std::int8_t { apNone, apServer, apEdge, apEdgeServer };
BOOST_DESCRIBE_ENUM(TAnalyticsProcessingType, apNone, apServer, apEdge, apEdgeServer)
enum TAnalyticsActivationType : std::int8_t { aaNone, aaContinuous, aaConditionalByPreset };
BOOST_DESCRIBE_ENUM(TAnalyticsActivationType, aaNone, aaContinuous, aaConditionalByPreset)

struct TAnalyticsConfigurationDataActivationByPreset {
  std::int32_t Preset = 0;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationDataActivationByPreset, (), (Preset))

struct TAnalyticsConfigurationDataActivation {
  TAnalyticsActivationType ActivationType = aaNone;
  TAnalyticsConfigurationDataActivationByPreset ActivationByPreset;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationDataActivation, (), (ActivationType, ActivationByPreset))

struct TAnalyticsConfigurationServerData {
  std::string MediaProfile;  // the camera media profile that is analysed
  std::string Network;  // the processing network whose servers may take the work
  bool UseSSL = false;
  TAnalyticsEngineType Engine = atNone;
  TAnalyticsConfigurationDataActivation Activation;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationServerData, (), (MediaProfile, Network, UseSSL, Engine, Activation))

// The credentials travel enciphered ("EV1").
struct TAnalyticsConfigurationEdgeServerData {
  std::string ServerType;
  std::string Version;
  std::string Address;
  std::int32_t Port = 0;
  bool UseSSL = false;
  core::TSafeString User;
  core::TSafeString Password;
  std::string CameraID;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationEdgeServerData, (),
                      (ServerType, Version, Address, Port, UseSSL, User, Password, CameraID))

struct TAnalyticsConfigurationDataOptions {
  std::int32_t MetadataOffset = 0;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationDataOptions, (), (MetadataOffset))

struct TAnalyticsConfigurationDataEventsCommunicationFailure {
  bool Activate = false;
  std::int32_t FailureTime = 0;
  bool Retrigger = false;
  model::TEventActions EventActions;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationDataEventsCommunicationFailure, (),
                      (Activate, FailureTime, Retrigger, EventActions))

struct TAnalyticsConfigurationDataEventsCommunicationRestored {
  bool Activate = false;
  bool TriggerOnFailureOnly = false;
  model::TEventActions EventActions;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationDataEventsCommunicationRestored, (),
                      (Activate, TriggerOnFailureOnly, EventActions))

struct TAnalyticsConfigurationDataEventsCommunication {
  TAnalyticsConfigurationDataEventsCommunicationFailure Failure;
  TAnalyticsConfigurationDataEventsCommunicationRestored Restored;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationDataEventsCommunication, (), (Failure, Restored))

struct TAnalyticsConfigurationDataEvents {
  TAnalyticsConfigurationDataEventsCommunication Communication;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationDataEvents, (), (Communication))

// One analytics configuration. No defaults of its own: a new one is all zeros.
struct TAnalyticsConfigurationData {
  bool Active = false;
  std::string Name;  // unique
  std::string Description;
  core::TDUID Group;
  std::string Camera;
  TAnalyticsProcessingType ProcessingType = apNone;
  TAnalyticsConfigurationServerData ServerData;
  TAnalyticsConfigurationEdgeServerData EdgeServerData;
  core::TBytes ConfigData;  // the engine configuration's block, opaque here
  core::TBytes OperationSchedule;  // carried unchanged
  std::string UserRights;
  std::string UserGroupRights;
  TAnalyticsConfigurationDataOptions Options;
  TAnalyticsConfigurationDataEvents Events;

  core::TBytes Serialize() const;
  // False when Data does not parse.
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationData, (),
                      (Active, Name, Description, Group, Camera, ProcessingType, ServerData, EdgeServerData,
                       ConfigData, OperationSchedule, UserRights, UserGroupRights, Options, Events))

class TAnalyticsConfigurationDataList : public core::TSerializableSimpleDataList<TAnalyticsConfigurationData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// The running state of one configuration.
struct TAnalyticsConfigurationStatus {
  std::string Name;
  std::string Camera;
  std::string Description;
  std::string MediaProfile;
  std::int32_t FPS = 0;
  std::int64_t ActiveTime = 0;
  std::int64_t InactiveTime = 0;
  bool Working = false;
  std::string Status;
  std::string Address;
  std::string ProcessingNetwork;
  std::int32_t LostFrames = 0;
  TAnalyticsServerStatus CurrentServer;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationStatus, (),
                      (Name, Camera, Description, MediaProfile, FPS, ActiveTime, InactiveTime, Working, Status,
                       Address, ProcessingNetwork, LostFrames, CurrentServer))

class TAnalyticsConfigurationStatusList : public core::TSerializableSimpleDataList<TAnalyticsConfigurationStatus> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// A camera a configuration may use.
struct TAnalyticsConfigurationCamera {
  std::string Camera;
  std::string Model;
  std::string Firmware;
  std::string MediaProfiles;
  std::string Presets;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationCamera, (), (Camera, Model, Firmware, MediaProfiles, Presets))

class TAnalyticsConfigurationCameraList : public core::TSerializableSimpleDataList<TAnalyticsConfigurationCamera> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// Options shared by all configurations of a server.
enum TAnalyticsConfigurationOptionsEventsSaveMode : std::int8_t { asmDatabase, asmDisk };
BOOST_DESCRIBE_ENUM(TAnalyticsConfigurationOptionsEventsSaveMode, asmDatabase, asmDisk)
enum TAnalyticsMetaRenderOptionType : std::int8_t {
  mroZones, mroLines, mroCounters, mroObjectBox, mroObjectTrail, mroObjectClassification, mroObjectArea,
  mroObjectSpeed, mroObjectHeight, mroObjectColors, mroObjectNonAlarmedObjects, mroObjectFaceBio
};
using TAnalyticsMetaRenderOptionTypes = core::TEnumSet<TAnalyticsMetaRenderOptionType, 2>;

struct TAnalyticsConfigurationOptionsDatabase {
  bool ActivateRecordCleaner = false;
  std::int32_t RecordCleanerDays = 0;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationOptionsDatabase, (), (ActivateRecordCleaner, RecordCleanerDays))

struct TAnalyticsConfigurationOptionsEvents {
  TAnalyticsEventTypes SaveSnapshotItems;  // the event types whose snapshots are kept
  TAnalyticsConfigurationOptionsEventsSaveMode SaveMode = asmDatabase;
  std::string SaveLocation;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationOptionsEvents, (), (SaveSnapshotItems, SaveMode, SaveLocation))

struct TAnalyticsConfigurationOptionsMetaRender {
  TAnalyticsMetaRenderOptionTypes RenderItems;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationOptionsMetaRender, (), (RenderItems))

struct TAnalyticsConfigurationOptions {
  TAnalyticsConfigurationOptionsDatabase Database;
  TAnalyticsConfigurationOptionsEvents Events;
  TAnalyticsConfigurationOptionsMetaRender MetaRender;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsConfigurationOptions, (), (Database, Events, MetaRender))

}  // namespace sentrova::recognition

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::recognition::TAnalyticsConfigurationData);
SENTROVA_LIST_EXTERN(sentrova::recognition::TAnalyticsConfigurationStatus);
SENTROVA_LIST_EXTERN(sentrova::recognition::TAnalyticsConfigurationCamera);
