#pragma once
// The service module of platewise: its names and its start and stop handlers.
// The handlers run on the main thread, which then pumps its message queue
// (service timers and the request manager's timer fire there).

#include "platform/ServiceHost.h"

namespace sentrova::bridge {

class TPlatewiseSvc {
public:
  static constexpr const char* ServiceName = "PlatewiseSvc";
  static constexpr const char* DisplayName = "Sentrova Platewise";

  // Names the main thread and builds the server; an exception fails the start.
  static void ServiceStart();
  // Frees what ServiceStart built.
  static void ServiceStop();

  static platform::ServiceDefinition Definition();
};

// What the program sets up before the service starts and takes down after it
// stops, in this order: the start-up entries of every library it links are
// registered (core, net, model, media, recognition, bridge/shared, bridge),
// the settings file is checked (one that is no settings file at all stops the
// start) or written when missing, the log is made from it, and the start-up
// list runs (a routine that fails is logged and the others still run).
void InitializePlatewiseProgram();
void FinalizePlatewiseProgram();

}  // namespace sentrova::bridge
