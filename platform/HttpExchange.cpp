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
  const bool statusLine = line.substr(0, 5) == "HTTP/";
  // An interim answer's head counts towards the final one's, as the loop
  // client's reader counts it; a new answer after a final one counts afresh.
  if (statusLine && !InterimAnswer) AnswerHeadBytes = 0;
  AnswerHeadBytes += line.size();
  ExchangeHeadBytes += line.size();
  if (ExchangeHeadBytes > kMaxExchangeHeadBytes) return HeadersTooLarge(ExchangeHeadBytes, kMaxExchangeHeadBytes);
  try {
    if (statusLine) {
      // A new answer begins: an interim one (1xx, a challenge that is answered,
      // a redirect that is followed) is replaced by what follows it.
      result.Status = 0;
      result.Reason.clear();
      result.Headers = HttpHeaders();
      result.ContentType.clear();
      result.Body.clear();
      HeadersDelivered = false;
      HeadEnded = false;
      TypeSeen = false;
      LastLineIsType = false;
      ReadStatusLine(line, result);
      InterimAnswer = result.Status >= 100 && result.Status < 200 && result.Status != 101;
    } else if (HeadEnded) {
      // A trailer: within the head's bound, and not kept.
      if (AnswerHeadBytes > kMaxAnswerHeadBytes) return HeadersTooLarge(AnswerHeadBytes, kMaxAnswerHeadBytes);
    } else if (line == "\r\n" || line == "\n") {
      HeadEnded = true;
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // An obsolete folded continuation of the previous line, joined to it in
      // place: each line costs the same however many came before it (a head
      // of many lines, each folded, took minutes when the list was built anew
      // for each fold, on a thread whose time-outs could not end it).
      if (!result.Headers.Empty()) {
        result.Headers.ContinueLast(TrimBlanks(line));
        if (LastLineIsType) result.ContentType = result.Headers.Items().back().second;
      }
    } else if (std::string_view nameText, valueText; SplitHttpHeaderLine(line, nameText, valueText)) {
      // The answer's content type is its first Content-Type line's.
      const bool typeLine = SameTextAscii(nameText, "Content-Type");
      LastLineIsType = typeLine && !TypeSeen;
      TypeSeen = TypeSeen || typeLine;
      if (LastLineIsType) result.ContentType = std::string(valueText);
      result.Headers.Add(std::string(nameText), std::string(valueText));
    }
  } catch (...) {
    Failure = std::current_exception();
    return false;
  }
  return true;
}

bool HttpExchange::HeadersTooLarge(std::size_t bytes, std::size_t bound) {
  Stopped = TransferError::ConnectionLost;
  StopDetail = "Too large response headers: " + std::to_string(bytes) + " > " + std::to_string(bound);
  return false;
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
