#include "recognition/RecognitionRoutines.h"

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "recognition/AnalyticsDriverFactories.h"
#include "recognition/AnalyticsEngineVCA.h"
#include "recognition/AnalyticsLibraryCommands.h"
#include "recognition/AnalyticsNetworkCommands.h"
#include "recognition/LPRDriver.h"
#include "recognition/LPRDriverFactories.h"
#include "recognition/LPREdgeServersData.h"
#include "recognition/LPRLibraryCarmen.h"
#include "recognition/LPRLibraryCommands.h"
#include "recognition/LPRNetworkCommands.h"
#include "recognition/PlatewiseLibrary.h"
#include "recognition/ServerInfoLibrary.h"
#include "recognition/ServicesAnnouncement.h"

namespace sentrova::recognition {

void RegisterRecognitionRoutines() {
  core::RegisterFinalizationProc(&FreeCarmenLibrary, "Carmen engine library");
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

  core::RegisterCommandMapProc(RegisterServerInfoCommands);
  core::RegisterCommandMapProc(RegisterPlatewiseCommands);
  core::RegisterCommandMapProc(RegisterLPRLibraryCommands);
  core::RegisterCommandMapProc(RegisterLPRNetworkCommands);
  core::RegisterCommandMapProc(RegisterAnalyticsNetworkCommands);
  core::RegisterCommandMapProc(RegisterAnalyticsLibraryCommands);
}

}  // namespace sentrova::recognition
