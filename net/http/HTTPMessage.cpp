/*
 * Parses HTTP heads into a THTTPMessage and maps method, header and status names to enum indexes.
 * ParseHTTPMessage clears the message and finds the end of the head with FindHTTPHeaderEnd. It
 * feeds each line through AddRawLine, and ParseLines then decides between request and response,
 * parses the start line and files the other lines into the general, entity, request or response
 * header lists. A response's WWW-Authenticate values also fill THTTPAuthenticationHeaders, whose
 * Default picks the challenge to answer.
 */
#include "net/http/HTTPMessage.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "net/socket/URLHelpers.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/HttpAnswerReader.h"

namespace sentrova::net {

namespace {

// Index 0 of each table stands for unknown. The casts below turn positions directly into enum
// values, so an entry's position is its enum value.
constexpr std::array<std::string_view, 13> kMethodNames = {"",       "OPTIONS", "GET",     "HEAD",      "POST",
                                                       "PUT",    "PATCH",   "DELETE",  "TRACE",     "CONNECT",
                                                       "SUBSCRIBE", "RENEW", "UNSUBSCRIBE"};
constexpr std::array<std::string_view, 10> kGeneralNames = {"",        "Cache-Control",     "Connection", "Date", "Pragma",
                                                        "Trailer", "Transfer-Encoding", "Upgrade",    "Via",  "Warning"};
constexpr std::array<std::string_view, 20> kRequestNames = {
    "",          "Accept",   "Accept-Charset",    "Accept-Encoding",   "Accept-Language",     "Authorization",
    "Expect",    "From",     "Host",              "If-Match",          "If-Modified-Since",   "If-None-Match",
    "If-Range",  "If-Unmodified-Since", "Max-Forwards", "Proxy-Authorization", "Range", "Referer", "TE", "User-Agent"};
constexpr std::array<std::string_view, 10> kResponseNames = {"",           "Accept-Ranges", "Age",    "ETag", "Location",
                                                         "Proxy-Authenticate", "Retry-After", "Server", "Vary",
                                                         "WWW-Authenticate"};
constexpr std::array<std::string_view, 11> kEntityNames = {"",                 "Allow",         "Content-Encoding",
                                                       "Content-Language", "Content-Length", "Content-Location",
                                                       "Content-MD5",      "Content-Range",  "Content-Type",
                                                       "Expires",          "Last-Modified"};

// The search starts at 1, so an empty name never matches and an unknown name gives 0. The
// comparison ignores ASCII case.
template <std::size_t N>
std::size_t IndexByName(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 1; i < N; ++i) {
    if (names[i].size() == name.size() && platform::SameTextAscii(names[i], name)) return i;
  }
  return 0;
}

// Name (before the first ":") and value of a header line, both trimmed; a
// line without ":" has an empty name.
void SplitHeader(const std::string& line, std::string& name, std::string& value) {
  // When SplitHttpHeaderLine refuses the line the name is empty. An empty name matches no header
  // table, so ParseLines files nothing for it.
  std::string_view nameText;
  std::string_view valueText;
  if (!platform::SplitHttpHeaderLine(line, nameText, valueText)) {
    name.clear();
    value.assign(platform::TrimBlanks(line));
    return;
  }
  name.assign(nameText);
  value.assign(valueText);
}

// Returns the whole line when it has no blank.
std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

// A line made only of bytes below 0x80 is stored without conversion.
bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// An index past the table gives an empty name instead of a read out of range.
std::string HTTPRequestMethodName(THTTPRequestMethod method) {
  return static_cast<std::size_t>(method) < kMethodNames.size() ? std::string(kMethodNames[method]) : std::string();
}

THTTPRequestMethod HTTPRequestMethodFromName(std::string_view name) {
  return static_cast<THTTPRequestMethod>(IndexByName(kMethodNames, name));
}

// Only the exact texts count: "1.0" is 1, "1.1" is 2, and anything else, such as "2", is 0.
int HTTPVersionFromText(std::string_view text) {
  if (text == "1.0") return 1;
  if (text == "1.1") return 2;
  return 0;
}

// Built once, on the first call. HTTPStatusCodeIndex answers a position in this order plus one.
const std::vector<THTTPStatusCodeEntry>& HTTPStatusCodes() {
  static const std::vector<THTTPStatusCodeEntry> codes = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Time-out"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Large"},
      {415, "Unsupported Media Type"},
      {416, "Requested range not satisfiable"},
      {417, "Expectation Failed"},
      {498, "Protocol Error"},
      {499, "Connection Error"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Time-out"},
      {505, "HTTP Version not supported"},
  };
  return codes;
}

// Answers a 1-based position, or 0 when the code is absent. The text must equal the code's decimal
// form, so "404" matches but " 404" and "0404" do not.
int HTTPStatusCodeIndex(std::string_view codeText) {
  const auto& codes = HTTPStatusCodes();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codeText == std::to_string(codes[i].Code)) return static_cast<int>(i + 1);
  }
  return 0;
}

std::string HTTPHeaderName(THTTPGeneralHeaderField field) { return field < kGeneralNames.size() ? std::string(kGeneralNames[field]) : std::string(); }
std::string HTTPHeaderName(THTTPRequestHeaderField field) { return field < kRequestNames.size() ? std::string(kRequestNames[field]) : std::string(); }
std::string HTTPHeaderName(THTTPResponseHeaderField field) {
  return field < kResponseNames.size() ? std::string(kResponseNames[field]) : std::string();
}
std::string HTTPHeaderName(THTTPEntityHeaderField field) { return field < kEntityNames.size() ? std::string(kEntityNames[field]) : std::string(); }
THTTPGeneralHeaderField HTTPGeneralHeaderFromName(std::string_view name) {
  return static_cast<THTTPGeneralHeaderField>(IndexByName(kGeneralNames, name));
}
THTTPRequestHeaderField HTTPRequestHeaderFromName(std::string_view name) {
  return static_cast<THTTPRequestHeaderField>(IndexByName(kRequestNames, name));
}
THTTPResponseHeaderField HTTPResponseHeaderFromName(std::string_view name) {
  return static_cast<THTTPResponseHeaderField>(IndexByName(kResponseNames, name));
}
THTTPEntityHeaderField HTTPEntityHeaderFromName(std::string_view name) {
  return static_cast<THTTPEntityHeaderField>(IndexByName(kEntityNames, name));
}

// ---------------------------------------------------------------------------
// THTTPAuthenticationHeaders

void THTTPAuthenticationHeaders::Add(THTTPAuthenticationType type, std::string challenge) {
  FItems.push_back({type, std::move(challenge)});
}

int THTTPAuthenticationHeaders::IndexOf(THTTPAuthenticationType type) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].AuthenticationType == type) return static_cast<int>(i);
  }
  return -1;
}

// Tries the preferred type first, then Digest, then Basic, taking the first challenge stored for
// each. With none stored it answers Basic with an empty challenge.
THTTPAuthenticationHeaderRecord THTTPAuthenticationHeaders::Default() const {
  for (const THTTPAuthenticationType type : {FPreferredType, atDigest, atBasic}) {
    const int index = IndexOf(type);
    if (index >= 0) return FItems[static_cast<std::size_t>(index)];
  }
  return {atBasic, {}};
}

// ---------------------------------------------------------------------------
// THTTPMessage

void THTTPMessage::Clear() {
  // ParseLines appends to these lists, so a message must be cleared before it is filled again. A
  // status code of -1 marks that there is no status.
  FLines.clear();
  FGeneralHeaders.clear();
  FRequestHeaders.clear();
  FResponseHeaders.clear();
  FEntityHeaders.clear();
  FKind = 0;
  FVersion = 0;
  FMethod = rmUnknown;
  FURI.clear();
  FStatusCodeIndex = 0;
  FStatusCode = -1;
  FStatusClass = 0;
  FSuccess = false;
  FReasonPhrase.clear();
  FAuthentications.Clear();
}

void THTTPMessage::AddLine(std::string_view text) {
  // Blank lines are dropped, so the empty line that ends a head never reaches FLines.
  const std::string_view line = platform::TrimBlanks(text);
  if (!line.empty()) FLines.emplace_back(line);
}

void THTTPMessage::AddRawLine(std::string_view raw) {
  // Non-ASCII bytes are read as Windows-1252 and stored as UTF-8.
  if (IsAscii(raw)) {
    AddLine(raw);
  } else {
    AddLine(platform::Windows1252ToUtf8(raw));
  }
}

void THTTPMessage::MakeUp(int statusCode, std::string reasonPhrase) {
  Clear();
  // Makes an HTTP/1.1 response without parsing. It is class 4 and not a success whatever the code,
  // and its index is 0 when the code is not in the table.
  FKind = 2;
  FVersion = 2;
  FStatusCodeIndex = HTTPStatusCodeIndex(std::to_string(statusCode));
  FStatusCode = statusCode;
  FStatusClass = 4;
  FSuccess = false;
  FReasonPhrase = std::move(reasonPhrase);
}

void THTTPMessage::ParseRequestLine(const std::string& line) {
  FMethod = HTTPRequestMethodFromName(FirstWord(line));
  // For "GET /a%20b HTTP/1.1" the URI is /a%20b, decoded to "/a b". The version text is the third
  // part after its first five characters, "1.1", which gives 2.
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  std::string uri;
  std::string version;
  if (first != std::string::npos) {
    uri = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) {
      const std::string rest = line.substr(second + 1);
      version = rest.size() > 5 ? rest.substr(5) : std::string();
    }
  }
  FURI = URLDecode(uri);
  FVersion = HTTPVersionFromText(version);
  // Without a URI or a known version the line counts as unrecognised, so the method becomes
  // unknown and the URI empty.
  if (uri.empty() || FVersion == 0) {
    FMethod = rmUnknown;
    FURI.clear();
  }
}

void THTTPMessage::ParseStatusLine(const std::string& line) {
  platform::HttpStatusLine parts;
  // A line that ReadHttpStatusLine cannot split leaves the version at the 0 set by Clear.
  if (!platform::ReadHttpStatusLine(line, parts)) return;
  FVersion = HTTPVersionFromText(parts.Version);
  if (FVersion == 0) return;
  if (!parts.Blank) {
    FVersion = 0;
    return;
  }
  FStatusCodeIndex = HTTPStatusCodeIndex(parts.Code);
  // An unknown code also refuses the line, leaving the version 0 and the status -1.
  if (FStatusCodeIndex == 0) {
    FVersion = 0;
    FStatusCode = -1;
    return;
  }
  FStatusCode = HTTPStatusCodes()[static_cast<std::size_t>(FStatusCodeIndex - 1)].Code;
  // 404 gives class 4; only class 2 counts as success.
  FStatusClass = FStatusCode / 100;
  FSuccess = FStatusClass == 2;
  FReasonPhrase = std::string(parts.Reason);
}

void THTTPMessage::ParseLines() {
  // Start stays past the end when no line looks like a start line. Then the kind stays 0 and the
  // loop below skips no line.
  std::size_t start = FLines.size();
  // The first line whose first word is a known method makes a request. Otherwise the first line
  // whose first word begins with "HTTP", in any case, makes a response.
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const std::string word = FirstWord(FLines[i]);
    if (HTTPRequestMethodFromName(word) != rmUnknown) {
      FKind = 1;
      start = i;
      break;
    }
    if (word.size() >= 4 && platform::SameTextAscii(std::string_view(word).substr(0, 4), "HTTP")) {
      FKind = 2;
      start = i;
      break;
    }
  }
  std::string name;
  std::string value;
  // General and entity headers are taken from every line except the start line, whatever the kind.
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    if (i == start) continue;
    SplitHeader(FLines[i], name, value);
    if (const auto general = HTTPGeneralHeaderFromName(name); general != gfUnknown) {
      FGeneralHeaders.push_back({general, value});
    }
    if (const auto entity = HTTPEntityHeaderFromName(name); entity != efUnknown) {
      FEntityHeaders.push_back({entity, value});
    }
  }
  if (FKind == 1) {
    ParseRequestLine(FLines[start]);
    for (std::size_t i = 1; i < FLines.size(); ++i) {
      SplitHeader(FLines[i], name, value);
      if (const auto field = HTTPRequestHeaderFromName(name); field != qfUnknown) FRequestHeaders.push_back({field, value});
    }
  } else if (FKind == 2) {
    ParseStatusLine(FLines[start]);
    for (std::size_t i = 1; i < FLines.size(); ++i) {
      SplitHeader(FLines[i], name, value);
      const auto field = HTTPResponseHeaderFromName(name);
      if (field == pfUnknown) continue;
      FResponseHeaders.push_back({field, value});
      if (field != pfWWWAuthenticate) continue;
      // The scheme is the text before the first blank and the challenge is the rest, so a value
      // without a blank gives an empty challenge. X-Digest counts as Digest, and other schemes are
      // kept only as response headers.
      const std::size_t blank = value.find(' ');
      const std::string scheme = value.substr(0, blank);
      const std::string challenge = blank == std::string::npos ? std::string() : value.substr(blank + 1);
      if (platform::SameTextAscii(scheme, "Basic")) {
        FAuthentications.Add(atBasic, challenge);
      } else if (platform::SameTextAscii(scheme, "Digest") || platform::SameTextAscii(scheme, "X-Digest")) {
        FAuthentications.Add(atDigest, challenge);
      }
    }
  }
}

// Looks only among the entity headers.
bool THTTPMessage::IsHeaderPresent(THTTPEntityHeaderField field) const {
  for (const auto& header : FEntityHeaders) {
    if (header.Field == field) return true;
  }
  return false;
}

// The first header of the field wins. An absent header and an empty value both give an empty
// string.
std::string THTTPMessage::GetHeaderValue(THTTPGeneralHeaderField field) const {
  for (const auto& header : FGeneralHeaders) {
    if (header.Field == field) return header.FieldValue;
  }
  return {};
}

std::string THTTPMessage::GetHeaderValue(THTTPRequestHeaderField field) const {
  for (const auto& header : FRequestHeaders) {
    if (header.Field == field) return header.FieldValue;
  }
  return {};
}

std::string THTTPMessage::GetHeaderValue(THTTPResponseHeaderField field) const {
  for (const auto& header : FResponseHeaders) {
    if (header.Field == field) return header.FieldValue;
  }
  return {};
}

std::string THTTPMessage::GetHeaderValue(THTTPEntityHeaderField field) const {
  for (const auto& header : FEntityHeaders) {
    if (header.Field == field) return header.FieldValue;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Parsing

bool ContainsAsciiText(std::string_view text, std::string_view part) {
  // Searches ASCII text ignoring case; an empty part is never found.
  if (part.empty() || part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (platform::SameTextAscii(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

int FindHTTPHeaderEnd(const void* data, int len) {
  // Scans once from the start of the buffer with a fresh scan state.
  THTTPHeadScan scan;
  return FindHTTPHeaderEnd(data, len, scan);
}

int FindHTTPHeaderEnd(const void* data, int len, THTTPHeadScan& scan) {
  // Answers the offset just past the empty line that ends the head, which is the body's first
  // byte, or -1 while that line has not arrived. The scan keeps the current line's start and how
  // far bytes were examined. A caller whose buffer only grows can pass the same scan and resume
  // where the last call stopped. When the end is found, Position and Scanned are left as they
  // were.
  if (data == nullptr || len <= 0) return -1;
  const auto* bytes = static_cast<const char*>(data);
  const auto size = static_cast<std::size_t>(len);
  // One pass over each byte: a line end is looked for once, never again from
  // every line (which made a head of many short lines cost its size squared).
  std::size_t lineStart = scan.Position;
  std::size_t pos = std::max(scan.Scanned, lineStart);
  while (pos < size) {
    const char c = bytes[pos];
    if (c != '\r' && c != '\n') {
      ++pos;
      continue;
    }
    // A CR LF pair, a lone CR and a lone LF each end a line.
    std::size_t next = pos + 1;
    if (c == '\r') {
      // A CR that is the last byte so far: its LF may follow, and must not be
      // taken for an empty line or the body's first byte.
      if (next >= size) break;
      if (bytes[next] == '\n') ++next;
    }
    // For "A\r\n\r\nB" the first line ends at 3, the CR LF at 3 is an empty line, and the answer
    // is 5, where B starts. A head that begins with a line end ends at once.
    if (pos == lineStart) return static_cast<int>(next);  // the empty line
    ++scan.Lines;
    lineStart = next;
    pos = next;
  }
  scan.Position = lineStart;
  // Scanned stops on a trailing CR, so the next call looks at it again.
  scan.Scanned = pos;
  return -1;
}

int ParseHTTPMessage(const void* data, int len, THTTPMessage* message) {
  // Answers the head's length including the empty line, or -1. When the head is incomplete the
  // message is left cleared; null data or a null message leaves it untouched.
  if (data == nullptr || message == nullptr) return -1;
  message->Clear();
  const int headerEnd = FindHTTPHeaderEnd(data, len);
  if (headerEnd < 0) return -1;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t lineStart = 0;
  const auto size = static_cast<std::size_t>(headerEnd);
  while (lineStart < size) {
    std::size_t end = lineStart;
    while (end < size && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    if (end == lineStart) break;  // the empty line
    message->AddRawLine(std::string_view(bytes + lineStart, end - lineStart));
    std::size_t next = end + 1;
    // A CR LF pair is consumed as one line end. The line loop ends at the empty line, which
    // headerEnd places inside the head.
    if (bytes[end] == '\r' && next < size && bytes[next] == '\n') ++next;
    lineStart = next;
  }
  message->ParseLines();
  return headerEnd;
}

}  // namespace sentrova::net
