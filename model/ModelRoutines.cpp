#include "model/ModelRoutines.h"

#include "core/CommCommand.h"
#include "model/BookmarkData.h"

namespace sentrova::model {

void RegisterModelRoutines() { core::RegisterCommandMapProc(RegisterBookmarkCommands); }

}  // namespace sentrova::model
