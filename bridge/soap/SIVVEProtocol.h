#pragma once
// The proxy of the SIVVE plate-reading service (WsPULPR), a WCF service:
// SOAP 1.1, wrapped document style, the operations in the contract namespace
// kContractNamespace, the data contracts (arguments, their members and the
// results) in kDataNamespace.
//
// Every member of the data contracts is optional (std::optional): written
// only once assigned. Each object owns what it holds; the caller owns both the
// requests and the results. A proxy object is used by one thread at a time.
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

namespace sentrova::bridge::SIVVEProtocol {

inline constexpr std::string_view kInterfaceName = "IWsPULPR";
inline constexpr std::string_view kGuid = "{886A8A18-81B4-5506-10EB-B3A8C3B0BBEC}";
// The default contract namespace of WCF services, and the data-contract
// namespace of the service namespace WsPULPR.
inline constexpr std::string_view kContractNamespace = "http://tempuri.org/";
inline constexpr std::string_view kDataNamespace = "http://schemas.datacontract.org/2004/07/WsPULPR";
inline constexpr std::string_view kServiceName = "WsPULPR";
inline constexpr std::string_view kPortName = "BasicHttpBinding_IWsPULPR";
// Where a proxy made without an address sends its calls.
inline constexpr std::string_view kDefaultEndpoint = "http://localhost/WsPULPR.svc";
// Where a proxy bound through a WSDL without an address reads it: the service's own.
inline constexpr std::string_view kDefaultWSDLLocation = "http://localhost/WsPULPR.svc?wsdl";

// The SOAPAction of operation: the registered interface's,
// kContractNamespace + "IWsPULPR/" + operation.
std::string SOAPActionOf(std::string_view operation);

// "InfoLectura".
struct InfoLectura2 {
  std::optional<std::string> FechaHora;
  std::optional<std::string> IdExterno;
  std::optional<std::string> IdLpr;
  std::optional<std::string> ImagenMatricula;
  std::optional<std::string> OCRlectura;
  std::optional<std::string> PaisLectura;
  std::optional<std::string> SentidoCirculacion;
};
struct InfoLectura final : InfoLectura2 {};

// "InfoOrigen".
struct InfoOrigen2 {
  std::optional<std::string> DetalleLugar;
  std::optional<std::int32_t> IdOrigen;
  std::optional<std::string> Lat;
  std::optional<std::string> Long;
  std::optional<std::string> Lugar;
};
struct InfoOrigen final : InfoOrigen2 {};

// "RespuestaWS"; members the answer leaves out (or sends nil) stay unassigned.
struct RespuestaWS2 {
  std::optional<std::int32_t> Codigo;
  std::optional<std::string> Detalles;
};
struct RespuestaWS final : RespuestaWS2 {};

// Registers the interface IWsPULPR (kContractNamespace, SOAPAction
// kContractNamespace + "IWsPULPR/%operationName%") and the types InfoLectura2
// and InfoLectura as "InfoLectura", InfoOrigen2 and InfoOrigen as
// "InfoOrigen", RespuestaWS2 and RespuestaWS as "RespuestaWS", all in
// kDataNamespace. Any thread, any number of times.
void Register();

class IWsPULPR {
public:
  IWsPULPR(std::string endpoint, TSoapTransport transport)
      : Endpoint(std::move(endpoint)), Transport(std::move(transport)) {}

  // Each sends its arguments and waits for the answer; null when the answer
  // carries no result element (or a nil one). A null argument is sent as a
  // nil element. Throw ESoapError / ESoapFault, also for a Codigo that is no
  // integer.
  std::unique_ptr<RespuestaWS2> EnviarDatos(const InfoOrigen2* infoOrigen, const InfoLectura2* infoLectura) const;
  std::unique_ptr<RespuestaWS2> EnviarImagen(std::int32_t idOrigen, const std::string& imagenMatricula,
                                             const std::string& idExterno) const;
  std::unique_ptr<RespuestaWS2> ChequearEstado(std::int32_t idEmpresa) const;

  // The two halves of EnviarDatos, for a caller that runs the transfer itself.
  platform::HttpClientRequest EnviarDatosRequest(const InfoOrigen2* infoOrigen, const InfoLectura2* infoLectura) const;
  static std::unique_ptr<RespuestaWS2> EnviarDatosResult(const platform::HttpClientResult& answer,
                                                          TSoapDeadline deadline = kNoSoapDeadline);

  // The messages, as sent.
  static std::string EnviarDatosMessage(const InfoOrigen2* infoOrigen, const InfoLectura2* infoLectura);
  static std::string EnviarImagenMessage(std::int32_t idOrigen, const std::string& imagenMatricula,
                                         const std::string& idExterno);
  static std::string ChequearEstadoMessage(std::int32_t idEmpresa);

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
std::unique_ptr<IWsPULPR> GetIWsPULPR(bool UseWSDL = false, std::string Addr = {}, TSoapTransport transport = {});

}  // namespace sentrova::bridge::SIVVEProtocol
