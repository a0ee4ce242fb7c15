#include "bridge/shared/BridgeSharedRoutines.h"

#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/Service.h"

namespace sentrova::bridge {

void RegisterBridgeSharedRoutines() {
  RegisterPlatewiseServerUtilsRoutines();
  RegisterServiceRoutines();
}

}  // namespace sentrova::bridge
