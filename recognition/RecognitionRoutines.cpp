/*
 * Hands the recognition units' start-up and shutdown routines to the core registry, each with a
 * text label, and queues each unit's command registration procedure for the core's command map
 * routine.
 */
#include "recognition/RecognitionRoutines.h"

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "recognition/drivers/AnalyticsDriverFactories.h"
#include "recognition/records/AnalyticsEngineVCA.h"
#include "recognition/commands/AnalyticsLibraryCommands.h"
#include "recognition/commands/AnalyticsNetworkCommands.h"
#include "recognition/drivers/LPRDriver.h"
#include "recognition/drivers/LPRDriverFactories.h"
#include "recognition/records/LPREdgeServersData.h"
#include "recognition/records/LPRLibraryCarmen.h"
#include "recognition/commands/LPRLibraryCommands.h"
#include "recognition/commands/LPRNetworkCommands.h"
#include "recognition/records/PlatewiseLibrary.h"
#include "recognition/records/ServerInfoLibrary.h"
#include "recognition/protocol/ServicesAnnouncement.h"

namespace sentrova::recognition {

void RegisterRecognitionRoutines() {
  // Some units register only one side. The engine library and the VCACore parser scheduler have
  // only a shutdown routine, and the settings readers have only a start-up routine.
  core::RegisterFinalizationProc(&FreeCarmenLibrary, "Carmen engine library");
  // Creation and release of the edge server models are registered as a pair, so the models made at
  // start-up are the ones freed at shutdown.
  core::RegisterInitializationProc(&CreateLPREdgeServerModels, "LPR edge server models");
  core::RegisterFinalizationProc(&FreeLPREdgeServerModels, "LPR edge server models");
  core::RegisterInitializationProc(&TServicesAnnouncementSettings::ReadFromRegistry, "services announcement settings");
  core::RegisterInitializationProc(&ReadLPRDriverSettings, "LPR driver threads");
  core::RegisterFinalizationProc(&ReleaseLPRDriverFactories, "LPR driver factories");
  core::RegisterInitializationProc(&ReadAnalyticsDriverSettings, "analytics driver threads");
  core::RegisterFinalizationProc(&ReleaseAnalyticsDriverFactories, "analytics driver factories");
  core::RegisterFinalizationProc(&ReleaseVCACoreParserThreadScheduler, "VCACore parser scheduler");
  core::RegisterInitializationProc(&CreateVCAIDList, "VCA identifier list");
  core::RegisterFinalizationProc(&FreeVCAIDList, "VCA identifier list");

  // These procedures are only queued here. They run later, when the core's command map routine
  // runs.
  core::RegisterCommandMapProc(RegisterServerInfoCommands);
  core::RegisterCommandMapProc(RegisterPlatewiseCommands);
  core::RegisterCommandMapProc(RegisterLPRLibraryCommands);
  core::RegisterCommandMapProc(RegisterLPRNetworkCommands);
  core::RegisterCommandMapProc(RegisterAnalyticsNetworkCommands);
  core::RegisterCommandMapProc(RegisterAnalyticsLibraryCommands);
}

}  // namespace sentrova::recognition
