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

// What an answer's header lines may take, as libcurl bounds them: one answer's
// head (an interim answer's before it included) together with its trailers,
// and every answer of an exchange together (challenges and redirects).
inline constexpr std::size_t kMaxAnswerHeadBytes = 300 * 1024;
inline constexpr std::size_t kMaxExchangeHeadBytes = 20 * kMaxAnswerHeadBytes;

// The state of one exchange.
struct HttpExchange {
  explicit HttpExchange(const HttpClientRequest& request) : Request(request) {}

  const HttpClientRequest& Request;
  HttpClientResult Result;
  bool HeadersDelivered = false;  // OnHeaders has seen the current answer
  TransferError Stopped = TransferError::None;
  // Why the exchange itself ended the answer (Stopped is ConnectionLost): its
  // header lines passed a bound, in libcurl's words. Empty otherwise.
  std::string StopDetail;
  std::exception_ptr Failure;  // thrown by a callback of the caller

  // The header lines' bytes: of the answer under way and of the exchange.
  std::size_t AnswerHeadBytes = 0;
  std::size_t ExchangeHeadBytes = 0;
  bool HeadEnded = false;  // the current answer's head has had its empty line
  bool InterimAnswer = false;  // the current answer is a 1xx one (not 101)
  bool TypeSeen = false;  // the current answer's head has a Content-Type line
  bool LastLineIsType = false;  // its last line is the first Content-Type line

  // Calls OnHeaders once per final answer; false when the caller asked to
  // stop (Stopped is then Aborted). May throw what OnHeaders throws.
  bool DeliverHeaders();

  // One header line as it arrived, its line end included: a status line
  // ("HTTP/...") begins a new answer, replacing an interim one; a line that
  // begins with a blank continues the previous one; "Name: value" adds a
  // line; others (the empty line that ends the head) are passed over. A line
  // after the head's empty line that begins no new answer is a trailer (both
  // clients hand the trailers of a chunked body here): it is counted and not
  // kept, since nothing reads trailers and a trailer is no header field. False
  // when a callback of the caller threw (Failure is set), or when the answer's
  // head and trailers passed kMaxAnswerHeadBytes, or the exchange's header
  // lines kMaxExchangeHeadBytes (Stopped is ConnectionLost, StopDetail says
  // which): libcurl bounds a head but, in the version Debian 12 carries, not
  // the trailers after the body.
  bool ReadHeaderLine(std::string_view line);

  // A part of the final answer's body, in order: the headers go to OnHeaders
  // first, then the part to OnBodyChunk and (KeepBody) to Result.Body within
  // MaxBodyBytes. False when the exchange must stop: the body grew too large
  // (Stopped is TooLarge), a callback asked to stop (Aborted) or threw
  // (Failure).
  bool ReadBody(std::string_view chunk);

  // Stops the answer: its header lines took bytes beyond bound. False.
  bool HeadersTooLarge(std::size_t bytes, std::size_t bound);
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
