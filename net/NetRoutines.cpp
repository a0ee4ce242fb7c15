#include "net/NetRoutines.h"

#include "core/StartupRoutines.h"
#include "net/DeferredExecute.h"
#include "net/PortPool.h"
#include "net/SharedHandles.h"
#include "net/SharedTimer.h"
#include "net/TCPSocketThread.h"
#include "net/Trafego.h"

namespace sentrova::net {

void RegisterNetRoutines() {
  core::RegisterInitializationProc(&ApplyHandleMessageLimit, "handle message limit");
  RegisterTrafegoRoutines();
  RegisterDeferredExecuteRoutines();
  // The pools before the "Socket Thread" scheduler, so that the scheduler's
  // jobs end before the pools their sockets live on.
  RegisterSocketPoolRoutines();
  RegisterSharedTimerRoutines();
  RegisterPortPoolRoutines();
}

}  // namespace sentrova::net
