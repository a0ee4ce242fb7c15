/*
 * Saves and loads analytics records (tracked objects with typed properties, counters, zones and
 * events) as named-parameter blocks in TCommParams, and also reads older block layouts on load.
 * Each record writes its fields in SaveParams and reads them back in LoadParams. Required fields
 * are checked for both presence and type, while optional ones fall back to defaults. Properties
 * are polymorphic: the factory builds one from a numeric code, and a clone is made by saving the
 * source and reading that block into a new empty instance of the same class. Rectangles and point
 * lists use a flat little-endian byte form, but older blocks hold them as nested parameter sets.
 * The resolver keeps the last properties seen for each object ID, so a later report that lacks a
 * property gets that property back.
 */
#include "recognition/records/AnalyticsTypes.h"

#include <array>
#include <cstring>
#include <exception>

#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "core/StringHelpers.h"
#include "core/UntrustedCount.h"

namespace sentrova::recognition {

namespace {

// The index of each text is the ordinal of TAnalyticsObjectPropertyPersonFeatureType, used for
// text conversion in both directions. Inserting a name in the middle would shift every later
// ordinal. A list longer than kPersonFeatureCount does not compile.
constexpr std::array<std::string_view, kPersonFeatureCount> kPersonFeatureTexts = {
    "GENDER_MALE", "GENDER_FEMALE", "NEUTRAL", "HAPPY", "SADNESS", "ANGER", "SMILE", "LAUGH", "SURPRISED", "FEAR",
    "DISGUSTED", "CONFUSED", "SCREAMING", "HAIRSTYLE_LONG", "HAIRSTYLE_SHORT", "HAIRSTYLE_PONYTAIL", "HAIRSTYLE_UPDO",
    "HAIRSTYLE_HIDDEN", "HAS_BEARD", "HEADCOVER", "HEADCOVER_HAT", "HEADCOVER_CAP", "HEADCOVER_HELMET",
    "CLOTHES_UPPERPATTERN_PURECOLOR", "CLOTHES_UPPERPATTERN_STRIPE", "CLOTHES_UPPERPATTERN_PATTERN",
    "CLOTHES_UPPERPATTERN_GAP", "CLOTHES_UPPERPATTERN_GRID", "CLOTHES_LONGSLEEVE", "CLOTHES_SHORTSLEEVE",
    "CLOTHES_LONGPANTS", "CLOTHES_SHORTPANTS", "CLOTHES_SKIRT", "MASK", "GLASSES", "SUNGLASSES", "GLASSES_BLACKFRAME",
    "UMBRELLA", "BAG", "BAG_HANDBAG", "BAG_SHOULDERBAG", "BAG_KNAPSACK", "BAG_DRAWBAR", "OCCLUDED"};

// Appends four bytes, least significant first. The cast to unsigned keeps the shifts defined for
// negative values, so -1 is written as FF FF FF FF.
void PutLE32(core::TBytes& out, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

// Rebuilds the value from bytes at..at+3, starting with the highest byte so each earlier one is
// shifted up. For example, 01 00 00 00 gives 1. There is no bounds check here, so callers check
// the block size first.
std::int32_t GetLE32(const core::TBytes& data, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | data[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(u);
}

// A parameter counts as present only when its stored type matches, so an ID written as a string
// fails a check for ptInteger.
bool Present(core::TCommParams& params, std::string_view name, core::TCommParamType type) {
  return params.ParamType(name) == type;
}

// Required reads: false, value untouched, when missing or of another type.
bool RequiredInt(core::TCommParams& params, std::string_view name, std::int32_t& value) {
  if (!Present(params, name, core::ptInteger)) return false;
  value = params.ReadIntegerParam(name, false, 0);
  return true;
}
bool RequiredSingle(core::TCommParams& params, std::string_view name, float& value) {
  if (!Present(params, name, core::ptSingle)) return false;
  value = params.ReadSingleParam(name, false, 0);
  return true;
}
template <class E>
bool RequiredOrdinal(core::TCommParams& params, std::string_view name, E& value) {
  std::int32_t ordinal = 0;
  if (!RequiredInt(params, name, ordinal)) return false;
  // Converting through the underlying type lets any enum be loaded from the stored integer.
  value = static_cast<E>(static_cast<std::underlying_type_t<E>>(ordinal));
  return true;
}

template <class T>
std::unique_ptr<TAnalyticsObjectProperty> Make() {
  return std::make_unique<T>();
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw forms

std::string PersonFeatureToText(int Feature) {
  // Out-of-range values, negative ones included, give an empty string.
  if (Feature < 0 || Feature >= kPersonFeatureCount) return {};
  return std::string(kPersonFeatureTexts[static_cast<std::size_t>(Feature)]);
}

// Compares case-insensitively in ASCII and takes the first match. Feature is left untouched when
// no name matches.
bool TextToPersonFeature(std::string_view Text, TAnalyticsObjectPropertyPersonFeatureType& Feature) {
  for (int i = 0; i < kPersonFeatureCount; ++i) {
    if (core::SameTextAscii(Text, kPersonFeatureTexts[static_cast<std::size_t>(i)])) {
      Feature = static_cast<TAnalyticsObjectPropertyPersonFeatureType>(i);
      return true;
    }
  }
  return false;
}

// Always 16 bytes: Left, Top, Right and Bottom, each in the little-endian form of PutLE32.
core::TBytes RectToBytes(const TRect& Rect) {
  core::TBytes out;
  out.reserve(16);
  PutLE32(out, Rect.Left);
  PutLE32(out, Rect.Top);
  PutLE32(out, Rect.Right);
  PutLE32(out, Rect.Bottom);
  return out;
}

bool BytesToRect(const core::TBytes& Data, TRect& Rect) {
  // Any other length, including an empty block, is rejected and Rect is left as it was.
  if (Data.size() != 16) return false;
  Rect = {GetLE32(Data, 0), GetLE32(Data, 4), GetLE32(Data, 8), GetLE32(Data, 12)};
  return true;
}

// Uses 8 bytes per point, X then Y. Three points give 24 bytes, and an empty list gives an empty
// block.
core::TBytes PointArrayToBytes(const TPointArray& Points) {
  core::TBytes out;
  out.reserve(Points.size() * 8);
  for (const TPoint& p : Points) {
    PutLE32(out, p.X);
    PutLE32(out, p.Y);
  }
  return out;
}

bool BytesToPointArray(const core::TBytes& Data, TPointArray& Points) {
  // A 12-byte block is rejected before Points is touched. An empty block is accepted and clears
  // Points.
  if (Data.size() % 8 != 0) return false;
  Points.resize(Data.size() / 8);
  for (std::size_t i = 0; i < Points.size(); ++i) Points[i] = {GetLE32(Data, i * 8), GetLE32(Data, i * 8 + 4)};
  return true;
}

// Reads the older nested form: a parameter set with an integer count "CO" and one bytes entry per
// point, named PT1, PT2 and so on, each decoded by TRecordSerialization.
bool ReadLegacyPointArray(const core::TBytes& Data, TPointArray& Points) {
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    // A set with no integer "CO" reads as success and leaves Points as it was.
    if (!Present(params, "CO", core::ptInteger)) return true;
    std::int32_t count = 0;
    // The announced count goes through ReadAnnouncedCount together with the size of one TPoint
    // entry, and the load fails if that check does not accept it.
    if (!core::ReadAnnouncedCount(params, "CO", core::AnnouncedEntryBytes<TPoint>(), count)) return false;
    Points.assign(static_cast<std::size_t>(count), TPoint{});
    for (std::int32_t i = 0; i < count; ++i) {
      // Names are 1-based, so point i is read from "PT" followed by i+1. A missing entry reads as
      // empty bytes and is left to DeserializeRecord to judge.
      const core::TBytes point = params.ReadBytesParam("PT" + std::to_string(i + 1), true, {});
      if (!core::TRecordSerialization<TPoint>::DeserializeRecord(Points[static_cast<std::size_t>(i)], point)) {
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Properties

bool TAnalyticsObjectProperty::SaveParams(core::TCommParams& Params) {
  // The subclass writes its own fields first, and then every property adds the shared "Value"
  // text.
  SaveOwn(Params);
  Params.CreateStringParam("Value", Value);
  return true;
}

bool TAnalyticsObjectProperty::LoadParams(core::TCommParams& Params) {
  try {
    // When LoadOwn fails, Value is not read. Exceptions from the parameter reads become false.
    if (!LoadOwn(Params)) return false;
    Value = Params.ReadStringParam("Value", true, "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<TAnalyticsObjectProperty> TAnalyticsObjectProperty::Clone() const {
  // Cloning goes through the factory's save-and-reload path. This works for any subclass whose
  // NewEmpty returns its own class.
  return TAnalyticsObjectPropertyFactory::Clone(this);
}

// Gives each concrete property a NewEmpty that returns a default instance of its own class, which
// Clone then fills.
#define SENTROVA_PROPERTY_NEW_EMPTY(C) \
  std::unique_ptr<TAnalyticsObjectProperty> C::NewEmpty() const { return Make<C>(); }
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertySpeed)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyArea)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyHeight)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyClassification)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyAge)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyPersonFeatures)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyColorSignature)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyVehicleInfo)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyLicensePlate)
SENTROVA_PROPERTY_NEW_EMPTY(TAnalyticsObjectPropertyParams)
#undef SENTROVA_PROPERTY_NEW_EMPTY

void TAnalyticsObjectPropertySpeed::SaveOwn(core::TCommParams& Params) const {
  Params.CreateIntegerParam("Speed", Speed);
  // UnitSystem is written as a plain integer and read back through RequiredOrdinal.
  Params.CreateIntegerParam("UnitSystem", UnitSystem);
}
bool TAnalyticsObjectPropertySpeed::LoadOwn(core::TCommParams& Params) {
  // Both fields are required. The && stops at the first failure, so when Speed is missing
  // UnitSystem is not read.
  return RequiredInt(Params, "Speed", Speed) && RequiredOrdinal(Params, "UnitSystem", UnitSystem);
}

void TAnalyticsObjectPropertyArea::SaveOwn(core::TCommParams& Params) const {
  Params.CreateSingleParam("Area", Area);
  Params.CreateIntegerParam("UnitSystem", UnitSystem);
}
bool TAnalyticsObjectPropertyArea::LoadOwn(core::TCommParams& Params) {
  // Area is stored as a single-precision value. It follows the same rule as Speed: both fields are
  // required, checked in order.
  return RequiredSingle(Params, "Area", Area) && RequiredOrdinal(Params, "UnitSystem", UnitSystem);
}

void TAnalyticsObjectPropertyHeight::SaveOwn(core::TCommParams& Params) const {
  Params.CreateSingleParam("Height", Height);
  Params.CreateIntegerParam("UnitSystem", UnitSystem);
}
bool TAnalyticsObjectPropertyHeight::LoadOwn(core::TCommParams& Params) {
  return RequiredSingle(Params, "Height", Height) && RequiredOrdinal(Params, "UnitSystem", UnitSystem);
}

void TAnalyticsObjectPropertyClassification::SaveOwn(core::TCommParams& Params) const {
  Params.CreateStringParam("ObjClassName", ObjClassName);
}
bool TAnalyticsObjectPropertyClassification::LoadOwn(core::TCommParams& Params) {
  // This field is optional: a missing name becomes empty and the load still succeeds.
  ObjClassName = Params.ReadStringParam("ObjClassName", true, "");
  return true;
}

void TAnalyticsObjectPropertyAge::SaveOwn(core::TCommParams& Params) const { Params.CreateIntegerParam("Age", Age); }
bool TAnalyticsObjectPropertyAge::LoadOwn(core::TCommParams& Params) { return RequiredInt(Params, "Age", Age); }

// Written as comma-separated names in ordinal order, so a set holding MASK and HAPPY gives
// "HAPPY,MASK". An empty set gives an empty string.
void TAnalyticsObjectPropertyPersonFeatures::SaveOwn(core::TCommParams& Params) const {
  std::string text;
  for (int i = 0; i < kPersonFeatureCount; ++i) {
    if (!Features.Contains(static_cast<TAnalyticsObjectPropertyPersonFeatureType>(i))) continue;
    text += kPersonFeatureTexts[static_cast<std::size_t>(i)];
    text += ',';
  }
  // Drops the comma after the last name.
  if (!text.empty()) text.pop_back();
  Params.CreateStringParam("Features", text);
}
bool TAnalyticsObjectPropertyPersonFeatures::LoadOwn(core::TCommParams& Params) {
  // The set is cleared first, so it holds only what this block names. Names missing from the table
  // are skipped and do not fail the load.
  Features = {};
  for (const std::string& item : core::SplitText(Params.ReadStringParam("Features", true, ""), ',')) {
    TAnalyticsObjectPropertyPersonFeatureType feature;
    if (TextToPersonFeature(item, feature)) Features.Include(feature);
  }
  return true;
}

void TAnalyticsObjectPropertyColorSignature::SaveOwn(core::TCommParams& Params) const {
  Params.CreateCardinalParam("Color", Color);
  Params.CreateSingleParam("Proportion", Proportion);
  Params.CreateStringParam("Description", ColorDesc);
}
bool TAnalyticsObjectPropertyColorSignature::LoadOwn(core::TCommParams& Params) {
  // Color must be stored as a cardinal and Proportion as a single. Description is optional.
  if (!Present(Params, "Color", core::ptCardinal)) return false;
  Color = Params.ReadCardinalParam("Color", false, 0);
  if (!RequiredSingle(Params, "Proportion", Proportion)) return false;
  ColorDesc = Params.ReadStringParam("Description", true, "");
  return true;
}

void TAnalyticsObjectPropertyVehicleInfo::SaveOwn(core::TCommParams& Params) const {
  Params.CreateStringParam("VehicleType", VehicleType);
  Params.CreateStringParam("VehicleMake", VehicleMake);
  Params.CreateStringParam("VehicleModel", VehicleModel);
}
bool TAnalyticsObjectPropertyVehicleInfo::LoadOwn(core::TCommParams& Params) {
  VehicleType = Params.ReadStringParam("VehicleType", true, "");
  VehicleMake = Params.ReadStringParam("VehicleMake", true, "");
  VehicleModel = Params.ReadStringParam("VehicleModel", true, "");
  return true;
}

void TAnalyticsObjectPropertyLicensePlate::SaveOwn(core::TCommParams& Params) const {
  Params.CreateStringParam("PlateNumber", PlateNumber);
  Params.CreateStringParam("Country", Country);
}
bool TAnalyticsObjectPropertyLicensePlate::LoadOwn(core::TCommParams& Params) {
  PlateNumber = Params.ReadStringParam("PlateNumber", true, "");
  Country = Params.ReadStringParam("Country", true, "");
  return true;
}

void TAnalyticsObjectPropertyParams::SaveOwn(core::TCommParams& Params) const {
  // The nested parameter set is stored whole, as one bytes parameter.
  Params.CreateBytesParam("Params", this->Params->Serialize());
}
bool TAnalyticsObjectPropertyParams::LoadOwn(core::TCommParams& Params) {
  // Only a bytes-typed "Params" is accepted, and the nested set's own Deserialize result decides
  // the answer.
  if (!Present(Params, "Params", core::ptBytes)) return false;
  return this->Params->Deserialize(Params.ReadBytesParam("Params", false, {}));
}

// Codes 0 to 9 each build one property class. Any other code gives nullptr, and DeserializeItem
// treats that as a failed item.
std::unique_ptr<TAnalyticsObjectProperty> TAnalyticsObjectPropertyFactory::CreateProperty(std::int8_t PropertyType) {
  switch (PropertyType) {
    case 0: return Make<TAnalyticsObjectPropertySpeed>();
    case 1: return Make<TAnalyticsObjectPropertyArea>();
    case 2: return Make<TAnalyticsObjectPropertyHeight>();
    case 3: return Make<TAnalyticsObjectPropertyClassification>();
    case 4: return Make<TAnalyticsObjectPropertyAge>();
    case 5: return Make<TAnalyticsObjectPropertyPersonFeatures>();
    case 6: return Make<TAnalyticsObjectPropertyColorSignature>();
    case 7: return Make<TAnalyticsObjectPropertyVehicleInfo>();
    case 8: return Make<TAnalyticsObjectPropertyLicensePlate>();
    case 9: return Make<TAnalyticsObjectPropertyParams>();
    default: return nullptr;
  }
}

std::unique_ptr<TAnalyticsObjectProperty> TAnalyticsObjectPropertyFactory::Clone(const TAnalyticsObjectProperty* Prop) {
  // A null source gives null, so Assign drops null entries through this path.
  if (Prop == nullptr) return nullptr;
  std::unique_ptr<TAnalyticsObjectProperty> copy = Prop->NewEmpty();
  // Serialize is not const on the platform's object: a copy of the source's
  // block goes through a temporary set.
  core::TCommParams params;
  const_cast<TAnalyticsObjectProperty*>(Prop)->SaveParams(params);
  copy->Deserialize(params.Serialize());
  return copy;
}

// ---------------------------------------------------------------------------
// Property list

void TAnalyticsObjectPropertyList::Assign(const core::TSimpleDataList<TAnalyticsObjectProperty*>* List) {
  // The self-check must come before Clear, which would otherwise empty the source before it is
  // copied.
  if (List == this) return;
  Clear();
  // A null source leaves this list empty.
  if (List == nullptr) return;
  for (int i = 0; i < List->Count(); ++i) {
    // Each entry is deep-copied through the factory, and entries that give no copy are skipped.
    std::unique_ptr<TAnalyticsObjectProperty> copy = TAnalyticsObjectPropertyFactory::Clone(List->GetItem(i));
    if (copy) AddProperty(std::move(copy));
  }
}

TAnalyticsObjectProperty* TAnalyticsObjectPropertyList::GetProperty(std::int8_t PropertyType) const {
  for (int i = 0; i < Count(); ++i) {
    // Returns the first property of the matching type and skips null slots. A list filled by
    // TAnalyticsObject::LoadParams can hold two of one type.
    if (Data(i) != nullptr && Data(i)->PropertyType() == PropertyType) return Data(i);
  }
  return nullptr;
}

core::TBytes TAnalyticsObjectPropertyList::SerializeItem(TAnalyticsObjectProperty* const& Item) {
  core::TCommParams params;
  // Each item is wrapped with its type code and its own block. The code is written without any
  // offset, so saved lists always use the current numbering.
  params.CreateIntegerParam("PropertyType", Item->PropertyType());
  params.CreateBytesParam("Data", Item->Serialize());
  return params.Serialize();
}

bool TAnalyticsObjectPropertyList::DeserializeItem(TAnalyticsObjectProperty*& Item, const core::TBytes& Data) {
  core::TCommParams params;
  if (!params.Deserialize(Data)) return false;
  if (!Present(params, "PropertyType", core::ptInteger)) return false;
  // FLoadOffset moves a stored code onto the factory's numbering. An older block that stored 1 for
  // speed, read with offset -1, gives 0, which is Speed.
  const std::int32_t code = params.ReadIntegerParam("PropertyType", false, 0) + FLoadOffset;
  std::unique_ptr<TAnalyticsObjectProperty> prop =
      TAnalyticsObjectPropertyFactory::CreateProperty(static_cast<std::int8_t>(code));
  // An unknown code fails this item and therefore the whole list load.
  if (!prop) return false;
  if (!prop->Deserialize(params.ReadBytesParam("Data", true, {}))) return false;
  // The list takes ownership only after a full success. On any earlier return, the unique_ptr
  // deletes the half-built property.
  Item = prop.release();
  return true;
}

bool TAnalyticsObjectPropertyList::LoadParams(core::TCommParams& Params) {
  // The older writers stored every code one higher. Both forms are tried on
  // every load, so a list that once read an older block still reads today's.
  for (const std::int32_t offset : {0, -1}) {
    // DeserializeItem reads FLoadOffset while the base class loads, so it must be set before the
    // call and reset to 0 on every path afterwards.
    FLoadOffset = offset;
    if (TSerializableSimpleDataList::LoadParams(Params)) {
      // Records the offset that succeeded. It becomes -1 when neither offset loads.
      PropertyTypeOffset = offset;
      FLoadOffset = 0;
      return true;
    }
  }
  FLoadOffset = 0;
  PropertyTypeOffset = -1;
  return false;
}

// ---------------------------------------------------------------------------
// Objects

void TAnalyticsObject::Assign(const TAnalyticsObject& Source) {
  // The self-check keeps Properties.Assign from clearing its own source.
  if (&Source == this) return;
  ID = Source.ID;
  Rect = Source.Rect;
  CustomColor = Source.CustomColor;
  Alarmed = Source.Alarmed;
  Trail = Source.Trail;
  // Properties are deep-copied through the list's Assign. The other fields are plain assignments.
  Properties.Assign(Source.Properties);
}

// Writes only the current forms: "Rect" as 16 bytes and "Trail_v2" as flat points. The loader also
// accepts the older "Position" and "Trail" names.
bool TAnalyticsObject::SaveParams(core::TCommParams& Params) {
  Params.CreateStringParam("ID", ID);
  Params.CreateBytesParam("Rect", RectToBytes(Rect));
  Params.CreateIntegerParam("CustomColor", CustomColor);
  Params.CreateBooleanParam("Alarmed", Alarmed);
  Params.CreateBytesParam("Trail_v2", PointArrayToBytes(Trail));
  Params.CreateBytesParam("Properties", Properties.Serialize());
  return true;
}

bool TAnalyticsObject::LoadParams(core::TCommParams& Params) {
  bool result = true;
  try {
    // Older blocks can hold an integer ID, which becomes decimal text, so 42 becomes "42".
    if (Present(Params, "ID", core::ptInteger)) {
      ID = std::to_string(Params.ReadIntegerParam("ID", false, 0));
    } else {
      ID = Params.ReadStringParam("ID", true, "");
    }
    Alarmed = Params.ReadBooleanParam("Alarmed", true, false);
    // CustomColor defaults to -1 when absent.
    CustomColor = Params.ReadIntegerParam("CustomColor", true, -1);
    // "Position" wins over "Rect" when both exist, and it is read with core::DeserializeRect, not
    // the 16-byte form.
    if (Params.ParamExists("Position")) {
      result = core::DeserializeRect(Rect, Params.ReadBytesParam("Position", true, {}));
    } else {
      // An empty "Rect" block fails BytesToRect, so result turns false here.
      result = BytesToRect(Params.ReadBytesParam("Rect", true, {}), Rect);
    }
    // The trail is read only if the rectangle loaded, so result keeps the first failure.
    if (result) {
      if (Params.ParamExists("Trail")) {
        result = ReadLegacyPointArray(Params.ReadBytesParam("Trail", true, {}), Trail);
      } else {
        // An empty "Trail_v2" is accepted and gives an empty trail.
        result = BytesToPointArray(Params.ReadBytesParam("Trail_v2", true, {}), Trail);
      }
    }
    // Properties are optional, and they are read only while every step so far has succeeded.
    if (Params.ParamExists("Properties") && result) {
      result = Properties.Deserialize(Params.ReadBytesParam("Properties", true, {}));
    }
    // The loose values of the older writers, whatever the answer so far.
    if (Params.ParamExists("CalibratedSpeed")) {
      // Each loose value is appended as a new property built from its text, after any deserialized
      // ones. GetProperty then returns whichever of that type comes first.
      Properties.AddProperty(std::make_unique<TAnalyticsObjectPropertySpeed>(
          Params.ReadStringParam("CalibratedSpeed", true, "")));
    }
    if (Params.ParamExists("CalibratedArea")) {
      Properties.AddProperty(
          std::make_unique<TAnalyticsObjectPropertyArea>(Params.ReadStringParam("CalibratedArea", true, "")));
    }
    if (Params.ParamExists("CalibratedHeight")) {
      Properties.AddProperty(std::make_unique<TAnalyticsObjectPropertyHeight>(
          Params.ReadStringParam("CalibratedHeight", true, "")));
    }
    // Both names must exist, but only the name's text is used.
    if (Params.ParamExists("ClassificationStatus") && Params.ParamExists("ClassificationName")) {
      Properties.AddProperty(std::make_unique<TAnalyticsObjectPropertyClassification>(
          Params.ReadStringParam("ClassificationName", true, "")));
    }
  } catch (const std::exception&) {
    // The answer reached so far stands.
  }
  return result;
}

int TAnalyticsObjectsList::CompareItems(TAnalyticsObject* const& a, TAnalyticsObject* const& b) const {
  // Sorting and the binary search in IndexOf use the same locale compare, so they agree on order.
  return core::CompareTextLocale(a->ID, b->ID);
}

int TAnalyticsObjectsList::IndexOf(std::string_view ID) const {
  // The binary search is used only when the list reports itself sorted. Otherwise it scans
  // linearly and returns -1 on a miss.
  if (Sorted()) {
    return BinarySearch(ID, [](TAnalyticsObject* const& item, std::string_view key) {
      return core::CompareTextLocale(item->ID, key);
    });
  }
  for (int i = 0; i < Count(); ++i) {
    if (core::CompareTextLocale(Data(i)->ID, ID) == 0) return i;
  }
  return -1;
}

TAnalyticsObject* TAnalyticsObjectsList::Locate(std::string_view ID) const {
  const int index = IndexOf(ID);
  // Gives null when the ID is not in the list.
  return index < 0 ? nullptr : Data(index);
}

// Merges each reported object with the stored one of the same ID. Reported properties overwrite
// stored ones of their type or are added, and stored properties missing from the report are copied
// back into it. Stored objects whose IDs are absent from List are then dropped. For example, an ID
// reported with Age and later with only Speed keeps both, and the second report gains an Age copy.
void TAnalyticsObjectPropertyResolver::ResolveProperties(TAnalyticsObjectsList& List) {
  for (int i = 0; i < List.Count(); ++i) {
    TAnalyticsObject* const object = List.Items(i);
    TAnalyticsObject* const stored = FObjects.Locate(object->ID);
    if (stored == nullptr) {
      // A first sighting is stored as a new copy, and the reported object is left as it arrived.
      FObjects.AddItem(std::make_unique<TAnalyticsObject>(*object));
      continue;
    }
    for (int p = 0; p < object->Properties.Count(); ++p) {
      TAnalyticsObjectProperty* const reported = object->Properties.Items(p);
      TAnalyticsObjectProperty* const known = stored->Properties.GetProperty(reported->PropertyType());
      if (known != nullptr) {
        // Overwrites the stored property in place through a save-and-load, so the stored instance
        // itself is kept.
        known->Deserialize(reported->Serialize());
      } else if (auto copy = reported->Clone()) {
        stored->Properties.AddProperty(std::move(copy));
      }
    }
    for (int q = 0; q < stored->Properties.Count(); ++q) {
      TAnalyticsObjectProperty* const known = stored->Properties.Items(q);
      if (object->Properties.GetProperty(known->PropertyType()) == nullptr) {
        if (auto copy = known->Clone()) object->Properties.AddProperty(std::move(copy));
      }
    }
  }
  // Walks backwards so that Delete does not shift the indices still to be visited.
  for (int i = FObjects.Count() - 1; i >= 0; --i) {
    if (List.IndexOf(FObjects.Items(i)->ID) < 0) FObjects.Delete(i);
  }
}

// ---------------------------------------------------------------------------
// Counters and zones

bool TAnalyticsCounter::SaveParams(core::TCommParams& Params) {
  // Writes the rectangle only as 16 bytes under "Rect", even though the loader also accepts
  // "Position".
  Params.CreateIntegerParam("ID", ID);
  Params.CreateStringParam("Name", Name);
  Params.CreateIntegerParam("Value", Value);
  Params.CreateBytesParam("Rect", RectToBytes(Rect));
  Params.CreateIntegerParam("Color", Color);
  return true;
}

bool TAnalyticsCounter::LoadParams(core::TCommParams& Params) {
  try {
    // ID, Value and Color are required integers, and Name is optional. The rectangle comes from
    // "Position" if present, otherwise from a 16-byte "Rect", and the load fails if it does not
    // read.
    if (!RequiredInt(Params, "ID", ID)) return false;
    Name = Params.ReadStringParam("Name", true, "");
    if (!RequiredInt(Params, "Value", Value)) return false;
    if (Params.ParamExists("Position")) {
      if (!core::DeserializeRect(Rect, Params.ReadBytesParam("Position", true, {}))) return false;
    } else if (!BytesToRect(Params.ReadBytesParam("Rect", true, {}), Rect)) {
      return false;
    }
    return RequiredInt(Params, "Color", Color);
  } catch (const std::exception&) {
    return false;
  }
}

bool TAnalyticsZone::SaveParams(core::TCommParams& Params) {
  Params.CreateIntegerParam("ID", ID);
  Params.CreateStringParam("Name", Name);
  Params.CreateIntegerParam("Color", Color);
  Params.CreateIntegerParam("ZoneStyle", ZoneStyle);
  Params.CreateBytesParam("Area", PointArrayToBytes(Area));
  return true;
}

bool TAnalyticsZone::LoadParams(core::TCommParams& Params) {
  try {
    // ID, Color and ZoneStyle are required. The outline comes from the nested "Position" form if
    // present, otherwise from the flat "Area" form.
    if (!RequiredInt(Params, "ID", ID)) return false;
    Name = Params.ReadStringParam("Name", true, "");
    if (!RequiredInt(Params, "Color", Color)) return false;
    if (!RequiredOrdinal(Params, "ZoneStyle", ZoneStyle)) return false;
    if (Params.ParamExists("Position")) return ReadLegacyPointArray(Params.ReadBytesParam("Position", true, {}), Area);
    // An empty "Area" block is accepted and gives a zone with no points.
    return BytesToPointArray(Params.ReadBytesParam("Area", true, {}), Area);
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Events

core::TBytes TAnalyticsEvent::GetMetadata() const {
  // Packs the JPEG and the box into one block. When there is no image and IsRectEmpty reports the
  // rectangle empty, the result is empty bytes.
  const bool noBox = IsRectEmpty(Rect);
  if (JPEGData.empty() && noBox) return {};
  core::TCommParams params;
  if (!JPEGData.empty()) params.CreateBytesParam("JPEGData", JPEGData);
  // Uses core::SerializeRect, not the 16-byte RectToBytes form.
  if (!noBox) params.CreateBytesParam("Rect", core::SerializeRect(Rect));
  return params.Serialize();
}

void TAnalyticsEvent::SetMetadata(const core::TBytes& Data) {
  core::TCommParams params;
  // The result of Deserialize is not checked. JPEGData is always replaced, becoming empty when
  // absent, while Rect changes only when the block holds one.
  params.Deserialize(Data);
  JPEGData = params.ReadBytesParam("JPEGData", true, {});
  if (params.ParamExists("Rect")) core::DeserializeRect(Rect, params.ReadBytesParam("Rect", true, {}));
}

std::unique_ptr<TAnalyticsEvent> TAnalyticsEvent::Clone() const {
  std::unique_ptr<TAnalyticsEvent> copy = NewEmpty();
  // NewEmpty keeps the source's class, and true asks Assign to copy the metadata as well.
  copy->Assign(*this, true);
  return copy;
}

void TAnalyticsEvent::Assign(const TAnalyticsEvent& Source, bool AssignMetadata) {
  if (&Source == this) return;
  ID = Source.ID;
  RuleName = Source.RuleName;
  StartTime = Source.StartTime;
  EndTime = Source.EndTime;
  ZoneName = Source.ZoneName;
  ObjectClass = Source.ObjectClass;
  Status = Source.Status;
  EventMetadata.CopyFrom(Source.EventMetadata);
  // Metadata is copied by packing it into bytes and unpacking it again, the same path used for
  // storage.
  if (AssignMetadata) SetMetadata(Source.GetMetadata());
  // The object is copied only when the source has one. A target's own Object is kept when the
  // source has none.
  if (Source.Object) {
    if (!Object) Object = std::make_unique<TAnalyticsObject>();
    Object->Assign(*Source.Object);
  }
}

bool TAnalyticsEvent::SaveParams(core::TCommParams& Params) {
  Params.CreateIntegerParam("ID", ID);
  Params.CreateStringParam("RuleName", RuleName);
  Params.CreateDateTimeParam("StartTime", StartTime);
  Params.CreateDateTimeParam("EndTime", EndTime);
  Params.CreateStringParam("ZoneName", ZoneName);
  Params.CreateStringParam("ObjectClass", ObjectClass);
  Params.CreateIntegerParam("Status", Status);
  // The event metadata is stored as a string parameter, and the image and box go separately under
  // "Metadata".
  Params.CreateStringParam("EventMetadata", EventMetadata.Serialize());
  Params.CreateBytesParam("Metadata", GetMetadata());
  if (Object) Params.CreateBytesParam("Object", Object->Serialize());
  return true;
}

bool TAnalyticsEvent::LoadParams(core::TCommParams& Params) {
  try {
    // ID, StartTime, EndTime and Status are required with their exact types. The other fields are
    // optional.
    if (!RequiredInt(Params, "ID", ID)) return false;
    RuleName = Params.ReadStringParam("RuleName", true, "");
    if (!Present(Params, "StartTime", core::ptDateTime)) return false;
    StartTime = Params.ReadDateTimeParam("StartTime", false, 0);
    if (!Present(Params, "EndTime", core::ptDateTime)) return false;
    EndTime = Params.ReadDateTimeParam("EndTime", false, 0);
    ZoneName = Params.ReadStringParam("ZoneName", true, "");
    ObjectClass = Params.ReadStringParam("ObjectClass", true, "");
    if (!RequiredInt(Params, "Status", Status)) return false;
    EventMetadata.Deserialize(Params.ReadStringParam("EventMetadata", true, ""));
    SetMetadata(Params.ReadBytesParam("Metadata", true, {}));
    if (Params.ParamExists("Object")) {
      if (!Object) Object = std::make_unique<TAnalyticsObject>();
      // The nested object's load result does not change the event's answer.
      Object->Deserialize(Params.ReadBytesParam("Object", true, {}));
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<TAnalyticsEvent> CreateAnalyticsEvent(std::int32_t EventType) {
  // Only the low 7 bits choose the class, so 0x85 selects the same class as 0x05. Codes not in the
  // list give nullptr.
  switch (EventType & 0x7F) {
// Expands to one case per entry of SENTROVA_ANALYTICS_EVENT_CLASSES, mapping each Member to
// TAnalyticsEvent followed by Name.
#define SENTROVA_ANALYTICS_EVENT_CASE(Name, Member) \
  case Member:                                      \
    return std::make_unique<TAnalyticsEvent##Name>();
    SENTROVA_ANALYTICS_EVENT_CLASSES(SENTROVA_ANALYTICS_EVENT_CASE)
#undef SENTROVA_ANALYTICS_EVENT_CASE
    default:
      return nullptr;
  }
}

}  // namespace sentrova::recognition
