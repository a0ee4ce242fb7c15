// Response heads, written by hand: the HTTP library always fills in a reason
// text, and an answer must be able to end its status line with the code and
// one blank.

#include "platform/HttpServerHeads.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <optional>

#include "platform/AsciiText.h"

namespace sentrova::platform::http_server {

namespace http = boost::beast::http;

namespace {

// Header text from a handler: CR and LF become blanks so that a value cannot
// start a line of its own.
std::string HeaderText(std::string_view text) {
  std::string result(text);
  std::replace_if(result.begin(), result.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return result;
}

std::string StatusLine(int status, const std::optional<std::string>& reason) {
  if (status < 100 || status > 999) status = 500;
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  if (reason) {
    line += HeaderText(*reason);
  } else {
    const auto known = http::int_to_status(static_cast<unsigned>(status));
    if (known != http::status::unknown) line.append(http::obsolete_reason(known));
  }
  line += "\r\n";
  return line;
}

void AppendHeader(std::string& head, std::string_view name, std::string_view value) {
  head += HeaderText(name);
  head += ": ";
  head += HeaderText(value);
  head += "\r\n";
}

}  // namespace

// The head of a complete answer (see HttpResponse). connection: the value of
// its Connection line; empty: none (an HTTP/1.1 connection that stays open).
std::string CompleteHead(const HttpResponse& response, std::string_view connection) {
  std::string head = StatusLine(response.Status, response.Reason);
  std::string_view contentType = response.ContentType;
  if (contentType.empty()) {
    const std::string* fromHeaders = response.Headers.Find("Content-Type");
    contentType = fromHeaders ? std::string_view(*fromHeaders) : kHttpDefaultContentType;
  }
  AppendHeader(head, "Content-Type", contentType);
  AppendHeader(head, "Content-Length", std::to_string(response.Body.size()));
  if (!connection.empty()) AppendHeader(head, "Connection", connection);
  for (const auto& [name, value] : response.Headers.Items()) {
    if (SameTextAscii(name, "Content-Type") || SameTextAscii(name, "Content-Length") ||
        SameTextAscii(name, "Connection") || SameTextAscii(name, "Transfer-Encoding")) {
      continue;
    }
    AppendHeader(head, name, value);
  }
  head += "\r\n";
  return head;
}

// The head of an answer of open length (see HttpConnection::WriteHead).
std::string OpenHead(const HttpResponse& response) {
  std::string head = StatusLine(response.Status, response.Reason);
  const bool ownType = !response.ContentType.empty();
  if (ownType) {
    AppendHeader(head, "Content-Type", response.ContentType);
  } else if (!response.Headers.Contains("Content-Type")) {
    AppendHeader(head, "Content-Type", kHttpDefaultContentType);
  }
  for (const auto& [name, value] : response.Headers.Items()) {
    if (ownType && SameTextAscii(name, "Content-Type")) continue;
    AppendHeader(head, name, value);
  }
  head += "\r\n";
  return head;
}

// An answer of the layer's own: the status with its standard reason, no body.
HttpResponse LayerAnswer(int status) {
  HttpResponse answer;
  answer.Status = status;
  return answer;
}

// Splits a raw target into its path and query, neither decoded. An absolute
// target ("http://host:port/path?query") gives the path after the authority.
void SplitTarget(std::string_view target, std::string& document, std::string& query) {
  const auto questionMark = target.find('?');
  std::string_view path = target.substr(0, questionMark);
  query = questionMark == std::string_view::npos ? std::string() : std::string(target.substr(questionMark + 1));
  if (!path.empty() && path.front() != '/') {
    const auto scheme = path.find("://");
    if (scheme != std::string_view::npos) {
      const auto pathStart = path.find('/', scheme + 3);
      path = pathStart == std::string_view::npos ? std::string_view("/") : path.substr(pathStart);
    }
  }
  document = std::string(path);
}

}  // namespace sentrova::platform::http_server
