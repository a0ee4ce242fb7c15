/*
 * Writes SOAP 1.1 request envelopes and reads SOAP answers into a tree of TSoapNode. TSoapWriter
 * builds the body with Open, Text, Nil and Close, keeping a stack of open names and their default
 * namespaces so an xmlns attribute is written only where the namespace changes; Envelope then
 * wraps the finished body. Reading parses with pugixml and converts each element into a TSoapNode
 * whose names are already resolved to namespace URIs. It checks the envelope and its Body and
 * turns a SOAP fault into ESoapFault. SoapHttpRequest builds the POST, SoapAnswer maps its HTTP
 * result onto an answer or an error, and InvokeSoap chains the two.
 */
#include "bridge/drivers/SoapClient.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "bridge/shared/PlatewiseServerTypes.h"
#include "core/Utf16.h"
#include "platform/AsciiText.h"

namespace sentrova::bridge {

namespace {

// These are the characters XML 1.0 allows; most C0 controls, the surrogates and U+FFFE/U+FFFF are
// excluded.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Character data or an attribute value that cannot change the document's
// structure, in UTF-8.
std::string EscapeXmlText(std::string_view text) {
  // A code point outside that set becomes '?', e.g. a NUL or a form feed, since XML 1.0 forbids it
  // even as a character reference.
  std::u32string safe = core::Utf8ToCodePoints(text);
  for (char32_t& c : safe) {
    if (!IsXmlChar(c)) c = U'?';
  }
  const std::string utf8 = core::CodePointsToUtf8(safe);
  std::string escaped;
  escaped.reserve(utf8.size() + 16);
  // The loop works on bytes after re-encoding: the bytes of multi-byte UTF-8 sequences are never
  // ASCII, so only real ASCII characters match a case. The quote is escaped so the same text can
  // go into an attribute value.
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
  // Only ASCII letters, digits, '_', '-' and '.' pass, so a colon is refused and names are never
  // prefixed; the first character may not be a digit, '-' or '.'.
  const auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), nameChar) || (name[0] >= '0' && name[0] <= '9') ||
      name[0] == '-' || name[0] == '.') {
    throw std::logic_error("Not an XML element name: " + std::string(name));
  }
}

// --- reading ---------------------------------------------------------------

using TNamespaceScope = std::vector<std::pair<std::string, std::string>>;  // prefix ("" = default), URI

// The first colon splits the name, so "a:b:c" has prefix "a" and local name "b:c".
std::string_view PrefixOf(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

std::string_view LocalOf(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Adds the declarations of node to scope; answers how many were added.
std::size_t Declare(const pugi::xml_node& node, TNamespaceScope& scope) {
  // The count lets Convert drop exactly these declarations from the scope when it leaves the
  // element.
  std::size_t added = 0;
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    const std::string_view name = attribute.name();
    if (name == "xmlns") {
      scope.emplace_back("", attribute.value());
      ++added;
    } else if (name.substr(0, 6) == "xmlns:") {
      scope.emplace_back(std::string(name.substr(6)), attribute.value());
      ++added;
    }
  }
  return added;
}

// The URI bound to prefix, the latest declaration first; "" when unbound
// (an unprefixed name outside any default namespace).
std::string Resolve(std::string_view prefix, const TNamespaceScope& scope) {
  // The xml prefix is bound by definition and never needs declaring.
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  // Searching from the back lets an inner redeclaration shadow an outer one.
  for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
    if (it->first == prefix) return it->second;
  }
  // An unprefixed name with no default namespace resolves to "", which is how Child finds the
  // unqualified fault children.
  if (!prefix.empty()) throw ESoapError("The answer uses the undeclared namespace prefix " + std::string(prefix));
  return {};
}

TSoapNode Convert(const pugi::xml_node& element, TNamespaceScope& scope, int depth) {
  // The limit bounds the recursion: a deeply nested answer fails with ESoapError instead of
  // exhausting the stack.
  if (depth > kSoapMaxDepth) throw ESoapError("The answer nests its elements too deeply");
  // Declarations are added before any name is resolved, because an element may declare the prefix
  // it uses itself.
  const std::size_t declared = Declare(element, scope);
  TSoapNode node;
  node.LocalName = std::string(LocalOf(element.name()));
  node.Namespace = Resolve(PrefixOf(element.name()), scope);
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    const std::string_view name = attribute.name();
    // Only a prefixed attribute named nil counts, since unprefixed attributes belong to no
    // namespace; when several match, the last one decides, and any value other than "true" or "1"
    // gives false.
    if (LocalOf(name) != "nil" || PrefixOf(name).empty()) continue;
    if (Resolve(PrefixOf(name), scope) != kXmlSchemaInstanceNamespace) continue;
    const std::string_view value = platform::TrimBlanks(attribute.value());
    node.Nil = value == "true" || value == "1";
  }
  for (const pugi::xml_node& child : element.children()) {
    // The text of direct children is joined; text inside child elements stays with those children,
    // and comments and processing instructions are dropped.
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      node.Text += child.value();
    } else if (child.type() == pugi::node_element) {
      node.Children.push_back(Convert(child, scope, depth + 1));
    }
  }
  // Dropping this element's declarations restores the parent's scope for the elements that follow
  // it.
  scope.resize(scope.size() - declared);
  return node;
}

const TSoapNode* FirstElement(const TSoapNode& node) {
  return node.Children.empty() ? nullptr : &node.Children.front();
}

}  // namespace

// ---------------------------------------------------------------------------

ESoapFault::ESoapFault(std::string faultCode, const std::string& faultString)
    : ESoapError(faultString.empty() ? (faultCode.empty() ? std::string("SOAP fault") : faultCode) : faultString),
      Code(std::move(faultCode)) {}

// The namespace in scope is that of the innermost open element; at the top level it is empty, so a
// non-empty ns there always gets an xmlns attribute.
void TSoapWriter::StartTag(std::string_view name, std::string_view ns) {
  RequireName(name);
  const std::string& inScope = Defaults.empty() ? std::string() : Defaults.back();
  Body += '<';
  Body += name;
  if (ns != inScope) {
    Body += " xmlns=\"";
    Body += EscapeXmlText(ns);
    Body += '"';
  }
}

// Every Open needs a matching Close before Envelope.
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
  Defaults.pop_back();
}

// A text element leaves the namespace stack unchanged, so its xmlns applies to itself alone.
void TSoapWriter::Text(std::string_view name, std::string_view ns, std::string_view value) {
  StartTag(name, ns);
  Body += '>';
  Body += EscapeXmlText(value);
  Body += "</";
  Body += name;
  Body += '>';
}

// The xsi prefix is declared on the envelope that Envelope writes.
void TSoapWriter::Nil(std::string_view name, std::string_view ns) {
  StartTag(name, ns);
  Body += " xsi:nil=\"true\"/>";
}

// The envelope declares the SOAP-ENV, xsd and xsi prefixes that the body may use.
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

// The namespace must match exactly, so "" matches only unqualified children; the first match in
// document order is answered.
const TSoapNode* TSoapNode::Child(std::string_view localName, std::string_view ns) const {
  for (const TSoapNode& child : Children) {
    if (child.LocalName == localName && child.Namespace == ns) return &child;
  }
  return nullptr;
}

TSoapNode ReadSoapAnswer(std::string_view xml) {
  pugi::xml_document document;
  // encoding_auto lets pugixml take the encoding from a byte-order mark or the XML declaration.
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) throw ESoapError(std::string("The answer is not well-formed XML: ") + parsed.description());
  TNamespaceScope scope;
  const TSoapNode envelope = Convert(document.document_element(), scope, 0);
  if (envelope.LocalName != "Envelope" || envelope.Namespace != kSoapEnvelopeNamespace) {
    throw ESoapError("The answer is not a SOAP 1.1 envelope");
  }
  const TSoapNode* body = envelope.Child("Body", kSoapEnvelopeNamespace);
  if (!body) throw ESoapError("The answer's envelope has no Body");
  const TSoapNode* first = FirstElement(*body);
  if (!first) throw ESoapError("The answer's Body is empty");
  // The fault code is trimmed and the fault string kept as it is; ESoapFault's message falls back
  // to the code, then to "SOAP fault", when they are empty.
  if (first->LocalName == "Fault" && first->Namespace == kSoapEnvelopeNamespace) {
    // SOAP 1.1 writes the fault's children unqualified.
    const TSoapNode* code = first->Child("faultcode", "");
    const TSoapNode* text = first->Child("faultstring", "");
    throw ESoapFault(code ? std::string(platform::TrimBlanks(code->Text)) : std::string(),
                     text ? text->Text : std::string());
  }
  // Answers a copy of the first element of the Body, such as an operation's response wrapper.
  return *first;
}

TSoapTransport TSoapTransport::FromSettings(const TRequestsSettings& settings, std::stop_token cancel) {
  TSoapTransport transport;
  transport.Cancel = std::move(cancel);
  // A negative [Requests] Timeout is clamped to 0; SoapHttpRequest uses this one value as both the
  // connect and the response time-out.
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
  // SOAP 1.1 sends the action quoted.
  request.Headers.Set("SOAPAction", "\"" + std::string(action) + "\"");
  // Asks the server to close the connection after its one answer.
  request.Headers.Set("Connection", "Close");
  request.Body = std::move(envelope);
  request.ConnectTimeout = transport.Timeout;
  request.ResponseTimeout = transport.Timeout;
  request.MaxBodyBytes = transport.MaxAnswerBytes;
  request.VerifyServerCertificate = transport.VerifyServerCertificate;
  request.CaFile = transport.CaFile;
  request.Cancel = transport.Cancel;
  return request;
}

TSoapNode SoapAnswer(const platform::HttpClientResult& answer) {
  // A transport failure is reported by its error text alone.
  if (!answer.Ok()) throw ESoapError(answer.Error);
  const bool success = answer.Status >= 200 && answer.Status <= 299;
  // A fault inside a 2xx answer still throws ESoapFault from ReadSoapAnswer.
  if (success) return ReadSoapAnswer(answer.Body);
  // A fault comes with an error status; anything else that status tells.
  try {
    (void)ReadSoapAnswer(answer.Body);
  } catch (const ESoapFault&) {
    // For any other status the body is read only to find a fault; other read errors are swallowed
    // so the status is reported, e.g. "HTTP 500 Internal Server Error".
    throw;
  } catch (const ESoapError&) {
    // not a fault: the status says it
  }
  throw ESoapError("HTTP " + std::to_string(answer.Status) + " " + answer.Reason);
}

TSoapNode InvokeSoap(std::string url, std::string_view action, std::string envelope,
                     const TSoapTransport& transport) {
  // Blocks the calling thread for the whole exchange.
  return SoapAnswer(platform::SendHttpRequest(SoapHttpRequest(std::move(url), action, std::move(envelope), transport)));
}

}  // namespace sentrova::bridge
