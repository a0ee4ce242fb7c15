#pragma once
// The ONE driver (service type stONE): delivers the plate read to the
// revenue authority's ONE reading-reception service as a SOAP 1.2 message over
// HTTPS, presenting the client certificate the service names. The answer is a
// SOAP document whose "cStat" (a status number) and "xMotivo" (its reason)
// decide the result: cStat 499 fails with xMotivo as reason and data
// "NotCompleted", any other cStat succeeds with xMotivo as reason and
// [{"Request":"<xMotivo>"}] as data. The request is parked with
// TONERequestsManager only as a watch: when no answer has finished it within
// the "ONE" section's WaitTimeout, the manager fails it with reason "Error"
// and data "GatewayError".
//
// Every value put into the message is XML-escaped, every value put into a
// result is JSON-escaped, and the answer is judged once its whole body has
// arrived.
//
// Made by TBridgeRequestFactory and sent on a delivery task; the answer is
// read on the task that continues after the transfer, the time-out runs on the
// main service thread (see bridge/drivers/BridgeRequest.h).

#include <memory>
#include <string>
#include <string_view>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/drivers/ParkedRequestsManager.h"

namespace sentrova::bridge {

class TRequestBridgeONE final : public TBridgeRequestHTTP, public TWatchedRequest {
public:
  // The namespaces of the message and the SOAP action of the reception.
  static constexpr std::string_view kSOAPEnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";
  static constexpr std::string_view kMessageNamespace = "http://www.portalfiscal.inf.br/cmv/wsdl/cmvRecepcaoLeitura";
  static constexpr std::string_view kRecordNamespace = "http://www.portalfiscal.inf.br/one";
  static constexpr std::string_view kSOAPAction =
      "http://www.portalfiscal.inf.br/cmv/wsdl/cmvRecepcaoLeitura/CMVRecepcaoLeitura";
  // The data of a result whose answer held no cStat and xMotivo.
  static constexpr std::string_view kNoXMLData = R"([{"Response": "NoXML"}])";

  // Reads TServiceONE::TFieldsONE and TCameraONE; posts to URL. Throws
  // std::invalid_argument for a service whose field set is not that one.
  TRequestBridgeONE(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
  // Takes the request out of its manager when it is still parked there.
  ~TRequestBridgeONE() override;

  // The manager's time-out: failure "Error" with data "GatewayError".
  void RequestTimedOut(const std::string& Reason) override;

  // The message; ForLog puts "<---IMAGE-DATA--->" in place of the image when
  // the log's image setting asks for it. Throws when Environment does not
  // begin with a digit.
  std::string BuildSOAPMessage(bool ForLog) const;

protected:
  // The base's set-up, then the SOAP client's own: HTTP/1.0, the SOAP content
  // type, the user agent, the WaitTimeout as idle time-out, the client
  // certificate of CertFile (a file of the program's folder) with Password as
  // its pass phrase; then parks the request with its manager.
  void Initialize() override;
  // The plate "noPlate" (any case) finishes at once as success "NoPlate"
  // without sending. Otherwise posts the message and judges the answer; a
  // sending error, or an error status other than 401 and 407, finishes as
  // status 499 with "Sending plate: <plate>" and the error text.
  void DoSendRequest() override;
  // Reads cStat and xMotivo from the whole answer body (XMLData).
  void ProcessResponseData(const std::string& XMLData) override;
  // Logs "Code: .. Reason:.. Content: ..", takes the request out of its
  // manager (nothing more when the time-out has finished it) and reports:
  // 499 a failure (Reason, Content), else success (Reason, [{"Request":Content}]).
  void ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) override;
  std::string GetPostData() const override;

private:
  const TServiceONE::TFieldsONE& Fields() const;
  std::string Plate() const;

  TParkedWatch<TONERequestsManager> Watch;
  // Why the client certificate cannot be used; the delivery then fails
  // without sending.
  std::string CertificateError;
};

}  // namespace sentrova::bridge
