/*
 * Finds the endpoint a SOAP proxy calls, either given directly or read out of a WSDL.
 * SoapProxyEndpoint picks the source. On the WSDL path, SoapAddressFromWsdl fetches the document
 * by HTTP GET within the transport's limits. SoapAddressInWsdl then parses it, requires a WSDL
 * definitions root, and walks to the service and the port matched by their name attributes. From
 * that port it takes the address element's location, trying the SOAP 1.1 namespace before SOAP
 * 1.2, and each missing step raises ESoapError.
 */
#include "bridge/soap/SoapWsdl.h"

#include <utility>

#include "bridge/soap/SoapReader.h"
#include "platform/AsciiText.h"
#include "platform/HttpClient.h"

namespace sentrova::bridge {

namespace {

std::string WsdlQuoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted += name;
  quoted += '"';
  return quoted;
}

// The first element named name (its "name" attribute) among parent's
// children of that local name in the WSDL namespace.
TSoapNode WsdlNamed(const TSoapNode& parent, std::string_view localName, std::string_view name) {
  // Next searches only the siblings after node, so each child of that name is visited once, in
  // document order; when names repeat, the first wins.
  for (TSoapNode node = parent.Child(localName, kWsdlNamespace); node; node = node.Next(localName, kWsdlNamespace)) {
    if (node.Attribute("name") == name) return node;
  }
  return {};
}

// The location of port's address element in the namespace ns; empty when it
// has none (or an empty one).
std::string_view WsdlAddressIn(const TSoapNode& port, std::string_view ns) {
  // Child answers an empty node when there is no address, and Attribute on an empty node answers
  // an empty view, so the chain needs no check of its own; blanks around the location are trimmed.
  return platform::TrimBlanks(port.Child("address", ns).Attribute("location"));
}

}  // namespace

std::string SoapAddressInWsdl(std::string_view wsdl, std::string_view service, std::string_view port,
                              TSoapDeadline deadline) {
  const TSoapDocument document(wsdl, "WSDL", deadline);
  const TSoapNode definitions = document.Root();
  if (definitions.LocalName() != "definitions" || definitions.Namespace() != kWsdlNamespace) {
    throw ESoapError(std::string(kWsdlNotADescription));
  }
  const TSoapNode serviceNode = WsdlNamed(definitions, "service", service);
  if (!serviceNode) throw ESoapError("The WSDL has no service " + WsdlQuoted(service));
  const TSoapNode portNode = WsdlNamed(serviceNode, "port", port);
  if (!portNode) throw ESoapError("The WSDL's service " + WsdlQuoted(service) + " has no port " + WsdlQuoted(port));
  std::string_view address = WsdlAddressIn(portNode, kWsdlSoap11Namespace);
  if (address.empty()) address = WsdlAddressIn(portNode, kWsdlSoap12Namespace);
  if (address.empty()) {
    throw ESoapError("The WSDL's port " + WsdlQuoted(port) + " of service " + WsdlQuoted(service) + " has no SOAP address");
  }
  // address views text inside document, which is destroyed on return, so the text is copied out
  // here.
  return std::string(address);
}

std::string SoapAddressFromWsdl(const std::string& location, std::string_view service, std::string_view port,
                                const TSoapTransport& transport) {
  // A timeout of zero or less falls back to kWsdlDefaultTimeout, which then bounds the connect,
  // the response and the parse alike.
  const std::chrono::milliseconds timeout =
      transport.Timeout.count() > 0 ? transport.Timeout : kWsdlDefaultTimeout;
  platform::HttpClientRequest request;
  request.Method = "GET";
  request.Url = location;
  request.ConnectTimeout = timeout;
  request.ResponseTimeout = timeout;
  request.MaxBodyBytes = transport.MaxAnswerBytes;
  request.VerifyServerCertificate = transport.VerifyServerCertificate;
  request.CaFile = transport.CaFile;
  request.Cancel = transport.Cancel;
  const platform::HttpClientResult answer = platform::SendHttpRequest(request);
  if (!answer.Ok()) {
    std::string text = "Could not fetch the WSDL: " + answer.Error;
    if (answer.ErrorKind == platform::TransferError::TooLarge) {
      text += " (more than " + std::to_string(transport.MaxAnswerBytes) + " bytes)";
    }
    throw ESoapError(text);
  }
  if (answer.Status < 200 || answer.Status > 299) {
    throw ESoapError("Could not fetch the WSDL: HTTP " + std::to_string(answer.Status) + " " + answer.Reason);
  }
  // The read deadline is counted from after the fetch, so parsing gets a full timeout of its own.
  return SoapAddressInWsdl(answer.Body, service, port, SoapReadDeadline(timeout));
}

std::string SoapProxyEndpoint(bool UseWSDL, std::string Addr, const TSoapProxyBinding& binding,
                              const TSoapTransport& transport) {
  if (!UseWSDL) return Addr.empty() ? std::string(binding.DefaultEndpoint) : std::move(Addr);
  if (Addr.empty()) Addr = binding.DefaultWSDLLocation;
  return SoapAddressFromWsdl(Addr, binding.ServiceName, binding.PortName, transport);
}

}  // namespace sentrova::bridge
