#pragma once
// What a connection of the HTTP server layer makes of a request's head once
// it has arrived and before any of its body is read: the request as its
// handler will see it, whether its body may be read at all (an answer
// instead), its limit, and which share of the session's bound on bodies it
// holds. Used by the connection (HttpServerConnection.cpp) on its I/O thread;
// the session keeps the bound itself (HttpServerConnection.h). Includes
// Asio: for the server layer's .cpp files only.

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/HttpServerInput.h"
#include "platform/HttpServerTypes.h"

namespace sentrova::platform::http_server {

// Which part of its session's bound on bodies a request's body holds (see
// HttpServerConfig::SenderKnown and KeptShare).
enum class BodyShareKind : std::uint8_t {
  KnownSender,    // within MaxBodyBytesInFlight less the kept part
  UnknownSender,  // the same, and within MaxUnknownSenderBodyBytes
  Kept,           // within MaxKeptBodyBytes alone
};

// The facts of a connection that each of its requests carries.
struct ConnectionFacts {
  std::uint16_t LocalPort = 0;
  bool Tls = false;
  boost::asio::ip::tcp::endpoint Peer;  // as the accept gave it
};

// The request as the handler sees it, from the head input has read.
std::shared_ptr<HttpRequest> MakeHead(const RequestInput& input, const ConnectionFacts& facts);

// The share of the bound on bodies that the body after head holds: the kept
// one when the configuration keeps it apart, else by whether the head has
// shown its sender. head may be null only when the configuration asks
// nothing of heads.
BodyShareKind BodyShareOf(const HttpServerConfig& config, const HttpRequest* head, bool bodyFollows);

// With the head read and none of the body: an answer to send instead of
// reading the body, when the configuration gives one for this head
// (HttpServerConfig::AnswerBeforeBody), when the declared length is beyond
// the request's limit (413; a chunked body is stopped by the parser as soon
// as its chunks pass it) or beyond what is left of the bound on bodies in
// memory now, for a sender its head does not show of their share too, for a
// body of the kept share of that share alone (503; the body's bytes take
// their share as they arrive). roomFor answers what is left now of the bound
// for a body of a share. Otherwise the limit is set on input and nothing is
// answered. share receives the body's share once the head passed the limit;
// head the request when the configuration needed it to decide.
std::optional<HttpResponse> CheckHead(const HttpServerConfig& config, RequestInput& input, const ConnectionFacts& facts,
                                      const std::function<std::size_t(BodyShareKind)>& roomFor,
                                      std::shared_ptr<HttpRequest>& head, BodyShareKind& share);

}  // namespace sentrova::platform::http_server
