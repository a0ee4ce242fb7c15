/*
 * Implements the failover monitor block and the commands that carry it. A single static record
 * form fixes the block's keys, types, required fields and reading order, and both Serialize and
 * Deserialize go through it. The monitor commands wrap that block as Bytes "Data", next to the
 * registration result where the command has one. The started-monitoring command sends its object
 * list compressed. The registration routine and the field-serialiser macros at the end cover the
 * same eleven command classes.
 */
#include "model/FailoverLibrary.h"

#include <exception>

#include "model/ParamsHelpers.h"
#include "model/RecordForm.h"

namespace sentrova::model {

namespace {

const TRecordForm<TFailoverServerMonitorData>& MonitorForm() {
  using R = TFailoverServerMonitorData;
  // A function-local static, so the form is built once, on the first call. ReadAfter chains the
  // two action blocks behind "Longitude" and then behind each other. They are therefore read last,
  // FailoverActions before FailbackActions, after the required "Port", "Latitude" and "Longitude"
  // have been checked.
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean, false),
      Field<&R::Name>("Name", fkString),
      Field<&R::Description>("Description", fkString),
      Field<&R::Address>("Address", fkString),
      Field<&R::Port>("Port", fkInteger, kRequired),
      Field<&R::Password>("Password", fkString),
      Field<&R::SyncObjs>("SyncObjs", fkBoolean, false),
      Field<&R::FailoverActions>("FailoverActions", fkBlock).ReadAfter("Longitude"),
      Field<&R::FailbackActions>("FailbackActions", fkBlock).ReadAfter("FailoverActions"),
      Field<&R::Latitude>("Latitude", fkSingle, kRequired),
      Field<&R::Longitude>("Longitude", fkSingle, kRequired),
  };
  return form;
}

}  // namespace

core::TBytes TFailoverServerMonitorData::Serialize() const {
  try {
    // The form can throw while writing. A std::exception here yields an empty block, and reading
    // that block later fails, since it has no "Port".
    return MonitorForm().Serialize(*this);
  } catch (const std::exception&) {
    return {};
  }
}

bool TFailoverServerMonitorData::Deserialize(const core::TBytes& Data) { return MonitorForm().Deserialize(*this, Data); }

bool TCommCommandFailoverServerMonitor::SaveParams(core::TCommParams& Params) {
  try {
    // Data.Serialize does not throw, so an empty block from a failed write is still stored under
    // "Data". The command's answer is then the registration result's.
    Params.CreateBytesParam("Data", Data.Serialize());
    return SaveRegistrationResult(Params);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandFailoverServerMonitor::LoadParams(core::TCommParams& Params) {
  try {
    // When the registration result fails to load, the "Data" block is never read.
    if (!LoadRegistrationResult(Params)) return false;
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetFailoverServerMonitor::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Data", Data.Serialize());
    // True even when the block came back empty.
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandSetFailoverServerMonitor::LoadParams(core::TCommParams& Params) {
  try {
    return Data.Deserialize(Params.ReadBytesParam("Data", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandFailoverStartedMonitoringServer::SaveParams(core::TCommParams& Params) {
  Params.CreateStringParam("ServerID", ServerID);
  Params.CreateStringParam("Auth", Auth);
  // Objects is the list the constructor creates. It is dereferenced without a check, so it must
  // not be reset to null before saving.
  SaveCompressedParam(Params, "Objects", Objects->Serialize());
  return true;
}

bool TCommCommandFailoverStartedMonitoringServer::LoadParams(core::TCommParams& Params) {
  try {
    ServerID = Params.ReadStringParam("ServerID", true, "");
    Auth = Params.ReadStringParam("Auth", true, "");
    // Only the object list decides the answer. ServerID and Auth are read before it and keep their
    // read values even when the list fails.
    return Objects->Deserialize(ReadCompressedParam(Params, "Objects"));
  } catch (const std::exception&) {
    return false;
  }
}

void RegisterFailoverCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetFailoverServerMonitorList>());
  RegisterCommCommand(CommandClassOf<TCommCommandFailoverServerMonitorList>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetFailoverServerMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandFailoverServerMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetFailoverServerMonitor>());
  RegisterCommCommand(CommandClassOf<TCommCommandDelFailoverServerMonitors>());
  RegisterCommCommand(CommandClassOf<TCommCommandSetFailoverServerMonitorsActive>());
  RegisterCommCommand(CommandClassOf<TCommCommandFailoverServerMonitorResult>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetFailoverServerMonitorsStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandFailoverServerMonitorsStatus>());
  RegisterCommCommand(CommandClassOf<TCommCommandFailoverStartedMonitoringServer>());
}

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetFailoverServerMonitorList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandFailoverServerMonitorList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetFailoverServerMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandFailoverServerMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetFailoverServerMonitor)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandDelFailoverServerMonitors)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSetFailoverServerMonitorsActive)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandFailoverServerMonitorResult)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetFailoverServerMonitorsStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandFailoverServerMonitorsStatus)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandFailoverStartedMonitoringServer)
TCommCommandFailoverStartedMonitoringServer::TCommCommandFailoverStartedMonitoringServer() : Objects(std::make_unique<TSystemObjectDataList>()) {}
}  // namespace sentrova::model
