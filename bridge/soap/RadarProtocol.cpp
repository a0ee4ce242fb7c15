/*
 * Proxy of the Radar operation Registrar, whose movement, camera and result types each live in
 * their own namespace, built by suffixing kNamespace. Register records the interface and both
 * class names of each type, and the message and result functions look those up, so Register must
 * run first. RegistrarMessage writes the envelope and RegistrarResult reads the answer into a
 * Retorno2, while Registrar runs both around one send. DecimalFromFloat turns a float into
 * xsd:decimal text with no exponent.
 */
#include "bridge/soap/RadarProtocol.h"

#include <cmath>
#include <cstdio>

#include "bridge/soap/SoapWsdl.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge::RadarProtocol {

std::string MovimentoNamespace() { return std::string(kNamespace) + "Movimento"; }
std::string CameraNamespace() { return std::string(kNamespace) + "Camera"; }
std::string RetornoNamespace() { return std::string(kNamespace) + "Retorno"; }
std::string RegistrarAction() { return std::string(kNamespace) + "Radar/Registrar"; }

void Register() {
  RegisterSoapInterface({std::string(kInterfaceName), std::string(kGuid), std::string(kNamespace), RegistrarAction()});
  // The type classes (suffix 2) carry the members; the classes without the
  // suffix name the element form of the same type.
  for (const char* name : {"Movimento2", "Movimento"}) RegisterSoapType({name, "Movimento", MovimentoNamespace()});
  for (const char* name : {"Camera2", "Camera"}) RegisterSoapType({name, "Camera", CameraNamespace()});
  for (const char* name : {"Retorno2", "Retorno"}) RegisterSoapType({name, "Retorno", RetornoNamespace()});
}

Decimal DecimalFromFloat(float value) {
  const double widened = static_cast<double>(value);
  // NaN and infinities have no decimal form and become 0.
  if (!std::isfinite(widened)) return "0";
  char text[64];
  // Fifteen significant digits of the widened value, so 0.1f gives 0.100000001490116, which %g
  // already writes without trailing zeros.
  std::snprintf(text, sizeof text, "%.15g", widened);
  const std::string general = text;
  const auto exponentAt = general.find_first_of("eE");
  if (exponentAt == std::string::npos) return general;
  // xsd:decimal has no exponent: the same digits in positional form.
  const int exponent = std::atoi(general.c_str() + exponentAt + 1);
  std::string digits;
  bool negative = false;
  // Only the digits are kept; a minus sign is remembered and put back at the end.
  for (std::size_t i = 0; i < exponentAt; ++i) {
    if (general[i] == '-') negative = true;
    if (general[i] >= '0' && general[i] <= '9') digits += general[i];
  }
  // digits holds d.ddd: the point sits after the first digit, moved by exponent.
  const int pointAt = 1 + exponent;
  std::string plain;
  if (pointAt <= 0) {
    // For 1e-5f, pointAt is -5, giving 0.00000999999974737875.
    plain = "0." + std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
  } else if (static_cast<std::size_t>(pointAt) >= digits.size()) {
    // For 1e20f, the digits 100000002004088 with pointAt 21 get six zeros appended.
    plain = digits + std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  } else {
    plain = digits.substr(0, static_cast<std::size_t>(pointAt)) + "." + digits.substr(static_cast<std::size_t>(pointAt));
  }
  // Trailing zeros are trimmed only after a point, so the zeros of a whole number stay.
  if (plain.find('.') != std::string::npos) {
    while (plain.back() == '0') plain.pop_back();
    if (plain.back() == '.') plain.pop_back();
  }
  return negative ? "-" + plain : plain;
}

std::string Radar::RegistrarMessage(const Movimento2& movimento) {
  const std::string movimentoNs = RequireSoapType("Movimento2").Namespace;
  const std::string cameraNs = RequireSoapType("Camera2").Namespace;
  TSoapWriter writer;
  writer.Open("Registrar", RequireSoapInterface(kInterfaceName).Namespace);
  writer.Open("movimento", movimentoNs);
  // An absent ID is left out entirely, while an absent Camera below is written as a nil element.
  if (movimento.ID) writer.Text("ID", movimentoNs, std::to_string(*movimento.ID));
  writer.Text("Placa", movimentoNs, movimento.Placa);
  writer.Text("DataHora", movimentoNs, movimento.DataHora);
  if (!movimento.Camera) {
    writer.Nil("Camera", movimentoNs);
  } else {
    const Camera2& camera = *movimento.Camera;
    // The Camera element itself is in the movement namespace; its members are in the camera
    // namespace.
    writer.Open("Camera", movimentoNs);
    // Latitude and Longitude are written only when set; Numero always is.
    if (camera.Latitude) writer.Text("Latitude", cameraNs, *camera.Latitude);
    if (camera.Longitude) writer.Text("Longitude", cameraNs, *camera.Longitude);
    writer.Text("Numero", cameraNs, std::to_string(camera.Numero));
    writer.Close();
  }
  writer.Close();
  writer.Close();
  return writer.Envelope();
}

platform::HttpClientRequest Radar::RegistrarRequest(const Movimento2& movimento) const {
  return SoapHttpRequest(Endpoint, SoapActionOf(RequireSoapInterface(kInterfaceName), "Registrar"),
                         RegistrarMessage(movimento), Transport);
}

std::unique_ptr<Retorno2> Radar::RegistrarResult(const platform::HttpClientResult& answer, TSoapDeadline deadline) {
  const std::string ns = RequireSoapType("Retorno2").Namespace;
  const TSoapAnswer read = SoapAnswer(answer, deadline);
  // The body element's own name is not checked; only its RegistrarResult child in the Retorno
  // namespace is read.
  const TSoapNode result = read.Element().Child("RegistrarResult", ns);
  // A missing or nil result gives null.
  if (!result || result.Nil()) return nullptr;
  auto retorno = std::make_unique<Retorno2>();
  if (const TSoapNode codigo = result.Child("Codigo", ns); codigo && !codigo.Nil()) {
    const std::string text = codigo.Text();
    std::int32_t value = 0;
    // A Codigo that does not parse as an integer, such as 12a, throws instead of being dropped.
    if (!platform::TryTextToInt(text, value)) throw ESoapError("The answer's Codigo is not an integer: " + text);
    retorno->Codigo = value;
  }
  if (const TSoapNode mensagem = result.Child("Mensagem", ns); mensagem && !mensagem.Nil()) {
    retorno->Mensagem = mensagem.Text();
  }
  // Missing or nil members keep the Retorno2 defaults.
  if (const TSoapNode placa = result.Child("Placa", ns); placa && !placa.Nil()) retorno->Placa = placa.Text();
  return retorno;
}

std::unique_ptr<Retorno2> Radar::Registrar(const Movimento2& movimento) const {
  const platform::HttpClientResult answer = platform::SendHttpRequest(RegistrarRequest(movimento));
  return RegistrarResult(answer, SoapReadDeadline(Transport.Timeout));
}

std::unique_ptr<Radar> GetRadar(bool UseWSDL, std::string Addr, TSoapTransport transport) {
  (void)RequireSoapInterface(kInterfaceName);
  std::string endpoint = SoapProxyEndpoint(
      UseWSDL, std::move(Addr), {kServiceName, kPortName, kDefaultEndpoint, kDefaultWSDLLocation}, transport);
  return std::make_unique<Radar>(std::move(endpoint), std::move(transport));
}

}  // namespace sentrova::bridge::RadarProtocol
