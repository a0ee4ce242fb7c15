#pragma once
// A small SOAP 1.1 layer over the HTTP client: what the proxies of the SOAP
// services (PortalRFBProtocol, RadarProtocol, SIVVEProtocol) need, and nothing
// more.
//
//   TSoapWriter   writes the body of a message element by element, escaping
//                 every text, and wraps it in the envelope;
//   TSoapNode     an answer's element tree, read by local name and namespace
//                 (prefixes resolved), so that no XML type leaks into a header;
//   SoapHttpRequest / SoapAnswer   the two halves of one call: the HTTP POST
//                 with its SOAPAction, and the reading of what came back, so
//                 that a driver can run the transfer its own way;
//   InvokeSoap    both halves on the calling thread.
//
// Errors: a call that does not give a SOAP answer raises ESoapError with the
// transport's text (or why the answer is no SOAP message); a soap:Fault raises
// ESoapFault whose message is the fault string. Callers turn the message into
// their failure reason.
//
// Any thread; nothing here is shared between calls.

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpClient.h"

namespace sentrova::bridge {

struct TRequestsSettings;

inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXmlSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

class ESoapError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A soap:Fault; what() is the fault string (the fault code when the string is empty).
class ESoapFault : public ESoapError {
public:
  ESoapFault(std::string faultCode, const std::string& faultString);
  const std::string& FaultCode() const { return Code; }

private:
  std::string Code;
};

// Writes the elements of a message body. Each element is written in its
// namespace by a default-namespace declaration where the namespace changes
// from its parent's, so that a reader resolving namespaces finds every element
// where it belongs. Texts are escaped; characters XML 1.0 cannot carry become
// '?', and bytes that are not UTF-8 are read as Windows-1252.
class TSoapWriter {
public:
  void Open(std::string_view name, std::string_view ns);
  // Closes the element opened last; throws std::logic_error when none is open.
  void Close();
  // <name>text</name>; an empty text gives an empty element.
  void Text(std::string_view name, std::string_view ns, std::string_view value);
  // <name xsi:nil="true"/>
  void Nil(std::string_view name, std::string_view ns);

  // The whole message: XML declaration, envelope and body around what was
  // written. Throws std::logic_error when an element is still open.
  std::string Envelope() const;

private:
  void StartTag(std::string_view name, std::string_view ns);

  std::string Body;
  std::vector<std::string> OpenNames;
  std::vector<std::string> Defaults;  // the default namespace in scope at each open element
};

// One element of an answer. Text is the element's own character data (its
// text and CDATA children, joined); Nil is set by xsi:nil="true".
struct TSoapNode {
  std::string LocalName;
  std::string Namespace;
  std::string Text;
  bool Nil = false;
  std::vector<TSoapNode> Children;

  // The first child of that local name in that namespace; null when none.
  const TSoapNode* Child(std::string_view localName, std::string_view ns) const;
};

// Reads a SOAP 1.1 answer: the first element inside its Body. Throws
// ESoapFault for a Fault there, ESoapError when the text is not a SOAP 1.1
// envelope with a Body, or nests deeper than kSoapMaxDepth elements.
inline constexpr int kSoapMaxDepth = 64;
TSoapNode ReadSoapAnswer(std::string_view xml);

// How a call travels. The proxies of this layer never read settings; a driver
// fills this in (FromSettings) and hands it over.
struct TSoapTransport {
  std::chrono::milliseconds Timeout{0};  // connection, and again the answer; 0: the client's own limits
  std::size_t MaxAnswerBytes = platform::kHttpClientMaxBodyBytes;
  bool VerifyServerCertificate = true;
  std::string CaFile{};
  std::stop_token Cancel{};

  // The bridge's [Requests] settings: Timeout (the value read at start), and
  // the delivery's MaxAnswerBytes, VerifyServerCertificate and CaFile.
  static TSoapTransport FromSettings(const TRequestsSettings& settings, std::stop_token cancel);
};

// The POST of one message: Content-Type "text/xml; charset=utf-8" and the
// SOAPAction header with action in quotes.
platform::HttpClientRequest SoapHttpRequest(std::string url, std::string_view action, std::string envelope,
                                            const TSoapTransport& transport);
// What came back: ReadSoapAnswer of the body for a 2xx answer, and for any
// answer whose body holds a Fault (SOAP 1.1 sends faults with status 500).
// Throws ESoapError with the transport's text when the transfer failed, and
// "HTTP <status> <reason>" for another status without a fault.
TSoapNode SoapAnswer(const platform::HttpClientResult& answer);
// Sends and reads, on the calling thread. Throws as SoapAnswer.
TSoapNode InvokeSoap(std::string url, std::string_view action, std::string envelope,
                     const TSoapTransport& transport);

}  // namespace sentrova::bridge
