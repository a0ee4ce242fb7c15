#include "core/CoreRoutines.h"

#include "core/FuncoesCrypt.h"
#include "core/Rtti.h"
#include "core/SafeString.h"
#include "core/ServiceTimer.h"

namespace sentrova::core {

void RegisterCoreRoutines() {
  RegisterServiceTimerRoutines();
  RegisterRttiRoutines();
  RegisterSafeStringRoutines();
  RegisterFuncoesCryptRoutines();
}

}  // namespace sentrova::core
