#pragma once
// The server's own CPU and memory health events and the commands that fetch
// and set them. Everything goes by the class serialiser: the settings travel
// as the record's block (field names) under "Data".
//
// Plain values: one thread at a time per object.

#include <cstdint>

#include "core/CommCommand.h"
#include "core/RecordSerialization.h"
#include "model/EventActions.h"

namespace sentrova::model {

struct TServerConfigHealthEvents {
  bool CPUEventEnabled = false;
  bool CPURestoredEventEnabled = false;
  std::int32_t CPUUsageLimit = 0;
  std::int32_t CPUMinimumDuration = 0;
  std::int32_t CPURetriggerInterval = 0;
  TEventActions CPUEventActions;
  TEventActions CPURestoredEventActions;
  bool RAMEventEnabled = false;
  bool RAMRestoredEventEnabled = false;
  std::int32_t RAMUsageLimit = 0;
  TEventActions RAMEventActions;
  TEventActions RAMRestoredEventActions;
};
BOOST_DESCRIBE_STRUCT(TServerConfigHealthEvents, (),
                      (CPUEventEnabled, CPURestoredEventEnabled, CPUUsageLimit, CPUMinimumDuration,
                       CPURetriggerInterval, CPUEventActions, CPURestoredEventActions, RAMEventEnabled,
                       RAMRestoredEventEnabled, RAMUsageLimit, RAMEventActions, RAMRestoredEventActions))

class TCommCommandGetServerHealthMonitor : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetServerHealthMonitor, (core::TCommCommand), ())
};

class TCommCommandGetServerHealthMonitorResponse : public core::TCommCommand {
public:
  TServerConfigHealthEvents Data;
  SENTROVA_COMM_COMMAND(TCommCommandGetServerHealthMonitorResponse, (core::TCommCommand), (Data))
};

class TCommCommandSetServerHealthMonitor : public core::TCommCommand {
public:
  TServerConfigHealthEvents Data;
  SENTROVA_COMM_COMMAND(TCommCommandSetServerHealthMonitor, (core::TCommCommand), (Data))
};

class TCommCommandSetServerHealthMonitorResponse : public core::TCommCommandOK {
public:
  SENTROVA_COMM_COMMAND(TCommCommandSetServerHealthMonitorResponse, (core::TCommCommandOK), ())
};

// The unit's registration procedure: the four commands, in this order.
void RegisterServerHealthMonitorCommands();

}  // namespace sentrova::model
