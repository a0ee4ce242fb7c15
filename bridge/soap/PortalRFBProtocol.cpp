/*
 * Proxy of the WSLeituraOCR operation Execute. Register records the interface and type names, and
 * every other function looks them up with RequireSoapInterface or RequireSoapType, so Register
 * must run first. ExecuteMessage builds the envelope and ExecuteRequest adds the endpoint and
 * SOAPAction. ExecuteResult reads the HTTP answer into a response, and Execute chains these around
 * one blocking send. GetWSLeituraOCRSoapPort resolves the endpoint, directly or through a WSDL,
 * and builds the port.
 */
#include "bridge/soap/PortalRFBProtocol.h"

#include "bridge/soap/SoapWsdl.h"

namespace sentrova::bridge::PortalRFBProtocol {

void Register() {
  const std::string ns(kNamespace);
  RegisterSoapInterface({std::string(kInterfaceName), std::string(kGuid), ns, std::string(kSOAPAction)});
  // Each type is keyed by its class name for RequireSoapType; the second name is the XML element
  // written or matched, with a dot where the key has an underscore.
  RegisterSoapType({"WSLeituraOCR_ExecuteResponse", "WSLeituraOCR.ExecuteResponse", ns});
  RegisterSoapType({"LeituraOCRSDT", "LeituraOCRSDT", ns});
  RegisterSoapType({"ArrayOfLeituraOCRSDT", "ArrayOfLeituraOCRSDT", ns});
  RegisterSoapType({"WSLeituraOCR_Execute", "WSLeituraOCR.Execute", ns});
}

std::string WSLeituraOCRSoapPort::ExecuteMessage(const WSLeituraOCR_Execute& parameters) {
  // The request is itself the body element; its array keeps its member's
  // name, and each item is written as an element of the item's type.
  const TSoapTypeRegistration execute = RequireSoapType("WSLeituraOCR_Execute");
  // Items and their fields take the namespace of the LeituraOCRSDT registration, while the request
  // and array elements take that of WSLeituraOCR_Execute.
  const TSoapTypeRegistration itemType = RequireSoapType("LeituraOCRSDT");
  const std::string& ns = itemType.Namespace;
  TSoapWriter writer;
  writer.Open(execute.XmlName, execute.Namespace);
  // The array is written under its member's name rather than the registered ArrayOfLeituraOCRSDT
  // name; an empty vector gives an empty wrapper element.
  writer.Open("Leituraocrsdt", execute.Namespace);
  for (const LeituraOCRSDT& item : parameters.Leituraocrsdt) {
    writer.Open(itemType.XmlName, ns);
    // Fields go out in this fixed order, each one even when empty.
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
  // These two closes end the array and then the request element, matching the first two opens.
  writer.Close();
  writer.Close();
  return writer.Envelope();
}

platform::HttpClientRequest WSLeituraOCRSoapPort::ExecuteRequest(const WSLeituraOCR_Execute& parameters) const {
  return SoapHttpRequest(Endpoint, SoapActionOf(RequireSoapInterface(kInterfaceName), "Execute"),
                         ExecuteMessage(parameters), Transport);
}

std::unique_ptr<WSLeituraOCR_ExecuteResponse> WSLeituraOCRSoapPort::ExecuteResult(
    const platform::HttpClientResult& answer, TSoapDeadline deadline) {
  const TSoapTypeRegistration response = RequireSoapType("WSLeituraOCR_ExecuteResponse");
  const TSoapAnswer read = SoapAnswer(answer, deadline);
  const TSoapNode body = read.Element();
  // A body element of another name or namespace gives null, not an error.
  if (body.LocalName() != response.XmlName || body.Namespace() != response.Namespace) return nullptr;
  auto result = std::make_unique<WSLeituraOCR_ExecuteResponse>();
  // A missing Passou leaves the result's Passou empty.
  if (const TSoapNode passou = body.Child("Passou", response.Namespace)) result->Passou = passou.Text();
  return result;
}

std::unique_ptr<WSLeituraOCR_ExecuteResponse> WSLeituraOCRSoapPort::Execute(
    const WSLeituraOCR_Execute& parameters) const {
  const platform::HttpClientResult answer = platform::SendHttpRequest(ExecuteRequest(parameters));
  return ExecuteResult(answer, SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<WSLeituraOCRSoapPort> GetWSLeituraOCRSoapPort(bool UseWSDL, std::string Addr,
                                                             TSoapTransport transport) {
  (void)RequireSoapInterface(kInterfaceName);
  std::string endpoint = SoapProxyEndpoint(
      UseWSDL, std::move(Addr), {kServiceName, kPortName, kDefaultEndpoint, kDefaultWSDLLocation}, transport);
  return std::make_unique<WSLeituraOCRSoapPort>(std::move(endpoint), std::move(transport));
}

}  // namespace sentrova::bridge::PortalRFBProtocol
