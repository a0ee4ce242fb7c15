// SendHttpRequest: one HTTP exchange on the calling thread, an easy handle in
// a multi handle of its own driven by the synchronous transfer loop
// (curl::RunTransfer), so that our time-outs hold to the millisecond and the
// caller's stop token ends the transfer at once. The options and the reading
// of the outcome are shared with the asynchronous client (CurlHttp.h).

#include "platform/HttpClient.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/CurlHttp.h"
#include "platform/CurlTransfer.h"

namespace sentrova::platform {

using namespace curl;

HttpClientResult SendHttpRequest(const HttpClientRequest& request) {
  HttpClientResult refusal;
  const auto target = HttpTarget(request, refusal);
  if (!target) return refusal;

  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) return Refused(TransferError::Other, "The HTTP client could not start: out of memory");

  HttpExchange exchange(request);
  HeaderList headers;
  HeaderList resolve;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  if (std::string invalid = Configure(easy.get(), request, headers, resolve, exchange, errorBuffer);
      !invalid.empty()) {
    return Refused(TransferError::InvalidRequest, std::move(invalid));
  }
  // DNS answers from the shared cache, but no TLS session (see SharedCaches).
  curl_easy_setopt(easy.get(), CURLOPT_SSL_SESSIONID_CACHE, 0L);
  Activity activity;
  WatchActivity(easy.get(), activity);

  const Limits limits{request.ConnectTimeout, request.ResponseTimeout, request.IdleTimeout};
  const Outcome outcome = RunTransfer(multi.get(), easy.get(), limits, request.Cancel, activity);
  if (exchange.Failure) std::rethrow_exception(exchange.Failure);
  return HttpOutcome(easy.get(), *target, request, exchange, outcome, limits, errorBuffer);
}

std::string HttpOrigin(const std::string& url) {
  HttpClientRequest request;
  request.Url = url;
  HttpClientResult refusal;
  const auto target = HttpTarget(request, refusal);
  if (!target) return {};
  return target->Scheme + "://" + ToLowerAscii(target->Host) + ":" + target->Port;
}

}  // namespace sentrova::platform
