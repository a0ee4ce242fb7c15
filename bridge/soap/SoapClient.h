#pragma once
// A small SOAP 1.1 layer over the HTTP client: what the proxies of the SOAP
// services (PortalRFBProtocol, RadarProtocol, SIVVEProtocol) need, and nothing
// more.
//
//   TSoapWriter   writes the body of a message element by element, escaping
//                 every text, and wraps it in the envelope;
//   TSoapAnswer   an answer read in place (SoapReader.h): its elements by
//                 local name and namespace (prefixes resolved), so that no XML
//                 type leaks into a header;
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
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/soap/SoapReader.h"
#include "platform/HttpClient.h"

namespace sentrova::bridge {

struct TRequestsSettings;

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
// answer whose body holds a Fault (SOAP 1.1 sends faults with status 500),
// read by deadline (SoapReadDeadline of the transport's Timeout, taken when
// the answer has arrived). Throws ESoapError with the transport's text when
// the transfer failed, and "HTTP <status> <reason>" for another status
// without a fault.
TSoapAnswer SoapAnswer(const platform::HttpClientResult& answer, TSoapDeadline deadline = kNoSoapDeadline);
// Sends and reads, on the calling thread. Throws as SoapAnswer.
TSoapAnswer InvokeSoap(std::string url, std::string_view action, std::string envelope,
                     const TSoapTransport& transport);

}  // namespace sentrova::bridge
