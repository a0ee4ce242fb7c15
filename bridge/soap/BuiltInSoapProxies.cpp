/*
 * Registers all three built-in proxies, PortalRFB, Radar and SIVVE, by calling each one's Register
 * in turn.
 */
#include "bridge/soap/BuiltInSoapProxies.h"

#include "bridge/soap/PortalRFBProtocol.h"
#include "bridge/soap/RadarProtocol.h"
#include "bridge/soap/SIVVEProtocol.h"

namespace sentrova::bridge {

void RegisterBuiltInSoapProxies() {
  PortalRFBProtocol::Register();
  RadarProtocol::Register();
  SIVVEProtocol::Register();
}

}  // namespace sentrova::bridge
