// What the loop client writes and reads on the wire (see LoopHttpWire.h).

#include "platform/LoopHttpWire.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/AsciiText.h"

namespace sentrova::platform::loop_http {

namespace {

// libcurl's bounds on an answer's head: one line, and all lines together
// (the trailers counted with them).
constexpr std::size_t kMaxHeaderLine = 100 * 1024;
constexpr std::size_t kMaxHeaderBytes = http_client::kMaxAnswerHeadBytes;

// -- The request as libcurl writes it ---------------------------------------

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

bool IsCurlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first of lines that libcurl takes for a line named name: the name, then
// ':' or ';'. Null when none.
const std::string* FindLine(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() > name.size() && StartsWithNoCase(line, name) &&
        (line[name.size()] == ':' || line[name.size()] == ';')) {
      return &line;
    }
  }
  return nullptr;
}

// What libcurl sends of one of the request's own lines: "Name: value" as it
// is, "Name;" as "Name:", nothing for a line with a blank value ("Expect:",
// which only keeps libcurl's own line out). Empty when nothing is sent.
std::string SentLine(const std::string& line) {
  const char* text = line.c_str();
  const char* at = std::strchr(text, ':');
  std::string semicolonForm;
  if (at == nullptr) {
    at = std::strchr(text, ';');
    if (at != nullptr) {
      const char* rest = at + 1;
      while (*rest != '\0' && IsCurlSpace(*rest)) ++rest;
      if (*rest != '\0') {
        at = nullptr;  // "Name; something": no header to libcurl
      } else if (*(rest - 1) == ';') {
        semicolonForm = line;
        semicolonForm[static_cast<std::size_t>(rest - 1 - text)] = ':';
      }
    }
  }
  if (at == nullptr || at == text) return {};
  const char* value = at + 1;
  while (*value != '\0' && IsCurlSpace(*value)) ++value;
  if (*value == '\0' && semicolonForm.empty()) return {};
  return semicolonForm.empty() ? line : semicolonForm;
}

}  // namespace

std::string RequestBytes(const HttpClientRequest& request, const curl::Target& where, std::string& invalid) {
  invalid = http_client::CheckMethod(request.Method);
  if (!invalid.empty()) return {};
  std::vector<std::string> lines;
  invalid = http_client::RequestHeaderLines(request, lines);
  if (!invalid.empty()) return {};
  const bool sendsBody = http_client::SendsBody(request);

  std::string out;
  out.reserve(128 + where.Path.size() + where.Query.size() + (sendsBody ? request.Body.size() : 0));
  out += request.Method;
  out += ' ';
  out += where.Path.empty() ? std::string_view("/") : std::string_view(where.Path);
  if (where.HasQuery) {
    out += '?';
    out += where.Query;
  }
  out += request.Version == HttpVersion::Http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n";
  // Host: the request's own line in its place (the text after "Host:" as
  // given), else the host, with the port unless it is 80.
  const std::string* ownHost = FindLine(lines, "Host");
  if (ownHost == nullptr) {
    out += "Host: ";
    out += where.Host;
    if (where.Port != "80") {
      out += ':';
      out += where.Port;
    }
    out += "\r\n";
  } else if (*ownHost != "Host:") {
    out += "Host:";
    out += std::string_view(*ownHost).substr(5);
    out += "\r\n";
  }
  const bool hostSent = ownHost == nullptr || *ownHost != "Host:";
  if (FindLine(lines, "Accept") == nullptr) out += "Accept: */*\r\n";
  for (const std::string& line : lines) {
    std::string sent = SentLine(line);
    if (sent.empty() || (hostSent && StartsWithNoCase(sent, "Host:"))) continue;
    out += sent;
    out += "\r\n";
  }
  if (sendsBody) {
    if (FindLine(lines, "Content-Length") == nullptr) {
      out += "Content-Length: ";
      out += std::to_string(request.Body.size());
      out += "\r\n";
    }
    if (FindLine(lines, "Content-Type") == nullptr) out += "Content-Type: application/x-www-form-urlencoded\r\n";
  }
  out += "\r\n";
  if (sendsBody) out += request.Body;
  return out;
}

// -- The answer as libcurl reads it -----------------------------------------

namespace {

HttpAnswerBounds CurlBounds() {
  HttpAnswerBounds bounds;
  bounds.MaxLine = kMaxHeaderLine;
  bounds.MaxHeadBytes = kMaxHeaderBytes;
  return bounds;  // libcurl bounds neither the head's lines nor the body (the exchange bounds the body)
}

}  // namespace

AnswerReader::AnswerReader(http_client::HttpExchange& exchange, bool head)
    : Exchange(exchange), Head(head), Reader(*this, CurlBounds()) {}

AnswerReader::Step AnswerReader::Feed(std::string_view data) { return Outcome(Reader.Feed(data)); }

AnswerReader::Step AnswerReader::AtEnd() {
  const HttpAnswerReader::Step step = Reader.Close();
  if (step != HttpAnswerReader::Step::Failed || Reader.Fault() != HttpAnswerFault::CutShort) return Outcome(step);
  switch (Reader.Phase()) {
    case HttpAnswerReader::Part::Headers:
      // libcurl takes a final answer whose head the peer broke off as
      // complete, with the lines that had arrived.
      if (FinalSeen) return Step::Complete;
      break;
    case HttpAnswerReader::Part::Length:
      Fail(CURLE_PARTIAL_FILE, "transfer closed with " + std::to_string(Reader.Remaining()) + " bytes remaining to read");
      return Step::Failed;
    case HttpAnswerReader::Part::Chunked:
      Fail(CURLE_PARTIAL_FILE, "transfer closed with outstanding read data remaining");
      return Step::Failed;
    default:
      break;
  }
  Fail(CURLE_GOT_NOTHING, "Empty reply from server");
  return Step::Failed;
}

// The reader's faults in libcurl's words; a refusal of ours has set Why.
AnswerReader::Step AnswerReader::Outcome(HttpAnswerReader::Step step) {
  if (step == HttpAnswerReader::Step::Complete) return Step::Complete;
  if (step != HttpAnswerReader::Step::Failed) return Step::More;
  switch (Reader.Fault()) {
    case HttpAnswerFault::LineTooLong:
      Fail(CURLE_OUT_OF_MEMORY, {});
      break;
    case HttpAnswerFault::HeadTooLarge:
      Fail(CURLE_RECV_ERROR, "Too large response headers: " + std::to_string(Reader.HeadBytes()) + " > " +
                                 std::to_string(kMaxHeaderBytes));
      break;
    case HttpAnswerFault::ChunkSizeTooLong:
      Fail(CURLE_RECV_ERROR, "Too long hexadecimal number in chunked-encoding");
      break;
    case HttpAnswerFault::ChunkSizeInvalid:
      Fail(CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding");
      break;
    case HttpAnswerFault::ChunkEndMissing:
      Fail(CURLE_RECV_ERROR, "Malformed encoding found in chunked-encoding");
      break;
    case HttpAnswerFault::Refused:
      break;  // Why is set
    default:
      if (Why.Code == CURLE_OK) Fail(CURLE_RECV_ERROR, {});
      break;
  }
  return Step::Failed;
}

bool AnswerReader::Fail(CURLcode code, std::string detail) {
  Why = {code, std::move(detail)};
  return false;
}

// The exchange takes each line with its end, as libcurl's header callback
// hands it; a stop there ends the transfer as libcurl's callback does.
bool AnswerReader::ToExchange(std::string_view line) {
  Framed.assign(line);
  Framed += "\r\n";
  if (Exchange.ReadHeaderLine(Framed)) return true;
  return Fail(CURLE_WRITE_ERROR, {});
}

bool AnswerReader::Body(std::string_view part) {
  if (Exchange.ReadBody(part)) return true;
  return Fail(CURLE_WRITE_ERROR, {});
}

bool AnswerReader::Trailer(std::string_view line) { return ToExchange(line); }

bool AnswerReader::HeadLine(std::string_view line) {
  if (AtStatusLine) return StatusLine(line);
  if (line.find('\0') != std::string_view::npos) return Fail(CURLE_WEIRD_SERVER_REPLY, "Nul byte in header");
  if (line.empty() || (line[0] != ' ' && line[0] != '\t' && line.find(':') == std::string_view::npos)) {
    return Fail(CURLE_WEIRD_SERVER_REPLY, "Header without colon");
  }
  if (StartsWithNoCase(line, "Content-Length:") && !ReadLength(line)) return false;
  if (StartsWithNoCase(line, "Transfer-Encoding:")) ReadCodings(line);
  return ToExchange(line);
}

// "HTTP/1.1 200 OK": HTTP/1.0 and 1.1 (and, as libcurl lets them through,
// 2 and 2.0), a status of three digits from 100.
bool AnswerReader::StatusLine(std::string_view line) {
  HttpStatusLine parts;
  if (line.substr(0, 5) != "HTTP/" || !ReadHttpStatusLine(line, parts)) {
    return Fail(CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed");
  }
  const std::string_view version = parts.Version;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  int major = 0;
  int minor = 0;
  if (parts.Blank && version.size() == 3 && digit(version[0]) && version[1] == '.' && digit(version[2])) {
    major = version[0] - '0';
    minor = version[2] - '0';
  } else if (parts.Blank && version.size() == 1 && version[0] >= '2' && digit(version[0])) {
    major = version[0] - '0';
  } else {
    return Fail(CURLE_UNSUPPORTED_PROTOCOL, "Unsupported HTTP version in response");
  }
  const int number = major * 10 + minor;
  if (number != 10 && number != 11 && number != 20) {
    return Fail(CURLE_UNSUPPORTED_PROTOCOL,
                "Unsupported HTTP version (" + std::to_string(major) + "." + std::to_string(minor) + ") in response");
  }
  if (parts.Status < 100) return Fail(CURLE_UNSUPPORTED_PROTOCOL, "Unsupported response code in HTTP response");
  Status = parts.Status;
  Interim = Status >= 100 && Status < 200 && Status != 101;
  FinalSeen = !Interim;
  Length.reset();
  Chunked = false;
  AtStatusLine = false;
  return ToExchange(line);
}

// "Content-Length:": digits (what follows them is passed over); the last
// line counts. A value too large for libcurl leaves the body to the close.
bool AnswerReader::ReadLength(std::string_view line) {
  std::string_view value = line.substr(15);
  while (!value.empty() && IsCurlSpace(value.front())) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') {
    return Fail(CURLE_WEIRD_SERVER_REPLY, "Invalid Content-Length: value");
  }
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    if (length > (0x7fffffffffffffffULL - static_cast<unsigned>(c - '0')) / 10) {
      Length.reset();
      return true;
    }
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  Length = length;
  return true;
}

// "Transfer-Encoding:": chunked, with identity passed over; any other
// coding is one this client does not undo.
void AnswerReader::ReadCodings(std::string_view line) {
  std::string_view rest = line.substr(18);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view coding = TrimBlanks(rest.substr(0, comma));
    if (SameTextAscii(coding, "chunked")) {
      Chunked = true;
    } else if (!coding.empty() && !SameTextAscii(coding, "identity")) {
      OtherCoding = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

bool AnswerReader::HeadEnded(HttpBodyPlan& plan) {
  if (!ToExchange({})) return false;  // the empty line, passed over by the exchange
  plan.Bounded = false;
  if (Interim) {
    AtStatusLine = true;  // the final answer follows
    plan.Framing = HttpFraming::AnotherHead;
    return true;
  }
  if (OtherCoding) return Fail(CURLE_BAD_CONTENT_ENCODING, "Unsupported transfer coding in the answer");
  if (Head || Status == 204 || Status == 304) {
    plan.Framing = HttpFraming::None;
  } else if (Chunked) {
    plan.Framing = HttpFraming::Chunked;
  } else if (Length) {
    plan.Framing = HttpFraming::Length;
    plan.Length = *Length;
  } else {
    plan.Framing = HttpFraming::UntilClose;
  }
  return true;
}

}  // namespace sentrova::platform::loop_http
