#pragma once
// The HTTP exchange over libcurl, shared by the synchronous client
// (HttpClient.cpp) and the asynchronous one (AsyncHttpClient.cpp): every
// option of a request set on an easy handle, the answer read from libcurl's
// callbacks into the exchange (HttpExchange.h), and the outcome made a
// result. Includes libcurl: for platform/'s client units only.

#include <curl/curl.h>

#include <exception>
#include <optional>
#include <string>

#include "platform/CurlTransfer.h"
#include "platform/HttpExchange.h"
#include "platform/HttpClientTypes.h"

namespace sentrova::platform::curl {

using http_client::HttpExchange;

// Sets every option of the request on easy (a fresh handle or one just
// reset): the method, body and header lines, TLS (verification, CA file, client
// certificate, and the TLS unit's client policy on the context libcurl makes),
// credentials, redirects, the connect time-out, the addresses the caller
// found for the host (into resolve) and the answer's callbacks.
// The request, headers, resolve, exchange and errorBuffer must stay in
// place until the transfer has ended: libcurl keeps pointers to them (the
// body is not copied). Returns an error text for a request that cannot be sent as given;
// empty when all is set.
std::string Configure(CURL* easy, const HttpClientRequest& request, HeaderList& headers, HeaderList& resolve,
                      HttpExchange& exchange, char* errorBuffer);

// A result that failed before anything was sent.
HttpClientResult Refused(TransferError kind, std::string text);

// What the URL of an HTTP request names; a refusal instead when the client
// cannot start, the URL does not parse or names another protocol.
std::optional<Target> HttpTarget(const HttpClientRequest& request, HttpClientResult& refusal);

// The result of an HTTP transfer that has ended, for both ways of sending.
// The caller has dealt with a failure of its own callbacks (exchange.Failure)
// first. May call the request's OnHeaders (an answer without body), which may
// throw. easy may be null for a transfer libcurl did not run (see
// DescribeFailure); errorBuffer holds the failure's detail, or is empty for
// libcurl's text of the code.
HttpClientResult HttpOutcome(CURL* easy, const Target& target, const HttpClientRequest& request,
                             HttpExchange& exchange, const Outcome& outcome, const Limits& limits,
                             const char* errorBuffer);

// The result of an asynchronous transfer that has ended: HttpOutcome's, except
// that a callback of the caller that threw (now or during the transfer) makes
// it an Aborted result naming the exception, since no caller waits on the
// transfer's thread to take it.
HttpClientResult AsyncOutcome(CURL* easy, const Target& target, const HttpClientRequest& request,
                              HttpExchange& exchange, const Outcome& outcome, const Limits& limits,
                              const char* errorBuffer);

}  // namespace sentrova::platform::curl
