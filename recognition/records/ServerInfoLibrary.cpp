/*
 * Converts the server information record and the server-info commands to and from the binary
 * command protocol. TServerInfo writes every value through one table form, but reads only its
 * required scalars and master status from that table; it then reads the nested Version, Usage and
 * Archiving blocks and the database status itself. Each command carries its record or list as a
 * Bytes param. The slave connection list travels compressed and is read back under a size limit.
 * Every command Save/LoadParams here turns a std::exception into false.
 */
#include "recognition/records/ServerInfoLibrary.h"

#include <exception>

#include "core/GeneralHelpers.h"
#include "model/ParamsHelpers.h"
#include "model/RecordForm.h"

namespace sentrova::recognition {

namespace {

using namespace sentrova::model;

// The wire form in write order. The reader takes the four required values and
// the master status from the table; the three nested records and the database
// status are read by TServerInfo::Deserialize, which chains the records.
const TRecordForm<TServerInfo>& ServerInfoForm() {
  // A function-local static, so the table is built once on the first call, even when first calls
  // run at the same time, and Serialize and Deserialize share it.
  static const TRecordForm<TServerInfo> form{
      Field<&TServerInfo::Version>("Version", fkBlock).WriteOnly(),
      Field<&TServerInfo::UpTime>("UpTime", fkCardinal, kRequired),
      Field<&TServerInfo::LocalDateTime>("LocalDateTime", fkDateTime, kRequired),
      Field<&TServerInfo::UTCDateTime>("UTCDateTime", fkDateTime, kRequired),
      Field<&TServerInfo::ServerType>("ServerType", fkInteger, kRequired),
      Field<&TServerInfo::MasterStatus>("MasterStatus", fkString),
      Field<&TServerInfo::Usage>("Usage", fkBlock).WriteOnly(),
      Field<&TServerInfo::Archiving>("Archiving", fkBlock).WriteOnly(),
      Field<&TServerInfo::DatabaseStatus>("DatabaseStatus", fkString).WriteOnly(),
  };
  return form;
}

}  // namespace

core::TBytes TServerInfo::Serialize() const {
  try {
    // A std::exception raised while writing yields empty bytes rather than a partial block.
    return ServerInfoForm().Serialize(*this);
  } catch (const std::exception&) {
    return {};
  }
}

bool TServerInfo::Deserialize(const core::TBytes& Data) {
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    // The required UpTime, both date-times and ServerType must all be present; if any is missing,
    // the nested blocks are never read.
    if (!ServerInfoForm().Load(*this, params, "")) return false;
    // The && stops at the first nested record that fails: if Version fails, Usage and Archiving
    // are not read. If Usage fails, Archiving is not read.
    const bool loaded = Version.Deserialize(params.ReadBytesParam("Version", true, {})) &&
                        Usage.Deserialize(params.ReadBytesParam("Usage", true, {})) &&
                        Archiving.Deserialize(params.ReadBytesParam("Archiving", true, {}));
    // Read whether or not the nested records loaded, falling back to empty, so the database status
    // is set even when false is returned.
    DatabaseStatus = params.ReadStringParam("DatabaseStatus", true, "");
    return loaded;
  } catch (const std::exception&) {
    return false;
  }
}

bool TServerDiskUsageList::SaveParams(core::TCommParams& Params) {
  // FLock is recursive, so a thread that already holds it can still call these without
  // deadlocking. Other threads wait until the base-class save finishes.
  platform::TMutexLock<platform::TRecursiveMutex> guard(FLock);
  return TSerializableSimpleDataList::SaveParams(Params);
}

bool TServerDiskUsageList::LoadParams(core::TCommParams& Params) {
  platform::TMutexLock<platform::TRecursiveMutex> guard(FLock);
  return TSerializableSimpleDataList::LoadParams(Params);
}

bool TCommCommandServerFeatures::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Features", Features.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandServerFeatures::LoadParams(core::TCommParams& Params) {
  try {
    // A missing "Features" param reaches Deserialize as empty bytes, and Deserialize's result
    // becomes the command's result.
    return Features.Deserialize(Params.ReadBytesParam("Features", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandServerInfo::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Info", Info.Serialize());
    // The slave connection list is serialised first and then written in compressed form, unlike
    // the plain Bytes "Info".
    SaveCompressedParam(Params, "SlaveConnections", SlaveConnections->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandServerInfo::LoadParams(core::TCommParams& Params) {
  try {
    // Info is read first; if it fails, the method returns before the slave list is touched, so the
    // list keeps its earlier contents.
    if (!Info.Deserialize(Params.ReadBytesParam("Info", true, {}))) return false;
    core::TBytes block;
    // kMaxSlaveConnectionsBlock caps the block this read yields, so a peer's data cannot push an
    // unbounded block on to the list's Deserialize.
    if (!ReadCompressedBlock(Params, "SlaveConnections", block, kMaxSlaveConnectionsBlock)) {
      // Emptied on a failed read, so the caller never sees entries left from an earlier load next
      // to a false result.
      SlaveConnections->Clear();
      return false;
    }
    return SlaveConnections->Deserialize(block);
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandServerDiskUsage::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("Usage", Usage->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandServerDiskUsage::LoadParams(core::TCommParams& Params) {
  try {
    // A missing "Usage" param arrives as empty bytes, and the list's own Deserialize decides the
    // result.
    return Usage->Deserialize(Params.ReadBytesParam("Usage", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandServerIPList::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateBytesParam("IPs", IPs->Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TCommCommandServerIPList::LoadParams(core::TCommParams& Params) {
  try {
    return IPs->Deserialize(Params.ReadBytesParam("IPs", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

// Registers twenty command classes, in the order listed.
void RegisterServerInfoCommands() {
  using core::CommandClassOf;
  using core::RegisterCommCommand;
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerID>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerID>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerType>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerType>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetSlaveServerSyncItems>());
  RegisterCommCommand(CommandClassOf<TCommCommandSlaveServerSyncItems>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerFeatures>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerFeatures>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerTime>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerTime>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerInfo>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerInfo>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerDiskUsage>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerDiskUsage>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerMessage>());
  RegisterCommCommand(CommandClassOf<TCommCommandStartManualSystemBackup>());
  RegisterCommCommand(CommandClassOf<TCommCommandManualSystemBackupComplete>());
  RegisterCommCommand(CommandClassOf<TCommCommandGetServerIPList>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerIPList>());
  RegisterCommCommand(CommandClassOf<TCommCommandServerGMapsConfig>());
}

}  // namespace sentrova::recognition

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::recognition {
// The ServerInfo, DiskUsage and IPList commands build their owned lists in their constructors
// below. Their Save/LoadParams dereference those pointers without a null check.
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerID)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerID)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerType)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerType)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetSlaveServerSyncItems)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandSlaveServerSyncItems)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerFeatures)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerFeatures)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerTime)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerTime)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerInfo)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerInfo)
TCommCommandServerInfo::TCommCommandServerInfo() : SlaveConnections(std::make_unique<TSlaveServerConnectionInfoList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerDiskUsage)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerDiskUsage)
TCommCommandServerDiskUsage::TCommCommandServerDiskUsage() : Usage(std::make_unique<TServerDiskUsageList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerMessage)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandStartManualSystemBackup)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandManualSystemBackupComplete)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandGetServerIPList)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerIPList)
TCommCommandServerIPList::TCommCommandServerIPList() : IPs(std::make_unique<core::TSerializableStringList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandServerGMapsConfig)
}  // namespace sentrova::recognition

// The block forms of this unit's records, instantiated once here rather than
// in every unit that includes the header.
namespace sentrova::recognition {
SENTROVA_RECORD_BLOCK_FORMS(TServerFeatures)
SENTROVA_RECORD_BLOCK_FORMS(TServerInfoVersion)
SENTROVA_RECORD_BLOCK_FORMS(TServerInfoUsage)
SENTROVA_RECORD_BLOCK_FORMS(TServerInfoArchiving)
}  // namespace sentrova::recognition

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::recognition::TServerDiskUsage);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TSlaveServerConnectionInfo);
