#pragma once
// The HTTP/1.1 vocabulary of the client layer (methods, versions, status
// codes, the header names of the four header groups, authentication schemes)
// and THTTPMessage, which parses the header block of a request or a response
// into typed header lists, the start-line fields and the authentication
// challenges. The client protocol builds every response header from the lines
// the platform's answer reader splits (AddRawLine, ParseLines) and parses every
// part header of a multipart stream with ParseHTTPMessage. Status lines and
// header lines are read as the platform's clients read them
// (platform/HttpAnswerReader.h).
//
// Header bytes are read as Windows-1252 (the system's code page). The parser
// never throws; a block without its empty line answers -1. A message belongs
// to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::net {

enum THTTPRequestMethod : std::uint8_t {
  rmUnknown,
  rmOptions,
  rmGet,
  rmHead,
  rmPost,
  rmPut,
  rmPatch,
  rmDelete,
  rmTrace,
  rmConnect,
  rmSubscribe,
  rmRenew,
  rmUnsubscribe
};

// "OPTIONS" ... "UNSUBSCRIBE"; empty for rmUnknown.
std::string HTTPRequestMethodName(THTTPRequestMethod method);
// By name, ignoring case; rmUnknown when none.
THTTPRequestMethod HTTPRequestMethodFromName(std::string_view name);

// "1.0" gives 1, "1.1" gives 2, anything else 0.
int HTTPVersionFromText(std::string_view text);

struct THTTPStatusCodeEntry {
  int Code;
  const char* Text;
};
// The status codes of HTTP/1.1 and the system's own 498 and 499: 42 in all.
const std::vector<THTTPStatusCodeEntry>& HTTPStatusCodes();
// The 1-based table entry of a code text ("200"); 0 when it is not in the table.
int HTTPStatusCodeIndex(std::string_view codeText);

enum THTTPGeneralHeaderField : std::uint8_t {
  gfUnknown,
  gfCacheControl,
  gfConnection,
  gfDate,
  gfPragma,
  gfTrailer,
  gfTransferEncoding,
  gfUpgrade,
  gfVia,
  gfWarning
};

enum THTTPRequestHeaderField : std::uint8_t {
  qfUnknown,
  qfAccept,
  qfAcceptCharset,
  qfAcceptEncoding,
  qfAcceptLanguage,
  qfAuthorization,
  qfExpect,
  qfFrom,
  qfHost,
  qfIfMatch,
  qfIfModifiedSince,
  qfIfNoneMatch,
  qfIfRange,
  qfIfUnmodifiedSince,
  qfMaxForwards,
  qfProxyAuthorization,
  qfRange,
  qfRefer,
  qfTE,
  qfUserAgent
};

enum THTTPResponseHeaderField : std::uint8_t {
  pfUnknown,
  pfAcceptRanges,
  pfAge,
  pfETag,
  pfLocation,
  pfProxyAuthenticate,
  pfRetryAfter,
  pfServer,
  pfVary,
  pfWWWAuthenticate
};

enum THTTPEntityHeaderField : std::uint8_t {
  efUnknown,
  efAllow,
  efContentEncoding,
  efContentLanguage,
  efContentLength,
  efContentLocation,
  efContentMD5,
  efContentRange,
  efContentType,
  efExpires,
  efLastModified
};

// Header names by field and back (ignoring case; the unknown member for none).
std::string HTTPHeaderName(THTTPGeneralHeaderField field);
std::string HTTPHeaderName(THTTPRequestHeaderField field);
std::string HTTPHeaderName(THTTPResponseHeaderField field);
std::string HTTPHeaderName(THTTPEntityHeaderField field);
THTTPGeneralHeaderField HTTPGeneralHeaderFromName(std::string_view name);
THTTPRequestHeaderField HTTPRequestHeaderFromName(std::string_view name);
THTTPResponseHeaderField HTTPResponseHeaderFromName(std::string_view name);
THTTPEntityHeaderField HTTPEntityHeaderFromName(std::string_view name);

struct THTTPGeneralHeader {
  THTTPGeneralHeaderField Field = gfUnknown;
  std::string FieldValue;
};
struct THTTPRequestHeader {
  THTTPRequestHeaderField Field = qfUnknown;
  std::string FieldValue;
};
struct THTTPResponseHeader {
  THTTPResponseHeaderField Field = pfUnknown;
  std::string FieldValue;
};
struct THTTPEntityHeader {
  THTTPEntityHeaderField Field = efUnknown;
  std::string FieldValue;
};

enum THTTPAuthenticationType : std::uint8_t { atUnknown, atBasic, atDigest };

struct THTTPAuthenticationHeaderRecord {
  THTTPAuthenticationType AuthenticationType = atUnknown;
  std::string AuthenticationChallenge;  // the text after the scheme name
};

class THTTPAuthenticationHeaders {
public:
  void Add(THTTPAuthenticationType type, std::string challenge);
  // The first index of type; -1 when none.
  int IndexOf(THTTPAuthenticationType type) const;
  // The challenge to answer: the first of the preferred type, else the first
  // Digest, else the first Basic; a Basic one without challenge when none.
  THTTPAuthenticationHeaderRecord Default() const;
  int Count() const { return static_cast<int>(FItems.size()); }
  const THTTPAuthenticationHeaderRecord& Item(int index) const { return FItems.at(static_cast<std::size_t>(index)); }
  void Clear() { FItems.clear(); }
  THTTPAuthenticationType PreferredType() const { return FPreferredType; }
  void SetPreferredType(THTTPAuthenticationType value) { FPreferredType = value; }

private:
  std::vector<THTTPAuthenticationHeaderRecord> FItems;
  THTTPAuthenticationType FPreferredType = atDigest;
};

class THTTPMessage {
public:
  THTTPMessage() = default;

  // Everything back to none: Kind, Version, Method 0, URI empty, StatusCode
  // -1, no table entry, class 0, not Success, no reason, empty lists.
  void Clear();
  // Appends the trimmed text when it is not empty.
  void AddLine(std::string_view text);
  // AddLine for a line as it arrived: bytes read as Windows-1252.
  void AddRawLine(std::string_view raw);
  // Fills the typed fields from the lines.
  void ParseLines();

  bool IsHeaderPresent(THTTPEntityHeaderField field) const;
  // The value of the first header of that field; empty when absent.
  std::string GetHeaderValue(THTTPGeneralHeaderField field) const;
  std::string GetHeaderValue(THTTPRequestHeaderField field) const;
  std::string GetHeaderValue(THTTPResponseHeaderField field) const;
  std::string GetHeaderValue(THTTPEntityHeaderField field) const;

  // A response the client makes up for its own failures: status class 4,
  // not Success, the code (498, 499) and the reason given.
  void MakeUp(int statusCode, std::string reasonPhrase);

  const std::vector<std::string>& Lines() const { return FLines; }
  const std::vector<THTTPGeneralHeader>& GeneralHeaders() const { return FGeneralHeaders; }
  const std::vector<THTTPRequestHeader>& RequestHeaders() const { return FRequestHeaders; }
  const std::vector<THTTPResponseHeader>& ResponseHeaders() const { return FResponseHeaders; }
  const std::vector<THTTPEntityHeader>& EntityHeaders() const { return FEntityHeaders; }
  // 0 none, 1 request, 2 response.
  int Kind() const { return FKind; }
  int Version() const { return FVersion; }
  THTTPRequestMethod Method() const { return FMethod; }
  const std::string& URI() const { return FURI; }
  int StatusCodeIndex() const { return FStatusCodeIndex; }
  int StatusCode() const { return FStatusCode; }
  int StatusClass() const { return FStatusClass; }
  bool Success() const { return FSuccess; }
  const std::string& ReasonPhrase() const { return FReasonPhrase; }
  const THTTPAuthenticationHeaders& Authentications() const { return FAuthentications; }

private:
  void ParseRequestLine(const std::string& line);
  void ParseStatusLine(const std::string& line);

  std::vector<std::string> FLines;
  std::vector<THTTPGeneralHeader> FGeneralHeaders;
  std::vector<THTTPRequestHeader> FRequestHeaders;
  std::vector<THTTPResponseHeader> FResponseHeaders;
  std::vector<THTTPEntityHeader> FEntityHeaders;
  int FKind = 0;
  int FVersion = 0;
  THTTPRequestMethod FMethod = rmUnknown;
  std::string FURI;
  int FStatusCodeIndex = 0;
  int FStatusCode = -1;
  int FStatusClass = 0;
  bool FSuccess = false;
  std::string FReasonPhrase;
  THTTPAuthenticationHeaders FAuthentications;
};

// Whether text holds part, ignoring the case of ASCII letters (header names
// and the tokens of header values are ASCII).
bool ContainsAsciiText(std::string_view text, std::string_view part);

// Clears message, then reads lines from the bytes (a line ends at CR, LF or
// CR LF) up to the first empty line, parses them and answers the number of
// bytes up to and including that line's end. -1 when the bytes end before an
// empty line (the message is left cleared), or for null data or message. An
// empty line whose CR is the last byte given is not complete yet: its LF may
// follow in the next read.
int ParseHTTPMessage(const void* data, int len, THTTPMessage* message);

// The offset just past the header's empty line, or -1 while there is none;
// the same scan as ParseHTTPMessage without building anything.
int FindHTTPHeaderEnd(const void* data, int len);

// Where a header scan stopped, so that a head arriving in many reads is
// scanned once: the start of the first line not yet complete, the bytes of
// that line already known to hold no line end, and the lines complete so far.
struct THTTPHeadScan {
  std::size_t Position = 0;
  std::size_t Scanned = 0;
  std::size_t Lines = 0;
};

// FindHTTPHeaderEnd over bytes that only ever grow at their end (the same
// data each time, longer): goes on where scan stopped and advances it.
int FindHTTPHeaderEnd(const void* data, int len, THTTPHeadScan& scan);

}  // namespace sentrova::net
