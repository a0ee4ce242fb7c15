#pragma once
// The real-time data of a video-analytics engine: the objects it tracks with
// what it learnt about each (properties), its counters and zones, and the
// events its rules fire. They travel as TCommParams blocks inside the analytics
// network commands and the live-monitor commands of the analytics
// configuration.
//
// Reading from peers: every loader answers false rather than raising, and
// nothing a block announces sizes memory by itself: point counts stay within
// the announced-count ceiling of the block (core/UntrustedCount.h), lists
// stop at the first entry that is missing.
//
// Ownership: lists own their items; an object owns its property list; an event
// owns its object. No locks: one thread uses an object at a time (the driver's
// or the command's).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DateTime.h"
#include "core/Rect.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"
#include "model/EventsLibrary.h"

namespace sentrova::recognition {

using core::TRect;

// A point in picture coordinates. Described: the older point blobs hold one
// record block ("X", "Y") per point.
struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  bool operator==(const TPoint&) const = default;
};
BOOST_DESCRIBE_STRUCT(TPoint, (), (X, Y))

using TPointArray = std::vector<TPoint>;

// Whether a rectangle holds no area (Right <= Left or Bottom <= Top).
inline bool IsRectEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

enum TAnalyticsObjectPropertyUnitSystem : std::int8_t { asMetric, asImperial };
enum TAnalyticsZoneStyle : std::int8_t { azsNotDefined, azsTripwire, azsPolygon };

enum TAnalyticsObjectPropertyPersonFeatureType : std::int8_t {
  apfGenderMale, apfGenderFemale, apfNeutral, apfHappy, apfSadness, apfAnger, apfSmile, apfLaugh, apfSurprise,
  apfFear, apfDisgust, apfConfused, apfScream, apfHairStyleLong, apfHairStyleShort, apfHairStylePonyTail,
  apfHairStyleUpDo, apfHairStyleHidden, apfHasBeard, apfHeadCover, apfHeadCoverHat, apfHeadCoverCap,
  apfHeadCoverHelmet, apfClothesUpperPatternPureColor, apfClothesUpperPatternStripe, apfClothesUpperPatternPattern,
  apfClothesUpperPatternGap, apfClothesUpperPatternGrid, apfClothesLongSleeve, apfClothesShortSleeve,
  apfClothesLongPants, apfClothesShortPants, apfClothesSkirt, apfMask, apfGlasses, apfGlassesSun,
  apfGlassesBlackFrame, apfUmbrella, apfBag, apfBagHandBag, apfBagShoulderBag, apfBagKnapsack, apfBagDrawBarBox,
  apfOccluded
};
inline constexpr int kPersonFeatureCount = 44;
using TAnalyticsObjectPropertyPersonFeatureTypes = core::TEnumSet<TAnalyticsObjectPropertyPersonFeatureType, 6>;

// The feature's wire text; empty for an ordinal outside 0..43.
std::string PersonFeatureToText(int Feature);
// Compares Text with every feature text without regard to case.
bool TextToPersonFeature(std::string_view Text, TAnalyticsObjectPropertyPersonFeatureType& Feature);

// Raw forms: 16 bytes of four little-endian Integers; 8 bytes a point, no header.
core::TBytes RectToBytes(const TRect& Rect);
// False unless Data holds exactly 16 bytes.
bool BytesToRect(const core::TBytes& Data, TRect& Rect);
core::TBytes PointArrayToBytes(const TPointArray& Points);
// False when the byte count is not a multiple of 8.
bool BytesToPointArray(const core::TBytes& Data, TPointArray& Points);
// The older point blob: "CO" and "PT1".."PTn", each a point record block. True,
// Points untouched, when Data does not parse or has no "CO". A "CO" beyond the
// announced-count ceiling (core/UntrustedCount.h) is refused (false, Points
// untouched). Otherwise Points is sized to "CO" (new points at 0, 0) and read
// in order; the first point that is missing or does not read ends the read
// with false, the points after it left at 0, 0.
bool ReadLegacyPointArray(const core::TBytes& Data, TPointArray& Points);

// ---------------------------------------------------------------------------
// Properties

// What the engine learnt about an object. Each class has a type code (the
// base's is -1) and writes its own values, then "Value".
class TAnalyticsObjectProperty : public core::TSerializableObject {
public:
  TAnalyticsObjectProperty() = default;
  explicit TAnalyticsObjectProperty(std::string AValue) : Value(std::move(AValue)) {}

  std::string Value;  // the engine's own text for the property

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  virtual std::int8_t PropertyType() const { return -1; }
  // A new property of the same class with this one's values (through its block).
  std::unique_ptr<TAnalyticsObjectProperty> Clone() const;
  // A new, empty property of the same class.
  virtual std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const {
    return std::make_unique<TAnalyticsObjectProperty>();
  }

protected:
  // The class's own values, before "Value".
  virtual void SaveOwn(core::TCommParams& Params) const {}
  virtual bool LoadOwn(core::TCommParams& Params) { return true; }
};

class TAnalyticsObjectPropertySpeed : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 0;
  std::int32_t Speed = 0;
  TAnalyticsObjectPropertyUnitSystem UnitSystem = asMetric;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyArea : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 1;
  float Area = 0;
  TAnalyticsObjectPropertyUnitSystem UnitSystem = asMetric;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyHeight : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 2;
  float Height = 0;
  TAnalyticsObjectPropertyUnitSystem UnitSystem = asMetric;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyClassification : public TAnalyticsObjectProperty {
public:
  static constexpr std::int8_t kPropertyType = 3;
  TAnalyticsObjectPropertyClassification() = default;
  // Sets the class name and the same text as Value.
  explicit TAnalyticsObjectPropertyClassification(std::string AObjClassName)
      : TAnalyticsObjectProperty(AObjClassName), ObjClassName(std::move(AObjClassName)) {}
  std::string ObjClassName;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyAge : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 4;
  std::int32_t Age = 0;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyPersonFeatures : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 5;
  TAnalyticsObjectPropertyPersonFeatureTypes Features;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  // "Features": the texts of the set in ordinal order joined by ",".
  void SaveOwn(core::TCommParams& Params) const override;
  // Items trimmed; unknown ones ignored.
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyColorSignature : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 6;
  float Proportion = 0;
  std::uint32_t Color = 0;  // the platform's colour value, written as a Cardinal
  std::string ColorDesc;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyVehicleInfo : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 7;
  std::string VehicleType;
  std::string VehicleMake;
  std::string VehicleModel;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyLicensePlate : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 8;
  std::string PlateNumber;
  std::string Country;
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

class TAnalyticsObjectPropertyParams : public TAnalyticsObjectProperty {
public:
  using TAnalyticsObjectProperty::TAnalyticsObjectProperty;
  static constexpr std::int8_t kPropertyType = 9;
  std::unique_ptr<core::TCommParams> Params = std::make_unique<core::TCommParams>();
  std::int8_t PropertyType() const override { return kPropertyType; }
  std::unique_ptr<TAnalyticsObjectProperty> NewEmpty() const override;
protected:
  // "Params": the block; required, and it must parse.
  void SaveOwn(core::TCommParams& Params) const override;
  bool LoadOwn(core::TCommParams& Params) override;
};

// Properties by type code: 0..9, nullptr for any other code.
struct TAnalyticsObjectPropertyFactory {
  static std::unique_ptr<TAnalyticsObjectProperty> CreateProperty(std::int8_t PropertyType);
  // nullptr for a null Prop; the clone's load answer is not looked at.
  static std::unique_ptr<TAnalyticsObjectProperty> Clone(const TAnalyticsObjectProperty* Prop);
};

// The properties of one object; owns them. Item: a block with Integer
// "PropertyType" and Bytes "Data" (the property's block).
class TAnalyticsObjectPropertyList : public core::TSerializableSimpleDataList<TAnalyticsObjectProperty*> {
public:
  TAnalyticsObjectPropertyList() = default;
  TAnalyticsObjectPropertyList(const TAnalyticsObjectPropertyList&) = delete;
  TAnalyticsObjectPropertyList& operator=(const TAnalyticsObjectPropertyList&) = delete;
  ~TAnalyticsObjectPropertyList() override { Clear(); }

  // The offset the last load added to the stored type codes: 0 for today's
  // writers, -1 for the older ones that stored every code one higher.
  std::int32_t PropertyTypeOffset = 0;

  // Takes ownership.
  int AddProperty(std::unique_ptr<TAnalyticsObjectProperty> Prop) { return Add(Prop.release()); }
  TAnalyticsObjectProperty* Items(int Index) const { return Data(Index); }
  // Clears, then adds a clone of every property of List (the list owns its
  // properties: never a shared pointer).
  void Assign(const TAnalyticsObjectPropertyList& List) { Assign(&List); }
  void Assign(const core::TSimpleDataList<TAnalyticsObjectProperty*>* List) override;
  // The first property of that type code, or nullptr.
  TAnalyticsObjectProperty* GetProperty(std::int8_t PropertyType) const;

  core::TBytes SerializeItem(TAnalyticsObjectProperty* const& Item) override;
  bool DeserializeItem(TAnalyticsObjectProperty*& Item, const core::TBytes& Data) override;
  // Today's codes first, then the older writers' (codes one higher). Every load
  // tries both, whatever an earlier load used.
  bool LoadParams(core::TCommParams& Params) override;

protected:
  void FreeItem(TAnalyticsObjectProperty* const& Value) override { delete Value; }

private:
  std::int32_t FLoadOffset = 0;
};

// ---------------------------------------------------------------------------
// Objects, counters, zones

class TAnalyticsObject : public core::TSerializableObject {
public:
  TAnalyticsObject() = default;
  // A copy of Source (properties as clones).
  explicit TAnalyticsObject(const TAnalyticsObject& Source) : TSerializableObject() { Assign(Source); }
  TAnalyticsObject& operator=(const TAnalyticsObject&) = delete;

  std::string ID;
  TRect Rect;
  std::int32_t CustomColor = -1;  // -1: none
  bool Alarmed = false;
  TPointArray Trail;
  TAnalyticsObjectPropertyList Properties;

  void Assign(const TAnalyticsObject& Source);
  // "ID", "Rect" (16 raw bytes), "CustomColor", "Alarmed", "Trail_v2" (raw
  // points), "Properties"; always true.
  bool SaveParams(core::TCommParams& Params) override;
  // Today's keys and the older ones ("ID" as Integer, "Position", "Trail",
  // the loose calibrated values).
  bool LoadParams(core::TCommParams& Params) override;
};

// Lists of one frame's objects, counters or zones: "Width", "Height"
// (required on loading), then "CO" and "REC<i>", each a block with Bytes
// "Data" = the item's block. Own their items.
template <class T>
class TAnalyticsFrameList : public core::TSerializableSimpleDataList<T*> {
public:
  TAnalyticsFrameList() = default;
  TAnalyticsFrameList(const TAnalyticsFrameList&) = delete;
  TAnalyticsFrameList& operator=(const TAnalyticsFrameList&) = delete;
  ~TAnalyticsFrameList() override { this->Clear(); }

  std::int32_t Width = 0;
  std::int32_t Height = 0;

  int AddItem(std::unique_ptr<T> Item) { return this->Add(Item.release()); }
  T* Items(int Index) const { return this->Data(Index); }
  // Clears, then adds a copy of every item of List (the list owns its items).
  void Assign(const core::TSimpleDataList<T*>* List) override {
    this->Clear();
    if (List == nullptr) return;
    for (int i = 0; i < List->Count(); ++i) {
      if (T* const item = List->GetItem(i)) AddItem(std::make_unique<T>(*item));
    }
  }

  core::TBytes SerializeItem(T* const& Item) override {
    core::TCommParams params;
    params.CreateBytesParam("Data", Item->Serialize());
    return params.Serialize();
  }
  bool DeserializeItem(T*& Item, const core::TBytes& Data) override {
    core::TCommParams params;
    if (!params.Deserialize(Data)) return false;
    auto item = std::make_unique<T>();
    if (!item->Deserialize(params.ReadBytesParam("Data", true, {}))) return false;
    Item = item.release();
    return true;
  }
  bool SaveParams(core::TCommParams& Params) override {
    Params.CreateIntegerParam("Width", Width);
    Params.CreateIntegerParam("Height", Height);
    return core::TSerializableSimpleDataList<T*>::SaveParams(Params);
  }
  bool LoadParams(core::TCommParams& Params) override {
    try {
      if (Params.ParamType("Width") != core::ptInteger || Params.ParamType("Height") != core::ptInteger) return false;
      Width = Params.ReadIntegerParam("Width", false, 0);
      Height = Params.ReadIntegerParam("Height", false, 0);
    } catch (const std::exception&) {
      return false;
    }
    return core::TSerializableSimpleDataList<T*>::LoadParams(Params);
  }

protected:
  void FreeItem(T* const& Value) override { delete Value; }
};

class TAnalyticsObjectsList : public TAnalyticsFrameList<TAnalyticsObject> {
public:
  TAnalyticsObjectsList() = default;
  explicit TAnalyticsObjectsList(bool sorted) { SetSorted(sorted); }
  // The object whose ID equals ID ignoring case: binary search when sorted.
  int IndexOf(std::string_view ID) const;
  TAnalyticsObject* Locate(std::string_view ID) const;

protected:
  int CompareItems(TAnalyticsObject* const& a, TAnalyticsObject* const& b) const override;
};

// Keeps what was learnt about every object in view, so that each report of an
// object carries every property type reported for it while it stayed in view.
// Belongs to one driver; its thread only.
class TAnalyticsObjectPropertyResolver {
public:
  void ResolveProperties(TAnalyticsObjectsList& List);
  const TAnalyticsObjectsList& Known() const { return FObjects; }

private:
  TAnalyticsObjectsList FObjects{true};
};

class TAnalyticsCounter : public core::TSerializableObject {
public:
  std::int32_t ID = 0;
  std::string Name;
  std::int32_t Value = 0;
  TRect Rect;
  std::int32_t Color = 0;

  // "ID", "Name", "Value", "Rect" (16 raw bytes), "Color"; always true.
  bool SaveParams(core::TCommParams& Params) override;
  // "ID", "Value", "Color" required; the box from "Position" (record block)
  // when present, else "Rect" (exactly 16 bytes).
  bool LoadParams(core::TCommParams& Params) override;
};
using TAnalyticsCounterList = TAnalyticsFrameList<TAnalyticsCounter>;

class TAnalyticsZone : public core::TSerializableObject {
public:
  std::int32_t ID = 0;
  std::string Name;
  std::int32_t Color = 0;
  TAnalyticsZoneStyle ZoneStyle = azsNotDefined;
  TPointArray Area;

  // "ID", "Name", "Color", "ZoneStyle", "Area" (raw points); always true.
  bool SaveParams(core::TCommParams& Params) override;
  // "ID", "Color", "ZoneStyle" required; the points from "Position" (the older
  // point blob) when present, else "Area".
  bool LoadParams(core::TCommParams& Params) override;
};
using TAnalyticsZoneList = TAnalyticsFrameList<TAnalyticsZone>;

// What a driver reports about its processing-server link.
struct TAnalyticsServerStatus {
  std::string Address;
  std::int32_t LostFrames = 0;
  std::int32_t IgnoredFrames = 0;
  std::int32_t ProcessedFrames = 0;
  std::int32_t ErrorFrames = 0;
  void SetDefaults() { *this = TAnalyticsServerStatus(); }
};
BOOST_DESCRIBE_STRUCT(TAnalyticsServerStatus, (), (Address, LostFrames, IgnoredFrames, ProcessedFrames, ErrorFrames))

struct TAnalyticsServerHealth {
  std::int32_t GlobalCPUUsage = 0;
  std::int32_t GlobalMemory = 0;
  double AverageGlobalCPUUsage = 0;
};
BOOST_DESCRIBE_STRUCT(TAnalyticsServerHealth, (), (GlobalCPUUsage, GlobalMemory, AverageGlobalCPUUsage))

// ---------------------------------------------------------------------------
// Events

// The event type code: one byte, 63 members.
enum TAnalyticsEventType : std::uint8_t {
  aeNone, aePresence, aeEnter, aeExit, aeAppear, aeDisappear, aeStopped, aeLoitering, aeDirectionFilter,
  aeSpeedFilter, aeCameraTampering, aeAbandonedObjects, aeRemovedObjects, aeFaceDetection, aeTailgating,
  aeCountingLineA, aeCountingLineB, aeSmoke, aeFire, aeObjectConditionChange, aeFollowingRoute, aeSimilarity,
  aeOccupancy, aeVideoSynopsis, aeDetection, aeNonDetection, aeSoundClassification, aeQueue, aeWrongDirection,
  aeIllegalParking, aeIllegalConversion, aeVehicleDetection, aeVehicleOverCrossLane, aeLaneChange, aeLogicalRule,
  aeThermal, aeFaceRecognition, aeSceneChange, aeCounter, aeCountingLine, aeObjectFilter, aeColorFilter,
  aeContinuously, aePedestrianDetection, aeRoadBlocked, aePrevious, aeDeepLearningFilter, aeSmartTracking,
  aeSocialDistancing, aeIllegalVehicleDetection, aeTrafficAccident, aeIrregularConstruction, aeIrregularParking,
  aeParkingState, aeTrafficCongestion, aeFall, aeFogDetection, aeRunning, aeFight, aeHandsUp, aeDirectionalCrossing,
  aeRetriggerFilter, aeRepeatedly
};
inline constexpr int kAnalyticsEventTypeCount = 63;
using TAnalyticsEventTypes = core::TEnumSet<TAnalyticsEventType, 8>;

class TAnalyticsEvent : public core::TSerializableObject {
public:
  TAnalyticsEvent() = default;
  TAnalyticsEvent(const TAnalyticsEvent&) = delete;
  TAnalyticsEvent& operator=(const TAnalyticsEvent&) = delete;

  std::int32_t ID = 0;
  std::string RuleName;
  core::TDateTime StartTime = 0;
  core::TDateTime EndTime = 0;
  std::string ZoneName;
  std::string ObjectClass;
  std::int32_t Status = 0;
  std::unique_ptr<TAnalyticsObject> Object;  // may be null
  model::TEventMetadata EventMetadata;
  core::TBytes JPEGData;  // the snapshot; empty when none
  TRect Rect;  // the object's box in the snapshot

  // The snapshot block: no bytes when there is neither snapshot nor box;
  // otherwise "JPEGData" (when present) and "Rect" (record block, when not empty).
  core::TBytes GetMetadata() const;
  // "JPEGData" (empty when missing); "Rect" only when present.
  void SetMetadata(const core::TBytes& Data);
  virtual TAnalyticsEventType EventType() const { return aeNone; }
  // A new, empty event of the same class.
  virtual std::unique_ptr<TAnalyticsEvent> NewEmpty() const { return std::make_unique<TAnalyticsEvent>(); }
  // A new event of the same class, equal to this one (its own object copy).
  std::unique_ptr<TAnalyticsEvent> Clone() const;
  void Assign(const TAnalyticsEvent& Source, bool AssignMetadata);

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
};

// One class per event type, each answering its own member.
#define SENTROVA_ANALYTICS_EVENT_CLASSES(X)                                                                            \
  X(Presence, aePresence) X(Enter, aeEnter) X(Exit, aeExit) X(Appear, aeAppear) X(Disappear, aeDisappear)             \
  X(Stopped, aeStopped) X(Loitering, aeLoitering) X(DirectionFilter, aeDirectionFilter) X(SpeedFilter, aeSpeedFilter) \
  X(CameraTampering, aeCameraTampering) X(AbandonedObject, aeAbandonedObjects) X(RemovedObject, aeRemovedObjects)     \
  X(FaceDetection, aeFaceDetection) X(Tailgating, aeTailgating) X(CountingLineA, aeCountingLineA)                     \
  X(CountingLineB, aeCountingLineB) X(Smoke, aeSmoke) X(Fire, aeFire) X(ObjectConditionChange, aeObjectConditionChange) \
  X(FollowingRoute, aeFollowingRoute) X(Similarity, aeSimilarity) X(Occupancy, aeOccupancy)                           \
  X(VideoSynopsis, aeVideoSynopsis) X(Detection, aeDetection) X(NonDetection, aeNonDetection)                         \
  X(SoundClassification, aeSoundClassification) X(Queue, aeQueue) X(WrongDirection, aeWrongDirection)                 \
  X(IllegalParking, aeIllegalParking) X(IllegalConversion, aeIllegalConversion) X(VehicleDetection, aeVehicleDetection) \
  X(VehicleOverCrossLane, aeVehicleOverCrossLane) X(LaneChange, aeLaneChange) X(LogicalRule, aeLogicalRule)           \
  X(Thermal, aeThermal) X(FaceRecognition, aeFaceRecognition) X(SceneChange, aeSceneChange) X(Counter, aeCounter)     \
  X(CountingLine, aeCountingLine) X(ObjectFilter, aeObjectFilter) X(ColorFilter, aeColorFilter)                       \
  X(Continuously, aeContinuously) X(PedestrianDetection, aePedestrianDetection) X(RoadBlocked, aeRoadBlocked)         \
  X(Previous, aePrevious) X(DeepLearningFilter, aeDeepLearningFilter) X(SmartTracking, aeSmartTracking)               \
  X(SocialDistancing, aeSocialDistancing) X(IllegalVehicleDetection, aeIllegalVehicleDetection)                       \
  X(TrafficAccident, aeTrafficAccident) X(IrregularConstruction, aeIrregularConstruction)                             \
  X(IrregularParking, aeIrregularParking) X(ParkingState, aeParkingState) X(TrafficCongestion, aeTrafficCongestion)   \
  X(Fall, aeFall) X(FogDetection, aeFogDetection) X(Running, aeRunning) X(Fight, aeFight) X(HandsUp, aeHandsUp)       \
  X(DirectionalCrossing, aeDirectionalCrossing) X(RetriggerFilter, aeRetriggerFilter) X(Repeatedly, aeRepeatedly)

#define SENTROVA_ANALYTICS_EVENT_CLASS(Name, Member)                                                \
  class TAnalyticsEvent##Name final : public TAnalyticsEvent {                                      \
  public:                                                                                           \
    TAnalyticsEventType EventType() const override { return Member; }                               \
    std::unique_ptr<TAnalyticsEvent> NewEmpty() const override {                                    \
      return std::make_unique<TAnalyticsEvent##Name>();                                             \
    }                                                                                               \
  };
SENTROVA_ANALYTICS_EVENT_CLASSES(SENTROVA_ANALYTICS_EVENT_CLASS)
#undef SENTROVA_ANALYTICS_EVENT_CLASS

// A new, empty event of the class of EventType for 1..62; nullptr for aeNone
// and 63..127. Only the low seven bits of the code count: the type travels
// as one byte whose high bit names no type (a peer may set it), so 129 makes
// a presence event, as 1 does, rather than dropping the event.
std::unique_ptr<TAnalyticsEvent> CreateAnalyticsEvent(std::int32_t EventType);

}  // namespace sentrova::recognition
