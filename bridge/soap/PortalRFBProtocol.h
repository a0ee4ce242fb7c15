#pragma once
// The proxy of the PortalRFB customs reading service (WSLeituraOCR): SOAP 1.1,
// document/literal, every element in the namespace "PortalRFB". The request
// object is itself the body element of the message (WSLeituraOCR.Execute), and
// so is the answer (WSLeituraOCR.ExecuteResponse).
//
// Each object owns what it holds; the caller owns both the request and the
// result. A proxy object is used by one thread at a time.
//
// The interface and its types are registered with the SOAP registry
// (Register, SoapRegistry.h); the factory, the messages and the reading of
// answers need those registrations and throw ESoapError without them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/soap/SoapClient.h"
#include "bridge/soap/SoapRegistry.h"

namespace sentrova::bridge::PortalRFBProtocol {

inline constexpr std::string_view kInterfaceName = "WSLeituraOCRSoapPort";
inline constexpr std::string_view kGuid = "{F2960A2A-A82A-34CF-FE8D-DD66284E71C9}";
inline constexpr std::string_view kNamespace = "PortalRFB";
inline constexpr std::string_view kSOAPAction = "PortalRFBaction/AWSLEITURAOCR.Execute";
inline constexpr std::string_view kServiceName = "WSLeituraOCR";
inline constexpr std::string_view kPortName = "WSLeituraOCRSoapPort";
// Where a proxy made without an address sends its calls.
inline constexpr std::string_view kDefaultEndpoint =
    "http://localhost:8080/portalrfb/servlet/com.portalrfb.awsleituraocr";
// Where a proxy bound through a WSDL without an address reads it: the service's own.
inline constexpr std::string_view kDefaultWSDLLocation =
    "http://localhost:8080/portalrfb/servlet/com.portalrfb.awsleituraocr?WSDL";

// One reading. Every member is always written, empty ones as empty elements.
struct LeituraOCRSDT {
  std::string CodigoRecintoAlfandegado;
  std::string ChaveExterna;
  std::string IndicacaoTipoEvento;
  std::string PlacaVeiculoCavalo;
  std::string StatusPlacaCavalo;
  std::string PlacaVeiculoCarroceria;
  std::string StatusPlacaCarroceria;
  std::string PlacaVeiculoBiTrem;
  std::string StatusPlacaBiTrem;
  std::string PlacaVeiculoExtra;
  std::string StatusPlacaExtra;
  std::string PathIMGPlacaVeiCavalo;
  std::string PathIMGPlacaVeiCarroceria;
  std::string PathIMGPlacaVeiBiTrem;
  std::string PathIMGPlacaVeiExtra;
  std::string DHEvento;
  std::string LocalEvento;
};

using ArrayOfLeituraOCRSDT = std::vector<LeituraOCRSDT>;

// "WSLeituraOCR.Execute": the array as "Leituraocrsdt", each item as an
// element "LeituraOCRSDT".
struct WSLeituraOCR_Execute {
  ArrayOfLeituraOCRSDT Leituraocrsdt;
};

// "WSLeituraOCR.ExecuteResponse".
struct WSLeituraOCR_ExecuteResponse {
  std::string Passou;
};

// Registers the interface WSLeituraOCRSoapPort (kNamespace, kSOAPAction) and
// the types WSLeituraOCR_ExecuteResponse ("WSLeituraOCR.ExecuteResponse"),
// LeituraOCRSDT, ArrayOfLeituraOCRSDT and WSLeituraOCR_Execute
// ("WSLeituraOCR.Execute"), all in kNamespace. Any thread, any number of times.
void Register();

class WSLeituraOCRSoapPort {
public:
  WSLeituraOCRSoapPort(std::string endpoint, TSoapTransport transport)
      : Endpoint(std::move(endpoint)), Transport(std::move(transport)) {}

  // Sends parameters and waits for the answer. Null when the answer's body
  // holds no WSLeituraOCR.ExecuteResponse. Throws ESoapError / ESoapFault.
  std::unique_ptr<WSLeituraOCR_ExecuteResponse> Execute(const WSLeituraOCR_Execute& parameters) const;

  // The two halves of Execute, for a caller that runs the transfer itself.
  platform::HttpClientRequest ExecuteRequest(const WSLeituraOCR_Execute& parameters) const;
  static std::unique_ptr<WSLeituraOCR_ExecuteResponse> ExecuteResult(const platform::HttpClientResult& answer,
                                                                      TSoapDeadline deadline = kNoSoapDeadline);

  // The message of a call, as sent.
  static std::string ExecuteMessage(const WSLeituraOCR_Execute& parameters);

  const std::string Endpoint;
  const TSoapTransport Transport;
};

// The service bound to Addr, or to kDefaultEndpoint when Addr is empty; throws
// ESoapError when the interface is not registered. With
// UseWSDL, Addr (kDefaultWSDLLocation when empty) is a WSDL location: the
// proxy is bound to the address it gives the port kPortName of the service
// kServiceName, fetched and read within transport's bounds (SoapWsdl.h), and
// a WSDL that cannot be fetched or read, or lacks them, throws ESoapError
// saying which.
std::unique_ptr<WSLeituraOCRSoapPort> GetWSLeituraOCRSoapPort(bool UseWSDL = false, std::string Addr = {},
                                                             TSoapTransport transport = {});

}  // namespace sentrova::bridge::PortalRFBProtocol
