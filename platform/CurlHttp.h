#pragma once
// The HTTP exchange over libcurl, shared by the synchronous client
// (HttpClient.cpp) and the asynchronous one (AsyncHttpClient.cpp): every
// option of a request set on an easy handle, the answer read from libcurl's
// callbacks, and the outcome made a result. Includes libcurl: for those two
// files only.

#include <curl/curl.h>

#include <exception>
#include <optional>
#include <string>

#include "platform/CurlTransfer.h"
#include "platform/HttpClientTypes.h"

namespace sentrova::platform::curl {

// The state of one HTTP exchange that the C callbacks reach; the calling
// thread only.
struct HttpExchange {
  explicit HttpExchange(const HttpClientRequest& request) : Request(request) {}

  const HttpClientRequest& Request;
  HttpClientResult Result;
  bool HeadersDelivered = false;  // OnHeaders has seen the current answer
  TransferError Stopped = TransferError::None;
  std::exception_ptr Failure;  // thrown by a callback of the caller

  // False when the caller asked to stop (or threw).
  bool DeliverHeaders() {
    if (HeadersDelivered) return true;
    HeadersDelivered = true;
    if (!Request.OnHeaders) return true;
    if (Request.OnHeaders(Result)) return true;
    Stopped = TransferError::Aborted;
    return false;
  }
};

// Sets every option of the request on easy (a fresh handle or one just
// reset): the method, body and header lines, TLS (verification, CA file, client
// certificate, and the TLS unit's client policy on the context libcurl makes),
// credentials, redirects, the connect time-out and the answer's callbacks.
// The request, headers, exchange and errorBuffer must stay in place until
// the transfer has ended: libcurl keeps pointers to them (the body is not
// copied). Returns an error text for a request that cannot be sent as given;
// empty when all is set.
std::string Configure(CURL* easy, const HttpClientRequest& request, HeaderList& headers, HttpExchange& exchange,
                      char* errorBuffer);

// A result that failed before anything was sent.
HttpClientResult Refused(TransferError kind, std::string text);

// What the URL of an HTTP request names; a refusal instead when the client
// cannot start, the URL does not parse or names another protocol.
std::optional<Target> HttpTarget(const HttpClientRequest& request, HttpClientResult& refusal);

// The result of an HTTP transfer that has ended, for both ways of sending.
// The caller has dealt with a failure of its own callbacks (exchange.Failure)
// first. May call the request's OnHeaders (an answer without body), which may
// throw.
HttpClientResult HttpOutcome(CURL* easy, const Target& target, const HttpClientRequest& request,
                             HttpExchange& exchange, const Outcome& outcome, const Limits& limits,
                             const char* errorBuffer);

}  // namespace sentrova::platform::curl
