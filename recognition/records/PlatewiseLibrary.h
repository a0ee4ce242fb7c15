#pragma once
// How a surveillance server manages its plate bridge through the binary
// command protocol: where the bridge is reached, which outside services it
// offers and which fields each needs (the service catalogue), which services
// are configured with which values, and how each configured service is doing.
// The records, the catalogue classes and the thirteen commands. The bridge
// program itself does not use them (its own catalogue is bridge/shared's);
// they exist for the surveillance servers and their clients.
//
// Service catalogue (written flat into the command's own block, every key by
// plain concatenation): Integer "Count"; for service i, with P its decimal
// text, String P + "ServiceType", P + "ServiceName", Boolean P +
// "RequireImage", P + "MultipleInstances", then the fields array under the
// prefix P + "Fields" and the camera fields under P + "Cameras". A fields
// array under Q: Integer Q + "Count", then for field j, with R = Q + the
// decimal text of j, R + "FieldName", "FieldDescription" (String),
// "FieldType", "FieldMaxValue", "FieldMinValue" (Integer), "FieldDefault",
// "FieldOptions" (String: the options joined with "," without quoting),
// "FieldMultiline", "FieldSensitive" (Boolean), "FieldLabel" (String). So the
// first service's first field's name travels as 0Fields0FieldName.
//
// A configured service (its own block): Bytes "ServiceDUID" (the identifier's
// 16 bytes, not its text), String "ServiceType", "ServiceName", the fields
// under "Fields" (Integer "FieldsCount", Bytes "Fields0" ... by the record
// serialiser), the configurations (Integer "LPRConfigsCount"; per
// configuration k, with S = "LPRConfigs" + k, String S + "LPRConfig" and its
// fields under S + "Fields"), Boolean "Activated".
//
// Counts a peer wrote are required and pass a guard of core/UntrustedCount.h
// before anything is made: the catalogue's arrays, which hold only what they
// read, may not name more entries than the block holds values; a configured
// service's arrays keep their counts' size (entries missing stay empty)
// within the announced-count ceiling of its block: its fields count within
// it, and the configurations' count with all their fields counts together
// within it as well (their entries and their bytes added up). Plain values, catalogues and commands: one thread at a
// time per object.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/SerializableLists.h"
#include "core/StringHelpers.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::recognition {

// ---------------------------------------------------------------------------
// Bridge settings (class form, as the settings command's field)

struct TPlatewiseSettingsOptionsRequestsBuffer {
  std::int32_t MaxRequestTime = 0;
};
BOOST_DESCRIBE_STRUCT(TPlatewiseSettingsOptionsRequestsBuffer, (), (MaxRequestTime))

struct TPlatewiseSettingsOptions {
  TPlatewiseSettingsOptionsRequestsBuffer RequestsBuffer;
};
BOOST_DESCRIBE_STRUCT(TPlatewiseSettingsOptions, (), (RequestsBuffer))

struct TPlatewiseLogsOptions {
  bool Active = false;
  std::string Path;
  std::int32_t LogsDays = 0;  // days of logs to retain
};
BOOST_DESCRIBE_STRUCT(TPlatewiseLogsOptions, (), (Active, Path, LogsDays))

// How the server reaches the bridge.
struct TPlatewiseSettings {
  std::string Host;
  std::int32_t Port = 0;
  bool UseSSL = false;
  TPlatewiseSettingsOptions Options;
  std::string Path;
  TPlatewiseLogsOptions Logs;
  bool Active = false;
};
BOOST_DESCRIBE_STRUCT(TPlatewiseSettings, (), (Host, Port, UseSSL, Options, Path, Logs, Active))

// ---------------------------------------------------------------------------
// Service catalogue

// The platform's kind of a value's type, stored as its ordinal.
enum TTypeKind : std::int8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure,
  tkMRecord,
};

// One configuration field of an outside service.
class TPlatewiseServiceFieldJSON {
public:
  void Clear() { *this = TPlatewiseServiceFieldJSON{}; }
  // The field's keys under Prefix (R above).
  void SaveParams(core::TCommParams& Params, const std::string& Prefix) const;
  // "FieldName", "FieldDescription" with fallbacks; "FieldType",
  // "FieldMinValue", "FieldMaxValue" required (false at the first missing);
  // "FieldDefault", "FieldMultiline", "FieldSensitive", "FieldLabel" with
  // fallbacks; last "FieldOptions", split at ",".
  bool LoadParams(core::TCommParams& Params, const std::string& Prefix);

  std::string FFieldName;
  std::string FFieldDescription;
  TTypeKind FFieldType = tkUnknown;
  std::int32_t FFieldMinValue = 0;
  std::int32_t FFieldMaxValue = 0;
  core::TStringArray FFieldOptions;  // the allowed values of a choice
  std::string FFieldDefault;
  bool FFieldMultiline = false;
  bool FFieldSensitive = false;  // a secret, shown masked
  std::string FFieldLabel;
};
using TPlatewiseServiceFieldArray = std::vector<std::unique_ptr<TPlatewiseServiceFieldJSON>>;

// One outside service type; owns its field objects.
class TPlatewiseServiceJSON {
public:
  void Clear();
  void SaveParams(core::TCommParams& Params, const std::string& Prefix) const;
  // Clears, reads the texts and flags with fallbacks, then both field arrays
  // (each count required); false at the first count or field value missing
  // (the fields made so far stay).
  bool LoadParams(core::TCommParams& Params, const std::string& Prefix);

  std::string FServiceType;
  std::string FServiceName;
  bool FRequireImage = false;  // the service needs the plate picture
  bool FMultipleInstances = false;  // the service may be configured more than once
  TPlatewiseServiceFieldArray FFields;  // the service's configuration fields
  TPlatewiseServiceFieldArray FCamera;  // the fields each camera sets for the service
};

// The catalogue; owns its services.
class TPlatewiseServicesJSON {
public:
  void Clear() { FItems.clear(); }
  // "Count", then each service under its index's text; true unless something raised.
  bool SaveParams(core::TCommParams& Params) const;
  // Clears, reads "Count" (required) and loads that many services; false at
  // the first missing required value (the services made so far stay).
  bool LoadParams(core::TCommParams& Params);

  std::vector<std::unique_ptr<TPlatewiseServiceJSON>> FItems;
};

// ---------------------------------------------------------------------------
// Configured services

struct TPlatewiseConfigDataField {
  std::string Key;
  std::string Value;
  bool Sensitive = false;
};
BOOST_DESCRIBE_STRUCT(TPlatewiseConfigDataField, (), (Key, Value, Sensitive))
using TPlatewiseConfigDataFieldArray = std::vector<TPlatewiseConfigDataField>;

// The field values one plate-recognition configuration uses with a service.
struct TPlatewiseConfigDataLPRConfig {
  std::string LPRConfig;  // the configuration's name
  TPlatewiseConfigDataFieldArray Fields;
};

// One configured service.
struct TPlatewiseConfigData {
  core::TDUID ServiceDUID;
  std::string ServiceType;
  std::string ServiceName;
  TPlatewiseConfigDataFieldArray Fields;
  std::vector<TPlatewiseConfigDataLPRConfig> LPRConfigs;
  bool Activated = false;

  core::TBytes Serialize() const;
  // False for a block that does not parse, a count that is missing, or counts
  // beyond the announced-count ceiling of the block (above).
  // The arrays keep their counts' size: a field missing stays empty; a
  // configuration missing ends the read (false), it and the ones after it
  // empty. The identifier is all zero unless exactly 16 bytes arrive; the
  // other values fall back to empty.
  bool Deserialize(const core::TBytes& Data);
};

// Items by the configured service's own form; ordered by ServiceName,
// case-sensitively, when sorted.
class TPlatewiseConfigDataList : public core::TSerializableSimpleDataList<TPlatewiseConfigData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

  core::TBytes SerializeItem(const TPlatewiseConfigData& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TPlatewiseConfigData& Item, const core::TBytes& Data) override { return Item.Deserialize(Data); }

protected:
  int CompareItems(const TPlatewiseConfigData& a, const TPlatewiseConfigData& b) const override;
};

// The state of a configured service as the bridge reports it. Record serialiser.
struct TPlatewiseBrokerStatusData {
  core::TDUID ServiceDUID;
  std::string ServiceType;
  std::string ServiceName;
  std::string Status;
};
BOOST_DESCRIBE_STRUCT(TPlatewiseBrokerStatusData, (), (ServiceDUID, ServiceType, ServiceName, Status))

class TPlatewiseBrokerStatusDataList : public core::TSerializableSimpleDataList<TPlatewiseBrokerStatusData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;
};

// ---------------------------------------------------------------------------
// Commands

class TCommCommandPlatewiseGetSettings : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseGetSettings, (core::TCommCommand), ())
};

class TCommCommandPlatewiseSettings : public core::TCommCommand {
public:
  TPlatewiseSettings Data;
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseSettings, (core::TCommCommand), (Data))
};

class TCommCommandPlatewiseSettingsResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseSettingsResponse, (core::TCommCommandOK), ())
};

class TCommCommandPlatewiseGetServices : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseGetServices, (core::TCommCommand), ())
};

// The catalogue's keys directly in the command's block. Owns the catalogue.
class TCommCommandPlatewiseServices : public core::TCommCommand {
public:
  TCommCommandPlatewiseServices();
  std::unique_ptr<TPlatewiseServicesJSON> Data;

  bool SaveParams(core::TCommParams& Params) override;
  // The catalogue's load.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseServices, (core::TCommCommand), ())
};

class TCommCommandPlatewiseGetConfigList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseGetConfigList, (core::TCommCommand), ())
};

// Bytes "Data": the list's block. Owns the list.
class TCommCommandPlatewiseConfigDataList : public core::TCommCommand {
public:
  TCommCommandPlatewiseConfigDataList();
  std::unique_ptr<TPlatewiseConfigDataList> Data;

  bool SaveParams(core::TCommParams& Params) override;
  // "Data" (empty when missing); the list's load.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseConfigDataList, (core::TCommCommand), ())
};

// Bytes "Data": the configured service's block.
class TCommCommandPlatewiseSetConfigData : public core::TCommCommand {
public:
  TPlatewiseConfigData Data;

  bool SaveParams(core::TCommParams& Params) override;
  // "Data" (empty when missing); the record's load.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseSetConfigData, (core::TCommCommand), ())
};

// The identifier as its 36-character text (class form), unlike the 16 bytes
// of a configured service's block.
class TCommCommandPlatewiseDelConfigData : public core::TCommCommand {
public:
  core::TDUID ServiceDUID;
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseDelConfigData, (core::TCommCommand), (ServiceDUID))
};

class TCommCommandPlatewiseGetStatus : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseGetStatus, (core::TCommCommand), ())
};

// Bytes "StatusList": the list's block. Owns the list.
class TCommCommandPlatewiseStatus : public core::TCommCommand {
public:
  TCommCommandPlatewiseStatus();
  std::unique_ptr<TPlatewiseBrokerStatusDataList> StatusList;

  bool SaveParams(core::TCommParams& Params) override;
  // "StatusList" (empty when missing); the list's load.
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseStatus, (core::TCommCommand), ())
};

class TCommCommandPlatewiseOK : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseOK, (model::TCommCommandRegistrationResult), ())
};

class TCommCommandPlatewiseDelOK : public model::TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandPlatewiseDelOK, (model::TCommCommandRegistrationResult), ())
};

// The unit's registration procedure: the thirteen commands, in this order.
void RegisterPlatewiseCommands();

}  // namespace sentrova::recognition

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::recognition::TPlatewiseConfigData);
SENTROVA_LIST_EXTERN(sentrova::recognition::TPlatewiseBrokerStatusData);
