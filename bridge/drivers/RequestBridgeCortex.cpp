/*
 * Builds the JSON body that callback REST services receive, POSTs it, and keeps each request
 * parked with its service's manager, keyed by plate, until a callback, a time-out or a failed
 * delivery finishes it. Initialize must park the request before DoSendRequest sends. A 2xx answer
 * only logs and leaves the request parked. Any other outcome goes through ProcessStatus, which
 * takes the request out of the Watch and fails it. The manager finishes a parked request through
 * ResponseReceived or RequestTimedOut, and the destructor takes it out for good.
 */
#include "bridge/drivers/RequestBridgeCortex.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/DateTime.h"
#include "core/FormatSettings.h"
#include "core/JSONText.h"
#include "platform/Ansi.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

namespace {

// Plate returns a reference, so the no-event case needs an empty string that outlives every call.
const std::string kNoPlate;

const TFieldsREST& RequireREST(const TService& service) {
  return service.RequireFieldsAs<TFieldsREST>("The driver needs the fields of a REST service");
}


}  // namespace

std::string CallbackDeliveryBody(const TCallbackDeliveryProfile& profile, const TLPREventRequest& event,
                                 std::string_view cameraID, std::int32_t lane, core::TDateTime now,
                                 bool imageMarker) {
  std::int32_t recordNumber = 0;
  // A RecordNumber that does not parse is sent as 0, even if the parser wrote part of a value.
  if (!platform::TryTextToInt(event.RecordNumber(), recordNumber)) recordNumber = 0;
  TJSONValue body = TJSONValue::object();
  body["placaDianteira"] = event.LicensePlate();
  // The front and rear plates both carry the single plate of the event.
  body["placaTraseira"] = event.LicensePlate();
  body["dataHoraLocal"] =
      core::FormatDateTime(profile.DateTimePattern, now, core::TFormatSettings::SystemDefault());
  body["pontoCaptura"] = std::string(cameraID);
  body["numeroFaixa"] = lane;
  body["latitude"] = static_cast<double>(event.CameraLatitude());
  body["longitude"] = static_cast<double>(event.CameraLongitude());
  body["recordNumber"] = recordNumber;
  // With imageMarker the body carries kImageDataMarker instead of the Base64 image; only the
  // logged copy uses it.
  body["image"] = imageMarker ? std::string(kImageDataMarker) : event.ImageBase64();
  return CompactJSONText(body);
}

template <class TManager, class TCamera>
TRequestBridgeCallbackREST<TManager, TCamera>::TRequestBridgeCallbackREST(
    std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event,
    const TCallbackDeliveryProfile& profile)
    : TBridgeRequestHTTP(std::move(service), std::move(event)), Profile(profile) {
  Method = THTTPMethod::hmPost;
  ProcessResponse = true;
  // The URL is read once here; a service without REST fields makes the constructor throw.
  URL = RequireREST(*Service).URL;
}

template <class TManager, class TCamera>
TRequestBridgeCallbackREST<TManager, TCamera>::~TRequestBridgeCallbackREST() {
  // Removing this from the manager keeps a later callback or time-out from reaching a destroyed
  // request.
  Watch.TakeOut(this);
}

template <class TManager, class TCamera>
const std::string& TRequestBridgeCallbackREST<TManager, TCamera>::Plate() const {
  return LPREvent ? LPREvent->LicensePlate() : kNoPlate;
}

template <class TManager, class TCamera>
void TRequestBridgeCallbackREST<TManager, TCamera>::Initialize() {
  TBridgeRequestHTTP::Initialize();
  // shared_from_this needs the request to be owned by a shared_ptr before Initialize runs. If
  // parking fails, the request cannot be sent.
  if (!Watch.Park(Plate(), std::static_pointer_cast<TRequestBridgeCallbackREST>(shared_from_this()))) {
    throw std::runtime_error("The service's request manager is not running");
  }
}

template <class TManager, class TCamera>
void TRequestBridgeCallbackREST<TManager, TCamera>::DoSendRequest() {
  // The result comes with the callback, the time-out or a failed delivery.
  DeferResponse();
  TPlatewiseLog::LogSendingPlate(Service->Name, Plate());
  try {
    std::string url = URL;
    NormalizeURL(url);
    // The body is sent as Windows-1252 bytes.
    HTTPStream = platform::Utf8ToWindows1252(GetPostData());
    HTTP.Method = "POST";
    HTTP.Url = url;
    HTTP.Body = HTTPStream;
  } catch (const std::exception& e) {
    // A failure while building the request is reported as status 499. That routes it through
    // ProcessStatus, which unparks the request and fails it.
    ProcessStatus(499, "Error sending plate " + Plate() + ": " + e.what(), {});
    TPlatewiseLog::LogErrorSendingPlate(Service->Name, Plate(), e.what());
    return;
  }
  // The completion captures this, so the request must stay alive until the transfer reports.
  Transfer(HTTP, [this](const platform::HttpClientResult& answer) {
    if (answer.Ok()) {
      ProcessStatus(answer.Status, answer.Reason, AnswerText(answer));
      TPlatewiseLog::LogPlateSent(Service->Name, Plate(),
                                  "HTTP " + std::to_string(answer.Status) + " " + answer.Reason);
    } else {
      ProcessStatus(499, "Error sending plate " + Plate() + ": " + answer.Error, {});
      TPlatewiseLog::LogErrorSendingPlate(Service->Name, Plate(), answer.Error);
    }
  });
}

template <class TManager, class TCamera>
void TRequestBridgeCallbackREST<TManager, TCamera>::ProcessStatus(int StatusCode, const std::string& StatusText,
                                                                  const std::string& Content) {
  if (StatusCode >= 200 && StatusCode <= 299) {
    Log(std::to_string(StatusCode) + " - Request completed: " + StatusText + ": " + Content);
    return;  // parked until the callback or the time-out
  }
  // TakeOutParked is true only while the request is still parked. A request already finished by a
  // callback or time-out is not answered twice.
  if (Watch.TakeOutParked(this)) Respond(false, StatusText, {});
}

template <class TManager, class TCamera>
void TRequestBridgeCallbackREST<TManager, TCamera>::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  RespondWithContentData(Data, Profile.FlattenContentData);
}

template <class TManager, class TCamera>
std::string TRequestBridgeCallbackREST<TManager, TCamera>::GetPostData() const {
  const auto* camera = Service->template CameraAs<TCamera>();
  const std::string cameraID = camera ? camera->ID : std::string();
  const std::int32_t lane = camera ? camera->Lane : 0;
  static const TLPREventRequest noEvent;
  // Without an event, the body is built from a default-constructed event.
  const TLPREventRequest& event = LPREvent ? *LPREvent : noEvent;
  // One reading of the clock for both copies.
  const core::TDateTime now = core::Now();
  std::string body = CallbackDeliveryBody(Profile, event, cameraID, lane, now, false);
  if (TPlatewiseLog::Active()) {
    // The logged copy uses the marker unless image logging is on. Both copies share the same
    // timestamp.
    const bool marker = !TPlatewiseLog::GetLogImageSettings();
    Log("Send HTTP post data: " + (marker ? CallbackDeliveryBody(Profile, event, cameraID, lane, now, true) : body));
  }
  return body;
}

template <class TManager, class TCamera>
THeaderPairs TRequestBridgeCallbackREST<TManager, TCamera>::GetHeaders() const {
  // The token is sent as the whole Authorization value, with no scheme prefix.
  return {{"Authorization", RequireREST(*Service).Token}};
}

template <class TManager, class TCamera>
void TRequestBridgeCallbackREST<TManager, TCamera>::ResponseReceived(const std::string& Response) {
  ProcessResponseData(Response);
  Log("Event found for " + Plate());
}

template <class TManager, class TCamera>
void TRequestBridgeCallbackREST<TManager, TCamera>::RequestTimedOut(const std::string& Reason) {
  Respond(false, Reason, {});
  Log(std::string(Profile.TimeoutLogPrefix) + Plate() + " - " + Reason);
}

TRequestBridgeCortex::TRequestBridgeCortex(std::unique_ptr<TService> service,
                                           std::shared_ptr<const TLPREventRequest> event)
    : TRequestBridgeCallbackREST(std::move(service), std::move(event), kCortexDelivery) {}

// The template's members are defined only in this file, so both drivers' instantiations are made
// here.
template class TRequestBridgeCallbackREST<TCortexRequestsManager, TServiceCortex::TCameraCortex>;
template class TRequestBridgeCallbackREST<TMuralhaPaulistaRequestsManager,
                                          TServiceMuralhaPaulista::TCameraMuralhaPaulista>;

}  // namespace sentrova::bridge
