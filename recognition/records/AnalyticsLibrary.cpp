/*
 * Turns the analytics configuration records into parameter blocks and back through one declarative
 * form per record type, which lists the keys, kinds and defaults in write order. The helper lines
 * here cover what the generic form engine lacks: indexed arrays under "CO", identifier lists in
 * sub-blocks, point pairs, event actions with their older text, rectangles and nested records.
 * TAnalyticsRecord<Self> ties each record to its form. SetDefaults runs the form's defaults and
 * then an AfterDefaults hook. Deserialize always resets to the defaults before it reads.
 */
#include "recognition/records/AnalyticsLibrary.h"

#include <array>
#include <exception>

#include "core/CommParams.h"
#include "core/GeneralHelpers.h"
#include "core/Traducao.h"
#include "core/UntrustedCount.h"
#include "model/RecordForm.h"

namespace sentrova::recognition {

namespace {

using namespace sentrova::model;
using model::form_detail::TOwnerOf;
using model::form_detail::TValueOf;

// ---------------------------------------------------------------------------
// Lines of the blob scheme that the record-form engine lacks: arrays of
// records under an item prefix, integer arrays, point pairs, event actions
// with their older text, and the boxes. Each line clears its value on
// SetDefaults.

template <auto M>
void ClearValue(const TFormField<TOwnerOf<M>>&, TOwnerOf<M>& record) {
  // Value-initializes the member: zero for numbers and rectangles, empty for vectors and strings.
  // A cleared line therefore keeps nothing from an earlier read or assignment.
  record.*M = TValueOf<M>{};
}

template <auto M>
TFormField<TOwnerOf<M>> Cleared(TFormField<TOwnerOf<M>> line) {
  // This replaces the line's default routine, so SetDefaults resets the member to its
  // value-initialized state rather than applying one default value.
  line.DefaultRoutine = &ClearValue<M>;
  return line;
}

// The key followed by the decimal index. For example, Indexed("ZN", 12) gives "ZN12" and
// Indexed("PTX", 0) gives "PTX0".
std::string Indexed(const std::string& key, std::size_t index) { return key + std::to_string(index); }

// The count that sizes an array of Entry: within the announced-count ceiling
// of the block (the array keeps the count's size; entries missing stay
// zero-filled).
template <class Entry>
bool ReadArrayCount(core::TCommParams& params, std::string_view name, std::int32_t& count) {
  // Hands the per-entry byte size of Entry to the announced-count check. The vector is therefore
  // never sized from a count beyond what the block can announce, and a refusal makes each caller
  // fail the line.
  return core::ReadAnnouncedCount(params, name, core::AnnouncedEntryBytes<Entry>(), count);
}

// Records under the item prefix: "CO", then Bytes prefix + index.
template <class Item>
void SaveRecords(const std::vector<Item>& items, core::TCommParams& params, const std::string& key) {
  // The count always goes under the fixed key "CO", whatever the item prefix, so each form here
  // carries at most one such array line.
  params.CreateIntegerParam("CO", static_cast<std::int32_t>(items.size()));
  // For example, two zones with prefix "ZN" write CO=2, then "ZN0" and "ZN1", each holding that
  // zone's own serialized block.
  for (std::size_t i = 0; i < items.size(); ++i) params.CreateBytesParam(Indexed(key, i), items[i].Serialize());
}

// Sized to "CO" (new items zero-filled), then each item required and loaded in
// order; the first that is missing or does not load ends the read with false.
template <class Item>
bool LoadRecords(std::vector<Item>& items, core::TCommParams& params, const std::string& key) {
  std::int32_t count = 0;
  // A refused count empties the array, so the record keeps no stale items from before the read,
  // and the record read fails.
  if (!ReadArrayCount<Item>(params, "CO", count)) {
    items.clear();
    return false;
  }
  items.assign(static_cast<std::size_t>(count), Item{});
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string name = Indexed(key, i);
    // Checking the type first lets a missing or wrongly typed item end the read with false before
    // any read is tried with that key.
    if (params.ParamType(name) != core::ptBytes) return false;
    // Items load in index order. The first failure returns at once, and the items after it stay as
    // assign made them.
    if (!items[i].Deserialize(params.ReadBytesParam(name, false, {}))) return false;
  }
  return true;
}

template <auto M>
TFormField<TOwnerOf<M>> Records(std::string_view itemPrefix) {
  using Item = typename TValueOf<M>::value_type;
  // Binds the array helpers to the member. The container's value_type is the item record, and the
  // prefix is the key handed to SaveRecords and LoadRecords.
  return Cleared<M>(Custom<M, &SaveRecords<Item>, &LoadRecords<Item>>(itemPrefix));
}

// Integers in the block itself: "CO", then Integer prefix + index, each required.
void SaveIntegers(const std::vector<std::int32_t>& items, core::TCommParams& params, const std::string& key) {
  // Same layout as SaveRecords, but with Integer entries. For example, [7, 9] with prefix "ID"
  // writes CO=2, ID0=7, ID1=9.
  params.CreateIntegerParam("CO", static_cast<std::int32_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) params.CreateIntegerParam(Indexed(key, i), items[i]);
}

bool LoadIntegers(std::vector<std::int32_t>& items, core::TCommParams& params, const std::string& key) {
  std::int32_t count = 0;
  if (!ReadArrayCount<std::int32_t>(params, "CO", count)) {
    items.clear();
    return false;
  }
  items.assign(static_cast<std::size_t>(count), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string name = Indexed(key, i);
    // Each integer must be present as an Integer. A gap at index i stops the read, leaving the
    // entries from i onwards at 0 while the array keeps its full size.
    if (params.ParamType(name) != core::ptInteger) return false;
    items[i] = params.ReadIntegerParam(name, false, 0);
  }
  return true;
}

template <auto M>
TFormField<TOwnerOf<M>> Integers(std::string_view itemPrefix) {
  // Integer arrays clear to an empty vector on SetDefaults, like the record arrays.
  return Cleared<M>(Custom<M, &SaveIntegers, &LoadIntegers>(itemPrefix));
}

// An identifier list in a block of its own under key ("CO" and "SUB0"..); a
// missing key reads as the empty list.
core::TBytes IdentifierListBlock(const std::vector<std::int32_t>& items) {
  // Builds the sub-block in a fresh parameter set, so its "CO" and "SUB<i>" never meet the outer
  // block's keys. This is what lets one counter form hold four identifier lists.
  core::TCommParams params;
  SaveIntegers(items, params, "SUB");
  return params.Serialize();
}

void SaveIdentifierList(const std::vector<std::int32_t>& items, core::TCommParams& params, const std::string& key) {
  params.CreateBytesParam(key, IdentifierListBlock(items));
}

bool LoadIdentifierList(std::vector<std::int32_t>& items, core::TCommParams& params, const std::string& key) {
  core::TCommParams list;
  // A missing key falls back to the block of an empty list (CO=0), so the member reads as empty
  // instead of failing. The answer of the inner Deserialize is not checked here.
  list.Deserialize(params.ReadBytesParam(key, true, IdentifierListBlock({})));
  // The nested block is read with the same rules as Integers, under the prefix "SUB".
  return LoadIntegers(items, list, "SUB");
}

template <auto M>
TFormField<TOwnerOf<M>> IdentifierList(std::string_view key) {
  return Cleared<M>(Custom<M, &SaveIdentifierList, &LoadIdentifierList>(key));
}

// Points: "CO" where the record writes it (a line of its own, not read
// there), and the pairs "PTX<i>", "PTY<i>" where they are written; reading the
// pairs line takes "CO" and every pair, each required.
void SavePointCount(const TPointArray& points, core::TCommParams& params, const std::string& key) {
  // Written at its own place in the form, so the write order keeps "CO" between "CLR" and the
  // lines after it, while the pairs come later.
  params.CreateIntegerParam(key, static_cast<std::int32_t>(points.size()));
}
// The read does nothing. LoadPointPairs takes "CO" itself, so this line must leave Points alone.
bool SkipRead(TPointArray&, core::TCommParams&, const std::string&) { return true; }

// For example, points (3,4) and (5,6) with key "PT" write PTX0=3, PTY0=4, PTX1=5 and PTY1=6.
void SavePointPairs(const TPointArray& points, core::TCommParams& params, const std::string& key) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    params.CreateIntegerParam(Indexed(key + "X", i), points[i].X);
    params.CreateIntegerParam(Indexed(key + "Y", i), points[i].Y);
  }
}

bool LoadPointPairs(TPointArray& points, core::TCommParams& params, const std::string& key) {
  std::int32_t count = 0;
  // Reads the fixed key "CO" rather than the line's key, because PointCount wrote the count under
  // that name and "PT" is only the pair prefix.
  if (!ReadArrayCount<TPoint>(params, "CO", count)) {
    points.clear();
    return false;
  }
  points.assign(static_cast<std::size_t>(count), TPoint{});
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string x = Indexed(key + "X", i);
    const std::string y = Indexed(key + "Y", i);
    // Both coordinates of each pair must be Integers. Otherwise the read answers false, and the
    // points from that index onwards are left at (0,0).
    if (params.ParamType(x) != core::ptInteger || params.ParamType(y) != core::ptInteger) return false;
    points[i] = {params.ReadIntegerParam(x, false, 0), params.ReadIntegerParam(y, false, 0)};
  }
  return true;
}

template <auto M>
TFormField<TOwnerOf<M>> PointCount() {
  // WriteOnly together with SkipRead means this line never changes Points on reading. Only the
  // PointPairs line sizes and fills the array.
  return Custom<M, &SavePointCount, &SkipRead>("CO").WriteOnly();
}
template <auto M>
TFormField<TOwnerOf<M>> PointPairs() {
  return Cleared<M>(Custom<M, &SavePointPairs, &LoadPointPairs>("PT"));
}

// Event actions: Bytes "EAC"; the older String "AAC" is read when "EAC" is
// empty. The conversion's answer does not fail the record. With neither, the
// actions stay at their defaults (converting an empty older text would write
// an empty action array, which is no action all the same but other bytes than
// the defaults).
void SaveActions(const TEventActions& actions, core::TCommParams& params, const TFormKeys& keys) {
  // Only the current Bytes form is written; the older "AAC" text is never produced again.
  params.CreateBytesParam(keys.Key, actions.Serialize());
}
bool LoadActions(TEventActions& actions, core::TCommParams& params, const TFormKeys& keys) {
  const core::TBytes current = params.ReadBytesParam(keys.Key, true, {});
  // Both keys are read as optional, so a block without either gives empty values rather than a
  // failure.
  const std::string older = params.ReadStringParam(keys.Legacy, true, "");
  // An empty "EAC" with a non-empty "AAC" passes this test and goes on to the conversion below.
  if (current.empty() && older.empty()) {
    actions.SetDefaults();
    return true;
  }
  actions.Deserialize(current, older, true);
  return true;
}

template <auto M>
TFormField<TOwnerOf<M>> Actions() {
  // Legacy attaches "AAC" as keys.Legacy, which LoadActions reads alongside keys.Key.
  TFormField<TOwnerOf<M>> line = Custom<M, &SaveActions, &LoadActions>("EAC").Legacy("AAC");
  // The defaults come from TEventActions::SetDefaults rather than value-initialization.
  // SetDefaults and the no-keys read path therefore give the same bytes.
  line.DefaultRoutine = [](const TFormField<TOwnerOf<M>>&, TOwnerOf<M>& record) { (record.*M).SetDefaults(); };
  return line;
}

// Boxes as the record block of a rectangle.
void SaveBox(const TRect& box, core::TCommParams& params, const TFormKeys& keys) {
  // The rectangle is written as its own serialized block inside the Bytes value.
  params.CreateBytesParam(keys.Key, core::SerializeRect(box));
}
// Optional: a missing or unreadable box leaves the value and the answer alone.
bool LoadBoxOptional(TRect& box, core::TCommParams& params, const TFormKeys& keys) {
  // A missing or non-Bytes key keeps the current value, which after the record's SetDefaults is
  // the cleared (zero) rectangle.
  if (params.ParamType(keys.Key) != core::ptBytes) return true;
  TRect read;
  // Reading into a local and assigning only on success means a blob that does not parse never
  // changes the member.
  if (core::DeserializeRect(read, params.ReadBytesParam(keys.Key, false, {}))) box = read;
  return true;
}
// Required: the box must be there and read.
bool LoadBoxRequired(TRect& box, core::TCommParams& params, const TFormKeys& keys) {
  if (params.ParamType(keys.Key) != core::ptBytes) return false;
  // This reads straight into the member, and DeserializeRect's answer becomes the line's answer,
  // so a bad box fails the whole record.
  return core::DeserializeRect(box, params.ReadBytesParam(keys.Key, false, {}));
}

template <auto M>
TFormField<TOwnerOf<M>> OptionalBox(std::string_view key) {
  return Cleared<M>(Custom<M, &SaveBox, &LoadBoxOptional>(key));
}
template <auto M>
TFormField<TOwnerOf<M>> RequiredBox(std::string_view key) {
  return Cleared<M>(Custom<M, &SaveBox, &LoadBoxRequired>(key, kRequired));
}

// A nested record read from its own blob, or from the blob of its defaults
// when the key is missing; one that does not load stops the record's read.
template <auto M>
TFormField<TOwnerOf<M>> Part(std::string_view key) {
  // The outer Deserialize runs SetDefaults first, so the fallback blob is the one of the nested
  // record's defaults. A missing part then reads as its defaults, and Checked still requires that
  // blob to load.
  return Field<M>(key, fkBlock).CurrentAsFallback().Checked();
}
// A nested record read from its key's bytes only (none when missing, which
// leaves it at its defaults); stops the read when it does not load.
template <auto M>
TFormField<TOwnerOf<M>> PartNoDefaultBlob(std::string_view key) {
  // Differs from Part only when the key is missing: no fallback blob is read, so the nested record
  // keeps whatever SetDefaults gave it.
  return Field<M>(key, fkBlock).Checked();
}
// A nested record that must be present and load.
template <auto M>
TFormField<TOwnerOf<M>> RequiredPart(std::string_view key) {
  return Field<M>(key, fkBlock, kRequired).Checked();
}

// The observables: "OCO", "OBT<i>", "OBD<i>".
void SaveObservables(const std::vector<TAnalyticsVCACoreObservable>& items, core::TCommParams& params,
                     const std::string& key) {
  // The count uses the line's key ("OCO"), but the item keys use the fixed prefixes "OBT" and
  // "OBD", whatever that key is.
  params.CreateIntegerParam(key, static_cast<std::int32_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A type outside the name table writes the empty name, which reads back as type 0.
    params.CreateStringParam(Indexed("OBT", i), ObservableTypeToName(items[i].ObservableType));
    params.CreateBytesParam(Indexed("OBD", i), items[i].ObservableData);
  }
}

// A missing name reads as the empty name (vcoNone), so every index up to the
// count gives an observable but those whose name is of no known type; the
// count is within the announced-count ceiling of the block.
bool LoadObservables(std::vector<TAnalyticsVCACoreObservable>& items, core::TCommParams& params,
                     const std::string& key) {
  // Cleared first, so a refused count leaves the list empty rather than holding the items from
  // before the read.
  items.clear();
  std::int32_t count = 0;
  if (!ReadArrayCount<TAnalyticsVCACoreObservable>(params, key, count)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    TAnalyticsVCACoreObservableType type;
    // A name of no known type skips its index, so the list can end up shorter than the count, with
    // the later observables moving down. For example, count 3 with an unknown name at index 1
    // gives two observables, from indices 0 and 2.
    if (!NameToObservableType(params.ReadStringParam(Indexed("OBT", static_cast<std::size_t>(i)), true, ""), type)) {
      continue;
    }
    // The data is optional, so a missing "OBD<i>" gives an observable with an empty blob.
    items.push_back({type, params.ReadBytesParam(Indexed("OBD", static_cast<std::size_t>(i)), true, {})});
  }
  return true;
}

// Indexed by the observable type value, with the empty name at index 0. ObservableTypeToName and
// NameToObservableType both go through this table, so its order is the mapping between type values
// and names in every block.
constexpr std::array<std::string_view, 29> kObservableNames = {
    "",
    "vca.observable.Abandoned",
    "vca.observable.And",
    "vca.observable.Or",
    "vca.observable.Not",
    "vca.observable.Appear",
    "vca.observable.Continuously",
    "vca.observable.Dwell",
    "vca.observable.Counter",
    "vca.observable.Direction",
    "vca.observable.Disappear",
    "vca.observable.Enter",
    "vca.observable.Exit",
    "vca.observable.ObjectFilter",
    "vca.observable.ColourFilter",
    "vca.observable.Speed",
    "vca.observable.Presence",
    "vca.observable.Presence",
    "vca.observable.Previous",
    "vca.observable.Stopped",
    "vca.observable.Tailgating",
    "vca.observable.Line_Counter",
    "vca.observable.Fall",
    "vca.observable.Repeatedly",
    "vca.observable.Retrigger",
    "vca.observable.DirectionalCrossing",
    "vca.observable.AggressiveBehaviour",
    "vca.observable.HandsUp",
    "vca.observable.Removed"};

// ---------------------------------------------------------------------------
// The forms: one table per record, in write order (ReadAfter where the read
// order differs).

template <class R>
const TRecordForm<R>& FormOf();

// Expands to the head of an explicit specialization of FormOf for R. Each body below builds its
// form once in a function-local static and returns it, so every record of R shares one table.
#define SENTROVA_FORM(R) \
  template <>            \
  const TRecordForm<R>& FormOf<R>()

// Each Field line gives the key, the kind and the value that SetDefaults applies. The lines' order
// is the order in which the block is written.
SENTROVA_FORM(TAnalyticsVCAFeatures) {
  using R = TAnalyticsVCAFeatures;
  static const TRecordForm<R> form{
      Field<&R::ObjectTracking>("OBT", fkBoolean, true),
      Field<&R::AbRmObjects>("ARO", fkBoolean, true),
      Field<&R::CountingLine>("CTL", fkBoolean, true),
      Field<&R::CameraShakeCancellation>("CSC", fkBoolean, false),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCATracker) {
  using R = TAnalyticsVCATracker;
  static const TRecordForm<R> form{
      Field<&R::MinimumObjectSize>("MOS", fkInteger, 10),
      Field<&R::ObjectHoldOnTime>("OHT", fkInteger, 60),
      Field<&R::DetectionPoint>("TDP", fkInteger, tdpDefault),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCAEvents) {
  using R = TAnalyticsVCAEvents;
  static const TRecordForm<R> form{Field<&R::RetriggerTime>("ART", fkInteger, 5)};
  return form;
}

SENTROVA_FORM(TAnalyticsVCAAdvanced) {
  using R = TAnalyticsVCAAdvanced;
  // Each part is read from its own nested block under the given key. A missing key falls back to
  // that part's defaults blob.
  static const TRecordForm<R> form{Part<&R::Features>("FTR"), Part<&R::Tracker>("TRK"), Part<&R::Events>("EVT")};
  return form;
}

SENTROVA_FORM(TAnalyticsVCATamper) {
  using R = TAnalyticsVCATamper;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::TamperTime>("TTM", fkInteger, 20),
      Field<&R::TamperAreaPercent>("TAR", fkInteger, 50),
      Field<&R::ChangeLights>("LGT", fkBoolean, false),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACalibration) {
  using R = TAnalyticsVCACalibration;
  static const TRecordForm<R> form{
      Field<&R::Height>("HGT", fkDouble, 10.0),
      Field<&R::Tilt>("TLT", fkDouble, 30.0),
      Field<&R::Pan>("PAN", fkDouble, 0.0),
      Field<&R::Roll>("RLL", fkDouble, 0.0),
      Field<&R::FOV>("FOV", fkDouble, 40.0),
      Field<&R::HeightUnits>("HUN", fkCardinal, 0),
      Field<&R::SpeedUnits>("SUN", fkCardinal, 0),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleBasic) {
  using R = TAnalyticsVCARuleBasic;
  // The common rule lines. The rule forms below repeat "ACT" and "RTM" first and end with the
  // event actions.
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleStopped) {
  using R = TAnalyticsVCARuleStopped;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::StoppedTime>("STM", fkInteger, 5),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleDirectionFilter) {
  using R = TAnalyticsVCARuleDirectionFilter;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::Direction>("DTN", fkInteger, 90),
      Field<&R::AcceptanceAngle>("AGL", fkInteger, 180),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleSpeedFilter) {
  using R = TAnalyticsVCARuleSpeedFilter;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::LowerBound>("LBD", fkInteger, 0),
      Field<&R::UpperBound>("UBD", fkInteger, 200),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleLoitering) {
  using R = TAnalyticsVCARuleLoitering;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::LoiteringTime>("LTT", fkInteger, 20),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleTailgating) {
  using R = TAnalyticsVCARuleTailgating;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::Trigger>("TRG", fkInteger, vttTracker),
      Field<&R::Threshold>("THR", fkInteger, 5),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleAbandonedObjects) {
  using R = TAnalyticsVCARuleAbandonedObjects;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::AbandonedTime>("ATM", fkInteger, 20),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleRemovedObjects) {
  using R = TAnalyticsVCARuleRemovedObjects;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::RemovedTime>("RMT", fkInteger, 20),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARuleCountingLine) {
  using R = TAnalyticsVCARuleCountingLine;
  static const TRecordForm<R> form{
      Field<&R::DirectionA>("DRA", fkBoolean, false),
      Field<&R::DirectionB>("DRB", fkBoolean, false),
      Field<&R::UseCalibration>("UCB", fkBoolean, true),
      Field<&R::Width>("WID", fkDouble, 6.1),
      Field<&R::ShadowFilter>("SHW", fkBoolean, false),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCARules) {
  using R = TAnalyticsVCARules;
  // Thirteen parts, each under its own three-letter key. The member's type decides which rule form
  // reads each one.
  static const TRecordForm<R> form{
      Part<&R::Presence>("PSC"),       Part<&R::Enter>("ETR"),           Part<&R::Exit>("EXT"),
      Part<&R::Appear>("APP"),         Part<&R::Disappear>("DPP"),       Part<&R::Stopped>("STP"),
      Part<&R::DirectionFilter>("DFT"), Part<&R::SpeedFilter>("SFT"),    Part<&R::Loitering>("LTR"),
      Part<&R::Tailgating>("TLG"),     Part<&R::CountingLine>("CTL"),    Part<&R::AbandonedObjects>("ABO"),
      Part<&R::RemovedObjects>("RMO"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCAObjectsClass) {
  using R = TAnalyticsVCAObjectsClass;
  // "LO", then the tracked object identifiers as "CO" and "ID<i>" directly in this same block, not
  // in a sub-block.
  static const TRecordForm<R> form{
      Field<&R::Logic>("LO", fkInteger, vclInclude),
      Integers<&R::TrackObjs>("ID"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCAZone) {
  using R = TAnalyticsVCAZone;
  // The count is written after "CLR" and the pairs after "YHR". On reading, the pairs line takes
  // the count and the pairs together, so a zone without "CO" or with a missing pair fails.
  static const TRecordForm<R> form{
      Field<&R::ID>("ID", fkInteger, 0),
      Field<&R::Name>("NAM", fkString),
      Field<&R::Color>("CLR", fkInteger, caNone),
      PointCount<&R::Points>(),
      Field<&R::ZoneType>("ZTP", fkInteger, vztDetection),
      Field<&R::ZoneStyle>("ZSL", fkInteger, azsNotDefined),
      Field<&R::XWidthRef>("XWR", fkInteger, 0),
      Field<&R::YHeightRef>("YHR", fkInteger, 0),
      PointPairs<&R::Points>(),
      Part<&R::Rules>("RLS"),
      Part<&R::ClassObject>("COB"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCAZones) {
  using R = TAnalyticsVCAZones;
  // "CO", then "ZN0", "ZN1" and so on, each the block of one zone.
  static const TRecordForm<R> form{Records<&R::Zones>("ZN")};
  return form;
}

// "ZID" and "RTP" read 0 when missing; SetDefaults gives -1 and vcrNone
// (AfterDefaults below).
SENTROVA_FORM(TAnalyticsVCASubCounter) {
  using R = TAnalyticsVCASubCounter;
  static const TRecordForm<R> form{
      Field<&R::ZoneID>("ZID", fkInteger, 0),
      Field<&R::RuleType>("RTP", fkInteger, vcrNone),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCASubCounters) {
  using R = TAnalyticsVCASubCounters;
  static const TRecordForm<R> form{Records<&R::SubCounters>("SUB")};
  return form;
}

SENTROVA_FORM(TAnalyticsVCACounter) {
  using R = TAnalyticsVCACounter;
  // The position box is optional, so a counter block without a readable "POS" keeps the zero
  // rectangle from SetDefaults.
  static const TRecordForm<R> form{
      Field<&R::ID>("ID", fkInteger, -1),
      Field<&R::Description>("DES", fkString),
      Field<&R::Color>("CLR", fkInteger, caNone),
      OptionalBox<&R::Position>("POS"),
      Field<&R::XWidthRef>("RFW", fkInteger, 0),
      Field<&R::YHeightRef>("RFH", fkInteger, 0),
      Part<&R::SubCountersIncrement>("SCI"),
      Part<&R::SubCountersDecrement>("SCD"),
      Part<&R::SubCountersInstant>("SCO"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACounters) {
  using R = TAnalyticsVCACounters;
  static const TRecordForm<R> form{Records<&R::Counters>("CT")};
  return form;
}

SENTROVA_FORM(TAnalyticsVCASpeed) {
  using R = TAnalyticsVCASpeed;
  // The speed range written as "SLO" and "SUP", with defaults 0 and 200.
  static const TRecordForm<R> form{Field<&R::SpeedLo>("SLO", fkInteger, 0), Field<&R::SpeedUp>("SUP", fkInteger, 200)};
  return form;
}

SENTROVA_FORM(TAnalyticsVCAArea) {
  using R = TAnalyticsVCAArea;
  static const TRecordForm<R> form{Field<&R::AreaLo>("ALO", fkInteger, 0), Field<&R::AreaUp>("AUP", fkInteger, 2000)};
  return form;
}

SENTROVA_FORM(TAnalyticsVCAClassObject) {
  using R = TAnalyticsVCAClassObject;
  // Both range parts are required: a class block without "AST" or "SST", or with one that does not
  // load, fails. Part lines elsewhere fall back to defaults instead.
  static const TRecordForm<R> form{
      Field<&R::Enable>("ENB", fkBoolean, true),
      Field<&R::Name>("NAM", fkString),
      Field<&R::ClsObjectId>("CID", fkInteger, 0),
      RequiredPart<&R::AreaSetting>("AST"),
      RequiredPart<&R::SpeedSetting>("SST"),
  };
  return form;
}

// Defaults: the three classes (AfterDefaults below).
SENTROVA_FORM(TAnalyticsVCAClassObjects) {
  using R = TAnalyticsVCAClassObjects;
  // A read replaces the three default classes with the block's list, because LoadRecords reassigns
  // the whole array from "CO".
  static const TRecordForm<R> form{Records<&R::ClassObjects>("CL")};
  return form;
}

SENTROVA_FORM(TAnalyticsConfigurationDataVCA) {
  using R = TAnalyticsConfigurationDataVCA;
  // Six parts, each falling back to its defaults blob when its key is missing. For "CSO" that
  // fallback is the three default classes.
  static const TRecordForm<R> form{
      Part<&R::Advanced>("ADV"), Part<&R::Tamper>("TMP"),   Part<&R::CameraCalibration>("CCL"),
      Part<&R::Zones>("ZNS"),    Part<&R::Counters>("CNT"), Part<&R::ClassObjects>("CSO"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreZone) {
  using R = TAnalyticsVCACoreZone;
  static const TRecordForm<R> form{
      Field<&R::ID>("ID", fkInteger, 0),
      Field<&R::Name>("NAM", fkString),
      Field<&R::Color>("CLR", fkInteger, caNone),
      PointCount<&R::Points>(),
      Field<&R::ZoneType>("ZTP", fkInteger, vztDetection),
      Field<&R::ZoneStyle>("ZSL", fkInteger, azsNotDefined),
      Field<&R::XWidthRef>("XWR", fkInteger, 0),
      Field<&R::YHeightRef>("YHR", fkInteger, 0),
      PointPairs<&R::Points>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreZones) {
  using R = TAnalyticsVCACoreZones;
  static const TRecordForm<R> form{Records<&R::Zones>("ZN")};
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreCounter) {
  using R = TAnalyticsVCACoreCounter;
  // The sub-counters here are identifier lists, each in its own nested block. The VCA counter
  // instead uses records of sub-counters.
  static const TRecordForm<R> form{
      Field<&R::ID>("ID", fkInteger, -1),
      Field<&R::Description>("DES", fkString),
      Field<&R::Color>("CLR", fkInteger, caNone),
      OptionalBox<&R::Position>("POS"),
      Field<&R::XWidthRef>("RFW", fkInteger, 0),
      Field<&R::YHeightRef>("RFH", fkInteger, 0),
      IdentifierList<&R::SubCountersIncrement>("SCI"),
      IdentifierList<&R::SubCountersDecrement>("SCD"),
      IdentifierList<&R::SubCountersOccupancy>("SCO"),
      IdentifierList<&R::SubCountersReset>("SCR"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreCounters) {
  using R = TAnalyticsVCACoreCounters;
  static const TRecordForm<R> form{Records<&R::Counters>("CT")};
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreCalibration) {
  using R = TAnalyticsVCACoreCalibration;
  // The calibration data is read only from "CLB". Without that key, the data stays at the defaults
  // that SetDefaults gave it.
  static const TRecordForm<R> form{
      Field<&R::Activate>("ACT", fkBoolean, true),
      PartNoDefaultBlob<&R::Data>("CLB"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreTracker) {
  using R = TAnalyticsVCACoreTracker;
  // Tracker values written in this order, each with the default that SetDefaults applies.
  static const TRecordForm<R> form{
      Field<&R::StationaryTime>("STT", fkInteger, 5),
      Field<&R::StationaryHoldOnTime>("SHT", fkInteger, 60),
      Field<&R::MinimumObjectSize>("MOS", fkInteger, 10),
      Field<&R::MaximumObjectSize>("MAX", fkInteger, 21600),
      Field<&R::RequireInitialMovement>("RIM", fkBoolean, true),
      Field<&R::DetectionPoint>("DPT", fkInteger, dpAutomatic),
      Field<&R::SensitivityThreshold>("STH", fkInteger, 4),
      Field<&R::DeepLearningClassifier>("DLC", fkBoolean, false),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreSceneChange) {
  using R = TAnalyticsVCACoreSceneChange;
  static const TRecordForm<R> form{
      Field<&R::DetectionType>("SDT", fkInteger, scAutomatic),
      Field<&R::TimeThreshold>("STT", fkInteger, 10),
      Field<&R::AreaThreshold>("SAT", fkInteger, 50),
  };
  return form;
}

// "TEG" and "CBF" first, then the three parts in a chain.
SENTROVA_FORM(TAnalyticsVCACoreAdvanced) {
  using R = TAnalyticsVCACoreAdvanced;
  // "CBF" is written last but read right after "TEG". A part that then fails to load stops the
  // read only after both scalars are already set.
  static const TRecordForm<R> form{
      Field<&R::TrackingEngine>("TEG", fkInteger, teObjectTracker),
      PartNoDefaultBlob<&R::Tracker>("TRK"),
      PartNoDefaultBlob<&R::Events>("EVT"),
      PartNoDefaultBlob<&R::SceneChange>("SCH"),
      Field<&R::CalibrationFiltering>("CBF", fkBoolean, false).ReadAfter("TEG"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsVCACoreObservables) {
  using R = TAnalyticsVCACoreObservables;
  // The custom line passes "OCO" as the key that SaveObservables and LoadObservables use for the
  // count.
  static const TRecordForm<R> form{
      Cleared<&R::Observables>(Custom<&R::Observables, &SaveObservables, &LoadObservables>("OCO"))};
  return form;
}

// Parts from their keys' bytes only, but "CSO" from the default classes' blob.
SENTROVA_FORM(TAnalyticsConfigurationDataVCACore) {
  using R = TAnalyticsConfigurationDataVCACore;
  // Read order is zones, counters, observables, tamper, calibration, classes, advanced. A part
  // that fails stops the read, and the later parts keep their defaults.
  static const TRecordForm<R> form{
      PartNoDefaultBlob<&R::Zones>("ZNS"),       PartNoDefaultBlob<&R::Counters>("CNT"),
      PartNoDefaultBlob<&R::Observables>("OBS"), PartNoDefaultBlob<&R::Tamper>("TMP"),
      PartNoDefaultBlob<&R::Calibration>("CCL"), Part<&R::ClassObjects>("CSO"),
      PartNoDefaultBlob<&R::Advanced>("ADV"),
  };
  return form;
}

SENTROVA_FORM(TSentrovaAnalyticsSizeObjects) {
  using R = TSentrovaAnalyticsSizeObjects;
  // Both boxes are required, so a size record without "MAX" or "MIN" as a readable Bytes rectangle
  // fails.
  static const TRecordForm<R> form{RequiredBox<&R::Max>("MAX"), RequiredBox<&R::Min>("MIN")};
  return form;
}

SENTROVA_FORM(TAnalyticsSentrovaFaceDetect) {
  using R = TAnalyticsSentrovaFaceDetect;
  static const TRecordForm<R> form{Field<&R::Active>("ACT", fkBoolean, false)};
  return form;
}

// The event actions are read before the size, whose answer is the rule's.
SENTROVA_FORM(TAnalyticsSentrovaRuleAbandonedObjects) {
  using R = TAnalyticsSentrovaRuleAbandonedObjects;
  // LoadActions always answers true, so reading the actions before the object-size part means the
  // actions are set even when that part then fails.
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::AbandonedObjectsTime>("FTM", fkInteger, 20),
      Field<&R::IntersectArea>("ITA", fkBoolean, false),
      Part<&R::ObjectSize>("OSZ"),
      Actions<&R::EventActions>().ReadAfter("ITA"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsSentrovaRuleRemovedObjects) {
  using R = TAnalyticsSentrovaRuleRemovedObjects;
  static const TRecordForm<R> form{
      Field<&R::Active>("ACT", fkBoolean, false),
      Field<&R::RearmTime>("RTM", fkInteger, 0),
      Field<&R::AlarmTime>("ATM", fkInteger, 20),
      Actions<&R::EventActions>(),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsSentrovaRules) {
  using R = TAnalyticsSentrovaRules;
  static const TRecordForm<R> form{Part<&R::AbandonedObjectsRule>("FOJ"), Part<&R::RemovedObjectsRule>("MOJ")};
  return form;
}

SENTROVA_FORM(TAnalyticsSentrovaZone) {
  using R = TAnalyticsSentrovaZone;
  // Unlike the VCA zone forms, there are no zone type or style lines, and "XWR" and "YHR" default
  // to kKeepValue instead of 0.
  static const TRecordForm<R> form{
      Field<&R::ID>("ID", fkInteger, 0),
      Field<&R::Name>("NAM", fkString),
      Field<&R::Color>("CLR", fkInteger, caNone),
      PointCount<&R::Points>(),
      Field<&R::XWidthRef>("XWR", fkInteger, kKeepValue),
      Field<&R::YHeightRef>("YHR", fkInteger, kKeepValue),
      PointPairs<&R::Points>(),
      Part<&R::Rules>("RLS"),
  };
  return form;
}

SENTROVA_FORM(TAnalyticsSentrovaZones) {
  using R = TAnalyticsSentrovaZones;
  static const TRecordForm<R> form{Records<&R::Zones>("ZN")};
  return form;
}

SENTROVA_FORM(TAnalyticsConfigurationDataSentrova) {
  using R = TAnalyticsConfigurationDataSentrova;
  // Face detection first, then the zones, each from its own nested block with the defaults blob as
  // fallback.
  static const TRecordForm<R> form{Part<&R::FaceDetect>("FCD"), Part<&R::Zones>("ZNS")};
  return form;
}

#undef SENTROVA_FORM

// Hooks after the form's defaults, for the records whose defaults are not one
// value per line.
template <class R>
void AfterDefaults(R&) {}

// An overload rather than a specialization. Overload resolution in SetDefaults picks it over the
// empty template for this record type.
void AfterDefaults(TAnalyticsVCASubCounter& record) {
  record.ZoneID = -1;
  record.RuleType = vcrNone;
}

// The name comes from TranslateText at the time SetDefaults runs, so the default class names are
// the translated texts of those identifiers at that moment.
TAnalyticsVCAClassObject DefaultClass(const char* textID, std::int32_t id, TAnalyticsVCAArea area,
                                      TAnalyticsVCASpeed speed) {
  TAnalyticsVCAClassObject item;
  item.Enable = true;
  item.Name = core::TranslateText(textID);
  item.ClsObjectId = id;
  item.AreaSetting = area;
  item.SpeedSetting = speed;
  return item;
}

void AfterDefaults(TAnalyticsVCAClassObjects& record) {
  TAnalyticsVCAArea area;
  TAnalyticsVCASpeed speed;
  // Emptied here too, so the three classes are the whole list whatever happened before.
  record.ClassObjects.clear();
  // The comma expressions set several values in one statement. Traced through: class 0 has area
  // 5..20 and speed 0..20, class 1 has area 21..39 and speed 0..20, class 2 has area 40..1000 and
  // speed 0..200.
  area.AreaLo = 5, area.AreaUp = 20, speed.SpeedLo = 0, speed.SpeedUp = 20;
  record.ClassObjects.push_back(DefaultClass("IDS_41011", 0, area, speed));
  area.AreaLo = 21, area.AreaUp = 39;
  record.ClassObjects.push_back(DefaultClass("IDS_41012", 1, area, speed));
  area.AreaLo = 40, area.AreaUp = 1000, speed.SpeedUp = 200;
  record.ClassObjects.push_back(DefaultClass("IDS_41013", 2, area, speed));
}

}  // namespace

template <class Self>
void TAnalyticsRecord<Self>::SetDefaults() {
  // The form's defaults come first and the hook second, so the hook's values win where both set a
  // member.
  Self& self = static_cast<Self&>(*this);
  FormOf<Self>().SetDefaults(self);
  AfterDefaults(self);
}

template <class Self>
core::TBytes TAnalyticsRecord<Self>::Serialize() const {
  try {
    // Any exception from the form yields an empty blob rather than a partial one.
    return FormOf<Self>().Serialize(static_cast<const Self&>(*this));
  } catch (const std::exception&) {
    return {};
  }
}

template <class Self>
bool TAnalyticsRecord<Self>::Deserialize(const core::TBytes& Data) {
  // Resets to defaults first, so keys absent from Data read as defaults and nothing from the
  // record's earlier state survives.
  SetDefaults();
  // The answer is the form's. On false, the record holds its defaults plus whatever was read
  // before the failing line.
  return FormOf<Self>().Deserialize(static_cast<Self&>(*this), Data);
}

// The member definitions exist only in this unit. Every record type used with TAnalyticsRecord
// elsewhere must appear in this list, or its calls fail to link.
template struct TAnalyticsRecord<TAnalyticsVCAFeatures>;
template struct TAnalyticsRecord<TAnalyticsVCATracker>;
template struct TAnalyticsRecord<TAnalyticsVCAEvents>;
template struct TAnalyticsRecord<TAnalyticsVCAAdvanced>;
template struct TAnalyticsRecord<TAnalyticsVCATamper>;
template struct TAnalyticsRecord<TAnalyticsVCACalibration>;
template struct TAnalyticsRecord<TAnalyticsVCARuleBasic>;
template struct TAnalyticsRecord<TAnalyticsVCARuleStopped>;
template struct TAnalyticsRecord<TAnalyticsVCARuleDirectionFilter>;
template struct TAnalyticsRecord<TAnalyticsVCARuleSpeedFilter>;
template struct TAnalyticsRecord<TAnalyticsVCARuleLoitering>;
template struct TAnalyticsRecord<TAnalyticsVCARuleTailgating>;
template struct TAnalyticsRecord<TAnalyticsVCARuleAbandonedObjects>;
template struct TAnalyticsRecord<TAnalyticsVCARuleRemovedObjects>;
template struct TAnalyticsRecord<TAnalyticsVCARuleCountingLine>;
template struct TAnalyticsRecord<TAnalyticsVCARules>;
template struct TAnalyticsRecord<TAnalyticsVCAObjectsClass>;
template struct TAnalyticsRecord<TAnalyticsVCAZone>;
template struct TAnalyticsRecord<TAnalyticsVCAZones>;
template struct TAnalyticsRecord<TAnalyticsVCASubCounter>;
template struct TAnalyticsRecord<TAnalyticsVCASubCounters>;
template struct TAnalyticsRecord<TAnalyticsVCACounter>;
template struct TAnalyticsRecord<TAnalyticsVCACounters>;
template struct TAnalyticsRecord<TAnalyticsVCASpeed>;
template struct TAnalyticsRecord<TAnalyticsVCAArea>;
template struct TAnalyticsRecord<TAnalyticsVCAClassObject>;
template struct TAnalyticsRecord<TAnalyticsVCAClassObjects>;
template struct TAnalyticsRecord<TAnalyticsConfigurationDataVCA>;
template struct TAnalyticsRecord<TAnalyticsVCACoreZone>;
template struct TAnalyticsRecord<TAnalyticsVCACoreZones>;
template struct TAnalyticsRecord<TAnalyticsVCACoreCounter>;
template struct TAnalyticsRecord<TAnalyticsVCACoreCounters>;
template struct TAnalyticsRecord<TAnalyticsVCACoreCalibration>;
template struct TAnalyticsRecord<TAnalyticsVCACoreTracker>;
template struct TAnalyticsRecord<TAnalyticsVCACoreSceneChange>;
template struct TAnalyticsRecord<TAnalyticsVCACoreAdvanced>;
template struct TAnalyticsRecord<TAnalyticsVCACoreObservables>;
template struct TAnalyticsRecord<TAnalyticsConfigurationDataVCACore>;
template struct TAnalyticsRecord<TSentrovaAnalyticsSizeObjects>;
template struct TAnalyticsRecord<TAnalyticsSentrovaFaceDetect>;
template struct TAnalyticsRecord<TAnalyticsSentrovaRuleAbandonedObjects>;
template struct TAnalyticsRecord<TAnalyticsSentrovaRuleRemovedObjects>;
template struct TAnalyticsRecord<TAnalyticsSentrovaRules>;
template struct TAnalyticsRecord<TAnalyticsSentrovaZone>;
template struct TAnalyticsRecord<TAnalyticsSentrovaZones>;
template struct TAnalyticsRecord<TAnalyticsConfigurationDataSentrova>;

std::string ObservableTypeToName(int Type) {
  // Types outside the table give the empty name. For example, -1 or 29 gives "".
  if (Type < 0 || Type >= static_cast<int>(kObservableNames.size())) return {};
  return std::string(kObservableNames[static_cast<std::size_t>(Type)]);
}

bool NameToObservableType(std::string_view Name, TAnalyticsVCACoreObservableType& Type) {
  // A linear search that compares without ASCII case. The first match wins, and the empty name
  // matches index 0.
  for (std::size_t i = 0; i < kObservableNames.size(); ++i) {
    if (core::SameTextAscii(Name, kObservableNames[i])) {
      Type = static_cast<TAnalyticsVCACoreObservableType>(i);
      return true;
    }
  }
  return false;
}

bool TAnalyticsConfigurationData::Deserialize(const core::TBytes& Data) {
  // Checks that Data parses as a parameter block, so a blob that is not one is refused before the
  // record serialization sees it.
  core::TCommParams probe;
  if (!probe.Deserialize(Data)) return false;
  return core::TRecordSerialization<TAnalyticsConfigurationData>::Deserialize(*this, Data);
}

}  // namespace sentrova::recognition

// The block forms of this unit's records, instantiated once here rather than
// in every unit that includes the header.
namespace sentrova::recognition {
// Writing needs no probe; it goes straight to the generic record serialization.
core::TBytes TAnalyticsConfigurationData::Serialize() const { return core::TRecordSerialization<TAnalyticsConfigurationData>::Serialize(*this); }
}  // namespace sentrova::recognition

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::recognition::TAnalyticsConfigurationData);
// The list types of the status and camera records declared in the header, instantiated here
// alongside the configuration data list.
SENTROVA_LIST_INSTANCE(sentrova::recognition::TAnalyticsConfigurationStatus);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TAnalyticsConfigurationCamera);
