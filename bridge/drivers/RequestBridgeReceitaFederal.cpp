/*
 * Posts one plate read as JSON and takes the result either from the direct answer or from a later
 * callback that reaches the request through TReceitaFederalRequestsManager. Initialize sets up the
 * client and parks the request; a request that cannot be parked throws. DoSendRequest sends the
 * body together with the cookie the manager stored for the URL's origin. Its callback may store a
 * new cookie and finishes the request from a 2xx body. Otherwise the request stays parked until
 * ResponseReceived or RequestTimedOut. Every finish goes through Watch.TakeOutParked, so only one
 * of these paths answers.
 */
#include "bridge/drivers/RequestBridgeReceitaFederal.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/drivers/RequestBridgeCortex.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/DateTime.h"
#include "core/FormatSettings.h"
#include "core/GeneralHelpers.h"
#include "core/JSONText.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/HttpClient.h"
#include "platform/ProgramFolder.h"

namespace sentrova::bridge {

namespace {

using TFieldsRF = TServiceReceitaFederal::TFieldsReceitaFederal;
using TCameraRF = TServiceReceitaFederal::TCameraReceitaFederal;

// Plate returns a reference, so the empty plate used when there is no event must be an object that
// outlives the call.
const std::string kNoPlate;


// The general floating-point form with up to 15 significant figures.
std::string GeneralFloatText(float value) {
  char buffer[64];
  // The float is widened to double first, so its binary error shows: -23.55f prints as
  // "-23.5499992370605", while -23.5f prints as "-23.5".
  std::snprintf(buffer, sizeof buffer, "%.15g", static_cast<double>(value));
  return buffer;
}


}  // namespace

std::string ReceitaFederalBody(const TCameraRF* camera, const TLPREventRequest& event, double now,
                               bool imageMarker) {
  // The image is sent only when the camera's SendImage is "1"; otherwise, and when there is no
  // camera, "foto" is an empty string.
  const bool sendImage = camera && platform::SameTextAscii(camera->SendImage, "1");
  TJSONValue passage = TJSONValue::object();
  passage["placa"] = event.LicensePlate();
  passage["ponto"] = camera ? camera->ID : std::string();
  passage["sentido"] = camera ? camera->Direction : std::string();
  // Local time with no zone; the zone goes in the fixed "offset" of "-03:00" instead.
  passage["dataHora"] = core::FormatDateTime(R"(yyyy-mm-dd"T"hh:nn:ss)", now, core::TFormatSettings::SystemDefault());
  passage["info"] =
      "Coordenadas: " + GeneralFloatText(event.CameraLatitude()) + ", " + GeneralFloatText(event.CameraLongitude());
  passage["foto"] = !sendImage ? std::string() : imageMarker ? std::string(kImageDataMarker) : event.ImageBase64();
  TJSONValue body = TJSONValue::object();
  body["totalLinhas"] = 1;
  body["offset"] = "-03:00";
  body["passagens"] = TJSONValue::array({std::move(passage)});
  return CompactJSONText(body);
}

std::string FindSetCookie(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers.Items()) {
    // For example, the header Set-Cookie: "SID=abc; Path=/" gives the line "Set-Cookie: SID=abc;
    // Path=/". It has no second ':', so the result is " SID=abc; Path=/" with its leading blank.
    const std::string line = name + ": " + value;
    if (!core::TextContains(line, "Set-Cookie")) continue;
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  return {};
}

TRequestBridgeReceitaFederal::TRequestBridgeReceitaFederal(std::unique_ptr<TService> service,
                                                           std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  Method = THTTPMethod::hmPost;
  ProcessResponse = true;
  URL = Fields().URL;
}

TRequestBridgeReceitaFederal::~TRequestBridgeReceitaFederal() {
  Watch.TakeOut(this);
}

const TFieldsRF& TRequestBridgeReceitaFederal::Fields() const {
  return Service->RequireFieldsAs<TFieldsRF>("The ReceitaFederal driver needs the fields of its service");
}

const std::string& TRequestBridgeReceitaFederal::Plate() const {
  return LPREvent ? LPREvent->LicensePlate() : kNoPlate;
}

void TRequestBridgeReceitaFederal::Initialize() {
  TBridgeRequestHTTP::Initialize();
  const auto& fields = Fields();
  HTTP.Version = platform::HttpVersion::Http10;
  HTTP.Headers.Set("User-Agent", "Sentrova Platewise");
  // The service's own idle limit: no limit on the whole answer while data moves.
  const std::chrono::milliseconds idle{TReceitaFederalRequestsManager::ReadWaitTimeout()};
  HTTP.ConnectTimeout = idle;
  // Zero leaves the whole answer without a time limit; only the idle limit applies.
  HTTP.ResponseTimeout = std::chrono::milliseconds::zero();
  HTTP.IdleTimeout = idle;
  // Without a certificate file named the service is asked without one.
  std::string file;
  // A blank CertFile means no certificate and no CertificateProblem. A name that cannot be used
  // fills CertificateProblem, and DoSendRequest fails on it.
  if (!platform::TrimBlanks(fields.CertFile).empty() &&
      ProgramFolderFile(fields.CertFile, "certificate file (CertFile)", file, CertificateProblem)) {
    HTTP.ClientCertificate =
        platform::HttpClientCertificate{platform::ClientCertificateFormat::Pem, file, file, fields.Password};
  }
  if (!Watch.Park(Plate(), std::static_pointer_cast<TRequestBridgeReceitaFederal>(shared_from_this()))) {
    throw std::runtime_error("The service's request manager is not running");
  }
}

void TRequestBridgeReceitaFederal::SendingFailed(const std::string& Message) {
  // Status 499 is not 2xx, so ProcessStatus fails the request when it is still parked. The error
  // is logged either way.
  ProcessStatus(499, "Error sending plate " + Plate() + ": " + Message, {});
  TPlatewiseLog::LogErrorSendingPlate(Service->Name, Plate(), Message);
}

void TRequestBridgeReceitaFederal::DoSendRequest() {
  // It comes first, so even the noPlate path leaves the result to the callback or the time-out.
  DeferResponse();  // the result may come with the callback or the time-out
  if (platform::SameTextAscii(Plate(), "noPlate")) {
    // ProcessStatus only logs a 2xx, so the request stays parked until the time-out finishes it.
    ProcessStatus(200, "NoPlate", "NoPlate");
    return;
  }
  // With no manager running, no stored cookie is sent.
  const auto manager = TReceitaFederalRequestsManager::Instance();
  try {
    TPlatewiseLog::LogSendingPlate(Service->Name, Plate());
    if (!CertificateProblem.empty()) throw std::invalid_argument(CertificateProblem);
    std::string url = URL;
    NormalizeURL(url);
    // The cookie goes back only to the origin that set it: the URL is the
    // client's own service field.
    CookieOrigin = platform::HttpOrigin(url);
    // The body is sent as Windows-1252 bytes, converted from the UTF-8 text.
    HTTPStream = platform::Utf8ToWindows1252(GetPostData());
    Log("FHTTPSsl SetCookie");
    if (const std::string cookie = manager ? manager->GetSetCookie(CookieOrigin) : std::string(); !cookie.empty()) {
      HTTP.Headers.Set("Set-Cookie", cookie);
    }
    Log("FHTTPSsl.Post before");
    HTTP.Method = "POST";
    HTTP.Url = url;
    HTTP.Body = HTTPStream;
  } catch (const std::exception& e) {
    SendingFailed(e.what());
    return;
  }
  Transfer(HTTP, [this](const platform::HttpClientResult& answer) {
    Log("FHTTPSsl.Post after");
    if (!answer.Ok()) {
      SendingFailed(answer.Error);
      return;
    }
    if (answer.Status >= 400 && answer.Status != 401 && answer.Status != 407) {
      SendingFailed(std::to_string(answer.Status) + " " + answer.Reason);
      return;
    }
    const std::string text = AnswerText(answer);
    if (!text.empty()) {
      if (const auto manager = TReceitaFederalRequestsManager::Instance()) {
        // Only the first cookie seen for an origin is stored; later ones are ignored while one is
        // kept.
        if (manager->GetSetCookie(CookieOrigin).empty()) {
          if (const std::string cookie = FindSetCookie(answer.Headers); !cookie.empty()) {
            manager->StoreSetCookie(CookieOrigin, cookie);
          }
        }
        // The whole body, once it has all arrived; only a success answer
        // carries the service's result.
        if (answer.Status >= 200 && answer.Status <= 299 && Watch.TakeOutParked(this)) ProcessResponseData(text);
      }
    }
    // For a 2xx status this only logs. A status such as 401 "Unauthorized" fails the request with
    // "Unauthorized" when it is still parked.
    ProcessStatus(answer.Status, answer.Reason, text);
  });
}

void TRequestBridgeReceitaFederal::ProcessStatus(int StatusCode, const std::string& StatusText,
                                                 const std::string& Content) {
  // A 2xx status never finishes the request by itself; the body, the callback or the time-out must
  // do that.
  if (StatusCode >= 200 && StatusCode <= 299) {
    Log(std::to_string(StatusCode) + " - Request completed: " + StatusText + ": " + Content);
    return;
  }
  if (Watch.TakeOutParked(this)) Respond(false, StatusText, {});
}

void TRequestBridgeReceitaFederal::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  RespondWithContentData(Data, false);
}

std::string TRequestBridgeReceitaFederal::GetPostData() const {
  static const TLPREventRequest noEvent;
  const TLPREventRequest& event = LPREvent ? *LPREvent : noEvent;
  const auto* camera = Service->CameraAs<TCameraRF>();
  // Both bodies use the same time, so the log copy differs from the sent body only in "foto".
  const core::TDateTime now = core::Now();
  std::string body = ReceitaFederalBody(camera, event, now, false);
  if (TPlatewiseLog::Active()) {
    const bool marker = !TPlatewiseLog::GetLogImageSettings();
    Log("Send HTTP post data: " + (marker ? ReceitaFederalBody(camera, event, now, true) : body));
  }
  return body;
}

THeaderPairs TRequestBridgeReceitaFederal::GetHeaders() const { return {{"Authorization", Fields().CertFile}}; }

void TRequestBridgeReceitaFederal::ResponseReceived(const std::string& Response) {
  // A callback's body finishes the request the same way a direct answer's body does.
  ProcessResponseData(Response);
  Log("Event found for " + Plate());
}

void TRequestBridgeReceitaFederal::RequestTimedOut(const std::string& Reason) {
  // The manager's reason becomes the failure's reason, with empty data.
  Respond(false, Reason, {});
  Log("No return for " + Plate() + " - " + Reason);
}

}  // namespace sentrova::bridge
