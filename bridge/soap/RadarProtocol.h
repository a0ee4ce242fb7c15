#pragma once
// The proxy of the Radar vehicle-movement service: SOAP 1.1, wrapped document
// style (the argument inside an element named after the operation), one
// operation, Registrar. The service publishes its types in namespaces built
// on its own namespace kNamespace: Movimento in kNamespace + "Movimento", and
// so on.
//
// Optional members are std::optional: written only once assigned (also with
// 0). Each object owns what it holds; the caller owns both the request and the
// result. A proxy object is used by one thread at a time.
//
// The interface and its types are registered with the SOAP registry
// (Register, SoapRegistry.h); the factory, the messages and the reading of
// answers need those registrations and throw ESoapError without them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/soap/SoapClient.h"
#include "bridge/soap/SoapRegistry.h"

namespace sentrova::bridge::RadarProtocol {

inline constexpr std::string_view kInterfaceName = "Radar";
inline constexpr std::string_view kGuid = "{039ACDC4-5A5E-A253-9A0E-5CE511EA1AA2}";
// The service's own namespace, as its WSDL publishes it.
inline constexpr std::string_view kNamespace = "http://www.policiamilitar.sp.gov.br/2014/07/";
inline constexpr std::string_view kServiceName = "Radar";
inline constexpr std::string_view kPortName = "RadarHttpBasic";
// Where a proxy made without an address sends its calls.
inline constexpr std::string_view kDefaultEndpoint = "http://localhost/Pmesp.Radar/Radar.svc";
// The WSDL location a proxy bound through a WSDL without an address is given:
// the file the proxy was made from, on the machine it was made on. It is no
// http address, so binding through it fails ("Could not fetch the WSDL: ...");
// a caller names the service's WSDL instead.
inline constexpr std::string_view kDefaultWSDLLocation = "Radar.wsdl";

std::string MovimentoNamespace();  // kNamespace + "Movimento"
std::string CameraNamespace();     // kNamespace + "Camera"
std::string RetornoNamespace();    // kNamespace + "Retorno"
std::string RegistrarAction();     // kNamespace + "Radar/Registrar"

// An xsd:decimal, as its text ("-23.5499992370605"); never in exponent form.
using Decimal = std::string;
// value widened to double, in the general format with at most 15 significant
// digits, as a decimal: -23.55f gives "-23.5499992370605", 1e-5f gives
// "0.00000999999974737875".
Decimal DecimalFromFloat(float value);

// "Camera" in kNamespace + "Camera".
struct Camera2 {
  std::optional<Decimal> Latitude;
  std::optional<Decimal> Longitude;
  std::int64_t Numero = 0;  // always written
};
struct Camera final : Camera2 {};

// "Movimento" in kNamespace + "Movimento". Placa and DataHora are always
// written; a Camera left null is sent as a nil element.
struct Movimento2 {
  std::optional<std::int64_t> ID;
  std::string Placa;
  std::string DataHora;
  std::unique_ptr<Camera2> Camera;
};
struct Movimento final : Movimento2 {};

// "Retorno" in kNamespace + "Retorno"; members the answer leaves out (or
// sends nil) stay unassigned.
struct Retorno2 {
  std::optional<std::int32_t> Codigo;
  std::optional<std::string> Mensagem;
  std::optional<std::string> Placa;
};
struct Retorno final : Retorno2 {};

// Registers the interface Radar (kNamespace, RegistrarAction()) and the types
// Movimento2 and Movimento as "Movimento" in MovimentoNamespace(), Camera2
// and Camera as "Camera" in CameraNamespace(), Retorno2 and Retorno as
// "Retorno" in RetornoNamespace(). Any thread, any number of times.
void Register();

class Radar {
public:
  Radar(std::string endpoint, TSoapTransport transport)
      : Endpoint(std::move(endpoint)), Transport(std::move(transport)) {}

  // Sends movimento and waits for the answer. Null when the answer carries no
  // RegistrarResult (or a nil one). Throws ESoapError / ESoapFault, also for
  // a Codigo that is no integer.
  std::unique_ptr<Retorno2> Registrar(const Movimento2& movimento) const;

  // The two halves of Registrar, for a caller that runs the transfer itself.
  platform::HttpClientRequest RegistrarRequest(const Movimento2& movimento) const;
  static std::unique_ptr<Retorno2> RegistrarResult(const platform::HttpClientResult& answer,
                                                   TSoapDeadline deadline = kNoSoapDeadline);

  // The message of a call, as sent.
  static std::string RegistrarMessage(const Movimento2& movimento);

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
std::unique_ptr<Radar> GetRadar(bool UseWSDL = false, std::string Addr = {}, TSoapTransport transport = {});

}  // namespace sentrova::bridge::RadarProtocol
