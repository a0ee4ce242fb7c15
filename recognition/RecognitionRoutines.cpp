#include "recognition/RecognitionRoutines.h"

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "recognition/LPREdgeServersData.h"
#include "recognition/LPRLibraryCarmen.h"
#include "recognition/LPRLibraryCommands.h"
#include "recognition/PlatewiseLibrary.h"
#include "recognition/ServerInfoLibrary.h"

namespace sentrova::recognition {

void RegisterRecognitionRoutines() {
  core::RegisterFinalizationProc(&FreeCarmenLibrary, "Carmen engine library");
  core::RegisterInitializationProc(&CreateLPREdgeServerModels, "LPR edge server models");
  core::RegisterFinalizationProc(&FreeLPREdgeServerModels, "LPR edge server models");

  core::RegisterCommandMapProc(RegisterServerInfoCommands);
  core::RegisterCommandMapProc(RegisterPlatewiseCommands);
  core::RegisterCommandMapProc(RegisterLPRLibraryCommands);
}

}  // namespace sentrova::recognition
