/*
 * Gives the plate-recognition records their stored block layouts and wires each record's
 * SetDefaults, Serialize and Deserialize to a description of its keys. Each record has a
 * function-local static TRecordForm that lists its keys, value kinds and defaults in written
 * order, and the member functions call that form. Engine settings nest: the engine data block
 * holds the sensor, image, options and plate-attribute blocks, and image and options hold further
 * blocks. Arrays go under a count key plus indexed keys, and the count is checked against the
 * announced-count ceiling before any array is sized. The unit ends by instantiating the block
 * forms and list templates the header declares.
 */
#include "recognition/records/LPRLibrary.h"

#include <exception>
#include <stdexcept>

#include "core/LocaleText.h"
#include "core/UntrustedCount.h"
#include "model/RecordForm.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::recognition {

namespace {

using namespace sentrova::model;

// ---------------------------------------------------------------------------
// Engine settings forms

void SaveEvents(const TEventDataArray& events, core::TCommParams& params, const std::string& key) {
  // Writes the whole event array as one Bytes value under the given key ("EVT" in the sensor
  // form).
  params.CreateBytesParam(key, SerializeEventDataArray(events));
}

// The event array, from its current (default) bytes when the key is missing:
// its reader's answer is the sensor's.
bool LoadEvents(TEventDataArray& events, core::TCommParams& params, const std::string& key) {
  // The fallback passed to ReadBytesParam is the array's own current serialization, so a missing
  // key makes the array re-read itself and keep its contents. The return value is the array
  // reader's answer.
  return DeserializeEventDataArray(params.ReadBytesParam(key, true, SerializeEventDataArray(events)), events);
}

// A function-local static is built once, on first call, and the language makes that first build
// thread-safe; every later call returns the same form.
const TRecordForm<TLPRConfigurationEngineDataSensor>& SensorForm() {
  using R = TLPRConfigurationEngineDataSensor;
  // SensorType defaults to lptrVirtual. Events has no default in the form, so SetDefaults below
  // clears it separately.
  static const TRecordForm<R> form{
      Field<&R::SensorType>("SNT", fkInteger, lptrVirtual),
      Custom<&R::Events, &SaveEvents, &LoadEvents>("EVT"),
  };
  return form;
}

// Defaults: inactive, 320 by 240.
const TRecordForm<TLPRConfigurationEngineDataImageResize>& ResizeForm() {
  using R = TLPRConfigurationEngineDataImageResize;
  static const TRecordForm<R> form{
      Field<&R::Activate>("ACT", fkBoolean, false),
      Field<&R::Width>("WID", fkInteger, 320),
      Field<&R::Height>("HEI", fkInteger, 240),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataImageCropROI>& CropROIForm() {
  using R = TLPRConfigurationEngineDataImageCropROI;
  static const TRecordForm<R> form{
      Field<&R::Activate>("ACT", fkBoolean, false),
      Field<&R::Data>("CRP", fkBlock).CurrentAsFallback().Checked(),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataImage>& ImageForm() {
  using R = TLPRConfigurationEngineDataImage;
  // The crop and the region of interest both use CropROIForm, so they share key names inside their
  // own blocks but sit under different outer keys ("CRP", "ROI").
  static const TRecordForm<R> form{
      Field<&R::Resize>("RSZ", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::Crop>("CRP", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::ROI>("ROI", fkBlock).CurrentAsFallback().Checked(),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataRetriggerPlate>& RetriggerForm() {
  using R = TLPRConfigurationEngineDataRetriggerPlate;
  // Defaults: a 60-second holdoff and a similarity of 15.
  static const TRecordForm<R> form{
      Field<&R::RetriggerHoldoff>("RTT", fkInteger, 60),
      Field<&R::RetriggerHoldoffSimilarity>("RTS", fkInteger, 15),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataAdvanced>& AdvancedForm() {
  using R = TLPRConfigurationEngineDataAdvanced;
  // The defaults put the close grouping time (1000) below the maximum grouping time (1500).
  static const TRecordForm<R> form{
      Field<&R::PlateSimilarityRatio>("PSR", fkInteger, 50),
      Field<&R::PlateGroupTimeClose>("GTC", fkInteger, 1000),
      Field<&R::PlateGroupTimeMax>("GTM", fkInteger, 1500),
      Field<&R::PlatePositionMarginH>("PMH", fkInteger, 5),
      Field<&R::PlatePositionMarginV>("PMV", fkInteger, 5),
      Field<&R::MotionSensitivity>("MDS", fkInteger, 80),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataOptions>& OptionsForm() {
  using R = TLPRConfigurationEngineDataOptions;
  // Only TriggerUnrecognizedLicensePlates is a plain value; the other two are nested blocks read
  // through their own forms.
  static const TRecordForm<R> form{
      Field<&R::TriggerUnrecognizedLicensePlates>("TULP", fkBoolean, false),
      Field<&R::RetriggerPlates>("RLP", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::Advanced>("ADV", fkBlock).CurrentAsFallback().Checked(),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataPlateAttributes>& PlateAttributesForm() {
  using R = TLPRConfigurationEngineDataPlateAttributes;
  // CharMask has no default, so it takes the form's empty fallback. Both count bounds default to
  // 0.
  static const TRecordForm<R> form{
      Field<&R::UseCharMask>("UCM", fkBoolean, false),
      Field<&R::CharMask>("CMK", fkString),
      Field<&R::CharMaskDiscard>("CMD", fkBoolean, false),
      Field<&R::UseCharCount>("UCC", fkBoolean, false),
      Field<&R::CharCountMin>("CCM", fkInteger, 0),
      Field<&R::CharCountMax>("CCX", fkInteger, 0),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineData>& EngineDataForm() {
  using R = TLPRConfigurationEngineData;
  // The keys are written and read in this order; a failed part stops the read, so parts listed
  // after it are not read.
  static const TRecordForm<R> form{
      Field<&R::Sensor>("SNS", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::Image>("IMG", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::Options>("OPT", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::PlateAttributes>("PAT", fkBlock).CurrentAsFallback().Checked(),
  };
  return form;
}

// A sub-record's block, empty when it cannot be made.
template <class R>
core::TBytes SerializeOrEmpty(const TRecordForm<R>& form, const R& record) {
  // Any std::exception from the form becomes an empty block instead of leaving this function, so a
  // parent form always gets bytes to store.
  try {
    return form.Serialize(record);
  } catch (const std::exception&) {
    return {};
  }
}

// Defaults first, then the block (one that does not parse reads as empty).
template <class R>
bool ReadFromDefaults(const TRecordForm<R>& form, R& record, const core::TBytes& data) {
  // Resetting first means a key absent from the data leaves that field at its default, not at
  // whatever the record held before.
  form.SetDefaults(record);
  return form.Deserialize(record, data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine settings

void TLPRConfigurationEngineDataSensor::SetDefaults() {
  // The form resets the plain fields; Events is cleared here because the custom field carries no
  // default.
  SensorForm().SetDefaults(*this);
  Events.clear();
}
core::TBytes TLPRConfigurationEngineDataSensor::Serialize() const { return SerializeOrEmpty(SensorForm(), *this); }
bool TLPRConfigurationEngineDataSensor::Deserialize(const core::TBytes& Data) {
  // Calls this type's own SetDefaults instead of ReadFromDefaults, so Events is cleared before
  // reading too.
  SetDefaults();
  return SensorForm().Deserialize(*this, Data);
}

void TLPRConfigurationEngineDataImageResize::SetDefaults() { ResizeForm().SetDefaults(*this); }
core::TBytes TLPRConfigurationEngineDataImageResize::Serialize() const { return SerializeOrEmpty(ResizeForm(), *this); }
bool TLPRConfigurationEngineDataImageResize::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(ResizeForm(), *this, Data);
}

void TLPRConfigurationEngineDataImageCropROI::SetDefaults() { CropROIForm().SetDefaults(*this); }
core::TBytes TLPRConfigurationEngineDataImageCropROI::Serialize() const { return SerializeOrEmpty(CropROIForm(), *this); }
bool TLPRConfigurationEngineDataImageCropROI::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(CropROIForm(), *this, Data);
}

void TLPRConfigurationEngineDataImage::SetDefaults() { ImageForm().SetDefaults(*this); }
core::TBytes TLPRConfigurationEngineDataImage::Serialize() const { return SerializeOrEmpty(ImageForm(), *this); }
bool TLPRConfigurationEngineDataImage::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(ImageForm(), *this, Data);
}

void TLPRConfigurationEngineDataRetriggerPlate::SetDefaults() { RetriggerForm().SetDefaults(*this); }
core::TBytes TLPRConfigurationEngineDataRetriggerPlate::Serialize() const {
  return SerializeOrEmpty(RetriggerForm(), *this);
}
bool TLPRConfigurationEngineDataRetriggerPlate::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(RetriggerForm(), *this, Data);
}

void TLPRConfigurationEngineDataAdvanced::SetDefaults() { AdvancedForm().SetDefaults(*this); }
core::TBytes TLPRConfigurationEngineDataAdvanced::Serialize() const { return SerializeOrEmpty(AdvancedForm(), *this); }
bool TLPRConfigurationEngineDataAdvanced::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(AdvancedForm(), *this, Data);
}

void TLPRConfigurationEngineDataOptions::SetDefaults() { OptionsForm().SetDefaults(*this); }
core::TBytes TLPRConfigurationEngineDataOptions::Serialize() const { return SerializeOrEmpty(OptionsForm(), *this); }
bool TLPRConfigurationEngineDataOptions::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(OptionsForm(), *this, Data);
}

void TLPRConfigurationEngineDataPlateAttributes::SetDefaults() { PlateAttributesForm().SetDefaults(*this); }
core::TBytes TLPRConfigurationEngineDataPlateAttributes::Serialize() const {
  return SerializeOrEmpty(PlateAttributesForm(), *this);
}
bool TLPRConfigurationEngineDataPlateAttributes::Deserialize(const core::TBytes& Data) {
  return ReadFromDefaults(PlateAttributesForm(), *this, Data);
}

void TLPRConfigurationEngineData::WriteParams(core::TCommParams& Params) const {
  // An empty prefix writes the keys exactly as the form names them ("SNS", "IMG", ...).
  EngineDataForm().Save(*this, Params, "");
}

bool TLPRConfigurationEngineData::ReadParams(core::TCommParams& Params) {
  return EngineDataForm().Load(*this, Params, "");
}

void TLPRConfigurationEngineData::SetDefaults() { EngineDataForm().SetDefaults(*this); }

void TLPRConfigurationEngineData::Assign(const TLPRConfigurationEngineData& Value) {
  // Self-assignment is a no-op. Only the four base sub-records are copied, so Value may be of any
  // engine kind.
  if (&Value == this) return;
  Sensor = Value.Sensor;
  Image = Value.Image;
  Options = Value.Options;
  PlateAttributes = Value.PlateAttributes;
}

void TLPRConfigurationEngineData::AnalyzeDiff(const TLPRConfigurationEngineData& NewData, std::string& Diff) const {
  // Each analyser's text is appended in turn (sensor, image, options, attributes), with an empty
  // set of options.
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataSensor>::AnalyseDiff(Sensor, NewData.Sensor, {});
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataImage>::AnalyseDiff(Image, NewData.Image, {});
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataOptions>::AnalyseDiff(Options, NewData.Options, {});
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataPlateAttributes>::AnalyseDiff(PlateAttributes,
                                                                                       NewData.PlateAttributes, {});
}

core::TBytes TLPRConfigurationEngineData::Serialize() const {
  // A fresh params object is filled through the virtual WriteParams, so a derived engine kind adds
  // its own keys after the base four. Any std::exception yields empty bytes.
  try {
    core::TCommParams params;
    WriteParams(params);
    return params.Serialize();
  } catch (const std::exception&) {
    return {};
  }
}

bool TLPRConfigurationEngineData::Deserialize(const core::TBytes& Data) {
  try {
    // The virtual SetDefaults runs first, so every key missing from Data reads as its default. The
    // answer of params.Deserialize is not looked at; ReadParams runs on whatever params then
    // holds. Anything raised gives false, and fields read before that point keep their new values.
    SetDefaults();
    core::TCommParams params;
    params.Deserialize(Data);
    return ReadParams(params);
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Configuration records

namespace {

using namespace sentrova::model;

const TRecordForm<TLPRDBData>& DBDataForm() {
  using R = TLPRDBData;
  // The key order here is the order written: "VehicleModel" comes after "VehicleColor", unlike the
  // struct's order. The kRequired fields have no fallback.
  static const TRecordForm<R> form{
      Field<&R::Code>("Code", fkInteger, kRequired),
      Field<&R::DateTime>("DateTime", fkDateTime, kRequired),
      Field<&R::LicensePlateCode>("LicensePlateCode", fkString),
      Field<&R::LicensePlate>("LicensePlate", fkString),
      Field<&R::Camera>("Camera", fkString),
      Field<&R::LicensePlateMetadata>("LicensePlateMetadata", fkBytes),
      Field<&R::JPEGImage>("JPEGImage", fkBytes),
      Field<&R::JPEGImagePresent>("JPEGImagePresent", fkBoolean, false),
      Field<&R::LPRConfiguration>("LPRConfiguration", fkString),
      Field<&R::Country>("Country", fkString),
      Field<&R::PlateColor>("PlateColor", fkInteger, kRequired),
      Field<&R::BackgroundColor>("BackgroundColor", fkInteger, kRequired),
      Field<&R::Latitude>("Latitude", fkSingle, kRequired),
      Field<&R::Longitude>("Longitude", fkSingle, kRequired),
      Field<&R::Category>("Category", fkString),
      Field<&R::PlateLists>("PlateLists", fkString),
      Field<&R::PlatewiseData>("PlatewiseData", fkString),
      Field<&R::PlateOwner>("PlateOwner", fkString),
      Field<&R::PlateRemarks>("PlateRemarks", fkString),
      Field<&R::Speed>("Speed", fkInteger, kRequired),
      Field<&R::VehicleType>("VehicleType", fkString),
      Field<&R::Manufacturer>("Manufacturer", fkString),
      Field<&R::VehicleColor>("VehicleColor", fkInteger, kRequired),
      Field<&R::VehicleModel>("VehicleModel", fkString),
      Field<&R::VehicleYear>("VehicleYear", fkString),
  };
  return form;
}

// Mode 1 writes the plates and masks too (Serialize with All).
constexpr std::int32_t kListWithPlates = 1;

const TRecordForm<TLPRListData>& ListDataForm() {
  using R = TLPRListData;
  // Color is required and has 65280 as its default value. "LP" and "MA" belong only to mode
  // kListWithPlates, so they are written only when that mode is asked for.
  static const TRecordForm<R> form{
      Field<&R::Name>("NA", fkString),
      Field<&R::Description>("DE", fkString),
      Field<&R::Color>("CR", fkInteger, kRequired, 65280),
      Field<&R::LicensePlates>("LP", fkBlock).Modes(FormMode(kListWithPlates)),
      Field<&R::Masks>("MA", fkBlock).Modes(FormMode(kListWithPlates)),
  };
  return form;
}

// Stored order: "Activate" before the nested blocks.
const TRecordForm<TLPREventData>& EventDataForm() {
  using R = TLPREventData;
  // Defaults: found-logic, repeats and over-speed off with a value of 1, all plates regardless of
  // expiry, no minimum reliability, and active. The nested blocks come last, after "Activate".
  static const TRecordForm<R> form{
      Field<&R::Name>("Name", fkString),
      Field<&R::Description>("Description", fkString),
      Field<&R::LPRConfigurations>("LPRConfigurations", fkBlock),
      Field<&R::LPRLists>("LPRLists", fkBlock),
      Field<&R::EventLogic>("EventLogic", fkInteger, lelTriggerWhenFound),
      Field<&R::DoNotTriggerRepeatedPlates>("DoNotTriggerRepeatedPlates", fkBoolean, false),
      Field<&R::DoNotTriggerRepeatedPlatesSeconds>("DoNotTriggerRepeatedPlatesSeconds", fkInteger, 1),
      Field<&R::TriggerOverSpeed>("TriggerOverSpeed", fkBoolean, false),
      Field<&R::TriggerOverSpeedValue>("TriggerOverSpeedValue", fkInteger, 1),
      Field<&R::PlateExpirationLogic>("PlateExpirationLogic", fkInteger, exlTriggerAllPlates),
      Field<&R::MinimumReliability>("MinimumReliability", fkInteger, ccNone),
      Field<&R::Activate>("Activate", fkBoolean, true),
      Field<&R::Platewise>("Platewise", fkBlock),
      Field<&R::Schedule>("Schedule", fkBytes),
      Field<&R::EventActions>("EventActions", fkBlock),
  };
  return form;
}

const TRecordForm<TLPRPlateCategoryAdvanced>& CategoryAdvancedForm() {
  using R = TLPRPlateCategoryAdvanced;
  // The start position counts from 1; both position and count default to 1.
  static const TRecordForm<R> form{
      Field<&R::ActivatePlateCodeExtraction>("ActivatePlateCodeExtraction", fkBoolean, false),
      Field<&R::PlateCodeStartPos>("PlateCodeStartPos", fkInteger, 1),
      Field<&R::PlateCodeCharCount>("PlateCodeCharCount", fkInteger, 1),
  };
  return form;
}

const TRecordForm<TLPRPlateCategoryData>& CategoryForm() {
  using R = TLPRPlateCategoryData;
  static const TRecordForm<R> form{
      Field<&R::ID>("ID", fkString, kRequired),
      Field<&R::Value>("Value", fkString, kRequired),
      Record<&R::Advanced, &CategoryAdvancedForm>("Advanced"),
  };
  return form;
}

// "<key>Count" and "<key>0" ...: the categories of a group.
void SaveCategories(const TLPRPlateCategoryDataArray& categories, core::TCommParams& params, const std::string& key) {
  // For example, two categories under the key "Category" give Integer "CategoryCount" = 2, then
  // Bytes "Category0" and "Category1".
  params.CreateIntegerParam(key + "Count", static_cast<std::int32_t>(categories.size()));
  for (std::size_t i = 0; i < categories.size(); ++i) {
    params.CreateBytesParam(key + std::to_string(i), categories[i].Serialize());
  }
}

bool LoadCategories(TLPRPlateCategoryDataArray& categories, core::TCommParams& params, const std::string& key) {
  // Cleared first, so a refused count leaves the array empty rather than holding old entries.
  categories.clear();
  std::int32_t count = 0;
  // The announced count is checked against a ceiling built from the entry size before anything is
  // sized; false here returns false with the array still empty.
  if (!core::ReadAnnouncedCount(params, key + "Count", core::AnnouncedEntryBytes<TLPRPlateCategoryData>(), count)) {
    return false;
  }
  categories.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // A missing entry reads as empty bytes. The answer is not looked at, so an entry that does not
    // load stays as resize made it.
    categories[static_cast<std::size_t>(i)].Deserialize(params.ReadBytesParam(key + std::to_string(i), true, {}));
  }
  return true;
}

const TRecordForm<TLPRPlateCategoryGroupData>& CategoryGroupForm() {
  using R = TLPRPlateCategoryGroupData;
  static const TRecordForm<R> form{
      Field<&R::Name>("Name", fkString, kRequired),
      Field<&R::Description>("Description", fkString, kRequired),
      Custom<&R::Categories, &SaveCategories, &LoadCategories>("Category"),
  };
  return form;
}

const TRecordForm<TLPRPlateImportFromFileData>& ImportForm() {
  using R = TLPRPlateImportFromFileData;
  // Both keys are nested blocks; PlateData is read through its own reader and Lists through the
  // string array's.
  static const TRecordForm<R> form{
      Field<&R::PlateData>("PlateData", fkBlock).Checked(),
      Field<&R::Lists>("Lists", fkBlock).Checked(),
  };
  return form;
}

// Reads a block that must parse: false, the record unchanged, when it does not.
template <class R>
bool LoadParsedBlock(const TRecordForm<R>& form, R& record, const core::TBytes& data) {
  // A block that does not parse returns false before Load runs, so the record is left untouched.
  // Exceptions from Load also give false, but fields already loaded keep their new values.
  try {
    core::TCommParams params;
    if (!params.Deserialize(data)) return false;
    return form.Load(record, params, "");
  } catch (const std::exception&) {
    return false;
  }
}

// Returns exactly -1, 0 or 1, so CompareItems can negate the result for descending order.
int CompareDates(core::TDateTime a, core::TDateTime b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

core::TBytes TLPRDBData::Serialize() const { return DBDataForm().Serialize(*this); }
// Unlike the engine records, no defaults are set first; LoadParsedBlock decides what a bad block
// leaves.
bool TLPRDBData::Deserialize(const core::TBytes& Data) { return LoadParsedBlock(DBDataForm(), *this, Data); }

void TLPRListData::SetDefaults() { ListDataForm().SetDefaults(*this); }

core::TBytes TLPRListData::Serialize(bool All) const {
  // For example, All = true gives modes {1, 0}, so "LP" and "MA" are written; false gives {0, 0},
  // and only "NA", "DE" and "CR" are written.
  return ListDataForm().Serialize(*this, {All ? kListWithPlates : 0, 0});
}

bool TLPRListData::Deserialize(const core::TBytes& Data) {
  // Reset first so that keys missing from the block read as their defaults.
  SetDefaults();
  return ListDataForm().Deserialize(*this, Data);
}

core::TBytes TLPRListDataList::Serialize(bool All) {
  // FAll stays set after this call. Later item writes through the inherited Serialize() use it
  // too, so Serialize(true) followed by Serialize() writes the plates both times.
  FAll = All;
  return Serialize();
}

void TLPREventData::SetDefaults() { EventDataForm().SetDefaults(*this); }
core::TBytes TLPREventData::Serialize() const { return EventDataForm().Serialize(*this); }

bool TLPREventData::Deserialize(const core::TBytes& Data) {
  SetDefaults();
  try {
    core::TCommParams params;
    // A block that does not parse gives false with the record left at its defaults.
    if (!params.Deserialize(Data)) return false;
    EventDataForm().Load(*this, params, "");  // every key optional, nested answers not looked at
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TLPRPlateCategoryAdvanced::Clear() { CategoryAdvancedForm().SetDefaults(*this); }

void TLPRPlateCategoryAdvanced::Serialize(const std::string& Prefix, core::TCommParams& Params) const {
  CategoryAdvancedForm().Save(*this, Params, Prefix);
}

void TLPRPlateCategoryAdvanced::Deserialize(const std::string& Prefix, core::TCommParams& Params) {
  // Reset first, so keys missing under Prefix leave the defaults rather than previous values.
  Clear();
  CategoryAdvancedForm().Load(*this, Params, Prefix);
}

core::TBytes TLPRPlateCategoryData::Serialize() const { return CategoryForm().Serialize(*this); }
bool TLPRPlateCategoryData::Deserialize(const core::TBytes& Data) { return LoadParsedBlock(CategoryForm(), *this, Data); }

core::TBytes TLPRPlateCategoryGroupData::Serialize() const { return CategoryGroupForm().Serialize(*this); }
bool TLPRPlateCategoryGroupData::Deserialize(const core::TBytes& Data) {
  return LoadParsedBlock(CategoryGroupForm(), *this, Data);
}

core::TBytes TLPRPlateImportFromFileData::Serialize() const { return ImportForm().Serialize(*this); }
bool TLPRPlateImportFromFileData::Deserialize(const core::TBytes& Data) {
  return LoadParsedBlock(ImportForm(), *this, Data);
}

core::TBytes TLPRRealtimeMonitorData::Serialize() const {
  // The hook is called with field names; it writes only PlateLists and ignores every other name.
  // For example, two lists give "PlateListsCount" = 2, then "PlateList0" and "PlateList1", each
  // pair encoded by the record serialiser.
  return core::TRecordSerialization<TLPRRealtimeMonitorData>::Serialize(
      *this, [this](const std::string& name, core::TCommParams& params) {
        if (name != "PlateLists") return;
        params.CreateIntegerParam("PlateListsCount", static_cast<std::int32_t>(PlateLists.size()));
        for (std::size_t i = 0; i < PlateLists.size(); ++i) {
          params.CreateBytesParam("PlateList" + std::to_string(i),
                                  core::TRecordSerialization<TLPRRealtimeMonitorPlateList>::Serialize(PlateLists[i]));
        }
      });
}

bool TLPRRealtimeMonitorData::Deserialize(const core::TBytes& Data) {
  return core::TRecordSerialization<TLPRRealtimeMonitorData>::Deserialize(
      *this, Data, [this](const std::string& name, core::TCommParams& params) {
        if (name != "PlateLists") return;
        // Cleared before the count is read, so a refused count leaves no lists.
        PlateLists.clear();
        std::int32_t count = 0;
        // Stops the read (false): a count beyond the announced-count ceiling
        // sizes nothing.
        if (!core::ReadAnnouncedCount(params, "PlateListsCount", core::AnnouncedEntryBytes<TLPRRealtimeMonitorPlateList>(),
                                      count)) {
          throw std::length_error("PlateListsCount");
        }
        PlateLists.resize(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
          // A missing entry reads as empty bytes, and the answer is not looked at, so that pair
          // stays empty.
          core::TRecordSerialization<TLPRRealtimeMonitorPlateList>::Deserialize(
              PlateLists[static_cast<std::size_t>(i)], params.ReadBytesParam("PlateList" + std::to_string(i), true, {}));
        }
      });
}

int TLPRZoneDBList::CompareItems(const TLPRZoneDB& a, const TLPRZoneDB& b) const {
  // An unknown SortField returns 0 straight away, before the stDesc reversal. Ties therefore stay
  // 0 in both directions.
  int result = 0;
  switch (SortField) {
    case sfLicensePlate:
      // The plate code and plate are joined before the locale-aware comparison. For example, code
      // "A" with plate "123" against code "" with plate "A124" compares "A123" with "A124", so the
      // first sorts earlier.
      result = core::CompareTextLocale(a.LicensePlateCode + a.LicensePlate, b.LicensePlateCode + b.LicensePlate);
      break;
    case sfDateTimeIN: result = CompareDates(a.RecordIN.DateTime, b.RecordIN.DateTime); break;
    case sfDateTimeOUT: result = CompareDates(a.RecordOUT.DateTime, b.RecordOUT.DateTime); break;
    default: return 0;
  }
  // For stDesc the sign flips, so a -1 from CompareDates (a earlier) becomes 1 and places a after
  // b.
  return SortType == stDesc ? -result : result;
}

}  // namespace sentrova::recognition

// The block forms of this unit's records, instantiated once here rather than
// in every unit that includes the header.
namespace sentrova::recognition {
SENTROVA_RECORD_BLOCK_FORMS(TLPRConfigurationData)
SENTROVA_RECORD_BLOCK_FORMS(TLPREventBridge)
SENTROVA_RECORD_BLOCK_FORMS(TLPRPlateData)
SENTROVA_RECORD_BLOCK_FORMS(TLPRZoneStatistics)
}  // namespace sentrova::recognition

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRListData);
// Each type instantiated here matches a SENTROVA_LIST_EXTERN for the same type in the header; a
// new list type needs both lines.
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRConfigurationData);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRConfigurationStatus);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRConfigurationCamera);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRPlateData);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRPlateImportFromFileData);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRZoneDB);
