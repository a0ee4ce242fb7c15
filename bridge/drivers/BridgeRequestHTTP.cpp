#include "bridge/drivers/BridgeRequestHTTP.h"

#include <stdexcept>

#include "bridge/drivers/DeliveryHelpers.h"
#include "platform/AsciiText.h"

namespace sentrova::bridge {

namespace {

const TServiceHTTP::TFieldsHTTP& RequireHTTPFields(const TService& service) {
  return service.RequireFieldsAs<TServiceHTTP::TFieldsHTTP>(
      "The HTTP request driver needs the fields of an HTTP service");
}

}  // namespace

TRequestBridgeHTTP::TRequestBridgeHTTP(std::unique_ptr<TService> service,
                                       std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  const auto& fields = RequireHTTPFields(*Service);
  Log("Create request ");
  Method = platform::SameTextAscii(fields.Method, "POST") ? THTTPMethod::hmPost : THTTPMethod::hmGet;
  // Offered only in answer to the server's challenge (or at once for Basic
  // after the first 401), never to another host.
  if (!fields.Username.empty() || !fields.Password.empty()) {
    HTTP.ServerCredentials = platform::HttpServerCredentials{fields.Username, fields.Password,
                                                             platform::HttpAuthScheme::Any};
  }
  ProcessResponse = true;
  URL = fields.URL;
}

const TServiceHTTP::TFieldsHTTP& TRequestBridgeHTTP::Fields() const { return RequireHTTPFields(*Service); }

std::string TRequestBridgeHTTP::GetPostData() const {
  const std::string& data = Fields().Data;
  Log("data: " + data);
  return data;
}

std::string TRequestBridgeHTTP::GetContentType() const { return {}; }

THeaderPairs TRequestBridgeHTTP::GetHeaders() const {
  // Headers that frame the request on the wire are the transfer's own: a
  // configured one would contradict it (two framings in one request are the
  // shape of request smuggling) or send the request for another host.
  return HeadersFromText(Fields().Headers, [this](std::string_view name) {
    Log("Header \"" + std::string(name) + "\" is set by the transfer itself; dropped");
  });
}

void TRequestBridgeHTTP::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  if (!RespondWithKeyValueArray(Data)) RespondWithJSON(true, {}, kResultTrueData);
}

}  // namespace sentrova::bridge
