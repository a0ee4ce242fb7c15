/*
 * Delivers a plate read to the PortalRFB SOAP service. ParseISO8601ToUTC turns the event's
 * DateTime into UTC fields. DoSendRequest hands SendSoapCall three steps: one builds the request
 * and reports the failure itself when the date cannot be read, one accepts any answer, and one
 * reports success.
 */
#include "bridge/drivers/BridgeRequestPortalRFB.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "bridge/soap/PortalRFBProtocol.h"
#include "core/DateTime.h"

namespace sentrova::bridge {

namespace {

using TPortalRFBFields = TServicePortalRFB::TFieldsPortalRFB;
using namespace PortalRFBProtocol;

const TPortalRFBFields& RequirePortalRFBFields(const TService& service) {
  return service.RequireFieldsAs<TPortalRFBFields>("The PortalRFB driver needs the fields of a PortalRFB service");
}

}  // namespace

std::optional<TUtcDateTime> ParseISO8601ToUTC(std::string_view text) {
  core::TDateTime utc = 0;
  // Any text TryISO8601ToUTC rejects gives an empty result.
  if (!core::TryISO8601ToUTC(text, utc)) return std::nullopt;
  // To the second: the milliseconds are dropped.
  const core::TDateTimeParts parts = core::DecodeDateTime(utc);
  return TUtcDateTime{parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second};
}

TRequestBridgePortalRFB::TRequestBridgePortalRFB(std::unique_ptr<TService> service,
                                                 std::shared_ptr<const TLPREventRequest> event)
    : TSoapBridgeRequest(std::move(service), std::move(event)) {
  RequirePortalRFBFields(*Service);
}

void TRequestBridgePortalRFB::DoSendRequest() {
  const auto makeRequest = [this]() -> std::optional<platform::HttpClientRequest> {
    const TPortalRFBFields& fields = RequirePortalRFBFields(*Service);
    const TLPREventRequest empty;
    const TLPREventRequest& event = LPREvent ? *LPREvent : empty;
    const auto* camera = Service->CameraAs<TCameraID>();
    // Plain HTTP to Address and Port, with the port as decimal text, followed by the fixed servlet
    // path.
    const std::string url = "http://" + fields.Address + ":" + std::to_string(fields.Port) +
                            "/portalrfb/servlet/com.portalrfb.awsleituraocr";

    const std::optional<TUtcDateTime> utc = ParseISO8601ToUTC(event.DateTime());
    if (!utc) {
      // Left unanswered, the event's answer would never be sent.
      Log(std::string(kDateTimeNotISO8601) + ": " + event.DateTime());
      Respond(false, kDateTimeNotISO8601, {});
      return std::nullopt;
    }
    char date[16];
    // Zero-padded day, month and year with no separators: eight digits for a four-digit year.
    std::snprintf(date, sizeof date, "%.2d%.2d%.4d", utc->Day, utc->Month, utc->Year);
    char moment[32];
    std::snprintf(moment, sizeof moment, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", utc->Year, utc->Month, utc->Day,
                  utc->Hour, utc->Minute, utc->Second);

    LeituraOCRSDT item;
    item.CodigoRecintoAlfandegado = fields.EnclosureCode;
    // OriginSystem "X" and RecordNumber "42" give "XSNV", then the eight date digits, then "42".
    item.ChaveExterna = fields.OriginSystem + "SNV" + date + event.RecordNumber();
    item.IndicacaoTipoEvento = fields.Direction;
    item.PlacaVeiculoCavalo = event.LicensePlate();
    item.StatusPlacaCavalo = event.Hit();
    item.DHEvento = moment;
    // The camera ID, or nothing when the service has no TCameraID camera.
    item.LocalEvento = fields.OriginSystem + "-" + (camera ? camera->ID : std::string());
    WSLeituraOCR_Execute parameters;
    parameters.Leituraocrsdt.push_back(std::move(item));

    // Timeout, limits and certificate checks come from the request settings; the stop token lets a
    // stop cancel the call.
    const auto proxy = GetWSLeituraOCRSoapPort(false, url, TSoapTransport::FromSettings(RequestsSettings(), StopToken()));
    return proxy->ExecuteRequest(parameters);
  };
  // The answer says nothing the delivery needs: only that it came.
  SendSoapCall(
      makeRequest,
      [](const platform::HttpClientResult& answer, TSoapDeadline deadline) {
        (void)WSLeituraOCRSoapPort::ExecuteResult(answer, deadline);
        // ExecuteResult's value is discarded; once it returns, the answer counts.
        return true;
      },
      [this](bool) { Respond(true, {}, kResultTrueData); });
}

}  // namespace sentrova::bridge
