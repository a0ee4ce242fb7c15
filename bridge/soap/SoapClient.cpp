/*
 * Writes SOAP 1.1 request messages and turns HTTP results into read answers. TSoapWriter appends
 * markup to Body while two parallel stacks, OpenNames and Defaults, record each open element and
 * the default namespace it declares. Open pushes both stacks, Close pops both, and Envelope
 * requires both to be empty before wrapping Body. SoapHttpRequest copies the transport's limits
 * into a POST, SoapAnswer checks the transfer and the status before handing the body to
 * ReadSoapAnswer, and InvokeSoap chains the two.
 */
#include "bridge/soap/SoapClient.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "bridge/shared/PlatewiseServerTypes.h"
#include "core/Utf16.h"
#include "platform/AsciiText.h"

namespace sentrova::bridge {

namespace {

bool IsXmlChar(char32_t c) {
  // This is the XML 1.0 Char set. It excludes the other C0 controls, surrogates, U+FFFE and
  // U+FFFF.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Character data or an attribute value that cannot change the document's
// structure, in UTF-8.
std::string EscapeXmlText(std::string_view text) {
  std::u32string safe = core::Utf8ToCodePoints(text);
  for (char32_t& c : safe) {
    // Each code point outside that set, for example U+0001, becomes '?'.
    if (!IsXmlChar(c)) c = U'?';
  }
  const std::string utf8 = core::CodePointsToUtf8(safe);
  std::string escaped;
  escaped.reserve(utf8.size() + 16);
  // A byte-wise scan is enough here because UTF-8 continuation and lead bytes are all at least
  // 0x80 and never match these ASCII characters. Escaping '"' as well lets the same function serve
  // the xmlns attribute values.
  for (const char c : utf8) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\r': escaped += "&#13;"; break;  // kept: a parser would turn a bare CR into LF
      default: escaped += c;
    }
  }
  return escaped;
}

// Element names come from the proxies, never from outside; a name that is no
// XML name is a programming error.
void RequireName(std::string_view name) {
  const auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  // Only ASCII letters, digits, '_', '-' and '.' are accepted, so no prefix or colon can enter a
  // name. A name such as "1abc" or "-x" throws.
  if (name.empty() || !std::all_of(name.begin(), name.end(), nameChar) || (name[0] >= '0' && name[0] <= '9') ||
      name[0] == '-' || name[0] == '.') {
    throw std::logic_error("Not an XML element name: " + std::string(name));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void TSoapWriter::StartTag(std::string_view name, std::string_view ns) {
  RequireName(name);
  // At top level nothing is in scope, so the first element with a non-empty namespace declares it.
  const std::string& inScope = Defaults.empty() ? std::string() : Defaults.back();
  Body += '<';
  Body += name;
  // Text and Nil push nothing, so their declaration covers only themselves. Each of two sibling
  // data elements under a wrapper in the contract namespace therefore declares its own xmlns.
  if (ns != inScope) {
    Body += " xmlns=\"";
    Body += EscapeXmlText(ns);
    Body += '"';
  }
}

void TSoapWriter::Open(std::string_view name, std::string_view ns) {
  StartTag(name, ns);
  Body += '>';
  OpenNames.emplace_back(name);
  Defaults.emplace_back(ns);
}

void TSoapWriter::Close() {
  if (OpenNames.empty()) throw std::logic_error("No SOAP element is open");
  Body += "</";
  Body += OpenNames.back();
  Body += '>';
  OpenNames.pop_back();
  // The two stacks are always popped together, which keeps Defaults.back() paired with the element
  // being closed.
  Defaults.pop_back();
}

void TSoapWriter::Text(std::string_view name, std::string_view ns, std::string_view value) {
  StartTag(name, ns);
  Body += '>';
  Body += EscapeXmlText(value);
  Body += "</";
  Body += name;
  Body += '>';
}

void TSoapWriter::Nil(std::string_view name, std::string_view ns) {
  StartTag(name, ns);
  // The xsi prefix is declared only on the envelope root that Envelope writes.
  Body += " xsi:nil=\"true\"/>";
}

std::string TSoapWriter::Envelope() const {
  if (!OpenNames.empty()) throw std::logic_error("A SOAP element is still open: " + OpenNames.back());
  std::string message;
  message.reserve(Body.size() + 300);
  message += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  message += "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
  message += kSoapEnvelopeNamespace;
  message += "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"";
  message += kXmlSchemaInstanceNamespace;
  message += "\"><SOAP-ENV:Body>";
  message += Body;
  message += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return message;
}

TSoapTransport TSoapTransport::FromSettings(const TRequestsSettings& settings, std::stop_token cancel) {
  TSoapTransport transport;
  transport.Cancel = std::move(cancel);
  // The timeout comes from the global RequestsTimeout as it reads now, not from settings. A
  // negative value is clamped to 0, meaning the client's own limits.
  transport.Timeout = std::chrono::milliseconds{std::max(0, RequestsTimeout.load())};
  transport.MaxAnswerBytes = settings.MaxAnswerBytes;
  transport.VerifyServerCertificate = settings.VerifyServerCertificate;
  transport.CaFile = settings.CaFile;
  return transport;
}

platform::HttpClientRequest SoapHttpRequest(std::string url, std::string_view action, std::string envelope,
                                            const TSoapTransport& transport) {
  platform::HttpClientRequest request;
  request.Method = "POST";
  request.Url = std::move(url);
  request.ContentType = "text/xml; charset=utf-8";
  // Appended piece by piece: GCC 12 at -O3 misreads "\"" + std::string as an
  // overlapping copy (-Wrestrict).
  std::string quotedAction(1, '"');
  quotedAction += action;
  quotedAction += '"';
  request.Headers.Set("SOAPAction", quotedAction);
  // The server is asked to close after the answer, so each call uses its own connection.
  request.Headers.Set("Connection", "Close");
  request.Body = std::move(envelope);
  // The one Timeout bounds the connection and again the answer.
  request.ConnectTimeout = transport.Timeout;
  request.ResponseTimeout = transport.Timeout;
  request.MaxBodyBytes = transport.MaxAnswerBytes;
  request.VerifyServerCertificate = transport.VerifyServerCertificate;
  request.CaFile = transport.CaFile;
  request.Cancel = transport.Cancel;
  return request;
}

TSoapAnswer SoapAnswer(const platform::HttpClientResult& answer, TSoapDeadline deadline) {
  // A failed transfer reports the transport's own text.
  if (!answer.Ok()) throw ESoapError(answer.Error);
  const bool success = answer.Status >= 200 && answer.Status <= 299;
  if (success) return ReadSoapAnswer(answer.Body, deadline);
  // A fault comes with an error status; anything else that status tells.
  try {
    (void)ReadSoapAnswer(answer.Body, deadline);
  } catch (const ESoapFault&) {
    throw;
  } catch (const ESoapError&) {
    // not a fault: the status says it
  }
  throw ESoapError("HTTP " + std::to_string(answer.Status) + " " + answer.Reason);
}

TSoapAnswer InvokeSoap(std::string url, std::string_view action, std::string envelope,
                     const TSoapTransport& transport) {
  const platform::HttpClientResult answer =
      platform::SendHttpRequest(SoapHttpRequest(std::move(url), action, std::move(envelope), transport));
  // The read deadline starts once SendHttpRequest has returned.
  return SoapAnswer(answer, SoapReadDeadline(transport.Timeout));
}

}  // namespace sentrova::bridge
