#pragma once
// The reading side of one connection of the HTTP server layer: the request
// parser and the bounds on what a request may make it hold, without a socket.
// The connection (HttpServerConnection.cpp) reads bytes into its buffer and
// offers them here; what the head allows (the body's limit, an early answer)
// is decided by HttpServerAdmission, and the connection decides when the
// request goes to its handler. The parser is
// Beast's, kept in the .cpp file. One connection's I/O thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpServerTypes.h"

namespace sentrova::platform::http_server {

class RequestInput {
public:
  // What an offer of bytes came to.
  enum class Step {
    NeedMore,       // everything that could be taken was taken: read more
    HeadRead,       // the head has arrived and passed its checks; none of the body is taken yet
    Done,           // the request was read to its end; the bytes after it are the next request's
    Malformed,      // answer 400 and close
    TooLarge,       // the body passed its limit: answer 413 and close
    UnknownCoding,  // a transfer coding other than chunked: answer 501 and close
  };

  RequestInput();
  ~RequestInput();
  RequestInput(const RequestInput&) = delete;
  RequestInput& operator=(const RequestInput&) = delete;

  // Starts a new request: heads up to kHttpMaxHeaderBytes, bodies up to
  // kHttpMaxBodyBytes until LimitBody says less.
  void Begin();
  // Drops what the request holds (its body included).
  void End();

  // Takes what it can of input (the bytes not taken yet, oldest first; at
  // least those offered the last time and not taken) and answers what came of
  // it; used: how many of them it took. Stops after the head (HeadRead), so
  // that the body's limit is set before any of the body is taken. A request
  // that holds more than kHttpMaxFramingBytes untaken after its head (a chunk
  // line, its extensions or the trailer lines that never end) is Malformed, as
  // is a head beyond kHttpMaxHeaderBytes.
  //
  // The head's checks: a Transfer-Encoding whose last coding is not chunked,
  // that names chunked twice or no coding at all, or that comes in an
  // HTTP/1.0 request is Malformed (its body's length cannot be known, so the
  // next request could not be found); chunked after another coding is
  // UnknownCoding (no coding but chunked is undone here); together with a
  // Content-Length it is Malformed.
  Step Take(std::string_view input, std::size_t& used);

  // From HeadRead until End.
  void LimitBody(std::size_t limit);
  std::optional<std::uint64_t> DeclaredLength() const;
  bool Chunked() const;
  // The body bytes taken so far.
  std::size_t BodyBytes() const;
  // An HTTP/1.1 request that asks for "100 Continue" before its body.
  bool ExpectsContinue() const;
  // The request lets the connection serve another after it (HTTP/1.1
  // without "Connection: close", HTTP/1.0 with "Connection: keep-alive").
  bool KeepAlive() const;
  // The request as far as it is read: method, target (split), header lines,
  // version. Neither the body nor the connection's facts.
  void FillHead(HttpRequest& request) const;
  // After Done: the body, moved out.
  std::string TakeBody();

private:
  Step CheckCodings() const;

  struct Parser;
  std::unique_ptr<Parser> State;  // made once, a parser in it per request
  bool HeadChecked = false;
};

}  // namespace sentrova::platform::http_server
