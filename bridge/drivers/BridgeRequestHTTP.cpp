#include "bridge/drivers/BridgeRequestHTTP.h"

#include <stdexcept>

#include "platform/AsciiText.h"

namespace sentrova::bridge {

namespace {

const TServiceHTTP::TFieldsHTTP& RequireFields(const TService& service) {
  const auto* fields = service.FieldsAs<TServiceHTTP::TFieldsHTTP>();
  if (!fields) throw std::invalid_argument("The HTTP request driver needs the fields of an HTTP service");
  return *fields;
}

}  // namespace

TRequestBridgeHTTP::TRequestBridgeHTTP(std::unique_ptr<TService> service,
                                       std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  const auto& fields = RequireFields(*Service);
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

const TServiceHTTP::TFieldsHTTP& TRequestBridgeHTTP::Fields() const { return RequireFields(*Service); }

std::string TRequestBridgeHTTP::GetPostData() const {
  const std::string& data = Fields().Data;
  Log("data: " + data);
  return data;
}

std::string TRequestBridgeHTTP::GetContentType() const { return {}; }

namespace {

// Headers that frame the request on the wire: the transfer sets them, and a
// configured one would contradict it (two framings in one request are the
// shape of request smuggling) or send the request for another host.
bool IsFramingHeader(std::string_view name) {
  const std::string_view trimmed = platform::TrimBlanks(name);
  for (const std::string_view framing : {"Content-Length", "Transfer-Encoding", "Host", "Connection"}) {
    if (platform::SameTextAscii(trimmed, framing)) return true;
  }
  return false;
}

}  // namespace

THeaderPairs TRequestBridgeHTTP::GetHeaders() const {
  THeaderPairs headers;
  std::string_view text = Fields().Headers;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    THeaderPair pair;
    if (!SplitHeader(line, pair) || pair.first.empty()) continue;
    if (IsFramingHeader(pair.first)) {
      Log("Header \"" + std::string(platform::TrimBlanks(pair.first)) + "\" is set by the transfer itself; dropped");
      continue;
    }
    headers.push_back(std::move(pair));
  }
  return headers;
}

void TRequestBridgeHTTP::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  if (!RespondWithKeyValueArray(Data)) Respond(true, {}, kResultTrueData);
}

}  // namespace sentrova::bridge
