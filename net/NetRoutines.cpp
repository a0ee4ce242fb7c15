#include "net/NetRoutines.h"

#include "core/StartupRoutines.h"
#include "net/exec/DeferredExecute.h"
#include "net/socket/PortPool.h"
#include "net/exec/SharedHandles.h"
#include "net/exec/SharedTimer.h"
#include "net/socket/TCPSocketThread.h"
#include "net/socket/Trafego.h"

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
