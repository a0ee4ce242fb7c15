/*
 * Builds the SIVVE SOAP call for one plate read and turns the answer into the request's outcome.
 * The builder given to SendSoapCall fills an origin and a reading, then asks the proxy for the
 * request. The origin holds the place detail, the coordinates as text and the origin number. The
 * reading holds the camera id and direction, the plate, the record number and the time. The
 * handler maps the RespuestaWS2. The field set is checked in the constructor and again when the
 * builder runs.
 */
#include "bridge/drivers/BridgeRequestSIVVE.h"

#include <stdexcept>

#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/soap/SIVVEProtocol.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

namespace {

using TSIVVEFields = TServiceSIVVE::TFieldsSIVVE;
using TCamera = TServiceSIVVE::TCameraSIVVE;
using namespace SIVVEProtocol;

const TSIVVEFields& RequireSIVVEFields(const TService& service) {
  return service.RequireFieldsAs<TSIVVEFields>("The SIVVE driver needs the fields of a SIVVE service");
}

}  // namespace

TRequestBridgeSIVVE::TRequestBridgeSIVVE(std::unique_ptr<TService> service,
                                         std::shared_ptr<const TLPREventRequest> event)
    : TSoapBridgeRequest(std::move(service), std::move(event)) {
  RequireSIVVEFields(*Service);
}

void TRequestBridgeSIVVE::DoSendRequest() {
  const auto makeRequest = [this]() -> std::optional<platform::HttpClientRequest> {
    const TSIVVEFields& fields = RequireSIVVEFields(*Service);
    const TLPREventRequest empty;
    const TLPREventRequest& event = LPREvent ? *LPREvent : empty;
    const auto* camera = Service->CameraAs<TCamera>();
    const std::string url = "http://" + GetHost(fields.Address) + ":" + std::to_string(fields.Port) + "/WsPULPR.svc";

    InfoOrigen2 origen;
    origen.DetalleLugar = fields.PlaceDetail;
    origen.Lat = event.CameraLatitudeStr();
    origen.Long = event.CameraLongitudeStr();
    // Origin text that is not a number sends 0.
    origen.IdOrigen = platform::TextToIntDef(fields.Origin, 0);
    origen.Lugar = std::string(1, '?');  // not = "?": GCC 12 at -O3 warns (-Wrestrict)

    InfoLectura2 lectura;
    // Without a camera of the SIVVE type, both the id and the direction are sent empty.
    lectura.IdLpr = camera ? camera->ID : std::string();
    lectura.SentidoCirculacion = camera ? camera->Direction : std::string();
    lectura.OCRlectura = event.LicensePlate();
    lectura.IdExterno = event.RecordNumber();
    lectura.FechaHora = FormatDeliveryTime("dd/mm/yyyy hh:nn:ss", DeliveryNow());
    lectura.PaisLectura = std::string(1, '?');

    const auto proxy = GetIWsPULPR(false, url, TSoapTransport::FromSettings(RequestsSettings(), StopToken()));
    // origen and lectura are locals of the builder, so the request must be made from them before
    // it returns.
    return proxy->EnviarDatosRequest(&origen, &lectura);
  };
  SendSoapCall(makeRequest, &IWsPULPR::EnviarDatosResult, [this](std::unique_ptr<RespuestaWS2> result) {
    if (!result) {
      Respond(false, {}, {});
    } else if (result->Codigo.value_or(0) == 1) {
      Respond(true, {}, kResultTrueData);
    } else {
      Respond(false, result->Detalles.value_or(std::string()), {});
    }
  });
}

}  // namespace sentrova::bridge
