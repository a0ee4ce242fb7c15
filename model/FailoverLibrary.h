#pragma once
// Failover monitors: a standby server watches a main server and, when it
// fails, takes over its objects and runs the failover actions, running the
// failback actions when the main server returns. The monitor record with its
// block, and the commands that list, fetch, register, delete, activate and
// report monitors.
//
// The monitor block is a record form (model/RecordForm.h); the monitored
// server's password is carried in plain text, as its peers expect.
//
// Plain values: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "model/EventActions.h"
#include "model/RegistrationLibrary.h"
#include "model/SystemObjectsLibrary.h"

namespace sentrova::model {

// Block keys are the field names. Reading: "Active", "Name", "Description",
// "Address", "Port" (required), "Password", "SyncObjs", "Latitude" and
// "Longitude" (required), then the two action blocks, whose own answers are
// not looked at.
struct TFailoverServerMonitorData {
  bool Active = false;
  std::string Name;
  std::string Description;
  std::string Address;
  std::int32_t Port = 0;
  std::string Password;  // the monitored server's password
  bool SyncObjs = false;  // synchronise objects
  TEventActions FailoverActions;
  TEventActions FailbackActions;
  core::TLatLngValue Latitude;
  core::TLatLngValue Longitude;

  // The block; empty when writing raised.
  core::TBytes Serialize() const;
  // False at the first required key missing or of another type.
  bool Deserialize(const core::TBytes& Data);
};

class TCommCommandGetFailoverServerMonitorList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetFailoverServerMonitorList, (core::TCommCommand), ())
};

class TCommCommandFailoverServerMonitorList : public TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandFailoverServerMonitorList, (TCommCommandObjectDescriptionList), ())
};

class TCommCommandGetFailoverServerMonitor : public core::TCommCommand {
public:
  std::string Name;
  SENTROVA_COMM_COMMAND(TCommCommandGetFailoverServerMonitor, (core::TCommCommand), (Name))
};

// Bytes "Data" (the monitor block), then Integer "RegistrationError". Reading:
// the registration result first, and only when it loads, "Data".
class TCommCommandFailoverServerMonitor : public TCommCommandRegistrationResult {
public:
  TFailoverServerMonitorData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandFailoverServerMonitor, (TCommCommandRegistrationResult), ())
};

// Bytes "Data" only.
class TCommCommandSetFailoverServerMonitor : public core::TCommCommand {
public:
  TFailoverServerMonitorData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandSetFailoverServerMonitor, (core::TCommCommand), ())
};

class TCommCommandDelFailoverServerMonitors : public core::TCommCommand {
public:
  std::string Monitors;
  SENTROVA_COMM_COMMAND(TCommCommandDelFailoverServerMonitors, (core::TCommCommand), (Monitors))
};

class TCommCommandSetFailoverServerMonitorsActive : public core::TCommCommand {
public:
  bool Active = false;
  std::string Monitors;
  SENTROVA_COMM_COMMAND(TCommCommandSetFailoverServerMonitorsActive, (core::TCommCommand), (Active, Monitors))
};

class TCommCommandFailoverServerMonitorResult : public TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandFailoverServerMonitorResult, (TCommCommandRegistrationResult), ())
};

class TCommCommandGetFailoverServerMonitorsStatus : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetFailoverServerMonitorsStatus, (core::TCommCommand), ())
};

class TCommCommandFailoverServerMonitorsStatus : public TCommCommandObjectStatusList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandFailoverServerMonitorsStatus, (TCommCommandObjectStatusList), ())
};

// String "ServerID", String "Auth" (an authentication text), Bytes "Objects"
// (the object list, compressed); all optional on reading, the answer being the
// list's.
class TCommCommandFailoverStartedMonitoringServer : public core::TCommCommand {
public:
  TCommCommandFailoverStartedMonitoringServer();
  std::string ServerID;
  std::string Auth;
  std::unique_ptr<TSystemObjectDataList> Objects;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandFailoverStartedMonitoringServer, (core::TCommCommand), ())
};

// The unit's registration procedure: the eleven commands, in this order.
void RegisterFailoverCommands();

}  // namespace sentrova::model
