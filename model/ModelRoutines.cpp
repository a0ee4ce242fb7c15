#include "model/ModelRoutines.h"

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "model/BookmarkData.h"
#include "model/SystemObjectsLibrary.h"

namespace sentrova::model {

void RegisterModelRoutines() {
  core::RegisterInitializationProc(&InitializeSystemObjectsLibrary, "system objects");
  core::RegisterCommandMapProc(RegisterBookmarkCommands);
  core::RegisterCommandMapProc(RegisterSystemObjectsCommands);
}

}  // namespace sentrova::model
