/*
 * Gives the engine settings their stored form. One record form per sub-record maps each field to a
 * key, a kind and a default, and nested sub-records are stored as byte blocks written and read by
 * their own forms. Each sub-record's SetDefaults, Serialize and Deserialize go through its form,
 * and the engine data writes its four blocks into a parameter set whose serialised bytes a
 * configuration stores. Create picks the engine data class by engine type, and Assign and
 * AnalyzeDiff refuse objects of another class.
 */
#include "recognition/LPRLibrary.h"

#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "model/RecordForm.h"
#include "model/RegistrationLibrary.h"
#include "recognition/LPRLibraryCarmen.h"
#include "recognition/LPRLibraryNeuralLabs.h"
#include "recognition/LPRLibraryOpenALPR.h"

namespace sentrova::recognition {

namespace {

using namespace sentrova::model;

// ---------------------------------------------------------------------------
// Engine settings forms

void SaveEvents(const TEventDataArray& events, core::TCommParams& params, const std::string& key) {
  // The event array is stored as a single bytes parameter, serialised by the events library.
  params.CreateBytesParam(key, SerializeEventDataArray(events));
}

// The event array, from its current (default) bytes when the key is missing:
// its reader's answer is the sensor's.
bool LoadEvents(TEventDataArray& events, core::TCommParams& params, const std::string& key) {
  // The fallback is the array's current bytes, so a missing key re-reads what is already there
  // (empty after SetDefaults). The result still comes from the reader.
  return DeserializeEventDataArray(params.ReadBytesParam(key, true, SerializeEventDataArray(events)), events);
}

const TRecordForm<TLPRConfigurationEngineDataSensor>& SensorForm() {
  using R = TLPRConfigurationEngineDataSensor;
  // The form is built once on first call (a function-local static, initialised thread-safely) and
  // shared by every record of this type; the same holds for the forms below.
  static const TRecordForm<R> form{
      Field<&R::SensorType>("SNT", fkInteger, lptrVirtual),
      Custom<&R::Events, &SaveEvents, &LoadEvents>("EVT"),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataImageResize>& ResizeForm() {
  using R = TLPRConfigurationEngineDataImageResize;
  // Example: a block holding only "ACT" true reads back as active at 320 by 240.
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
  // The blocks are read in this order, so if "CRP" fails to load, Resize is already read and ROI
  // stays at its default.
  static const TRecordForm<R> form{
      Field<&R::Resize>("RSZ", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::Crop>("CRP", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::ROI>("ROI", fkBlock).CurrentAsFallback().Checked(),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataRetriggerPlate>& RetriggerForm() {
  using R = TLPRConfigurationEngineDataRetriggerPlate;
  // Example: a block holding only "RTT" 30 reads back with RTS at 15.
  static const TRecordForm<R> form{
      Field<&R::RetriggerHoldoff>("RTT", fkInteger, 60),
      Field<&R::RetriggerHoldoffSimilarity>("RTS", fkInteger, 15),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataAdvanced>& AdvancedForm() {
  using R = TLPRConfigurationEngineDataAdvanced;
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
  // "TULP" is a plain boolean; "RLP" and "ADV" are nested blocks read with the same fallback and
  // check as the crop.
  static const TRecordForm<R> form{
      Field<&R::TriggerUnrecognizedLicensePlates>("TULP", fkBoolean, false),
      Field<&R::RetriggerPlates>("RLP", fkBlock).CurrentAsFallback().Checked(),
      Field<&R::Advanced>("ADV", fkBlock).CurrentAsFallback().Checked(),
  };
  return form;
}

const TRecordForm<TLPRConfigurationEngineDataPlateAttributes>& PlateAttributesForm() {
  using R = TLPRConfigurationEngineDataPlateAttributes;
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
  // If "SNS" fails to load, the read stops there, with Image, Options and PlateAttributes still at
  // their defaults.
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
  // Any exception raised while writing is swallowed and yields empty bytes.
  try {
    return form.Serialize(record);
  } catch (const std::exception&) {
    return {};
  }
}

// Defaults first, then the block (one that does not parse reads as empty).
template <class R>
bool ReadFromDefaults(const TRecordForm<R>& form, R& record, const core::TBytes& data) {
  // Defaults come first so that keys absent from Data keep their default values rather than what
  // the record held before.
  form.SetDefaults(record);
  return form.Deserialize(record, data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine settings

void TLPRConfigurationEngineDataSensor::SetDefaults() {
  SensorForm().SetDefaults(*this);
  // Events is also emptied here, so a read without "EVT" starts from an empty array.
  Events.clear();
}
core::TBytes TLPRConfigurationEngineDataSensor::Serialize() const { return SerializeOrEmpty(SensorForm(), *this); }
bool TLPRConfigurationEngineDataSensor::Deserialize(const core::TBytes& Data) {
  // This uses its own SetDefaults rather than ReadFromDefaults, so the event array is emptied as
  // well.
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
  EngineDataForm().Save(*this, Params, "");
}

bool TLPRConfigurationEngineData::ReadParams(core::TCommParams& Params) {
  return EngineDataForm().Load(*this, Params, "");
}

void TLPRConfigurationEngineData::SetDefaults() { EngineDataForm().SetDefaults(*this); }

void TLPRConfigurationEngineData::CheckSameKind(const TLPRConfigurationEngineData& Other) const {
  // The check compares dynamic types, so a Carmen object and a base object throw even though they
  // share the four sub-records.
  if (typeid(Other) != typeid(*this)) throw std::invalid_argument("Engine settings of another engine kind");
}

void TLPRConfigurationEngineData::Assign(const TLPRConfigurationEngineData& Value) {
  CheckSameKind(Value);
  // The kind check runs first; after it, copying an object onto itself does nothing.
  if (&Value == this) return;
  // Only the four shared sub-records are copied here.
  Sensor = Value.Sensor;
  Image = Value.Image;
  Options = Value.Options;
  PlateAttributes = Value.PlateAttributes;
}

void TLPRConfigurationEngineData::AnalyzeDiff(const TLPRConfigurationEngineData& NewData, std::string& Diff) const {
  CheckSameKind(NewData);
  // Diff is only appended to, never cleared, so a caller may collect several differences in one
  // string.
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataSensor>::AnalyseDiff(Sensor, NewData.Sensor, {});
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataImage>::AnalyseDiff(Image, NewData.Image, {});
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataOptions>::AnalyseDiff(Options, NewData.Options, {});
  Diff += TRecordDiffAnalyser<TLPRConfigurationEngineDataPlateAttributes>::AnalyseDiff(PlateAttributes,
                                                                                       NewData.PlateAttributes, {});
}

// The caller owns the result. Every engine type gives a non-null object: the base class for
// lprNone, lprKapta and unknown values.
std::unique_ptr<TLPRConfigurationEngineData> TLPRConfigurationEngineData::Create(TLPREngineType EngineType) {
  switch (EngineType) {
    case lprCarmen: return std::make_unique<TLPRConfigurationEngineDataCarmen>();
    case lprNeuralLabs: return std::make_unique<TLPRConfigurationEngineDataNeuralLabs>();
    case lprOpenALPR: return std::make_unique<TLPRConfigurationEngineDataOpenALPR>();
    default: return std::make_unique<TLPRConfigurationEngineData>();
  }
}

core::TBytes TLPRConfigurationEngineData::Serialize() const {
  // Anything raised while writing or serialising the parameters yields empty bytes instead of an
  // exception.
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
    // The virtual SetDefaults runs first, so a derived kind's own fields are reset as well. An
    // exception from parsing or reading returns false and leaves whatever was read so far.
    SetDefaults();
    core::TCommParams params;
    params.Deserialize(Data);
    return ReadParams(params);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace sentrova::recognition
