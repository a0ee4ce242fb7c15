/*
 * Posts a plate read as JSON to the configured URL and finishes the request from the HTTP answer,
 * or from a manager's time-out. Initialize parks the request by plate. DoSendRequest then builds
 * the body, sends it and sends the answer to ProcessStatus. ProcessStatus first takes the request
 * out of the watch, so the answer or the time-out responds, whichever takes it out first. The
 * destructor also takes it out, so the manager is left holding nothing for a finished request.
 */
#include "bridge/drivers/RequestBridgeAlertaBrasil.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/JSONText.h"
#include "platform/Ansi.h"
#include "platform/ExceptionText.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

namespace {

using TAlertaBrasilFields = TServiceAlertaBrasil::TFieldsAlertaBrasil;

const TAlertaBrasilFields& RequireAlertaBrasilFields(const TService& service) {
  return service.RequireFieldsAs<TAlertaBrasilFields>("The AlertaBrasil driver needs the fields of an AlertaBrasil service");
}

// A number as the documents write it: whole values without a fraction.
TJSONValue JSONNumber(double value) {
  // Whole finite values below 9e15 become integers, which is within the range where doubles hold
  // integers exactly: 12.0 is written as 12, while 12.5, NaN and infinity stay doubles.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) {
    return TJSONValue(static_cast<std::int64_t>(value));
  }
  return TJSONValue(value);
}


}  // namespace

TRequestBridgeAlertaBrasil::TRequestBridgeAlertaBrasil(std::unique_ptr<TService> service,
                                                       std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  Method = THTTPMethod::hmPost;
  ProcessResponse = true;
  // The URL is read once here. A service with the wrong field set makes construction throw.
  URL = RequireAlertaBrasilFields(*Service).URL;
}

TRequestBridgeAlertaBrasil::~TRequestBridgeAlertaBrasil() { Watch.TakeOut(this); }

void TRequestBridgeAlertaBrasil::Initialize() {
  TBridgeRequestHTTP::Initialize();
  // Park needs shared_from_this, which cannot be used inside the constructor, so parking waits
  // until Initialize.
  Watch.Park(Plate(), std::static_pointer_cast<TRequestBridgeAlertaBrasil>(shared_from_this()));
}

const TAlertaBrasilFields& TRequestBridgeAlertaBrasil::Fields() const { return RequireAlertaBrasilFields(*Service); }

std::string TRequestBridgeAlertaBrasil::Plate() const { return LPREvent ? LPREvent->LicensePlate() : std::string(); }

std::string TRequestBridgeAlertaBrasil::GetContentType() const { return "application/json"; }

THeaderPairs TRequestBridgeAlertaBrasil::GetHeaders() const {
  return HeadersFromText(Fields().Headers, [this](std::string_view name) {
    Log("Header \"" + std::string(name) + "\" is set by the transfer itself; dropped");
  });
}

std::string TRequestBridgeAlertaBrasil::GetPostData() const {
  const auto& fields = Fields();
  const TLPREventRequest empty;
  // A default-constructed event is used when there is none, so the body is built with empty
  // values.
  const TLPREventRequest& event = LPREvent ? *LPREvent : empty;
  std::int32_t hit = 0;
  // Hit must parse as a 32-bit integer; the throw becomes a 499 status in DoSendRequest.
  if (!platform::TryTextToInt(event.Hit(), hit)) {
    throw std::invalid_argument("'" + event.Hit() + "' is not a valid integer value");
  }
  const auto* camera = Service->CameraAs<TCameraID>();
  TJSONValue body = TJSONValue::object();
  body["placa"] = event.LicensePlate();
  body["velocidade"] = 0;
  body["dataHoraTz"] = LocalTimeWithZone(DeliveryNow());
  // A negative hit is sent as 0, so -3 becomes 0 and 87 stays 87.
  body["acertoImagem"] = hit < 0 ? 0 : hit;
  body["idImagem"] = event.RecordNumber();
  TJSONValue cameraObject = TJSONValue::object();
  // numero is empty when the camera is not a TCameraID.
  cameraObject["numero"] = camera ? camera->ID : std::string();
  cameraObject["latitude"] = JSONNumber(RoundCoordinate(event.CameraLatitude()));
  cameraObject["longitude"] = JSONNumber(RoundCoordinate(event.CameraLongitude()));
  body["camera"] = std::move(cameraObject);
  body["empresa"] = fields.Company;
  body["key"] = fields.Key;
  return CompactJSONText(body);
}

void TRequestBridgeAlertaBrasil::DoSendRequest() {
  const std::string plate = Plate();
  if (TPlatewiseLog::Active()) TPlatewiseLog::LogSendingPlate(Service->Name, plate);
  // From here the result may also come from the manager's time-out.
  if (Watch.IsParked()) DeferResponse();
  const auto sendingFailed = [this, plate](const std::string& message) {
    ProcessStatus(499, "Error sending plate " + plate + ": " + message, {});
    if (TPlatewiseLog::Active()) TPlatewiseLog::LogErrorSendingPlate(Service->Name, plate, message);
  };
  // Errors in building the URL or the body are reported as status 499 before any transfer starts.
  try {
    std::string url = URL;
    NormalizeURL(url);
    HTTPStream = platform::Utf8ToWindows1252(GetPostData());
    HTTP.Method = "POST";
    HTTP.Url = url;
    HTTP.Body = HTTPStream;
  } catch (...) {
    sendingFailed(platform::ExceptionText(std::current_exception()));
    return;
  }
  Transfer(HTTP, [this, plate, sendingFailed](const platform::HttpClientResult& answer) {
    // A transport failure becomes status 499 with the transport's error text.
    if (!answer.Ok()) {
      sendingFailed(answer.Error);
      return;
    }
    ProcessStatus(answer.Status, answer.Reason, AnswerText(answer));
    if (TPlatewiseLog::Active()) {
      TPlatewiseLog::LogPlateSent(Service->Name, plate, "HTTP " + std::to_string(answer.Status) + " " + answer.Reason);
    }
  });
}

void TRequestBridgeAlertaBrasil::ProcessStatus(int StatusCode, const std::string& StatusText,
                                               const std::string& Content) {
  // TakeOut returns false once the time-out has already responded; the late answer is then
  // ignored.
  if (!Watch.TakeOut(this)) return;  // the time-out has finished it
  // Any status outside 200 to 299, such as 404, fails with its reason text and no data.
  if (StatusCode < 200 || StatusCode > 299) {
    Respond(false, StatusText, {});
    return;
  }
  LogResultData("StatusText " + StatusText + " - " + Content);
  // An empty 2xx body still succeeds, with kResultTrueData.
  if (!Content.empty()) {
    ProcessResponseData(Content);
  } else {
    Respond(true, {}, kResultTrueData);
  }
}

void TRequestBridgeAlertaBrasil::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  RespondWithContentData(Data, false);
}

// Fails with the manager's reason and no data.
void TRequestBridgeAlertaBrasil::RequestTimedOut(const std::string& Reason) { Respond(false, Reason, {}); }

}  // namespace sentrova::bridge
