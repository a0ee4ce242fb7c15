#pragma once
// What the SOAP drivers share: their delivery is one call of a SOAP proxy
// (bridge/soap/SoapClient.h), made on the sending thread, whose answer is
// read on the task that continues after the transfer (see
// bridge/drivers/BridgeRequest.h). A driver says how it builds the call, how
// it reads the answer and how the answer it read is reported; the failures
// every SOAP delivery has in common are reported here.

#include <exception>
#include <optional>
#include <utility>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/soap/SoapReader.h"
#include "platform/ExceptionText.h"

namespace sentrova::bridge {

class TSoapBridgeRequest : public TBridgeRequest {
protected:
  using TBridgeRequest::TBridgeRequest;

  // Sends one SOAP call; sending thread, once per DoSendRequest.
  // - makeRequest() builds the call (the proxy's ...Request), or answers
  //   nothing when it has reported already (an event that cannot be sent);
  //   what it throws is a failure whose reason is its text, without a call.
  // - read(answer, deadline) reads the answer (the proxy's ...Result) within
  //   [Requests] Timeout of its own, counted from when the answer has come;
  //   what it throws (a transport error, a time-out, a SOAP fault) is a
  //   failure whose reason is its text.
  // - report(what read answered) makes the delivery's report.
  template <class MakeRequest, class Read, class Report>
  void SendSoapCall(MakeRequest makeRequest, Read read, Report report) {
    std::optional<platform::HttpClientRequest> request;
    try {
      request = makeRequest();
    } catch (...) {
      Respond(false, platform::ExceptionText(std::current_exception()), {});
      return;
    }
    if (!request) return;
    Transfer(*request, [this, read = std::move(read), report = std::move(report),
                        readTimeout = request->ResponseTimeout](const platform::HttpClientResult& answer) {
      decltype(read(answer, SoapReadDeadline(readTimeout))) result{};
      try {
        result = read(answer, SoapReadDeadline(readTimeout));
      } catch (...) {
        Respond(false, platform::ExceptionText(std::current_exception()), {});
        return;
      }
      report(std::move(result));
    });
  }
};

}  // namespace sentrova::bridge
