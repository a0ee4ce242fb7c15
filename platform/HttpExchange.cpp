// One HTTP exchange's answer as the outgoing clients read it (see HttpExchange.h).

#include "platform/HttpExchange.h"

#include <algorithm>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/HttpAnswerReader.h"

namespace sentrova::platform::http_client {

namespace {

// A method token: visible characters without separators.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

std::string HeaderText(std::string_view text) {
  std::string result(text);
  std::replace_if(result.begin(), result.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return result;
}

// "HTTP/1.1 404 Not Found"
void ReadStatusLine(std::string_view line, HttpClientResult& result) {
  HttpStatusLine parts;
  ReadHttpStatusLine(line, parts);
  const std::string_view version = parts.Version;
  result.Version = 0;
  if (!version.empty() && version[0] >= '0' && version[0] <= '9') {
    result.Version = (version[0] - '0') * 10;
    if (version.size() >= 3 && version[1] == '.' && version[2] >= '0' && version[2] <= '9') {
      result.Version += version[2] - '0';
    }
  }
  result.Status = parts.Status < 0 ? 0 : parts.Status;
  result.Reason = std::string(parts.Reason);
}

}  // namespace

bool HttpExchange::DeliverHeaders() {
  if (HeadersDelivered) return true;
  HeadersDelivered = true;
  if (!Request.OnHeaders) return true;
  if (Request.OnHeaders(Result)) return true;
  Stopped = TransferError::Aborted;
  return false;
}

bool HttpExchange::ReadHeaderLine(std::string_view line) {
  auto& result = Result;
  try {
    if (line.substr(0, 5) == "HTTP/") {
      // A new answer begins: an interim one (1xx, a challenge that is answered,
      // a redirect that is followed) is replaced by what follows it.
      result.Status = 0;
      result.Reason.clear();
      result.Headers = HttpHeaders();
      result.ContentType.clear();
      result.Body.clear();
      HeadersDelivered = false;
      ReadStatusLine(line, result);
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // An obsolete folded continuation of the previous line. Rare enough that
      // rebuilding the list (HttpHeaders has no in-place edit) costs nothing.
      if (!result.Headers.Empty()) {
        auto items = result.Headers.Items();
        items.back().second += " ";
        items.back().second += TrimBlanks(line);
        HttpHeaders refolded;
        for (auto& [name, value] : items) refolded.Add(std::move(name), std::move(value));
        result.Headers = std::move(refolded);
        result.ContentType = result.Headers.Get("Content-Type");
      }
    } else if (std::string_view nameText, valueText; SplitHttpHeaderLine(line, nameText, valueText)) {
      std::string name(nameText);
      std::string value(valueText);
      if (SameTextAscii(name, "Content-Type") && !result.Headers.Contains("Content-Type")) result.ContentType = value;
      result.Headers.Add(std::move(name), std::move(value));
    }
  } catch (...) {
    Failure = std::current_exception();
    return false;
  }
  return true;
}

bool HttpExchange::ReadBody(std::string_view chunk) {
  try {
    if (!DeliverHeaders()) return false;
    if (Request.KeepBody && Result.Body.size() + chunk.size() > Request.MaxBodyBytes) {
      Stopped = TransferError::TooLarge;
      return false;
    }
    if (Request.OnBodyChunk && !Request.OnBodyChunk(Result, chunk)) {
      Stopped = TransferError::Aborted;
      return false;
    }
    if (Request.KeepBody) Result.Body.append(chunk);
  } catch (...) {
    Failure = std::current_exception();
    Stopped = TransferError::Aborted;
    return false;
  }
  return true;
}

std::string RequestHeaderLines(const HttpClientRequest& request, std::vector<std::string>& lines) {
  const bool ownType = request.Headers.Contains("Content-Type");
  if (!request.ContentType.empty() && !ownType) {
    lines.push_back("Content-Type: " + HeaderText(request.ContentType));
  } else if (SendsBody(request) && !ownType) {
    lines.emplace_back("Content-Type:");  // no form content type of the library's own
  }
  if (!request.Headers.Contains("Expect")) lines.emplace_back("Expect:");  // no 100-continue round trip
  for (const auto& [rawName, rawValue] : request.Headers.Items()) {
    const std::string name = HeaderText(rawName);
    const std::string value = HeaderText(rawValue);
    if (name.empty() || name.find(':') != std::string::npos) return "Invalid header name \"" + name + "\"";
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return {};
}

bool SendsBody(const HttpClientRequest& request) {
  const std::string& method = request.Method;
  return !request.Body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

std::string CheckMethod(const std::string& method) {
  if (IsToken(method)) return {};
  return "Invalid HTTP method \"" + HeaderText(method) + "\"";
}

}  // namespace sentrova::platform::http_client
