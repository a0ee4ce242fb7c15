#pragma once
// The HTTP server layer's own writing of response heads and its reading of a
// request's target: the text parts of one connection (HttpServerConnection.cpp)
// that need no socket.

#include <string>
#include <string_view>

#include "platform/HttpServerTypes.h"

namespace sentrova::platform::http_server {

// The head of a complete answer (see HttpResponse), its blank line included.
// connection: the value of its Connection line; empty: none (an HTTP/1.1
// connection that stays open).
std::string CompleteHead(const HttpResponse& response, std::string_view connection);

// The head of an answer of open length (see HttpConnection::WriteHead).
std::string OpenHead(const HttpResponse& response);

// An answer of the layer's own: the status with its standard reason, no body.
HttpResponse LayerAnswer(int status);

// Splits a raw target into its path and query, neither decoded. An absolute
// target ("http://host:port/path?query") gives the path after the authority.
void SplitTarget(std::string_view target, std::string& document, std::string& query);

}  // namespace sentrova::platform::http_server
