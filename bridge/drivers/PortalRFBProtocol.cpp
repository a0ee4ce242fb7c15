/*
 * Builds the SOAP envelope for the WSLeituraOCR.Execute operation, sends it over HTTP and reads
 * the Passou value from the answer. ExecuteMessage writes the envelope, ExecuteRequest wraps it
 * with the endpoint, SOAP action and transport, and Execute sends that request and hands the
 * answer to ExecuteResult. ExecuteResult has a read deadline taken from the transport's timeout.
 * GetWSLeituraOCRSoapPort works out the endpoint and then builds the port.
 */
#include "bridge/drivers/PortalRFBProtocol.h"

#include "bridge/drivers/SoapWsdl.h"

namespace sentrova::bridge::PortalRFBProtocol {

// Each Open is matched by a later argument-less Close, so elements nest in call order. The Text
// calls fix the child order of every LeituraOCRSDT element. An empty Leituraocrsdt list still
// writes the wrapper element, with no children.
std::string WSLeituraOCRSoapPort::ExecuteMessage(const WSLeituraOCR_Execute& parameters) {
  const std::string_view ns = kNamespace;
  TSoapWriter writer;
  writer.Open("WSLeituraOCR.Execute", ns);
  writer.Open("Leituraocrsdt", ns);
  for (const LeituraOCRSDT& item : parameters.Leituraocrsdt) {
    writer.Open("LeituraOCRSDT", ns);
    writer.Text("CodigoRecintoAlfandegado", ns, item.CodigoRecintoAlfandegado);
    writer.Text("ChaveExterna", ns, item.ChaveExterna);
    writer.Text("IndicacaoTipoEvento", ns, item.IndicacaoTipoEvento);
    writer.Text("PlacaVeiculoCavalo", ns, item.PlacaVeiculoCavalo);
    writer.Text("StatusPlacaCavalo", ns, item.StatusPlacaCavalo);
    writer.Text("PlacaVeiculoCarroceria", ns, item.PlacaVeiculoCarroceria);
    writer.Text("StatusPlacaCarroceria", ns, item.StatusPlacaCarroceria);
    writer.Text("PlacaVeiculoBiTrem", ns, item.PlacaVeiculoBiTrem);
    writer.Text("StatusPlacaBiTrem", ns, item.StatusPlacaBiTrem);
    writer.Text("PlacaVeiculoExtra", ns, item.PlacaVeiculoExtra);
    writer.Text("StatusPlacaExtra", ns, item.StatusPlacaExtra);
    writer.Text("PathIMGPlacaVeiCavalo", ns, item.PathIMGPlacaVeiCavalo);
    writer.Text("PathIMGPlacaVeiCarroceria", ns, item.PathIMGPlacaVeiCarroceria);
    writer.Text("PathIMGPlacaVeiBiTrem", ns, item.PathIMGPlacaVeiBiTrem);
    writer.Text("PathIMGPlacaVeiExtra", ns, item.PathIMGPlacaVeiExtra);
    writer.Text("DHEvento", ns, item.DHEvento);
    writer.Text("LocalEvento", ns, item.LocalEvento);
    writer.Close();
  }
  // These close Leituraocrsdt and then WSLeituraOCR.Execute; Envelope is taken only after both are
  // closed.
  writer.Close();
  writer.Close();
  return writer.Envelope();
}

// Builds the request without sending it, so a caller can send it itself and pass the answer to
// ExecuteResult.
platform::HttpClientRequest WSLeituraOCRSoapPort::ExecuteRequest(const WSLeituraOCR_Execute& parameters) const {
  return SoapHttpRequest(Endpoint, kSOAPAction, ExecuteMessage(parameters), Transport);
}

std::unique_ptr<WSLeituraOCR_ExecuteResponse> WSLeituraOCRSoapPort::ExecuteResult(
    const platform::HttpClientResult& answer, TSoapDeadline deadline) {
  const TSoapAnswer read = SoapAnswer(answer, deadline);
  const TSoapNode body = read.Element();
  // Any other body element, by name or namespace, gives nullptr rather than a response object.
  if (body.LocalName() != "WSLeituraOCR.ExecuteResponse" || body.Namespace() != kNamespace) return nullptr;
  auto result = std::make_unique<WSLeituraOCR_ExecuteResponse>();
  // A missing Passou child leaves the field at its default value.
  if (const TSoapNode passou = body.Child("Passou", kNamespace)) result->Passou = passou.Text();
  return result;
}

std::unique_ptr<WSLeituraOCR_ExecuteResponse> WSLeituraOCRSoapPort::Execute(
    const WSLeituraOCR_Execute& parameters) const {
  const platform::HttpClientResult answer = platform::SendHttpRequest(ExecuteRequest(parameters));
  return ExecuteResult(answer, SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<WSLeituraOCRSoapPort> GetWSLeituraOCRSoapPort(bool UseWSDL, std::string Addr,
                                                             TSoapTransport transport) {
  // SoapProxyEndpoint chooses between Addr, the WSDL and the default endpoint, using UseWSDL and
  // the service and port names.
  std::string endpoint = SoapProxyEndpoint(
      UseWSDL, std::move(Addr), {kServiceName, kPortName, kDefaultEndpoint, kDefaultWSDLLocation}, transport);
  return std::make_unique<WSLeituraOCRSoapPort>(std::move(endpoint), std::move(transport));
}

}  // namespace sentrova::bridge::PortalRFBProtocol
