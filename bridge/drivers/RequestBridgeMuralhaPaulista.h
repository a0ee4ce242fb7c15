#pragma once
// The MuralhaPaulista driver (service type stMuralhaPaulista): the Cortex
// delivery (RequestBridgeCortex.h) with the MuralhaPaulista profile, parked
// with TMuralhaPaulistaRequestsManager, whose callbacks it alone receives.

#include <memory>

#include "bridge/drivers/RequestBridgeCortex.h"

namespace sentrova::bridge {

class TRequestBridgeMuralhaPaulista final
    : public TRequestBridgeCallbackREST<TMuralhaPaulistaRequestsManager,
                                        TServiceMuralhaPaulista::TCameraMuralhaPaulista> {
public:
  TRequestBridgeMuralhaPaulista(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TRequestBridgeCallbackREST(std::move(service), std::move(event), kMuralhaPaulistaDelivery) {}
};

}  // namespace sentrova::bridge
