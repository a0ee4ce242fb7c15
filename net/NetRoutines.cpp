#include "net/NetRoutines.h"

#include "core/StartupRoutines.h"
#include "net/DeferredExecute.h"
#include "net/SharedHandles.h"
#include "net/SharedTimer.h"
#include "net/Trafego.h"

namespace sentrova::net {

void RegisterNetRoutines() {
  core::RegisterInitializationProc(&ApplyHandleMessageLimit, "handle message limit");
  RegisterTrafegoRoutines();
  RegisterDeferredExecuteRoutines();
  RegisterSharedTimerRoutines();
}

}  // namespace sentrova::net
