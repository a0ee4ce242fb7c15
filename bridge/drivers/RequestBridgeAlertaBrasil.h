#pragma once
// The AlertaBrasil driver (service type stAlertaBrasil, the older API; the
// version 3.2 API has a driver of its own in RequestBridgeJSONPlates.h).
// Posts the plate read as JSON without the image and finishes with the
// service's direct answer. The request is parked with
// TAlertaBrasilRequestsManager only as a watch: when the answer has not come
// within the service's WaitTimeout ("Alerta Brasil" section), the manager
// fails it with "No response for plate <plate>", and the late answer then
// finishes nothing.
//
// Made by TBridgeRequestFactory and sent on a delivery task; the answer is
// read on the task that continues after the transfer, the time-out runs on the
// main service thread (see bridge/drivers/BridgeRequest.h and
// ParkedRequestsManager.h for ownership and threads).

#include <memory>
#include <string>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/drivers/ParkedRequestsManager.h"

namespace sentrova::bridge {

class TRequestBridgeAlertaBrasil final : public TBridgeRequestHTTP, public TWatchedRequest {
public:
  // Reads TServiceAlertaBrasil::TFieldsAlertaBrasil and the camera's ID; posts
  // to URL and evaluates the answer. Throws std::invalid_argument for a
  // service whose field set is not that one.
  TRequestBridgeAlertaBrasil(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
  // Takes the request out of its manager when it is still parked there.
  ~TRequestBridgeAlertaBrasil() override;

  // The manager's time-out: failure with Reason, no data, no log line.
  void RequestTimedOut(const std::string& Reason) override;

protected:
  // The base's set-up, then parks the request with its manager.
  void Initialize() override;
  // Logs the sending, posts, and hands the answer to ProcessStatus; a sending
  // error, or a body that cannot be built, becomes status 499 with
  // "Error sending plate <plate>: <message>".
  void DoSendRequest() override;
  // 2xx: the base's reading (ProcessResponseData for a body, else the plain
  // true result); any other status: failure with StatusText as reason. Only
  // when the request was still parked (or never was).
  void ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) override;
  // The body's "ContentData" object, else the whole object, as a key-value
  // array (not flattened, filtered by FieldsFilter); a body that is no JSON
  // object gives the plain true result.
  void ProcessResponseData(const std::string& Data) override;
  // placa, velocidade, dataHoraTz, acertoImagem, idImagem, camera {numero,
  // latitude, longitude}, empresa, key. Throws when the event's Hit is not an
  // integer.
  std::string GetPostData() const override;
  std::string GetContentType() const override;
  // The configured Headers text, one header per line (HeadersFromText).
  THeaderPairs GetHeaders() const override;

private:
  const TServiceAlertaBrasil::TFieldsAlertaBrasil& Fields() const;
  std::string Plate() const;

  TParkedWatch<TAlertaBrasilRequestsManager> Watch;
};

}  // namespace sentrova::bridge
