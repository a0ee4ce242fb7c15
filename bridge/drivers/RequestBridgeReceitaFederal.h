#pragma once
// The ReceitaFederal driver (service type stReceitaFederal): one JSON POST over
// HTTPS, HTTP/1.0, with a PEM client certificate from the program folder. The
// outside system answers either in the body of the direct answer or later by
// a callback that the gateway hands to TReceitaFederalRequestsManager, with
// which the request is parked meanwhile. The manager also keeps the session
// cookie each service origin sets: later deliveries to that origin (scheme,
// host and port of the URL) send it back, deliveries elsewhere never see it.

#include <memory>
#include <string>
#include <string_view>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/drivers/ParkedRequestsManager.h"
#include "bridge/shared/Service.h"

namespace sentrova::bridge {

class TRequestBridgeReceitaFederal final : public TBridgeRequestHTTP, public TCallbackRequest {
public:
  // Reads TFieldsReceitaFederal (URL, CertFile, Password, FieldsFilter).
  TRequestBridgeReceitaFederal(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
  ~TRequestBridgeReceitaFederal() override;

  // The manager's calls (ParkedRequestsManager.h).
  void ResponseReceived(const std::string& Response) override;
  void RequestTimedOut(const std::string& Reason) override;

protected:
  // Parks the request; sets up HTTP/1.0, the user agent, the client
  // certificate (CertFile below the program folder, Password its pass phrase;
  // a name that leaves the folder fails the delivery) and the idle time-out of
  // [ReceitaFederal] WaitTimeout.
  void Initialize() override;
  // Plate "noPlate" (any case): nothing is sent, the request stays parked.
  // Otherwise the POST with the cookie stored for the URL's origin; a 2xx
  // answer with a body finishes the request from the whole body; one without
  // stays parked; failures and error statuses end as "Error sending plate
  // <plate>: <why>".
  void DoSendRequest() override;
  void ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) override;
  // ContentData when it is an object, else the whole body, member by member;
  // a body that is no JSON object is success with the plain true result.
  void ProcessResponseData(const std::string& Data) override;
  // {"totalLinhas":1,"offset":"-03:00","passagens":[{placa, ponto, sentido,
  // dataHora, info, foto}]}, logged with the image replaced by
  // "<---IMAGE-DATA--->" when [LOG] LogImage is not 0.
  std::string GetPostData() const override;
  std::string GetContentType() const override { return "application/json"; }
  // "Authorization" with the CertFile text as configured.
  THeaderPairs GetHeaders() const override;

private:
  const TServiceReceitaFederal::TFieldsReceitaFederal& Fields() const;
  const std::string& Plate() const;
  // Fails the delivery (when still parked) with the sending error's text.
  void SendingFailed(const std::string& Message);

  std::string CertificateProblem;  // why the certificate cannot be used; empty when it can
  std::string CookieOrigin;        // the origin of this delivery's URL, whose cookie it sends and may store
  TParkedWatch<TReceitaFederalRequestsManager> Watch;
};

// The body as of now (a TDateTime of local time), with the image or, for the
// log, the marker in its place.
std::string ReceitaFederalBody(const TServiceReceitaFederal::TCameraReceitaFederal* camera,
                               const TLPREventRequest& event, double now, bool imageMarker);

// The text between the first and the second ':' of the first header line
// ("Name: value") that contains "Set-Cookie" in any case, blanks kept; empty
// when there is none.
std::string FindSetCookie(const platform::HttpHeaders& headers);

}  // namespace sentrova::bridge
