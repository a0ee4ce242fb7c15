/*
 * Implements the hand-made parameter forms of the plate-recognition library commands, fills the
 * command map with the unit's classes, and emits their field serialisers together with the
 * constructors that allocate the lists some commands hold by pointer. Each SaveParams runs its
 * writes inside WriteCommandForm and each LoadParams its reads inside ReadCommandForm, so a raised
 * exception comes back as false, and what was already written stays in Params. Records travel as
 * Bytes values made by their own Serialize, some compressed through model's ParamsHelpers and
 * inflated under kMaxLPRCommandBlock. A Bytes read with a fallback of {} hands a missing value
 * over as empty bytes. Loaders differ in strictness: some answer with Deserialize's result, others
 * drop it and always succeed.
 */
#include "recognition/commands/LPRLibraryCommands.h"

#include <exception>

#include "model/ParamsHelpers.h"
#include "recognition/commands/CommandForms.h"

namespace sentrova::recognition {

namespace {

using model::ReadCompressedBlock;
using model::SaveCompressedParam;

// A compressed list value: a missing one is an empty list; one that does not
// inflate within the cap fails the load (the list then empty).
template <class L>
bool LoadLPRList(core::TCommParams& params, std::string_view name, L& list) {
  // kMaxLPRCommandBlock is the cap for each compressed value this unit reads, the event Data loads
  // below included, which call ReadCompressedBlock themselves; changing it changes all of them at
  // once.
  return recognition::LoadCompressedList(params, name, list, kMaxLPRCommandBlock);
}

// The zone subscription answers: "SubscribeResult" required, the list
// (inflated when Compressed) and the statistics with fallbacks.
bool SaveZoneSubscription(core::TCommParams& params, TLPRZoneSubscribeResult result, TLPRZoneDBList& list,
                          const TLPRZoneStatistics& statistics, bool compressed) {
  // SubscribeResult goes out as an integer and comes back through ReadRequiredOrdinal, so the
  // order of the enumeration's members is part of what travels.
  params.CreateIntegerParam("SubscribeResult", result);
  // compressed is the one difference between the zone and the zone-group answers: the former sends
  // PlateList compressed, the latter as the plain block. LoadZoneSubscription must be passed the
  // same flag or it reads the other shape.
  if (compressed) {
    SaveCompressedParam(params, "PlateList", list.Serialize());
  } else {
    params.CreateBytesParam("PlateList", list.Serialize());
  }
  // Statistics is always the plain block, whatever compressed says.
  params.CreateBytesParam("Statistics", statistics.Serialize());
  // Always true; the callers drop this answer and rely on WriteCommandForm to turn a raised
  // exception into false.
  return true;
}

bool LoadZoneSubscription(core::TCommParams& params, TLPRZoneSubscribeResult& result, TLPRZoneDBList& list,
                          TLPRZoneStatistics& statistics, bool compressed) {
  // When ReadRequiredOrdinal refuses SubscribeResult, the load fails with list and statistics
  // untouched.
  if (!model::ReadRequiredOrdinal(params, "SubscribeResult", result)) return false;
  bool loaded = true;
  // In the compressed form the list decides the answer: a value that does not inflate within the
  // cap clears the list and fails. The plain form drops Deserialize's answer, so a malformed plain
  // PlateList still loads.
  if (compressed) {
    loaded = LoadLPRList(params, "PlateList", list);
  } else {
    list.Deserialize(params.ReadBytesParam("PlateList", true, {}));
  }
  // Statistics is read even after a failed list, and its Deserialize answer never reaches the
  // result: a bad or missing Statistics block cannot fail the load.
  statistics.Deserialize(params.ReadBytesParam("Statistics", true, {}));
  return loaded;
}

}  // namespace

// List is made by the constructor in the serialiser block, so it is dereferenced without a check;
// its block is compressed here and inflated on load under kMaxLPRCommandBlock, a missing "List"
// giving an empty list.
bool TCommCommandLPRConfigurationDataList::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { SaveCompressedParam(Params, "List", List->Serialize()); });
}
bool TCommCommandLPRConfigurationDataList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return LoadLPRList(Params, "List", *List); });
}

// Data is written before the registration result, yet LoadParams reads the registration result
// first, so a refused one fails the load before Data is touched.
bool TCommCommandLPRConfiguration::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateBytesParam("Data", Data.Serialize());
    SaveRegistrationResult(Params);
  });
}
bool TCommCommandLPRConfiguration::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    if (!LoadRegistrationResult(Params)) return false;
    // Data's own Deserialize answer is the load's answer.
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

// The set request carries Data alone, in the same plain form as the configuration answer, with no
// registration result.
bool TCommCommandSetLPRConfiguration::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data.Serialize()); });
}
bool TCommCommandSetLPRConfiguration::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return Data.Deserialize(Params.ReadBytesParam("Data", true, {})); });
}

// Same compressed form as the configuration data list, under the name "StatusList", and StatusList
// is likewise made at construction.
bool TCommCommandLPRConfigurationStatus::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { SaveCompressedParam(Params, "StatusList", StatusList->Serialize()); });
}
bool TCommCommandLPRConfigurationStatus::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return LoadLPRList(Params, "StatusList", *StatusList); });
}

// Same compressed form again, under "Cameras".
bool TCommCommandLPRConfigurationCameraList::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { SaveCompressedParam(Params, "Cameras", Cameras->Serialize()); });
}
bool TCommCommandLPRConfigurationCameraList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return LoadLPRList(Params, "Cameras", *Cameras); });
}

bool TCommCommandLPRConfigurationCameraConnectionData::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data.Serialize()); });
}
bool TCommCommandLPRConfigurationCameraConnectionData::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return Data.Deserialize(Params.ReadBytesParam("Data", true, {})); });
}

// Update and QueryingData travel beside Data as Booleans.
bool TCommCommandLPRConfigurationRealTimeMonitorData::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateBytesParam("Data", Data.Serialize());
    Params.CreateBooleanParam("Update", Update);
    Params.CreateBooleanParam("QueryingData", QueryingData);
  });
}
bool TCommCommandLPRConfigurationRealTimeMonitorData::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // The two flags fall back to false and are set before Data is read, so a Data that Deserialize
    // refuses still leaves them loaded.
    Update = Params.ReadBooleanParam("Update", true, false);
    QueryingData = Params.ReadBooleanParam("QueryingData", true, false);
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

// Networks is sent as a plain block, unlike the compressed configuration lists, and LoadParams
// answers with its Deserialize result.
bool TCommCommandLPRNetworkNames::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Networks", Networks->Serialize()); });
}
bool TCommCommandLPRNetworkNames::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return Networks->Deserialize(Params.ReadBytesParam("Networks", true, {})); });
}

// Lists is serialised with false while its load hands Deserialize only the bytes; whatever that
// flag selects has to be something Deserialize reads back.
bool TCommCommandLPRQueryLicensePlateDataResponse::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("ServerID", ServerID);
    Params.CreateBytesParam("Data", Data.Serialize());
    Params.CreateBytesParam("PlateData", PlateData.Serialize());
    Params.CreateBytesParam("Lists", Lists->Serialize(false));
    Params.CreateBytesParam("SurroundingCameras", SurroundingCameras->Serialize());
  });
}
bool TCommCommandLPRQueryLicensePlateDataResponse::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // ServerID must be present as a String: a missing value or one of any other type fails the
    // load before any record is read.
    if (Params.ParamType("ServerID") != core::ptString) return false;
    ServerID = Params.ReadStringParam("ServerID", false, "");
    // The four Deserialize calls are chained with &&, so the first refusal ends the load and the
    // records after it are neither read nor reset; a bad PlateData, for example, leaves Lists and
    // SurroundingCameras as they were.
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {})) &&
           PlateData.Deserialize(Params.ReadBytesParam("PlateData", true, {})) &&
           Lists->Deserialize(Params.ReadBytesParam("Lists", true, {})) &&
           SurroundingCameras->Deserialize(Params.ReadBytesParam("SurroundingCameras", true, {}));
  });
}

// SetLPRList and LPRList both serialise Data with true; both load it back through Deserialize of
// the bytes alone.
bool TCommCommandSetLPRList::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data.Serialize(true)); });
}
bool TCommCommandSetLPRList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return Data.Deserialize(Params.ReadBytesParam("Data", true, {})); });
}

// Same ordering as the configuration answer: Data is written before the registration result, which
// is read first and can fail the load on its own.
bool TCommCommandLPRList::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateBytesParam("Data", Data.Serialize(true));
    SaveRegistrationResult(Params);
  });
}
bool TCommCommandLPRList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

bool TCommCommandLPRListAddLicensePlate::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateIntegerParam("ClientID", ClientID);
    Params.CreateStringParam("LicensePlate", LicensePlate);
    Params.CreateBytesParam("Lists", Lists.Serialize());
  });
}
bool TCommCommandLPRListAddLicensePlate::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    // ClientID falls back to 0 and LicensePlate to empty text when missing; neither is checked.
    ClientID = Params.ReadIntegerParam("ClientID", true, 0);
    LicensePlate = Params.ReadStringParam("LicensePlate", true, "");
    // Lists is cleared before Deserialize, and Deserialize's answer is dropped, so any Lists block
    // loads, leaving whatever Deserialize made of it; only an exception caught by ReadCommandForm
    // fails this load.
    Lists.Clear();
    Lists.Deserialize(Params.ReadBytesParam("Lists", true, {}));
    return true;
  });
}

// The remove request is the add request without ClientID, loaded in the same lenient way.
bool TCommCommandLPRListRemoveLicensePlate::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateStringParam("LicensePlate", LicensePlate);
    Params.CreateBytesParam("Lists", Lists.Serialize());
  });
}
bool TCommCommandLPRListRemoveLicensePlate::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    LicensePlate = Params.ReadStringParam("LicensePlate", true, "");
    Lists.Clear();
    Lists.Deserialize(Params.ReadBytesParam("Lists", true, {}));
    return true;
  });
}

// LicensePlates is a plain block made at construction; the load drops Deserialize's answer and
// succeeds unless something raises.
bool TCommCommandLPRListLicensePlates::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("LicensePlates", LicensePlates->Serialize()); });
}
bool TCommCommandLPRListLicensePlates::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    LicensePlates->Deserialize(Params.ReadBytesParam("LicensePlates", true, {}));
    return true;
  });
}

// An event is one compressed record. Its load inflates under the same cap as the lists but, unlike
// LoadLPRList, leaves Data as it was when the inflate fails instead of clearing it.
bool TCommCommandSetLPREvent::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { SaveCompressedParam(Params, "Data", Data.Serialize()); });
}
bool TCommCommandSetLPREvent::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    core::TBytes block;
    if (!ReadCompressedBlock(Params, "Data", block, kMaxLPRCommandBlock)) return false;
    return Data.Deserialize(block);
  });
}

// The event answer mirrors the set request: same value name, cap and failure behaviour.
bool TCommCommandLPREvent::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { SaveCompressedParam(Params, "Data", Data.Serialize()); });
}
bool TCommCommandLPREvent::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    core::TBytes block;
    if (!ReadCompressedBlock(Params, "Data", block, kMaxLPRCommandBlock)) return false;
    return Data.Deserialize(block);
  });
}

// Three values: Data, LPRLists and the registration result. LoadParams checks the registration
// result, then Data, then LPRLists, stopping at the first refusal, so a bad Data leaves LPRLists
// unread.
bool TCommCommandLPRPlate::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateBytesParam("Data", Data.Serialize());
    Params.CreateBytesParam("LPRLists", LPRLists.Serialize());
    SaveRegistrationResult(Params);
  });
}
bool TCommCommandLPRPlate::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    if (!LoadRegistrationResult(Params)) return false;
    if (!Data.Deserialize(Params.ReadBytesParam("Data", true, {}))) return false;
    return LPRLists.Deserialize(Params.ReadBytesParam("LPRLists", true, {}));
  });
}

// The set request pairs ClientID with Data; its load drops Data's Deserialize answer, so only an
// exception fails it, and ClientID falls back to 0.
bool TCommCommandSetLPRPlate::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateIntegerParam("ClientID", ClientID);
    Params.CreateBytesParam("Data", Data.Serialize());
  });
}
bool TCommCommandSetLPRPlate::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    ClientID = Params.ReadIntegerParam("ClientID", true, 0);
    Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
    return true;
  });
}

// Data is made at construction and dereferenced without a check; a block Deserialize refuses still
// answers true.
bool TCommCommandLPRPlateImportFromFile::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data->Serialize()); });
}
bool TCommCommandLPRPlateImportFromFile::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    Data->Deserialize(Params.ReadBytesParam("Data", true, {}));
    return true;
  });
}

// Same lenient form as the import above, over the plate data list.
bool TCommCommandLPRPlatesDataList::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data->Serialize()); });
}
bool TCommCommandLPRPlatesDataList::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    Data->Deserialize(Params.ReadBytesParam("Data", true, {}));
    return true;
  });
}

// Same shape as the configuration answer: the registration result is read first, then Data's
// Deserialize decides.
bool TCommCommandLPRPlateCategoryGroup::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] {
    Params.CreateBytesParam("Data", Data.Serialize());
    SaveRegistrationResult(Params);
  });
}
bool TCommCommandLPRPlateCategoryGroup::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  });
}

// This set request drops Data's Deserialize answer, unlike TCommCommandSetLPRConfiguration, which
// returns it.
bool TCommCommandSetLPRPlateCategoryGroup::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { Params.CreateBytesParam("Data", Data.Serialize()); });
}
bool TCommCommandSetLPRPlateCategoryGroup::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] {
    Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
    return true;
  });
}

// The single-zone answer sends PlateList compressed; the group answer below uses the plain form.
// Each load passes the same flag as its save, and PlateList is made at construction in both.
bool TCommCommandLPRZoneSubscribeResponse::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { SaveZoneSubscription(Params, SubscribeResult, *PlateList, Statistics, true); });
}
bool TCommCommandLPRZoneSubscribeResponse::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return LoadZoneSubscription(Params, SubscribeResult, *PlateList, Statistics, true); });
}

bool TCommCommandLPRZoneGroupSubscribeResponse::SaveParams(core::TCommParams& Params) {
  return WriteCommandForm([&] { SaveZoneSubscription(Params, SubscribeResult, *PlateList, Statistics, false); });
}
bool TCommCommandLPRZoneGroupSubscribeResponse::LoadParams(core::TCommParams& Params) {
  return ReadCommandForm([&] { return LoadZoneSubscription(Params, SubscribeResult, *PlateList, Statistics, false); });
}

// Puts this unit's command classes into the command map, one RegisterCommCommand call per class,
// each with the descriptor CommandClassOf gives for it.
void RegisterLPRLibraryCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRConfigurationList>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRConfigurationDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRConfiguration>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfiguration>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfiguration>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelLPRConfigurations>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationActive>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationOperationScheduling>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationObjectsRights>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRConfigurationStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRConfigurationCameraList>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationCameraList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRConfigurationCameraConnectionData>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationCameraConnectionData>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationRealTimeMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationRealTimeMonitorResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationRealTimeMonitorData>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRNetworkNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRNetworkNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRQuerySearchComplete>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRQueryLicensePlateData>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRQueryLicensePlateDataResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRQueryLicensePlateDataError>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelLPRLists>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRListList>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRListList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRList>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRList>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRListOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRListAddLicensePlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRListRemoveLicensePlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRListLicensePlates>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRListLicensePlates>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRConfigurationOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRConfigurationOptionsOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPREvents>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPREvents>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPREvent>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPREvent>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPREvent>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelLPREvents>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPREventOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRPlateNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlateNames>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRPlatesDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRPlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRPlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlateImportFromFile>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlatesDataList>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelLPRPlates>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRPlateCategoryGroupByCategoryText>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlateCategoryGroupByCategoryText>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlateOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRPlateCategoryGroups>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlateCategoryGroups>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetLPRPlateCategoryGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlateCategoryGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRPlateCategoryGroup>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelLPRPlateCategoryGroups>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRPlateCategoryGroupOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRCategoryToPlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandModifyRecognizedLPRPlate>());
  RegisterCommCommand(CommandClassOf<TCommCommandModifyRecognizedLPRPlateOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerLPRSpeedMetricConfig>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationsEvents>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationsEnginePlateAttributes>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetLPRConfigurationsEngineOptions>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneSubscribe>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneSubscribeResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneGroupSubscribe>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneGroupSubscribeResponse>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneVehicleIn>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneVehicleOut>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneStatistics>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneDeleteFromZone>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneDeleteFromZoneOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneAddToZone>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneAddToZoneOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPRZoneGroupOK>());
  RegisterCommCommand(CommandClassOf<TCommCommandLPREventActivate>());
}

}  // namespace sentrova::recognition

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::recognition {
// Each class that holds a list or record by unique_ptr also gets its constructor here, which makes
// that object; the SaveParams and LoadParams above dereference List, StatusList, Cameras,
// Networks, Lists, LicensePlates, Data and PlateList without a null check.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRConfigurationList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRConfigurationDataList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationDataList)
TCommCommandLPRConfigurationDataList::TCommCommandLPRConfigurationDataList() : List(std::make_unique<TLPRConfigurationDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRConfiguration)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfiguration)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfiguration)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelLPRConfigurations)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationActive)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationOperationScheduling)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationObjectsRights)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRConfigurationStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationStatus)
TCommCommandLPRConfigurationStatus::TCommCommandLPRConfigurationStatus() : StatusList(std::make_unique<TLPRConfigurationStatusList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRConfigurationCameraList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationCameraList)
TCommCommandLPRConfigurationCameraList::TCommCommandLPRConfigurationCameraList() : Cameras(std::make_unique<TLPRConfigurationCameraList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRConfigurationCameraConnectionData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationCameraConnectionData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationRealTimeMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationRealTimeMonitorResponse)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationRealTimeMonitorData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRNetworkNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRNetworkNames)
TCommCommandLPRNetworkNames::TCommCommandLPRNetworkNames() : Networks(std::make_unique<core::TSerializableStringList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRQuerySearchComplete)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRQueryLicensePlateData)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRQueryLicensePlateDataResponse)
TCommCommandLPRQueryLicensePlateDataResponse::TCommCommandLPRQueryLicensePlateDataResponse() : Lists(std::make_unique<TLPRListDataList>()), SurroundingCameras(std::make_unique<model::TPlaybackSnapshotResponseList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRQueryLicensePlateDataError)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelLPRLists)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRListList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRListList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRListOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRListAddLicensePlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRListRemoveLicensePlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRListLicensePlates)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRListLicensePlates)
TCommCommandLPRListLicensePlates::TCommCommandLPRListLicensePlates() : LicensePlates(std::make_unique<core::TSerializableStringList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRConfigurationOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRConfigurationOptionsOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPREvents)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPREvents)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPREvent)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPREvent)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPREvent)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelLPREvents)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPREventOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRPlateNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlateNames)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRPlatesDataList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRPlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRPlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlateImportFromFile)
TCommCommandLPRPlateImportFromFile::TCommCommandLPRPlateImportFromFile() : Data(std::make_unique<TLPRPlateImportFromFileList>()) {}
// The plates data list, like the import command before it, makes its Data at construction, which
// both of their lenient loads write through.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlatesDataList)
TCommCommandLPRPlatesDataList::TCommCommandLPRPlatesDataList() : Data(std::make_unique<TLPRPlateDataList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelLPRPlates)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRPlateCategoryGroupByCategoryText)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlateCategoryGroupByCategoryText)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlateOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRPlateCategoryGroups)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlateCategoryGroups)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetLPRPlateCategoryGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlateCategoryGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRPlateCategoryGroup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelLPRPlateCategoryGroups)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRPlateCategoryGroupOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRCategoryToPlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandModifyRecognizedLPRPlate)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandModifyRecognizedLPRPlateOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerLPRSpeedMetricConfig)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationsEvents)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationsEnginePlateAttributes)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetLPRConfigurationsEngineOptions)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneSubscribe)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneSubscribeResponse)
TCommCommandLPRZoneSubscribeResponse::TCommCommandLPRZoneSubscribeResponse() : PlateList(std::make_unique<TLPRZoneDBList>()) {}
// The zone-group request and answer follow the single-zone pair; the group answer's PlateList is
// made by its constructor just as the single-zone one is, because SaveZoneSubscription and
// LoadZoneSubscription take *PlateList.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneGroupSubscribe)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneGroupSubscribeResponse)
TCommCommandLPRZoneGroupSubscribeResponse::TCommCommandLPRZoneGroupSubscribeResponse() : PlateList(std::make_unique<TLPRZoneDBList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneVehicleIn)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneVehicleOut)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneStatistics)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneDeleteFromZone)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneDeleteFromZoneOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneAddToZone)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneAddToZoneOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPRZoneGroupOK)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandLPREventActivate)
}  // namespace sentrova::recognition
