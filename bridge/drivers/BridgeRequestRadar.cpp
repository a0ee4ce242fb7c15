/*
 * Builds the Radar service's SOAP registration of one plate read and turns the answer into the
 * request's outcome. DoSendRequest hands SendSoapCall two lambdas. The builder reads the service's
 * fields, the event and the camera, fills a Movimento2 with its Camera2, and asks the proxy for
 * the request. The handler reads the Retorno2. The field set is checked in the constructor and
 * again each time the builder runs.
 */
#include "bridge/drivers/BridgeRequestRadar.h"

#include <charconv>
#include <stdexcept>

#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/soap/RadarProtocol.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

namespace {

using TRadarFields = TServiceRadar::TFieldsRadar;
using namespace RadarProtocol;

const TRadarFields& RequireRadarFields(const TService& service) {
  return service.RequireFieldsAs<TRadarFields>("The Radar driver needs the fields of a Radar service");
}

// Decimal text in the signed 64-bit range (leading blanks and a sign
// allowed), else 0.
std::int64_t Int64OrZero(std::string_view text) {
  // Leading blanks are skipped first: "  +42" starts at index 2. All-blank text gives npos, which
  // is clamped to the size, so the text becomes empty.
  text = text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
  // std::from_chars reads a '-' but not a '+', so the plus is dropped here: "+42" then parses to
  // 42.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The result is zero unless the whole text was read. "12a" stops early, a value past the 64-bit
  // range reports result_out_of_range, and empty text is refused as well.
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : 0;
}

}  // namespace

TRequestBridgeRadar::TRequestBridgeRadar(std::unique_ptr<TService> service,
                                         std::shared_ptr<const TLPREventRequest> event)
    : TSoapBridgeRequest(std::move(service), std::move(event)) {
  // The result is unused: the call is made only for its throw, so a service of the wrong kind
  // fails when the driver is made rather than when it sends.
  RequireRadarFields(*Service);
}

std::string TRequestBridgeRadar::AlertArray(std::string_view code, std::string_view message) {
  // The layout of the service's alerts, one blank after each colon and the comma.
  return "[{\"alert.code\": " + QuotedJSONText(code) + ", \"alert.message\": " + QuotedJSONText(message) + "}]";
}

void TRequestBridgeRadar::DoSendRequest() {
  const auto makeRequest = [this]() -> std::optional<platform::HttpClientRequest> {
    const TRadarFields& fields = RequireRadarFields(*Service);
    const TLPREventRequest empty;
    // A request without an event sends the plate and record number of a default-constructed one.
    const TLPREventRequest& event = LPREvent ? *LPREvent : empty;
    const auto* camera = Service->CameraAs<TCameraID>();
    const std::string url = "http://" + GetHost(fields.Address) + ":" + std::to_string(fields.Port) +
                            "/Pmesp.Radar/Radar.svc";
    Log("New ");
    TPlatewiseLog::Log(kLogSource, "Send request: " + url);

    Movimento2 movimento;
    movimento.ID = platform::TextToIntDef(event.RecordNumber(), 0);  // always sent, 0 for no number
    movimento.Placa = event.LicensePlate();
    movimento.DataHora = FormatDeliveryTime("yyyy-mm-dd hh:nn:ss", DeliveryNow());
    movimento.Camera = std::make_unique<Camera2>();
    // With no camera, or a camera of another type, the text is empty and the camera number sent is
    // 0.
    movimento.Camera->Numero = Int64OrZero(camera ? camera->ID : std::string());
    movimento.Camera->Latitude = DecimalFromFloat(event.CameraLatitude());
    movimento.Camera->Longitude = DecimalFromFloat(event.CameraLongitude());

    const auto proxy = GetRadar(false, url, TSoapTransport::FromSettings(RequestsSettings(), StopToken()));
    return proxy->RegistrarRequest(movimento);
  };
  SendSoapCall(makeRequest, &Radar::RegistrarResult, [this](std::unique_ptr<Retorno2> result) {
    if (!result) {
      Respond(false, {}, {});
      return;
    }
    const std::string message = result->Mensagem.value_or(std::string());
    // A missing Codigo shows as "0" in the log and in the alert array. A missing Mensagem becomes
    // empty text, which never matches kRegistered.
    const std::string code = std::to_string(result->Codigo.value_or(0));
    TPlatewiseLog::LogResultData(kLogSource, "Message: " + message + " Code: " + code);
    if (platform::SameTextAscii(message, kRegistered)) {
      Respond(true, {}, kResultTrueData);
    } else {
      Respond(false, {}, AlertArray(code, message));
    }
  });
}

}  // namespace sentrova::bridge
