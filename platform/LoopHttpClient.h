#pragma once
// The loop client: an asynchronous HTTP transfer run on the I/O loop of the
// thread that asks for it (IoContexts::CurrentLoop), from the connect to the
// caller's completion, without a hand-over to another thread at either end.
// SendHttpRequestAsync (AsyncHttpClient.cpp) sends this way what it can and
// the rest through libcurl on the HTTP client threads.
//
// It carries plain HTTP to an address (no name to resolve, no TLS, no proxy,
// no authentication, no redirect, no 100-continue) and speaks to the peer as
// libcurl does for the same request: the same bytes (request line, Host,
// Accept, the request's lines, Content-Length, body), a connection of its own
// that is closed afterwards, the same reading of the answer (status line,
// interim answers, header lines, Content-Length, chunked and until-close
// bodies, trailers), the same time-outs (connect, response, idle) and the
// same results and error texts (curl::HttpOutcome makes them). The
// differences that remain are for answers no HTTP server sends (a compressed
// transfer coding, a lower-case status line) and are failures either way.
//
// It reads the answer through the one answer reader (HttpAnswerReader.h);
// what it writes and how it words what it reads, as libcurl, is in
// LoopHttpWire.h.
//
// Includes libcurl's types (CurlTransfer.h): for AsyncHttpClient.cpp and its
// own .cpp files only.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/HttpClientDone.h"
#include "platform/CurlTransfer.h"
#include "platform/HttpClientTypes.h"

namespace boost::asio {
class io_context;
}

namespace sentrova::platform::loop_http {

// Whether the loop client can carry request, whose URL reads as target, as
// libcurl would. Reads the environment (a proxy libcurl would use). Any thread.
bool Carries(const HttpClientRequest& request, const curl::Target& target);

// Starts the transfer on loop, which the calling thread runs; done follows on
// this thread, never before Start returns. The request is read during the
// call and not kept (its bytes are made at once). False, leaving done as it
// was, when kHttpClientMaxRunningTransfers loop transfers run already. A
// request that cannot be sent as given (a bad method or header name) is
// refused through done like any failure.
bool Start(boost::asio::io_context& loop, const HttpClientRequest& request, const curl::Target& target,
           HttpClientDone& done);

// Loop transfers whose done has not returned yet. Any thread.
std::size_t InFlight();

// What libcurl's URL parser makes of url, read without it, for the plainest
// URLs a delivery names: "http://" in lower case, a dotted IPv4 address
// without leading zeros, an optional port without one, a path of unreserved
// characters and "/" without "." or ".." segments, an optional non-empty
// query of unreserved characters and "=&+/:,;". Nothing for any other URL
// (which libcurl's parser then reads). Any thread.
std::optional<curl::Target> PlainTarget(std::string_view url);

}  // namespace sentrova::platform::loop_http
