/*
 * Builds and reads the messages of the IWsPULPR proxy. Register puts the interface and its three
 * data types into the SOAP registry, and every message writer and answer reader here looks up its
 * namespaces there at call time, so Register must run first. An operation opens a wrapper element
 * named after itself in the contract namespace, writes its arguments, wraps the body with
 * TSoapWriter::Envelope and posts it through SoapHttpRequest with the action from SOAPActionOf.
 * SIVVEResultOf then picks "<operation>Result" out of the answer's wrapper and copies it into a
 * RespuestaWS2.
 */
#include "bridge/soap/SIVVEProtocol.h"

#include "bridge/soap/SoapWsdl.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge::SIVVEProtocol {

void Register() {
  // SoapActionOf fills in %operationName%, so "EnviarDatos" gives kContractNamespace +
  // "IWsPULPR/EnviarDatos".
  RegisterSoapInterface({std::string(kInterfaceName), std::string(kGuid), std::string(kContractNamespace),
                         std::string(kContractNamespace) + "IWsPULPR/%operationName%"});
  // The type classes (suffix 2) carry the members; the classes without the
  // suffix name the element form of the same type.
  const std::string data(kDataNamespace);
  // Both class names map to one XML type name, so a lookup by either name yields the same
  // namespace.
  for (const char* name : {"InfoLectura2", "InfoLectura"}) RegisterSoapType({name, "InfoLectura", data});
  for (const char* name : {"InfoOrigen2", "InfoOrigen"}) RegisterSoapType({name, "InfoOrigen", data});
  for (const char* name : {"RespuestaWS2", "RespuestaWS"}) RegisterSoapType({name, "RespuestaWS", data});
}

namespace {

// The data contracts' arguments and their members lie in their type's
// namespace; so do the results and theirs.
void SIVVEOptionalText(TSoapWriter& writer, std::string_view name, std::string_view ns,
                  const std::optional<std::string>& value) {
  // An unassigned member writes no element at all, not a nil one; an assigned empty string gives
  // an empty element.
  if (value) writer.Text(name, ns, *value);
}

void WriteInfoOrigen(TSoapWriter& writer, const InfoOrigen2* origen) {
  // The namespace comes from the registry on each call, so the registered value, not the constant,
  // decides where the members go.
  const std::string ns = RequireSoapType("InfoOrigen2").Namespace;
  // A null argument still appears in the message, as a nil element.
  if (!origen) {
    writer.Nil("infoOrigen", ns);
    return;
  }
  writer.Open("infoOrigen", ns);
  SIVVEOptionalText(writer, "DetalleLugar", ns, origen->DetalleLugar);
  // The integer goes out as decimal text, so 42 gives "42". Member elements follow this fixed
  // order, and reordering these lines changes the message.
  if (origen->IdOrigen) writer.Text("IdOrigen", ns, std::to_string(*origen->IdOrigen));
  SIVVEOptionalText(writer, "Lat", ns, origen->Lat);
  SIVVEOptionalText(writer, "Long", ns, origen->Long);
  SIVVEOptionalText(writer, "Lugar", ns, origen->Lugar);
  writer.Close();
}

void WriteInfoLectura(TSoapWriter& writer, const InfoLectura2* lectura) {
  const std::string ns = RequireSoapType("InfoLectura2").Namespace;
  if (!lectura) {
    writer.Nil("infoLectura", ns);
    return;
  }
  writer.Open("infoLectura", ns);
  SIVVEOptionalText(writer, "FechaHora", ns, lectura->FechaHora);
  SIVVEOptionalText(writer, "IdExterno", ns, lectura->IdExterno);
  SIVVEOptionalText(writer, "IdLpr", ns, lectura->IdLpr);
  SIVVEOptionalText(writer, "ImagenMatricula", ns, lectura->ImagenMatricula);
  SIVVEOptionalText(writer, "OCRlectura", ns, lectura->OCRlectura);
  SIVVEOptionalText(writer, "PaisLectura", ns, lectura->PaisLectura);
  SIVVEOptionalText(writer, "SentidoCirculacion", ns, lectura->SentidoCirculacion);
  writer.Close();
}

// The result element of operation inside the answer's wrapper.
std::unique_ptr<RespuestaWS2> SIVVEResultOf(const platform::HttpClientResult& answer, std::string_view operation,
                                       TSoapDeadline deadline) {
  const std::string ns = RequireSoapType("RespuestaWS2").Namespace;
  const TSoapAnswer read = SoapAnswer(answer, deadline);
  // The result is looked up by local name and RespuestaWS2's registered namespace, so for
  // "EnviarDatos" it is "EnviarDatosResult".
  const TSoapNode result = read.Element().Child(std::string(operation) + "Result", ns);
  // A missing or nil result gives null rather than an empty RespuestaWS2.
  if (!result || result.Nil()) return nullptr;
  auto respuesta = std::make_unique<RespuestaWS2>();
  // A missing or nil Codigo leaves the optional unassigned. Any other text must parse as an int32:
  // "0" gives 0, while "abc" throws ESoapError quoting the text.
  if (const TSoapNode codigo = result.Child("Codigo", ns); codigo && !codigo.Nil()) {
    const std::string text = codigo.Text();
    std::int32_t value = 0;
    if (!platform::TryTextToInt(text, value)) throw ESoapError("The answer's Codigo is not an integer: " + text);
    respuesta->Codigo = value;
  }
  if (const TSoapNode detalles = result.Child("Detalles", ns); detalles && !detalles.Nil()) {
    respuesta->Detalles = detalles.Text();
  }
  return respuesta;
}

// The namespace of the interface's operations (their wrapper elements).
std::string SIVVEContractNamespace() { return RequireSoapInterface(kInterfaceName).Namespace; }

}  // namespace

std::string SOAPActionOf(std::string_view operation) {
  return SoapActionOf(RequireSoapInterface(kInterfaceName), operation);
}

// Static, so it needs no proxy. infoOrigen is written before infoLectura inside the wrapper.
std::string IWsPULPR::EnviarDatosMessage(const InfoOrigen2* infoOrigen, const InfoLectura2* infoLectura) {
  TSoapWriter writer;
  writer.Open("EnviarDatos", SIVVEContractNamespace());
  WriteInfoOrigen(writer, infoOrigen);
  WriteInfoLectura(writer, infoLectura);
  writer.Close();
  return writer.Envelope();
}

// All three arguments are always written; empty strings become empty elements.
std::string IWsPULPR::EnviarImagenMessage(std::int32_t idOrigen, const std::string& imagenMatricula,
                                          const std::string& idExterno) {
  const std::string ns = SIVVEContractNamespace();
  TSoapWriter writer;
  writer.Open("EnviarImagen", ns);
  writer.Text("idOrigen", ns, std::to_string(idOrigen));
  writer.Text("imagenMatricula", ns, imagenMatricula);
  writer.Text("idExterno", ns, idExterno);
  writer.Close();
  return writer.Envelope();
}

std::string IWsPULPR::ChequearEstadoMessage(std::int32_t idEmpresa) {
  const std::string ns = SIVVEContractNamespace();
  TSoapWriter writer;
  writer.Open("ChequearEstado", ns);
  writer.Text("idEmpresa", ns, std::to_string(idEmpresa));
  writer.Close();
  return writer.Envelope();
}

platform::HttpClientRequest IWsPULPR::EnviarDatosRequest(const InfoOrigen2* infoOrigen,
                                                         const InfoLectura2* infoLectura) const {
  // Endpoint and Transport are fixed when the proxy is built.
  return SoapHttpRequest(Endpoint, SOAPActionOf("EnviarDatos"), EnviarDatosMessage(infoOrigen, infoLectura),
                         Transport);
}

std::unique_ptr<RespuestaWS2> IWsPULPR::EnviarDatosResult(const platform::HttpClientResult& answer,
                                                          TSoapDeadline deadline) {
  return SIVVEResultOf(answer, "EnviarDatos", deadline);
}

std::unique_ptr<RespuestaWS2> IWsPULPR::EnviarDatos(const InfoOrigen2* infoOrigen,
                                                    const InfoLectura2* infoLectura) const {
  // The transfer runs on the calling thread. The read deadline is taken from Transport.Timeout
  // only after the answer has arrived.
  const platform::HttpClientResult answer = platform::SendHttpRequest(EnviarDatosRequest(infoOrigen, infoLectura));
  return EnviarDatosResult(answer, SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<RespuestaWS2> IWsPULPR::EnviarImagen(std::int32_t idOrigen, const std::string& imagenMatricula,
                                                     const std::string& idExterno) const {
  const auto request = SoapHttpRequest(Endpoint, SOAPActionOf("EnviarImagen"),
                                       EnviarImagenMessage(idOrigen, imagenMatricula, idExterno), Transport);
  const platform::HttpClientResult answer = platform::SendHttpRequest(request);
  return SIVVEResultOf(answer, "EnviarImagen", SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<RespuestaWS2> IWsPULPR::ChequearEstado(std::int32_t idEmpresa) const {
  const auto request =
      SoapHttpRequest(Endpoint, SOAPActionOf("ChequearEstado"), ChequearEstadoMessage(idEmpresa), Transport);
  const platform::HttpClientResult answer = platform::SendHttpRequest(request);
  return SIVVEResultOf(answer, "ChequearEstado", SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<IWsPULPR> GetIWsPULPR(bool UseWSDL, std::string Addr, TSoapTransport transport) {
  (void)RequireSoapInterface(kInterfaceName);
  std::string endpoint = SoapProxyEndpoint(
      UseWSDL, std::move(Addr), {kServiceName, kPortName, kDefaultEndpoint, kDefaultWSDLLocation}, transport);
  return std::make_unique<IWsPULPR>(std::move(endpoint), std::move(transport));
}

}  // namespace sentrova::bridge::SIVVEProtocol
