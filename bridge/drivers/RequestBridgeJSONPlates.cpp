/*
 * Builds and posts one JSON document per plate read for six outside services.
 * TRequestBridgeJSONPlate fixes the method as POST and the content type as JSON. Its GetPostData
 * asks the subclass's BuildDocument to fill the document, then sends the compact text of that
 * document. AlertaBrasil 3.2 reads its URL and credentials from its own field set; the REST family
 * reads URL and Token from TFieldsREST. Each subclass chooses its members, its headers and whether
 * the answer's body is evaluated.
 */
#include "bridge/drivers/RequestBridgeJSONPlates.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/Utf16.h"

namespace sentrova::bridge {

namespace {

// Written in place of the image member's value in the logged copy, so the log does not carry the
// base64 image.
constexpr std::string_view kImageMarker = "<---IMAGE-DATA--->";

// A number as the documents write it: whole values without a fraction.
TJSONValue JSONNumber(double value) {
  // Finite integral values become int64 so they print without a fraction: 12.0 is written 12,
  // while 12.5, NaN and infinities stay double. The 9e15 bound stays below 2^53, so every such
  // value is exact and fits the cast.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) {
    return TJSONValue(static_cast<std::int64_t>(value));
  }
  return TJSONValue(value);
}


// Looked up on each call; because the constructor calls it, a service with the wrong field set
// fails when the driver is made, not later when it sends.
const TServiceAlertaBrasilV3_2::TFieldsAlertaBrasilV3_2& AlertaBrasilFields(const TService& service) {
  return service.RequireFieldsAs<TServiceAlertaBrasilV3_2::TFieldsAlertaBrasilV3_2>(
      "The AlertaBrasil 3.2 driver needs the fields of an AlertaBrasil 3.2 service");
}

const TFieldsREST& RESTFields(const TService& service) {
  return service.RequireFieldsAs<TFieldsREST>("This driver needs the fields of a REST service (URL, Token)");
}

}  // namespace

// ---------------------------------------------------------------------------
// TRequestBridgeJSONPlate

TRequestBridgeJSONPlate::TRequestBridgeJSONPlate(std::unique_ptr<TService> service,
                                                 std::shared_ptr<const TLPREventRequest> event, std::string url,
                                                 bool evaluate)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  // Every JSON driver posts, and ProcessResponse carries the subclass's choice of whether a 2xx
  // body is evaluated.
  Method = THTTPMethod::hmPost;
  ProcessResponse = evaluate;
  URL = std::move(url);
}

std::string TRequestBridgeJSONPlate::GetContentType() const { return "application/json"; }

const TLPREventRequest& TRequestBridgeJSONPlate::Event() const {
  // Without an event, the document is still built, from a default-constructed event, rather than
  // dereferencing a null pointer.
  static const TLPREventRequest empty;
  return LPREvent ? *LPREvent : empty;
}

std::string TRequestBridgeJSONPlate::CameraID() const {
  const auto* camera = Service->CameraAs<TCameraID>();
  return camera ? camera->ID : std::string();
}

std::string TRequestBridgeJSONPlate::GetPostData() const {
  TJSONValue document = TJSONValue::object();
  BuildDocument(document);
  // The text that is sent is made before any logging, so replacing the image in the log copy
  // cannot change what goes out.
  std::string text = CompactJSONText(document);
  const std::string_view image = ImageMember();
  // Drivers whose ImageMember is empty (AlertaBrasil 3.2) log nothing here.
  if (!image.empty() && TPlatewiseLog::Active()) {
    // The copy for the log only; what is sent keeps its image.
    if (TPlatewiseLog::GetLogImageSettings()) {
      Log("Send HTTP post data: " + text);
    } else {
      // A copy is edited so that the sent document keeps its image; assigning an existing key
      // keeps the member in its place in the ordered document.
      TJSONValue copy = document;
      copy[std::string(image)] = kImageMarker;
      Log("Send HTTP post data: " + CompactJSONText(copy));
    }
  }
  return text;
}

// ---------------------------------------------------------------------------
// AlertaBrasil 3.2

TRequestBridgeAlertaBrasil3_2::TRequestBridgeAlertaBrasil3_2(std::unique_ptr<TService> service,
                                                             std::shared_ptr<const TLPREventRequest> event)
    : TRequestBridgeJSONPlate(std::move(service), std::move(event), "", true) {
  // The URL must be read after the base has taken ownership of the service, because the
  // constructor's own service argument has already been moved from.
  URL = AlertaBrasilFields(*Service).URL;
}

void TRequestBridgeAlertaBrasil3_2::BuildDocument(TJSONValue& Document) const {
  const auto& fields = AlertaBrasilFields(*Service);
  const TLPREventRequest& event = Event();
  Document["placa"] = event.LicensePlate();
  // Speed is always sent as 0.
  Document["velocidade"] = 0;
  // The timestamp is taken when the document is built, from DeliveryNow, not from the event.
  Document["dataHoraTz"] = LocalTimeWithZone(DeliveryNow());
  Document["idImagem"] = event.RecordNumber();
  TJSONValue camera = TJSONValue::object();
  camera["numero"] = CameraID();
  // The coordinate is rounded first; if the result is whole it is then written as an integer by
  // JSONNumber.
  camera["latitude"] = JSONNumber(RoundCoordinate(event.CameraLatitude()));
  camera["longitude"] = JSONNumber(RoundCoordinate(event.CameraLongitude()));
  Document["camera"] = std::move(camera);
  Document["empresa"] = fields.Company;
  Document["key"] = fields.Key;
  TJSONValue image = TJSONValue::object();
  image["imgVeiculo"] = event.ImageBase64();
  image["imgPlaca"] = event.PlateImageBase64();
  Document["imagem"] = std::move(image);
}

THeaderPairs TRequestBridgeAlertaBrasil3_2::GetHeaders() const {
  // The callback runs for each header that HeadersFromText drops, and only logs it.
  return HeadersFromText(AlertaBrasilFields(*Service).Headers, [this](std::string_view name) {
    Log("Header \"" + std::string(name) + "\" is set by the transfer itself; dropped");
  });
}

// ---------------------------------------------------------------------------
// The REST family

TRequestBridgeRESTPlate::TRequestBridgeRESTPlate(std::unique_ptr<TService> service,
                                                 std::shared_ptr<const TLPREventRequest> event, bool evaluate)
    : TRequestBridgeJSONPlate(std::move(service), std::move(event), "", evaluate) {
  // Set after the move into the base, as in the AlertaBrasil constructor.
  URL = RESTFields(*Service).URL;
}

// The reference points into the service's fields, so it is valid only while Service lives.
const std::string& TRequestBridgeRESTPlate::Token() const { return RESTFields(*Service).Token; }

// Harpia

TRequestBridgeHarpia::TRequestBridgeHarpia(std::unique_ptr<TService> service,
                                           std::shared_ptr<const TLPREventRequest> event)
    : TRequestBridgeRESTPlate(std::move(service), std::move(event), true) {}

void TRequestBridgeHarpia::BuildDocument(TJSONValue& Document) const {
  const TLPREventRequest& event = Event();
  Document["licensePlate"] = event.LicensePlate();
  // Seconds since 1970 UTC, taken at build time.
  Document["timestamp"] = DeliveryNow().UnixSeconds;
  Document["camera"] = TJSONValue::object({{"name", CameraID()}});
  Document["imageData"] = event.ImageBase64();
}

THeaderPairs TRequestBridgeHarpia::GetHeaders() const { return {{"X-HARPIA-AUTHORIZATION", Token()}}; }

// Helios

TRequestBridgeHelios::TRequestBridgeHelios(std::unique_ptr<TService> service,
                                           std::shared_ptr<const TLPREventRequest> event)
    : TRequestBridgeRESTPlate(std::move(service), std::move(event), false) {}

// Example: "ABC1234" gives "ABC-1234"; with "ABC1D234" the eighth character is dropped, giving
// "ABC-1D23".
std::string TRequestBridgeHelios::MaskPlate(std::string_view plate) {
  // Counted in characters (UTF-16 units), never cutting one apart.
  return core::Utf16Copy(plate, 0, 3) + "-" + core::Utf16Copy(plate, 3, 4);
}

void TRequestBridgeHelios::BuildDocument(TJSONValue& Document) const {
  const TLPREventRequest& event = Event();
  Document["cam"] = CameraID();
  Document["plc"] = MaskPlate(event.LicensePlate());
  Document["dat"] = FormatDeliveryTime("yyyy-mm-dd hh:mm:ss.zzz", DeliveryNow());
  // The prefix is part of the value, so the logged copy replaces the prefix together with the
  // image.
  Document["img"] = "data:image/jpeg;base64," + event.ImageBase64();
}

THeaderPairs TRequestBridgeHelios::GetHeaders() const { return {{"Authorization", Token()}}; }

// SESP and LPRSESPv2

TRequestBridgeSESPFamily::TRequestBridgeSESPFamily(std::unique_ptr<TService> service,
                                                   std::shared_ptr<const TLPREventRequest> event,
                                                   std::string_view dateMember)
    : TRequestBridgeRESTPlate(std::move(service), std::move(event), true), DateMember(dateMember) {}

void TRequestBridgeSESPFamily::BuildDocument(TJSONValue& Document) const {
  const TLPREventRequest& event = Event();
  Document["placa"] = event.LicensePlate();
  // The key comes from the subclass: dataRegistro for SESP, dataCamera for LPRSESPv2.
  Document[std::string(DateMember)] = FormatDeliveryTime("dd/mm/yyyy hh:mm:ss", DeliveryNow());
  Document["velocidade"] = 0;
  // The coordinates as the event holds them (single precision), not rounded.
  Document["latitude"] = JSONNumber(static_cast<double>(event.CameraLatitude()));
  Document["longitude"] = JSONNumber(static_cast<double>(event.CameraLongitude()));
  // Fidelity is always sent as 0.
  Document["grauFidelidade"] = 0;
  Document["arquivo"] = event.ImageBase64();
}

THeaderPairs TRequestBridgeSESPFamily::GetHeaders() const {
  // With no camera set, identificadorCameraEmpresa is sent with an empty value.
  return {{"Authorization", Token()}, {"identificadorCameraEmpresa", CameraID()}};
}

TRequestBridgeSESP::TRequestBridgeSESP(std::unique_ptr<TService> service,
                                       std::shared_ptr<const TLPREventRequest> event)
    : TRequestBridgeSESPFamily(std::move(service), std::move(event), "dataRegistro") {}

TRequestBridgeLPRSESP::TRequestBridgeLPRSESP(std::unique_ptr<TService> service,
                                             std::shared_ptr<const TLPREventRequest> event)
    : TRequestBridgeSESPFamily(std::move(service), std::move(event), "dataCamera") {}

THeaderPairs TRequestBridgeLPRSESP::GetHeaders() const {
  THeaderPairs headers = TRequestBridgeSESPFamily::GetHeaders();
  // Appended after the family's Authorization and camera headers, so it is always the third
  // header.
  headers.emplace_back("consumerId", "LPRDETECTA");
  return headers;
}

// SSP/SC

TRequestBridgeSSPSC::TRequestBridgeSSPSC(std::unique_ptr<TService> service,
                                         std::shared_ptr<const TLPREventRequest> event)
    : TRequestBridgeRESTPlate(std::move(service), std::move(event), false) {}

void TRequestBridgeSSPSC::BuildDocument(TJSONValue& Document) const {
  const TLPREventRequest& event = Event();
  Document["leitura"] = event.LicensePlate();
  Document["dataLeitura"] = FormatDeliveryTime("yyyy-mm-dd hh:mm:ss", DeliveryNow());
  Document["dispositivoLeitura"] = CameraID();
  // The address is always sent as an empty string.
  Document["enderecoLeitura"] = "";
  // SSP/SC takes the event's coordinate strings, whereas the SESP family sends them as numbers.
  Document["latitudeLeitura"] = event.CameraLatitudeStr();
  Document["longitudeLeitura"] = event.CameraLongitudeStr();
  Document["imagemLeitura"] = event.ImageBase64();
}

THeaderPairs TRequestBridgeSSPSC::GetHeaders() const { return {{"Authorization", Token()}}; }

}  // namespace sentrova::bridge
