#pragma once
// The service module of platewise-database: its names and its start and stop
// handlers, which run on the main thread (the service host's).

#include "platform/ServiceHost.h"

namespace sentrova::dbsvc {

class TPlatewiseDatabaseSvc {
public:
  static constexpr const char* ServiceName = "PlatewiseDatabaseSvc";
  static constexpr const char* DisplayName = "Sentrova Platewise Database";

  // Builds the REST server, which reads the port and starts listening; an
  // exception fails the start and no server is kept.
  static void ServiceStart();
  // Frees the REST server: the listener closes, open connections end, and
  // statements still running are cancelled so that the stop does not wait for
  // them (TRESTCommunicationServer's destructor).
  static void ServiceStop();

  static platform::ServiceDefinition Definition();
};

// What the program sets up before the service starts and takes down after it
// stops, in this order: the start-up entries of every library it links are
// registered (core, net, model, media, recognition, bridge/shared,
// database_service), both settings files are checked (one that is no settings
// file at all stops the start), Platewise.ini is written with the bridge's
// defaults when missing (its [LOG] section governs this program's log), the log is made from it, and the start-up list runs (a
// routine that fails is logged and the others still run). The shutdown list
// runs in reverse; the connection manager goes with it.
void InitializePlatewiseDatabaseProgram();
void FinalizePlatewiseDatabaseProgram();

}  // namespace sentrova::dbsvc
