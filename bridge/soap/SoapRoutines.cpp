/*
 * Hands RegisterBuiltInSoapProxies to the start-up list under the label "SOAP proxies".
 */
#include "bridge/soap/SoapRoutines.h"

#include "bridge/soap/BuiltInSoapProxies.h"
#include "core/StartupRoutines.h"

namespace sentrova::bridge {

void RegisterSoapRoutines() { core::RegisterInitializationProc(&RegisterBuiltInSoapProxies, "SOAP proxies"); }

}  // namespace sentrova::bridge
