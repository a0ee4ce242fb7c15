#include "bridge/drivers/RequestBridgeMuralhaPaulistaV1_3.h"

#include <nlohmann/json.hpp>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "bridge/PlatewiseWebUtils.h"
#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/LogMasking.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/DateTime.h"
#include "core/FileSystem.h"
#include "core/FormatSettings.h"
#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "platform/IntegerText.h"
#include "platform/PosixFile.h"
#include "platform/ProgramFolder.h"

namespace sentrova::bridge {

namespace {

using TFieldsV1_3 = TServiceMuralhaPaulistaV1_3::TFieldsMuralhaPaulistaV1_3;


// Six decimals, halves to even.
double RoundSixDecimals(float value) {
  const int previous = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(static_cast<double>(value) * 1e6) / 1e6;
  std::fesetround(previous);
  return rounded;
}

// The size in KiB, rounded to the nearest integer with halves to even.
std::int64_t KibRoundedHalfEven(std::size_t bytes) {
  const std::int64_t whole = static_cast<std::int64_t>(bytes / 1024);
  const std::size_t rest = bytes % 1024;
  if (rest > 512 || (rest == 512 && whole % 2 != 0)) return whole + 1;
  return whole;
}

void Answer(TPlatewiseRequestContext& context, int status, std::string_view contentType, std::string_view body) {
  TPlatewiseServerUtils::SetResponse(status, body, "", context.Response, contentType);
}

}  // namespace

std::string MuralhaPaulistaV1_3Body(const TFieldsV1_3& fields, std::string_view cameraID,
                                    const TLPREventRequest& event, std::string_view imageURL, double now) {
  std::int32_t ibge = 0;
  if (!platform::TryTextToInt(fields.IBGECode, ibge)) ibge = 0;
  TJSONValue body = TJSONValue::object();
  body["codCamera"] = std::string(cameraID);
  body["empId"] = fields.CompanyID;
  body["latitude"] = RoundSixDecimals(event.CameraLatitude());
  body["longitude"] = RoundSixDecimals(event.CameraLongitude());
  body["munIbgeCod"] = ibge;
  body["placa"] = event.LicensePlate();
  body["urlImagem"] = std::string(imageURL);
  body["dataHora"] = core::FormatDateTime(R"(yyyy-mm-dd"T"hh:nn:ss)", now, core::TFormatSettings::SystemDefault());
  return CompactJSONText(body);
}

std::string FormatJSONForLog(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '}') result += "\r\n";
    result += c;
    if (c == ',' || c == '{') result += "\r\n";
  }
  return result;
}

TRequestBridgeMuralhaPaulistaV1_3::TRequestBridgeMuralhaPaulistaV1_3(std::unique_ptr<TService> service,
                                                                     std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  const auto& fields = Fields();
  Method = THTTPMethod::hmPost;
  ProcessResponse = true;
  URL = fields.URL;
  std::string guid = core::NewGuidText();
  FFileGUID = guid.substr(1, guid.size() - 2);  // without the braces
}

TRequestBridgeMuralhaPaulistaV1_3::~TRequestBridgeMuralhaPaulistaV1_3() {
  try {
    if (FFileDeleteOnError || FRequestFinshed) {
      Log("Destroy / DeleteImage");
      DeleteImageFile();
    }
  } catch (...) {
    // A destructor reports nothing.
  }
  FWatch.TakeOut(this);
}

const TFieldsV1_3& TRequestBridgeMuralhaPaulistaV1_3::Fields() const {
  return Service->RequireFieldsAs<TFieldsV1_3>("The MuralhaPaulistaV1_3 driver needs the fields of its service");
}

std::string TRequestBridgeMuralhaPaulistaV1_3::ImageFilePath() const {
  return platform::GetProgramFolder() + std::string(kImageDataFolder) + ImageFileName();
}

void TRequestBridgeMuralhaPaulistaV1_3::Initialize() {
  TBridgeRequestHTTP::Initialize();
  FFileDeleteOnError = TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3FileDeleteOnError) == 1;
  if (!FWatch.Park(LPREvent ? LPREvent->LicensePlate() : std::string(), FFileGUID,
                   std::static_pointer_cast<TRequestBridgeMuralhaPaulistaV1_3>(shared_from_this()))) {
    throw std::runtime_error("The service's request manager is not running");
  }
}

void TRequestBridgeMuralhaPaulistaV1_3::DoSendRequest() {
  DeferResponse();  // the time-out finishes a delivery that went through
  TBridgeRequestHTTP::DoSendRequest();
}

bool TRequestBridgeMuralhaPaulistaV1_3::SaveImageFile(std::string_view ImageBase64, std::string& URL) const {
  std::string text(ImageBase64);
  std::erase(text, '\\');
  const core::TBytes bytes = core::Base64ToBytes(text);
  const std::int32_t limitKib = TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3FileSizeMaxMB);
  if (limitKib < KibRoundedHalfEven(bytes.size())) {
    Log("The image of " + std::to_string(bytes.size()) + " bytes is larger than FileSizeMaxMB allows");
    return false;
  }
  // Plate images are personal data: the folder and the files are the
  // program's own.
  const std::string path = ImageFilePath();
  std::error_code ignored;
  std::filesystem::create_directories(platform::GetProgramFolder() + std::string(kImageDataFolder), ignored);
  if (bytes.empty() || !core::WriteFileBytes(path, bytes)) {
    Log("The image could not be written to " + path);
    return false;
  }
  URL = "http://" + TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3WebAPIConfigAddress) + ":" +
        TConfig::Read(ConfigKeys::MuralhaPaulistaV1_3LinkPort) + std::string(kSnapShotPath) + ImageFileName();
  return true;
}

void TRequestBridgeMuralhaPaulistaV1_3::DeleteImageFile() const {
  const std::string path = ImageFilePath();
  Log("Deleting image: " + path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string TRequestBridgeMuralhaPaulistaV1_3::GetPostData() const {
  Log("HTTP Post Data");
  static const TLPREventRequest noEvent;
  const TLPREventRequest& event = LPREvent ? *LPREvent : noEvent;
  std::string imageURL;
  if (!SaveImageFile(event.ImageBase64(), imageURL)) {
    Log("Error on generate image file");
    // Failed at once by the sending step; out of the manager first, so that
    // the time-out does not finish it again.
    FWatch.TakeOut(this);
    return {};
  }
  const auto* camera = Service->CameraAs<TServiceMuralhaPaulistaV1_3::TCameraMuralhaPaulistaV1_3>();
  std::string body = MuralhaPaulistaV1_3Body(Fields(), camera ? camera->ID : std::string(), event, imageURL,
                                             core::Now());
  if (TPlatewiseLog::Active()) {
    std::string logged = FormatJSONForLog(body);
    for (auto at = logged.find("\\/"); at != std::string::npos; at = logged.find("\\/", at + 1)) {
      logged.erase(at, 1);  // "\/" is written "/"
    }
    Log("Send HTTP post data: " + logged);
  }
  return body;
}

THeaderPairs TRequestBridgeMuralhaPaulistaV1_3::GetHeaders() const {
  const auto& fields = Fields();
  return {{"apiKey", fields.ClientID}, {"Authorization", fields.Token}};
}

void TRequestBridgeMuralhaPaulistaV1_3::ProcessStatus(int StatusCode, const std::string& StatusText,
                                                      const std::string& Content) {
  if (StatusCode >= 200 && StatusCode <= 299) {
    Log(std::to_string(StatusCode) + " - Request completed: " + StatusText + ": " + Content);
    return;  // parked: the outside system downloads the image
  }
  if (!FFileDeleteOnError) return;  // the time-out finishes it
  if (FWatch.TakeOutParked(this)) Respond(false, StatusText, {});
}

void TRequestBridgeMuralhaPaulistaV1_3::RequestError(const std::string& ErrorText) {
  Log("Handle On Request Error");
  if (FWatch.TakeOutParked(this)) Respond(false, ErrorText, {});
}

void TRequestBridgeMuralhaPaulistaV1_3::ProcessImage(TPlatewiseRequestContext& Context, std::string_view IDParam) {
  // The driver's own file, whatever the query said: the manager matched the
  // query against the GUID, and only the GUID names the file. Whoever may
  // write into the image folder could put a link (or a FIFO) in its place:
  // only the plain file this driver wrote is served, and the answers name
  // what the caller asked for, never where the program lives.
  const std::string path = ImageFilePath();
  std::string bytes;
  const platform::OwnFileRead read = platform::ReadOwnFile(path, INT32_MAX, bytes);
  if (read != platform::OwnFileRead::Read) {
    if (read == platform::OwnFileRead::NotOwnFile && TPlatewiseLog::Active()) {
      // The image's address asks for no credentials: however often it is
      // asked for, the log says so at most once a minute.
      TPlatewiseLog::LogThrottled(Service->Name, MaskSecretsForLog("The stored image was replaced by a link or a "
                                                                   "special file: " + path));
    }
    const TJSONValue quoted = std::string(IDParam);
    Answer(Context, 404, "application/json", R"({"error":"File not found","path":)" + CompactJSONText(quoted) + "}");
    return;
  }
  if (bytes.empty()) {
    Answer(Context, 400, "application/json", R"({"error": "InvalidData"})");
    return;
  }
  Answer(Context, 200, TWebAPIMIME::GetMediaFrameMimeType(1), bytes);
}

}  // namespace sentrova::bridge
