#pragma once
// The SIVVE driver (service type stSIVVE): sends the plate read as an
// InfoOrigen and an InfoLectura through IWsPULPR.EnviarDatos
// (bridge/soap/SIVVEProtocol.h) and completes with the service's answer:
// Codigo 1 is a success ([{"Key":"Result","Value":"true"}]), any other code a
// failure whose reason is the answer's Detalles; an answer without a result
// is a failure without reason and data; a transport error, a time-out
// ([Requests] Timeout) or a SOAP fault is a failure whose reason is the
// error's text. No image is sent.
//
// Made by TBridgeRequestFactory and sent on a delivery task; the answer is
// read on the task that continues after the transfer (see
// bridge/drivers/BridgeRequest.h).

#include <memory>

#include "bridge/drivers/SoapBridgeRequest.h"

namespace sentrova::bridge {

class TRequestBridgeSIVVE final : public TSoapBridgeRequest {
public:
  // Throws std::invalid_argument for a service whose field set is not
  // TServiceSIVVE::TFieldsSIVVE.
  TRequestBridgeSIVVE(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  void DoSendRequest() override;
};

}  // namespace sentrova::bridge
