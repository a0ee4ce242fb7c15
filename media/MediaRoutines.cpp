#include "media/MediaRoutines.h"

#include "core/StartupRoutines.h"
#include "media/BuiltInVideoDecoders.h"

namespace sentrova::media {

void RegisterMediaRoutines() {
  core::RegisterInitializationProc(&RegisterBuiltInVideoDecoders, "built-in video decoders");
}

}  // namespace sentrova::media
