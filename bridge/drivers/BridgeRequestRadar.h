#pragma once
// The Radar driver (service type stRadar): registers the plate read as one
// Movimento through Radar.Registrar (bridge/soap/RadarProtocol.h) and
// completes with the service's answer: the message "Movimento Registrado"
// (any case) is a success ([{"Key":"Result","Value":"true"}]); any other
// message is a failure with an empty reason whose data is the alert array
// [{"alert.code": "<Codigo>", "alert.message": "<Mensagem>"}]; an answer
// without a result is a failure without reason and data; a transport error, a
// time-out ([Requests] Timeout) or a SOAP fault is a failure whose reason is
// the error's text. The request and the service's answer are also logged
// under "RadarPMSP".
//
// Made by TBridgeRequestFactory and sent on a delivery task; the answer is
// read on the task that continues after the transfer (see
// bridge/drivers/BridgeRequest.h).

#include <memory>
#include <string>
#include <string_view>

#include "bridge/drivers/SoapBridgeRequest.h"

namespace sentrova::bridge {

class TRequestBridgeRadar final : public TSoapBridgeRequest {
public:
  static constexpr std::string_view kLogSource = "RadarPMSP";
  static constexpr std::string_view kRegistered = "Movimento Registrado";

  // Throws std::invalid_argument for a service whose field set is not
  // TServiceRadar::TFieldsRadar.
  TRequestBridgeRadar(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

  // The failure data of an answer that did not register the movement, its
  // two texts JSON-escaped.
  static std::string AlertArray(std::string_view code, std::string_view message);

protected:
  void DoSendRequest() override;
};

}  // namespace sentrova::bridge
