/*
 * Delivers a plate read to the Detecta service in two transfers. DoSendRequest builds a
 * client-credentials token request that shares the HTTP limits, stop token and certificate
 * settings, and hands it to Transfer. SendPassage reads the token from that answer, sets the
 * Authorization header and a Windows-1252 body from GetPostData, then calls Execute.
 * ProcessResponseData judges the passage answer by "codigo". A failure before any passage is sent
 * is reported through ProcessStatus with 499 or 401.
 */
#include "bridge/drivers/BridgeRequestDetecta.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <openssl/rand.h>

#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/drivers/OAuth2Library.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/ExceptionText.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

namespace {

using TDetectaFields = TServiceDetecta::TFieldsDetecta;

// Throws when the service holds another field set; the constructor and Fields() both go through
// it.
const TDetectaFields& RequireDetectaFields(const TService& service) {
  return service.RequireFieldsAs<TDetectaFields>("The Detecta driver needs the fields of a Detecta service");
}

// A single-precision value as JSON writes it: its shortest decimal form, whole
// values without a fraction.
TJSONValue SingleNumber(float value) {
  // JSON has no NaN or infinity, so a non-finite coordinate is sent as 0.
  if (!std::isfinite(value)) return TJSONValue(0);
  // Whole values below the bound fit an int64 exactly and go out as integers: 12.0f gives 12.
  if (std::trunc(value) == value && std::fabs(value) < 9.0e15f) return TJSONValue(static_cast<std::int64_t>(value));
  std::array<char, 64> text{};
  // to_chars on a float writes the shortest text that reads back as the same float. Reading that
  // text as a double then yields a value JSON also writes briefly: 0.1f becomes 0.1 rather than
  // 0.100000001490116.
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  // Starts at the plain widening, which from_chars leaves unchanged if parsing fails.
  double widened = value;
  std::from_chars(text.data(), written.ptr, widened);
  return TJSONValue(widened);
}

// A version-4 GUID in its braced, upper-case text form (38 characters).
std::string NewGuidText() {
  std::array<unsigned char, 16> b{};
  // RAND_bytes returns 1 on success; any other result throws out of GetPostData.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("The random generator failed");
  // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 38 characters plus the terminating null.
  char text[39];
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// The local time with a "Z" suffix, as the service reads it (the time is not
// turned into UTC).
std::string PassageTime(const TDeliveryTime& time) {
  // Date, "T", time with milliseconds, then the "Z".
  return FormatDeliveryTime("yyyy-mm-dd", time) + "T" + FormatDeliveryTime("hh:nn:ss.zzz", time) + "Z";
}

// A missing or null member gives "", a string gives its contents, and anything else gives its
// compact JSON. A numeric codigo 1100 thus gives "1100", so number and string forms compare alike.
std::string DetectaMemberText(const TJSONValue& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return CompactJSONText(*found);
}

}  // namespace

TRequestBridgeDetecta::TRequestBridgeDetecta(std::unique_ptr<TService> service,
                                             std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  Method = THTTPMethod::hmPost;
  ProcessResponse = true;
  URL = RequireDetectaFields(*Service).URL;
}

const TDetectaFields& TRequestBridgeDetecta::Fields() const { return RequireDetectaFields(*Service); }

std::string TRequestBridgeDetecta::GetContentType() const { return "application/json"; }

void TRequestBridgeDetecta::DoSendRequest() {
  // Declared outside the try so that Transfer can take it after the try.
  platform::HttpClientRequest tokenRequest;
  try {
    const auto& fields = Fields();
    TOAuthClient client;
    client.SetAccessTokenURL(fields.AuthorizationURL);
    client.SetClientID(fields.ClientID);
    client.SetClientSecret(fields.ClientSecret);
    client.SetGrantType(TOAuthGrantType::ClientCredentials);
    // The same limits and certificate checks as the passage itself.
    client.Transport.ConnectTimeout = HTTP.ConnectTimeout;
    client.Transport.ResponseTimeout = HTTP.ResponseTimeout;
    client.Transport.VerifyServerCertificate = HTTP.VerifyServerCertificate;
    client.Transport.CaFile = HTTP.CaFile;
    client.Transport.MaxBodyBytes = HTTP.MaxBodyBytes;
    client.MaxAnswerValues = MaxAnswerValues;
    // The token call shares the stop token, so a stop cancels it too.
    client.Transport.Cancel = HTTP.Cancel;
    client.Transport.Headers.Set("Connection", "Close");
    tokenRequest = client.TokenRequest();
  } catch (...) {
    const std::string message = platform::ExceptionText(std::current_exception());
    Log("The token request could not be made - " + message);
    // 499 stands for a failure that has no HTTP answer; nothing is transferred.
    ProcessStatus(499, message, {});
    return;
  }
  Log("Requesting the access token");
  // The passage goes out only from SendPassage, once the token answer arrives.
  Transfer(tokenRequest, [this](const platform::HttpClientResult& answer) { SendPassage(answer); });
}

void TRequestBridgeDetecta::SendPassage(const platform::HttpClientResult& tokenAnswer) {
  TOAuthAccessToken token;
  try {
    // Over-large answers are reported with the fixed reasons that name the setting; any other read
    // error becomes status 499.
    token = TOAuthClient::ReadAccessToken(tokenAnswer, MaxAnswerValues);
  } catch (const EOAuthAnswerTooLarge& e) {
    // Named like any other answer beyond the bounds, so that the entry says which setting.
    Log(e.what());
    Respond(false, e.TooManyValues ? kAnswerHasTooManyValues : kAnswerHasTooLargeObject, {});
    return;
  } catch (const EOAuthError& e) {
    Log(std::string("The token endpoint could not be asked - ") + e.what());
    ProcessStatus(499, e.what(), {});
    return;
  }
  // Either part missing gives 401 "Unauthorized" and no passage; the log line names only the
  // status.
  if (token.AccessToken.empty() || token.TokenType.empty()) {
    Log("The token endpoint gave no access token (HTTP " + std::to_string(tokenAnswer.Status) + ")");
    ProcessStatus(401, "Unauthorized", {});
    return;
  }
  try {
    std::string url = URL;
    NormalizeURL(url);
    HTTP.Headers.Set("Authorization", token.TokenType + " " + token.AccessToken);
    // HTTPStream keeps the body converted from UTF-8 to Windows-1252; HTTP.Body receives the same
    // text.
    HTTPStream = platform::Utf8ToWindows1252(GetPostData());
    HTTP.Method = "POST";
    HTTP.Url = url;
    HTTP.Body = HTTPStream;
  } catch (...) {
    const std::string message = platform::ExceptionText(std::current_exception());
    Log("Could not prepare the passage: " + message);
    ProcessStatus(499, message, {});
    return;
  }
  Log("Send the passage - " + HTTP.Url);
  // Execute sends HTTP as it was set up here.
  Execute();
}

std::string TRequestBridgeDetecta::GetPostData() const {
  // Without an event, the passage is built from a default-constructed one.
  const TLPREventRequest empty;
  const TLPREventRequest& event = LPREvent ? *LPREvent : empty;
  const auto* camera = Service->CameraAs<TServiceDetecta::TCameraDetecta>();
  std::int32_t cameraNumber = 0;
  // 0 without a camera; otherwise TextToIntDef with 0 as its fallback.
  if (camera) cameraNumber = platform::TextToIntDef(camera->ID, 0);

  // Each time stamp reads the clock afresh, in this order.
  const std::string captured = PassageTime(DeliveryNow());
  const std::string sent = PassageTime(DeliveryNow());
  const std::string received = PassageTime(DeliveryNow());

  TJSONValue timeline = TJSONValue::object();
  timeline["dataHoraRecepcao"] = received;
  timeline["dataHoraEnvioPeloSistema"] = sent;
  timeline["dataHoraCapturaPeloDispositivo"] = captured;
  TJSONValue capture = TJSONValue::object();
  capture["latitude"] = SingleNumber(event.CameraLatitude());
  // Speed and direction are fixed at 0 and "".
  capture["velocidadeEmMtHora"] = 0;
  capture["longitude"] = SingleNumber(event.CameraLongitude());
  capture["sentido"] = "";
  TJSONValue device = TJSONValue::object();
  device["fixo"] = true;
  device["descricao"] = camera ? camera->Description : std::string();
  // The camera number goes out under the key "integer".
  device["integer"] = cameraNumber;

  TJSONValue passage = TJSONValue::object();
  // A fresh GUID per passage, braced and upper case.
  passage["hashMovimento"] = NewGuidText();
  passage["placa"] = event.LicensePlate();
  passage["linhaTempo"] = std::move(timeline);
  passage["informacaoCaptura"] = std::move(capture);
  passage["dispositivo"] = std::move(device);
  passage["observacao"] = "";
  return CompactJSONText(passage);
}

void TRequestBridgeDetecta::ProcessResponseData(const std::string& Data) {
  TJSONValue answer;
  // On Refused this method sends no report of its own.
  if (ReadAnswerJSON(Data, answer) == TAnswerJSON::Refused) return;
  // A discarded parse, a non-object or any missing key fails with empty reason and data;
  // "detalhamento" is only checked for presence.
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("codigo") || !answer.contains("descricao") ||
      !answer.contains("detalhamento")) {
    Respond(false, {}, {});
    return;
  }
  const std::string description = DetectaMemberText(answer, "descricao");
  // "codigo" is compared as text, ignoring ASCII case; only "1100" succeeds, and "descricao" is
  // the reason either way.
  if (platform::SameTextAscii(DetectaMemberText(answer, "codigo"), "1100")) {
    Respond(true, description, kResultTrueData);
  } else {
    Respond(false, description, {});
  }
}

}  // namespace sentrova::bridge
