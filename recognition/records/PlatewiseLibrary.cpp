#include "recognition/records/PlatewiseLibrary.h"

#include <exception>
#include <memory>
#include <optional>

#include "core/LocaleText.h"
#include "core/RecordSerialization.h"
#include "core/UntrustedCount.h"
#include "model/RecordForm.h"

namespace sentrova::recognition {

namespace {

using namespace sentrova::model;

// A count a peer wrote for the catalogue's arrays: required (an Integer must
// be there) and within the announced-count ceiling of the block. These arrays
// are not sized to the count: they make one object per entry and stop at the
// first that does not load, keeping the objects made so far, so that a count
// larger than the entries present still brings the entries that are there.
// An entry that loads needs values of its own (a required key), so the
// objects made never outnumber the block's values by more than one.
template <class T>
bool ReadRequiredCount(core::TCommParams& params, const std::string& name, std::int32_t& count) {
  count = 0;
  if (params.ParamType(name) != core::ptInteger) return false;
  const std::optional<std::int32_t> checked = core::CheckAnnouncedCount(
      params.ReadIntegerParam(name, false, 0), params.Count(), core::AnnouncedEntryBytes<std::unique_ptr<T>, T>());
  if (!checked) return false;
  count = *checked;
  return true;
}

// A count a peer wrote for an array of entries of entryBytes bytes that keeps
// the count's size: required, and taken from the announced-count ceiling of
// the block that the arrays read before it left (ceiling). The
// configurations' field arrays lie flat in the same block as the
// configurations: checked one by one, each could take the whole ceiling, and
// a block of n values could make n times the ceiling.
bool ReadRequiredAnnouncedCount(core::TCommParams& params, const std::string& name, std::int64_t entryBytes,
                                std::int32_t& count, core::TAnnouncedCeiling& ceiling) {
  count = 0;
  if (params.ParamType(name) != core::ptInteger) return false;
  const std::optional<std::int32_t> taken = ceiling.Take(params.ReadIntegerParam(name, false, 0), entryBytes);
  if (!taken) return false;
  count = *taken;
  return true;
}

void SaveOptions(const core::TStringArray& options, core::TCommParams& params, const std::string& key) {
  std::string joined;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) joined += ',';
    joined += options[i];
  }
  params.CreateStringParam(key, joined);
}

void LoadOptions(core::TStringArray& options, core::TCommParams& params, const std::string& key) {
  options = core::SplitText(params.ReadStringParam(key, true, ""), ',');
}

// Written in this order; read with the minimum before the maximum and the
// options last.
const TRecordForm<TPlatewiseServiceFieldJSON>& ServiceFieldForm() {
  using F = TPlatewiseServiceFieldJSON;
  static const TRecordForm<F> form{
      Field<&F::FFieldName>("FieldName", fkString),
      Field<&F::FFieldDescription>("FieldDescription", fkString),
      Field<&F::FFieldType>("FieldType", fkInteger, kRequired),
      Field<&F::FFieldMaxValue>("FieldMaxValue", fkInteger, kRequired).ReadAfter("FieldMinValue"),
      Field<&F::FFieldMinValue>("FieldMinValue", fkInteger, kRequired),
      Field<&F::FFieldDefault>("FieldDefault", fkString),
      Custom<&F::FFieldOptions, &SaveOptions, &LoadOptions>("FieldOptions").ReadAfter("FieldLabel"),
      Field<&F::FFieldMultiline>("FieldMultiline", fkBoolean),
      Field<&F::FFieldSensitive>("FieldSensitive", fkBoolean),
      Field<&F::FFieldLabel>("FieldLabel", fkString),
  };
  return form;
}

// A fields array under key (Q): Q + "Count", then each field under Q + its index.
void SaveFieldArray(const TPlatewiseServiceFieldArray& fields, core::TCommParams& params, const std::string& key) {
  params.CreateIntegerParam(key + "Count", static_cast<std::int32_t>(fields.size()));
  for (std::size_t j = 0; j < fields.size(); ++j) fields[j]->SaveParams(params, key + std::to_string(j));
}

bool LoadFieldArray(TPlatewiseServiceFieldArray& fields, core::TCommParams& params, const std::string& key) {
  fields.clear();
  std::int32_t count = 0;
  if (!ReadRequiredCount<TPlatewiseServiceFieldJSON>(params, key + "Count", count)) return false;
  for (std::int32_t j = 0; j < count; ++j) {
    fields.push_back(std::make_unique<TPlatewiseServiceFieldJSON>());
    if (!fields.back()->LoadParams(params, key + std::to_string(j))) return false;
  }
  return true;
}

const TRecordForm<TPlatewiseServiceJSON>& ServiceForm() {
  using S = TPlatewiseServiceJSON;
  static const TRecordForm<S> form{
      Field<&S::FServiceType>("ServiceType", fkString),
      Field<&S::FServiceName>("ServiceName", fkString),
      Field<&S::FRequireImage>("RequireImage", fkBoolean),
      Field<&S::FMultipleInstances>("MultipleInstances", fkBoolean),
      Custom<&S::FFields, &SaveFieldArray, &LoadFieldArray>("Fields"),
      Custom<&S::FCamera, &SaveFieldArray, &LoadFieldArray>("Cameras"),
  };
  return form;
}

// The fields of a configured service under key: key + "Count" (required) and
// key + index, each by the record serialiser (an entry that is missing or
// does not read stays empty, so the array keeps the count's size).
void SaveConfigFields(const TPlatewiseConfigDataFieldArray& fields, core::TCommParams& params, const std::string& key) {
  params.CreateIntegerParam(key + "Count", static_cast<std::int32_t>(fields.size()));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    params.CreateBytesParam(key + std::to_string(i), core::TRecordSerialization<TPlatewiseConfigDataField>::Serialize(fields[i]));
  }
}

bool LoadConfigFieldsWithin(TPlatewiseConfigDataFieldArray& fields, core::TCommParams& params, const std::string& key,
                            core::TAnnouncedCeiling& ceiling) {
  fields.clear();
  std::int32_t count = 0;
  if (!ReadRequiredAnnouncedCount(params, key + "Count", core::AnnouncedEntryBytes<TPlatewiseConfigDataField>(), count,
                                  ceiling)) {
    return false;
  }
  fields.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    core::TRecordSerialization<TPlatewiseConfigDataField>::Deserialize(
        fields[static_cast<std::size_t>(i)], params.ReadBytesParam(key + std::to_string(i), true, {}));
  }
  return true;
}

bool LoadConfigFields(TPlatewiseConfigDataFieldArray& fields, core::TCommParams& params, const std::string& key) {
  core::TAnnouncedCeiling ceiling(params.Count());
  return LoadConfigFieldsWithin(fields, params, key, ceiling);
}

void SaveLPRConfigs(const std::vector<TPlatewiseConfigDataLPRConfig>& configs, core::TCommParams& params,
                    const std::string& key) {
  params.CreateIntegerParam(key + "Count", static_cast<std::int32_t>(configs.size()));
  for (std::size_t k = 0; k < configs.size(); ++k) {
    const std::string prefix = key + std::to_string(k);
    params.CreateStringParam(prefix + "LPRConfig", configs[k].LPRConfig);
    SaveConfigFields(configs[k].Fields, params, prefix + "Fields");
  }
}

// Sized to key + "Count"; a configuration that is missing has no fields count
// and ends the read (false), the ones after it left empty. The count and the
// configurations' field counts share one ceiling, in entries and in bytes.
bool LoadLPRConfigs(std::vector<TPlatewiseConfigDataLPRConfig>& configs, core::TCommParams& params,
                    const std::string& key) {
  configs.clear();
  core::TAnnouncedCeiling ceiling(params.Count());
  std::int32_t count = 0;
  if (!ReadRequiredAnnouncedCount(params, key + "Count", core::AnnouncedEntryBytes<TPlatewiseConfigDataLPRConfig>(),
                                  count, ceiling)) {
    return false;
  }
  configs.resize(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k) {
    const std::string prefix = key + std::to_string(k);
    TPlatewiseConfigDataLPRConfig& config = configs[static_cast<std::size_t>(k)];
    config.LPRConfig = params.ReadStringParam(prefix + "LPRConfig", true, "");
    if (!LoadConfigFieldsWithin(config.Fields, params, prefix + "Fields", ceiling)) return false;
  }
  return true;
}

const TRecordForm<TPlatewiseConfigData>& ConfigDataForm() {
  using D = TPlatewiseConfigData;
  static const TRecordForm<D> form{
      Field<&D::ServiceDUID>("ServiceDUID", fkDUIDBytes),
      Field<&D::ServiceType>("ServiceType", fkString),
      Field<&D::ServiceName>("ServiceName", fkString),
      Custom<&D::Fields, &SaveConfigFields, &LoadConfigFields>("Fields"),
      Custom<&D::LPRConfigs, &SaveLPRConfigs, &LoadLPRConfigs>("LPRConfigs"),
      Field<&D::Activated>("Activated", fkBoolean),
  };
  return form;
}

}  // namespace

void TPlatewiseServiceFieldJSON::SaveParams(core::TCommParams& Params, const std::string& Prefix) const {
  ServiceFieldForm().Save(*this, Params, Prefix);
}

bool TPlatewiseServiceFieldJSON::LoadParams(core::TCommParams& Params, const std::string& Prefix) {
  return ServiceFieldForm().Load(*this, Params, Prefix);
}

void TPlatewiseServiceJSON::Clear() {
  FServiceType.clear();
  FServiceName.clear();
  FRequireImage = false;
  FMultipleInstances = false;
  FFields.clear();
  FCamera.clear();
}

void TPlatewiseServiceJSON::SaveParams(core::TCommParams& Params, const std::string& Prefix) const {
  ServiceForm().Save(*this, Params, Prefix);
}

bool TPlatewiseServiceJSON::LoadParams(core::TCommParams& Params, const std::string& Prefix) {
  Clear();
  return ServiceForm().Load(*this, Params, Prefix);
}

bool TPlatewiseServicesJSON::SaveParams(core::TCommParams& Params) const {
  try {
    Params.CreateIntegerParam("Count", static_cast<std::int32_t>(FItems.size()));
    for (std::size_t i = 0; i < FItems.size(); ++i) FItems[i]->SaveParams(Params, std::to_string(i));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPlatewiseServicesJSON::LoadParams(core::TCommParams& Params) {
  try {
    Clear();
    std::int32_t count = 0;
    if (!ReadRequiredCount<TPlatewiseServiceJSON>(Params, "Count", count)) return false;
    for (std::int32_t i = 0; i < count; ++i) {
      FItems.push_back(std::make_unique<TPlatewiseServiceJSON>());
      if (!FItems.back()->LoadParams(Params, std::to_string(i))) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

core::TBytes TPlatewiseConfigData::Serialize() const { return ConfigDataForm().Serialize(*this); }

bool TPlatewiseConfigData::Deserialize(const core::TBytes& Data) {
  try {
    core::TCommParams params;
    if (!params.Deserialize(Data)) return false;
    return ConfigDataForm().Load(*this, params, "");
  } catch (const std::exception&) {
    return false;
  }
}

int TPlatewiseConfigDataList::CompareItems(const TPlatewiseConfigData& a, const TPlatewiseConfigData& b) const {
  return core::CompareStrLocale(a.ServiceName, b.ServiceName);
}

bool TCommCommandPlatewiseServices::SaveParams(core::TCommParams& Params) { return Data->SaveParams(Params); }

bool TCommCommandPlatewiseServices::LoadParams(core::TCommParams& Params) { return Data->LoadParams(Params); }

bool TCommCommandPlatewiseConfigDataList::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlatewiseConfigDataList::LoadParams(core::TCommParams& Params) {
  try {
    return Data->Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlatewiseSetConfigData::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlatewiseSetConfigData::LoadParams(core::TCommParams& Params) {
  try {
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlatewiseStatus::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("StatusList", StatusList->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandPlatewiseStatus::LoadParams(core::TCommParams& Params) {
  try {
    return StatusList->Deserialize(Params.ReadBytesParam("StatusList", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterPlatewiseCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseGetSettings>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseSettings>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseSettingsResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseGetServices>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseServices>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseGetConfigList>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseConfigDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseSetConfigData>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseDelConfigData>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseGetStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandPlatewiseDelOK>());
}

}  // namespace sentrova::recognition

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::recognition {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseGetSettings)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseSettings)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseSettingsResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseGetServices)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseServices)
TCommCommandPlatewiseServices::TCommCommandPlatewiseServices() : Data(std::make_unique<TPlatewiseServicesJSON>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseGetConfigList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseConfigDataList)
TCommCommandPlatewiseConfigDataList::TCommCommandPlatewiseConfigDataList() : Data(std::make_unique<TPlatewiseConfigDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseSetConfigData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseDelConfigData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseGetStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseStatus)
TCommCommandPlatewiseStatus::TCommCommandPlatewiseStatus() : StatusList(std::make_unique<TPlatewiseBrokerStatusDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandPlatewiseDelOK)
}  // namespace sentrova::recognition

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::recognition::TPlatewiseConfigData);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TPlatewiseBrokerStatusData);
