#include "bridge/drivers/BuiltInDrivers.h"

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/BridgeRequestHTTP.h"
#include "bridge/drivers/RequestBridgeDatabase.h"

namespace sentrova::bridge {

void RegisterBuiltInDrivers() {
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stDatabase,
                                              &TBridgeRequestFactory::Create<TRequestBridgeDatabase>);
  TBridgeRequestFactory::RegisterRequestClass(TServiceType::stHTTPRequest,
                                              &TBridgeRequestFactory::Create<TRequestBridgeHTTP>);
}

}  // namespace sentrova::bridge
