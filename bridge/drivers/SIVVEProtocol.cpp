/*
 * Builds the SOAP messages of the IWsPULPR operations EnviarDatos, EnviarImagen and
 * ChequearEstado, sends them over HTTP and reads each answer's "<operation>Result" element into a
 * RespuestaWS2. Each ...Message function writes the operation's wrapper element and its parameters
 * with a TSoapWriter and answers the whole envelope. The request functions add the endpoint, the
 * SOAPAction and the transport settings. The blocking calls send on the calling thread and hand
 * the answer to ResultOf. EnviarDatos is also split into EnviarDatosRequest and EnviarDatosResult,
 * so its call can be built and its answer read apart. GetIWsPULPR makes the proxy.
 */
#include "bridge/drivers/SIVVEProtocol.h"

#include "bridge/drivers/SoapWsdl.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge::SIVVEProtocol {

namespace {

// An absent optional writes no element at all, unlike a null structure below, which writes a nil
// element.
void OptionalText(TSoapWriter& writer, std::string_view name, const std::optional<std::string>& value) {
  if (value) writer.Text(name, kDataNamespace, *value);
}

// A null origin is still sent as an xsi:nil infoOrigen element, so the operation always carries
// its parameter; the order of the calls below is the order of the elements in the message.
void WriteInfoOrigen(TSoapWriter& writer, const InfoOrigen2* origen) {
  if (!origen) {
    writer.Nil("infoOrigen", kDataNamespace);
    return;
  }
  writer.Open("infoOrigen", kDataNamespace);
  OptionalText(writer, "DetalleLugar", origen->DetalleLugar);
  // IdOrigen is numeric and is written as decimal text, e.g. 42 as "42"; left unset, it is left
  // out like the text fields.
  if (origen->IdOrigen) writer.Text("IdOrigen", kDataNamespace, std::to_string(*origen->IdOrigen));
  OptionalText(writer, "Lat", origen->Lat);
  OptionalText(writer, "Long", origen->Long);
  OptionalText(writer, "Lugar", origen->Lugar);
  writer.Close();
}

// Same rules as WriteInfoOrigen: a null reading becomes a nil infoLectura element, and unset
// fields are left out.
void WriteInfoLectura(TSoapWriter& writer, const InfoLectura2* lectura) {
  if (!lectura) {
    writer.Nil("infoLectura", kDataNamespace);
    return;
  }
  writer.Open("infoLectura", kDataNamespace);
  OptionalText(writer, "FechaHora", lectura->FechaHora);
  OptionalText(writer, "IdExterno", lectura->IdExterno);
  OptionalText(writer, "IdLpr", lectura->IdLpr);
  OptionalText(writer, "ImagenMatricula", lectura->ImagenMatricula);
  OptionalText(writer, "OCRlectura", lectura->OCRlectura);
  OptionalText(writer, "PaisLectura", lectura->PaisLectura);
  OptionalText(writer, "SentidoCirculacion", lectura->SentidoCirculacion);
  writer.Close();
}

// The result element of operation inside the answer's wrapper.
std::unique_ptr<RespuestaWS2> ResultOf(const platform::HttpClientResult& answer, std::string_view operation,
                                       TSoapDeadline deadline) {
  // Nothing here catches what SoapAnswer throws; it reaches the caller of the operation unchanged.
  const TSoapAnswer read = SoapAnswer(answer, deadline);
  // The result is named after the operation, e.g. "EnviarDatos" gives "EnviarDatosResult", in the
  // data namespace.
  const TSoapNode result = read.Element().Child(std::string(operation) + "Result", kDataNamespace);
  // A missing or nil result answers null rather than an empty RespuestaWS2, so callers must test
  // for null.
  if (!result || result.Nil()) return nullptr;
  auto respuesta = std::make_unique<RespuestaWS2>();
  // Codigo stays unset when it is absent or nil; present but not an integer, e.g. "OK", it throws
  // ESoapError instead of reading as 0.
  if (const TSoapNode codigo = result.Child("Codigo", kDataNamespace); codigo && !codigo.Nil()) {
    const std::string text = codigo.Text();
    std::int32_t value = 0;
    if (!platform::TryTextToInt(text, value)) throw ESoapError("The answer's Codigo is not an integer: " + text);
    respuesta->Codigo = value;
  }
  if (const TSoapNode detalles = result.Child("Detalles", kDataNamespace); detalles && !detalles.Nil()) {
    respuesta->Detalles = detalles.Text();
  }
  return respuesta;
}

}  // namespace

// The action is the contract namespace followed by "IWsPULPR/" and the operation, e.g.
// "...IWsPULPR/ChequearEstado".
std::string SOAPActionOf(std::string_view operation) {
  return std::string(kContractNamespace) + "IWsPULPR/" + std::string(operation);
}

// Either parameter may be null and is then sent as a nil element; the wrapper must be closed
// before Envelope, which throws while an element is open.
std::string IWsPULPR::EnviarDatosMessage(const InfoOrigen2* infoOrigen, const InfoLectura2* infoLectura) {
  TSoapWriter writer;
  writer.Open("EnviarDatos", kContractNamespace);
  WriteInfoOrigen(writer, infoOrigen);
  WriteInfoLectura(writer, infoLectura);
  writer.Close();
  return writer.Envelope();
}

// These parameters are plain values in the contract namespace, written straight into the wrapper
// rather than as a data-namespace structure.
std::string IWsPULPR::EnviarImagenMessage(std::int32_t idOrigen, const std::string& imagenMatricula,
                                          const std::string& idExterno) {
  TSoapWriter writer;
  writer.Open("EnviarImagen", kContractNamespace);
  writer.Text("idOrigen", kContractNamespace, std::to_string(idOrigen));
  writer.Text("imagenMatricula", kContractNamespace, imagenMatricula);
  writer.Text("idExterno", kContractNamespace, idExterno);
  writer.Close();
  return writer.Envelope();
}

std::string IWsPULPR::ChequearEstadoMessage(std::int32_t idEmpresa) {
  TSoapWriter writer;
  writer.Open("ChequearEstado", kContractNamespace);
  writer.Text("idEmpresa", kContractNamespace, std::to_string(idEmpresa));
  writer.Close();
  return writer.Envelope();
}

// Builds the request without sending it.
platform::HttpClientRequest IWsPULPR::EnviarDatosRequest(const InfoOrigen2* infoOrigen,
                                                         const InfoLectura2* infoLectura) const {
  return SoapHttpRequest(Endpoint, SOAPActionOf("EnviarDatos"), EnviarDatosMessage(infoOrigen, infoLectura),
                         Transport);
}

std::unique_ptr<RespuestaWS2> IWsPULPR::EnviarDatosResult(const platform::HttpClientResult& answer,
                                                          TSoapDeadline deadline) {
  return ResultOf(answer, "EnviarDatos", deadline);
}

std::unique_ptr<RespuestaWS2> IWsPULPR::EnviarDatos(const InfoOrigen2* infoOrigen,
                                                    const InfoLectura2* infoLectura) const {
  // Blocks the calling thread until the answer has come or the transport gives up.
  const platform::HttpClientResult answer = platform::SendHttpRequest(EnviarDatosRequest(infoOrigen, infoLectura));
  return EnviarDatosResult(answer, SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<RespuestaWS2> IWsPULPR::EnviarImagen(std::int32_t idOrigen, const std::string& imagenMatricula,
                                                     const std::string& idExterno) const {
  const auto request = SoapHttpRequest(Endpoint, SOAPActionOf("EnviarImagen"),
                                       EnviarImagenMessage(idOrigen, imagenMatricula, idExterno), Transport);
  const platform::HttpClientResult answer = platform::SendHttpRequest(request);
  return ResultOf(answer, "EnviarImagen", SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<RespuestaWS2> IWsPULPR::ChequearEstado(std::int32_t idEmpresa) const {
  const auto request =
      SoapHttpRequest(Endpoint, SOAPActionOf("ChequearEstado"), ChequearEstadoMessage(idEmpresa), Transport);
  const platform::HttpClientResult answer = platform::SendHttpRequest(request);
  return ResultOf(answer, "ChequearEstado", SoapReadDeadline(Transport.Timeout));
}

// SoapProxyEndpoint chooses the endpoint from UseWSDL, Addr and the service's default names and
// locations; the transport then moves into the proxy.
std::unique_ptr<IWsPULPR> GetIWsPULPR(bool UseWSDL, std::string Addr, TSoapTransport transport) {
  std::string endpoint = SoapProxyEndpoint(
      UseWSDL, std::move(Addr), {kServiceName, kPortName, kDefaultEndpoint, kDefaultWSDLLocation}, transport);
  return std::make_unique<IWsPULPR>(std::move(endpoint), std::move(transport));
}

}  // namespace sentrova::bridge::SIVVEProtocol
