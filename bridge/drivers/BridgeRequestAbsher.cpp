/*
 * Builds and sends the Absher vehicle-verification request and turns its outcome into one report.
 * The constructor checks the service's fields. DoSendRequest turns away the "noPlate" plate, then
 * builds a PATCH request whose body comes from GetRequestToken. That token is built from Claims
 * and GetFormattedPlate and signed with keys read by ReadKeyFile. DoSendRequest then attaches the
 * PKCS#12 client certificate and the request settings and hands the request to Transfer. Judge
 * maps the transfer result to exactly one Respond. An exception while building is reported, and
 * nothing is sent.
 */
#include "bridge/drivers/BridgeRequestAbsher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <vector>

#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/drivers/JOSETokens.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "core/ArabicIndicDigits.h"
#include "core/FuncoesCrypt.h"
#include "core/Utf16.h"
#include "platform/AsciiText.h"
#include "platform/ExceptionText.h"

namespace sentrova::bridge {

namespace {

using TAbsherFields = TServiceAbsher::TFieldsAbsher;

// Plate() returns a reference, so its fallback when there is no event must outlive the call; this
// namespace-scope empty string does.
const std::string kNoPlate;
// Key files are small; a larger one is not a key.
constexpr std::size_t kMaxKeyFileBytes = 1024 * 1024;

// RequireFieldsAs throws when the service holds another field set; the constructor calls this once
// so a wrong service fails early, and Fields() calls it again on each use.
const TAbsherFields& RequireAbsherFields(const TService& service) {
  return service.RequireFieldsAs<TAbsherFields>("The Absher driver needs the fields of an Absher service");
}

// A file a service names, confined to the program's folder; throws the reason.
std::string ProgramFolderFile(std::string_view name, std::string_view field) {
  std::string path, error;
  // Turns the helper's bool and out-parameter into an exception carrying its error text; the
  // qualified name reaches the helper that this local function of the same name hides. The field
  // name plus " file" is what the helper puts in its message.
  if (!bridge::ProgramFolderFile(name, std::string(field) + " file", path, error)) throw std::runtime_error(error);
  return path;
}

// The whole text of a key file, trimmed, read from the very file that was
// checked.
std::string ReadKeyFile(std::string_view name, std::string_view field) {
  std::string text, error;
  // The cap is 1048576 bytes. Every outcome but Read throws; only Refused passes on the helper's
  // own text, while the others build a message from the field and, for open and read failures, the
  // file name.
  switch (bridge::ReadProgramFolderFile(name, std::string(field) + " file", kMaxKeyFileBytes, text, error)) {
    case TProgramFolderFileRead::Read: break;
    case TProgramFolderFileRead::Refused: throw std::runtime_error(error);
    case TProgramFolderFileRead::CannotOpen:
      throw std::runtime_error("Cannot open the " + std::string(field) + " file " + std::string(name));
    case TProgramFolderFileRead::TooLarge:
      throw std::runtime_error("The " + std::string(field) + " file is too large");
    case TProgramFolderFileRead::CannotRead:
      throw std::runtime_error("Cannot read the " + std::string(field) + " file " + std::string(name));
  }
  return platform::TrimBlanksCopy(text);
}

// Called only for characters that are not digits; it maps these two Arabic letters and leaves
// every other character as it is.
char32_t Letter(char32_t c) {
  if (c == 0x0627) return 0x0623;  // ALEF -> ALEF WITH HAMZA ABOVE
  if (c == 0x0649) return 0x064A;  // ALEF MAKSURA -> YEH
  return c;
}

}  // namespace

TRequestBridgeAbsher::TRequestBridgeAbsher(std::unique_ptr<TService> service,
                                           std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequest(std::move(service), std::move(event)) {
  // Validates before the first log line, so a service of the wrong type throws from construction.
  RequireAbsherFields(*Service);
  Log(Plate() + " - TRequestBridgeAbsher.Create");
}

TRequestBridgeAbsher::~TRequestBridgeAbsher() { Log(Plate() + " - TRequestBridgeAbsher.Destroy"); }

const TAbsherFields& TRequestBridgeAbsher::Fields() const { return RequireAbsherFields(*Service); }

// Without an event, the log lines and the "noPlate" check all see the empty string.
const std::string& TRequestBridgeAbsher::Plate() const { return LPREvent ? LPREvent->LicensePlate() : kNoPlate; }

void TRequestBridgeAbsher::Initialize() {
  // The base class runs first; a settings read error is only logged, never thrown, so the delivery
  // goes on.
  TBridgeRequest::Initialize();
  // The defaults then, the service's certificate verified like every outside
  // server's: an unreadable file does not turn verification off.
  if (const std::string& error = RequestsSettings().ReadError; !error.empty()) {
    Log("Could not read the request settings, using the defaults and verifying: " + error);
  }
}

std::string TRequestBridgeAbsher::GetFormattedPlate(std::string_view plate) {
  // Walked by characters, not code units: a character outside the BMP stays whole.
  const std::u32string characters = core::Utf8ToCodePoints(plate);
  std::u32string digits;   // in the order met, from the end
  std::u32string letters;  // likewise
  for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
    const char32_t c = *it;
    char16_t latin = 0;
    // The plate is read from its end, so digits and letters each collect in reverse.
    if (c >= U'0' && c <= U'9') {
      digits += c;
    } else if (c <= 0xFFFF && core::ArabicIndicDigitToLatin(static_cast<char16_t>(c), latin)) {
      digits += static_cast<char32_t>(latin);
    } else {
      // Anything else counts as a letter, blanks and hyphens included: "AB-12" gives "12 - B A".
      letters += Letter(c);
    }
  }
  // Reversing the digits restores their order in the plate; the letters stay reversed.
  std::u32string formatted(digits.rbegin(), digits.rend());
  // The joining blank goes in only when both groups are non-empty: "1234" stays "1234", and an
  // empty plate gives "".
  if (!formatted.empty() && !letters.empty()) formatted += U' ';
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (i > 0) formatted += U' ';
    formatted += letters[i];
  }
  return core::CodePointsToUtf8(formatted);
}

std::string TRequestBridgeAbsher::GenerateNonce() {
  const std::string braced = core::NewGuidText();
  // Drops the first and last characters (the braces) and lowercases the rest.
  return platform::ToLowerAscii(std::string_view(braced).substr(1, braced.size() - 2));
}

std::string TRequestBridgeAbsher::Claims(std::string_view formattedPlate, std::string_view transactionId,
                                         std::int32_t plateColor) {
  // ordered_json keeps insertion order, so the text lists action, vehiclePlateNumber,
  // transactionId and vehicleRegistrationType in that order.
  nlohmann::ordered_json claims = nlohmann::ordered_json::object();
  claims["action"] = "VERIFY_TRAVEL_REQUEST";
  claims["vehiclePlateNumber"] = std::string(formattedPlate);
  claims["transactionId"] = std::string(transactionId);
  // Only the exact transport colour gives PRIVATE_TRANSPORT; any other value, including 0 when
  // there is no event, gives PRIVATE.
  claims["vehicleRegistrationType"] = plateColor == kTransportPlateColor ? "PRIVATE_TRANSPORT" : "PRIVATE";
  return CompactJSONText(claims);
}

std::string TRequestBridgeAbsher::GetRequestToken(platform::HttpClientRequest& request) const {
  const TAbsherFields& fields = Fields();
  const std::string formatted = GetFormattedPlate(Plate());
  Log(Plate() + " - New plate (Formatted plate: " + formatted + ")");
  request.Headers.Set("Accept", "application/json");
  request.Headers.Set("Accept-Language", "en-US");
  request.ContentType = "application/json";
  request.Headers.Set("User-Agent", "Sentrova Platewise");
  request.Headers.Add("ClientId", fields.ClientId);
  request.Headers.Add("ClientSecret", fields.ClientSecret);
  request.Headers.Add("ClientNonce", GenerateNonce());
  // transactionId comes from a second GenerateNonce call, so it differs from the ClientNonce
  // header.
  const std::string claims = Claims(formatted, GenerateNonce(), LPREvent ? LPREvent->PlateColor() : 0);
  Log(Plate() + " - JWT: " + claims);
  // Both key files are read afresh on each delivery. A missing, refused, oversized or unreadable
  // file throws here, inside DoSendRequest's try, so nothing is sent.
  const std::string signerKey = ReadKeyFile(fields.ClientPrivateKeyForEncryption, "ClientPrivateKeyForEncryption");
  const std::string serverKey = ReadKeyFile(fields.ServerPublicKey, "ServerPublicKey");
  // The claims are signed with the client's key and enciphered for the server's key.
  const std::string token = MakeSignedEncryptedToken(claims, serverKey, signerKey);
  Log(Plate() + " - JWE: " + token);
  return token;
}

void TRequestBridgeAbsher::DoSendRequest() {
  const std::string& plate = Plate();
  // Compared without regard to ASCII case, before any field or key file is touched.
  if (platform::SameTextAscii(plate, "noPlate")) {
    Respond(false, "noPlate", {});
    return;
  }
  // Declared outside the try so that the fully built request reaches Transfer after it.
  platform::HttpClientRequest request;
  try {
    TPlatewiseLog::LogSendingPlate(Service->Name, plate);
    const TAbsherFields& fields = Fields();
    std::string url = fields.URL;
    NormalizeURL(url);
    request.Method = "PATCH";
    request.Url = url;
    // HTTP/1.0 together with "Connection: close" gives one request per connection.
    request.Version = platform::HttpVersion::Http10;
    request.Headers.Set("Connection", "close");
    request.Body = GetRequestToken(request);
    // The PKCS#12 path passes the folder check or throws; its password is the service's
    // CertificatePrivatePass.
    request.ClientCertificate = platform::HttpClientCertificate{
        platform::ClientCertificateFormat::Pkcs12,
        ProgramFolderFile(fields.ClientPrivateKeyForTransmission, "ClientPrivateKeyForTransmission"), {},
        fields.CertificatePrivatePass};
    const TRequestsSettings& settings = RequestsSettings();
    // The same timeout applies once to connecting and once more to awaiting the answer.
    const std::chrono::milliseconds timeout{settings.AbsherTimeoutMs};
    request.ConnectTimeout = timeout;
    request.ResponseTimeout = timeout;
    // Sharing the stop token lets a stopped delivery cancel the transfer.
    request.Cancel = StopToken();
    request.MaxBodyBytes = settings.MaxAnswerBytes;
    request.VerifyServerCertificate = settings.VerifyServerCertificate;
    request.CaFile = settings.CaFile;
    Log(plate + " - " + url);
  } catch (...) {
    const std::string message = platform::ExceptionText(std::current_exception());
    Respond(false, "Exception on patch data", plate + " : " + message);
    TPlatewiseLog::LogErrorSendingPlate(Service->Name, plate, message);
    return;
  }
  // Judge receives the result and sends the delivery's single report.
  Transfer(request, [this](const platform::HttpClientResult& answer) { Judge(answer); });
}

void TRequestBridgeAbsher::Judge(const platform::HttpClientResult& answer) {
  const std::string& plate = Plate();
  const std::string status = std::to_string(answer.Status);
  using platform::TransferError;
  // Transport failures are split by kind; a completed transfer is judged by its status alone.
  switch (answer.ErrorKind) {
    case TransferError::None:
      if (!answer.Body.empty()) Log(plate + " - Handledoc Data (" + status + " / " + answer.Reason);
      Log(plate + " - Handle request done (Code: 0, Status: " + status + ", ReasonPhrase: " + answer.Reason + ")");
      // Only 200 and 204 succeed; 201, for example, fails with "201" as the reason and the reason
      // phrase as data.
      if (answer.Status == 200 || answer.Status == 204) {
        Respond(true, {}, kResultTrueData);
      } else {
        Respond(false, status, answer.Reason);
      }
      return;
    // Every failure before TLS, from a malformed request to a connect timeout, gets the same fixed
    // reason.
    case TransferError::InvalidRequest:
    case TransferError::Resolve:
    case TransferError::Connect:
    case TransferError::ConnectTimeout:
      Log(plate + " - SSL client session connected (" + answer.Error + ")");
      Respond(false, "Error", "Error On SSL client session connected");
      return;
    // Certificate and TLS failures report the transport's error text as the reason.
    case TransferError::ServerNotTrusted:
    case TransferError::ClientCertificate:
    case TransferError::Tls:
      Log(plate + " - Handshake done (" + answer.Error + ")");
      Respond(false, answer.Error, "Error handshake done");
      return;
    // Any other transfer error reports the status as the reason, and the reason phrase or, when
    // that is empty, the error text as data.
    default:
      Log(plate + " - Handle request done (Code: " + std::string(platform::TransferErrorName(answer.ErrorKind)) +
          ", Status: " + status + ", ReasonPhrase: " + answer.Reason + ")");
      Respond(false, status, answer.Reason.empty() ? answer.Error : answer.Reason);
      return;
  }
}

}  // namespace sentrova::bridge
