#pragma once
// One HTTP exchange's answer as the outgoing clients read it, shared by both
// of them: libcurl's callbacks (CurlHttp.cpp) and the loop client
// (LoopHttpClient.cpp) hand it the same header lines and body parts, so that
// the result, the caller's callbacks and the body limit behave the same
// whichever client carried the request. Also what both make of a request's
// own header lines. Free of libcurl and Asio: for platform/'s client units.
//
// The calling thread only (the thread that drives the exchange).

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpClientTypes.h"

namespace sentrova::platform::http_client {

// The state of one exchange.
struct HttpExchange {
  explicit HttpExchange(const HttpClientRequest& request) : Request(request) {}

  const HttpClientRequest& Request;
  HttpClientResult Result;
  bool HeadersDelivered = false;  // OnHeaders has seen the current answer
  TransferError Stopped = TransferError::None;
  std::exception_ptr Failure;  // thrown by a callback of the caller

  // Calls OnHeaders once per final answer; false when the caller asked to
  // stop (Stopped is then Aborted). May throw what OnHeaders throws.
  bool DeliverHeaders();

  // One header line as it arrived, its line end included: a status line
  // ("HTTP/...") begins a new answer, replacing an interim one; a line that
  // begins with a blank continues the previous one; "Name: value" adds a
  // line; others (the empty line that ends the head) are passed over. False
  // when a callback of the caller threw (Failure is set).
  bool ReadHeaderLine(std::string_view line);

  // A part of the final answer's body, in order: the headers go to OnHeaders
  // first, then the part to OnBodyChunk and (KeepBody) to Result.Body within
  // MaxBodyBytes. False when the exchange must stop: the body grew too large
  // (Stopped is TooLarge), a callback asked to stop (Aborted) or threw
  // (Failure).
  bool ReadBody(std::string_view chunk);
};

// The request's own header lines as the clients hand them on, in order: the
// Content-Type line ("Content-Type: x", or "Content-Type:" to keep the
// library's form type out of a request with a body), "Expect:" (no
// 100-continue round trip) unless the caller set one, then the caller's
// lines, "Name: value", or "Name;" for an empty value. CR, LF and NUL in
// names and values become blanks. Empty on success; else why the request
// cannot be sent ("Invalid header name ...").
std::string RequestHeaderLines(const HttpClientRequest& request, std::vector<std::string>& lines);

// Whether the request sends a body: it has one, or its method is POST, PUT or
// PATCH ("Content-Length: 0").
bool SendsBody(const HttpClientRequest& request);

// Empty when method is a valid token; else the refusal's text.
std::string CheckMethod(const std::string& method);

}  // namespace sentrova::platform::http_client
