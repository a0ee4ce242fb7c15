#pragma once
// Binding a SOAP proxy through a WSDL location, for the three proxies
// (PortalRFBProtocol, RadarProtocol, SIVVEProtocol): the WSDL is fetched with
// the HTTP client within the transport's bounds, read with the SOAP layer's
// reader (SoapReader.h: namespaces by URI, prefixes resolved, nesting and time
// bounded), and the address of the proxy's port of its service is the
// endpoint the proxy calls. Only the service, its ports and their address
// elements are read: the calls stay the proxies' own, SOAP 1.1, whatever
// binding the WSDL describes.
//
// Errors are ESoapError, their texts saying which step failed:
//   "Could not fetch the WSDL: <transport error>" (a too large WSDL adds
//     "(more than N bytes)"), or "... : HTTP <status> <reason>";
//   "The WSDL is not well-formed XML: ..." and the reader's other texts
//     ("The WSDL uses the undeclared namespace prefix p", "The WSDL nests its
//     elements too deeply", "Reading the WSDL took longer than its time-out");
//   kWsdlNotADescription, then "The WSDL has no service \"S\"", "The WSDL's
//     service \"S\" has no port \"P\"", "The WSDL's port \"P\" of service \"S\"
//     has no SOAP address".
// The texts never carry the location itself (a query may carry a token); a
// transport error names the server as host:port.
//
// Any thread; nothing here is shared between calls.

#include <chrono>
#include <string>
#include <string_view>

#include "bridge/soap/SoapClient.h"

namespace sentrova::bridge {

inline constexpr std::string_view kWsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
// The SOAP 1.1 and SOAP 1.2 bindings of WSDL 1.1, whose address elements give a port's address.
inline constexpr std::string_view kWsdlSoap11Namespace = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr std::string_view kWsdlSoap12Namespace = "http://schemas.xmlsoap.org/wsdl/soap12/";

inline constexpr std::string_view kWsdlNotADescription = "The WSDL is not a WSDL 1.1 description (wsdl:definitions)";

// Bounds the fetch (connecting, and again the answer) when the transport sets
// no time-out: a WSDL location is outside input like any answer, and a peer
// that never finishes must not hold the caller.
inline constexpr std::chrono::milliseconds kWsdlDefaultTimeout{10000};

// What a proxy binds by: its service and port names and its two defaults.
struct TSoapProxyBinding {
  std::string_view ServiceName;
  std::string_view PortName;
  std::string_view DefaultEndpoint;
  std::string_view DefaultWSDLLocation;
};

// The address that wsdl (a WSDL 1.1 document) gives the port named port of
// the service named service: its soap:address location, else its
// soap12:address location, blanks around it trimmed. Names are compared
// exactly; the first service and the first port of those names count.
// Throws ESoapError.
std::string SoapAddressInWsdl(std::string_view wsdl, std::string_view service, std::string_view port,
                              TSoapDeadline deadline = kNoSoapDeadline);

// GETs the WSDL at location (http or https) with transport's certificate
// settings, cancel token, MaxAnswerBytes and Timeout (kWsdlDefaultTimeout when
// it has none); reads it within that time-out again, counted from its arrival,
// and answers SoapAddressInWsdl of it. Throws ESoapError.
std::string SoapAddressFromWsdl(const std::string& location, std::string_view service, std::string_view port,
                                const TSoapTransport& transport);

// The endpoint a proxy's factory binds to. Without UseWSDL: Addr, or
// binding's DefaultEndpoint when Addr is empty. With it: the address that the
// WSDL at Addr (binding's DefaultWSDLLocation when Addr is empty) gives
// binding's port of binding's service. Throws ESoapError.
std::string SoapProxyEndpoint(bool UseWSDL, std::string Addr, const TSoapProxyBinding& binding,
                              const TSoapTransport& transport);

}  // namespace sentrova::bridge
