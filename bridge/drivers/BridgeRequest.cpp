#include "bridge/drivers/BridgeRequest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <new>
#include <stdexcept>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/LogMasking.h"
#include "core/JSONText.h"
#include "core/LazyInitialization.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/AsyncHttpClient.h"
#include "platform/ExceptionText.h"

namespace sentrova::bridge {

using platform::ExceptionText;

namespace {

// Stands in for a driver whose constructor threw, so that the event's answer
// still carries an entry for the service.
class TBridgeRequestFailed final : public TBridgeRequest {
public:
  TBridgeRequestFailed(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
      : TBridgeRequest(std::move(service), std::move(event)) {}

protected:
  void DoSendRequest() override { Respond(false, kDriverInternalError, {}); }
};

}  // namespace

// ---------------------------------------------------------------------------
// TBridgeRequest

TBridgeRequest::TBridgeRequest(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)
    : Service(std::move(service)), LPREvent(std::move(event)) {
  if (!Service) throw std::invalid_argument("A driver needs a service");
}

TBridgeRequest::~TBridgeRequest() = default;

void TBridgeRequest::CompleteConstruction(std::shared_ptr<const TRequestsSettings> settings) {
  if (FRequestsSettings) return;
  FRequestsSettings = settings ? std::move(settings) : TRequestsSettings::Current();
  try {
    Initialize();
  } catch (...) {
    FConstructionFailed = true;
    Log("Could not prepare the request: " + ExceptionText(std::current_exception()));
  }
}

void TBridgeRequest::SendRequest() {
  // Keeps the driver alive through the report even when the listener drops the
  // owner's last reference.
  const auto self = weak_from_this().lock();
  if (FSent.exchange(true)) return;
  if (FConstructionFailed) {
    Respond(false, kDriverInternalError, {});
    return;
  }
  RunStep([this] { DoSendRequest(); }, false);
}

void TBridgeRequest::RunStep(const std::function<void()>& step, bool endsTransfer) {
  bool failed = false;
  try {
    step();
  } catch (const std::bad_alloc&) {
    // What was built for this delivery is gone with the stack: the small
    // report fits again, and the process goes on.
    Log("Not enough memory for the delivery");
    Respond(false, kDriverOutOfMemory, {});
    failed = true;
  } catch (...) {
    Log("Error while sending the request: " + ExceptionText(std::current_exception()));
    Respond(false, kDriverInternalError, {});
    failed = true;
  }
  // Only now, with the step's report made: the sending step may still be
  // checking on another thread, and must not find a transfer that has ended
  // without its report.
  if (endsTransfer) --FTransfers;
  if (!failed && !FResponded.load() && !FDeferred.load() && FTransfers.load() == 0) {
    Log(kDriverEndedWithoutResult);
    Respond(false, kDriverEndedWithoutResult, {});
  }
}

void TBridgeRequest::Transfer(const platform::HttpClientRequest& request, TTransferDone then) {
  if (!FExecutor) {
    then(platform::SendHttpRequest(request));
    return;
  }
  // The result now comes with the continuation: until it has run, the end of
  // a step is no failure.
  ++FTransfers;
  auto continuation = [self = shared_from_this(), then = std::move(then),
                       hold = FExecutor->HoldTransfer()](const platform::HttpClientResult& answer) {
    self->RunStep([&] { then(answer); }, true);
  };
  // The HTTP client's thread only hands the outcome (and with it the driver)
  // on to the executor, which it holds itself: the owner may have let it go
  // by then.
  platform::SendHttpRequestAsync(request, [executor = FExecutor, continuation = std::move(continuation)](
                                              platform::HttpClientResult answer) mutable {
    executor->Run([continuation = std::move(continuation), answer = std::move(answer)] { continuation(answer); });
  });
}

void TBridgeRequest::Respond(bool Success, std::string_view Reason, std::string_view Data) {
  Report(Success, Reason, Data, false);
}

void TBridgeRequest::RespondWithJSON(bool Success, std::string_view Reason, std::string_view Data) {
  Report(Success, Reason, Data, true);
}

void TBridgeRequest::Report(bool Success, std::string_view Reason, std::string_view Data, bool DataIsJSON) {
  const auto self = weak_from_this().lock();
  if (FResponded.exchange(true)) {
    Log(std::string("A further result was ignored: ") + (Success ? "TRUE" : "FALSE"));
    return;
  }
  if (TPlatewiseLog::Active()) {
    LogResultData(std::string("SuccessMsg: ") + (Success ? "TRUE" : "FALSE") + " - " + std::string(Data));
  }
  TBridgeRequestResult result{Success, std::string(Reason), std::string(Data), DataIsJSON};
  {
    std::lock_guard guard(FResponseLock);
    FResult = result;
  }
  DoResponse(result);
}

void TBridgeRequest::DoResponse(const TBridgeRequestResult& result) {
  TBridgeResponseEvent listener;
  {
    std::lock_guard guard(FResponseLock);
    if (!FOnResponse || FDelivered) return;
    FDelivered = true;
    listener = FOnResponse;
    FCallingListener = true;
    FListenerThread = std::this_thread::get_id();
  }
  // Called without the lock, so that the listener may take its own locks and
  // even ClearOnResponse; ClearOnResponse on another thread waits for the end
  // of this call.
  try {
    listener(*this, result);
  } catch (...) {
    Log("The listener of the result failed: " + ExceptionText(std::current_exception()));
  }
  listener = nullptr;  // its captures go before the owner may be released
  {
    std::lock_guard guard(FResponseLock);
    FCallingListener = false;
    FListenerThread = {};
  }
  FResponseIdle.notify_all();
}

void TBridgeRequest::SetOnResponse(TBridgeResponseEvent handler) {
  // A driver that parked itself while it was made can be finished (a callback,
  // a time-out) before its owner listens: that result is delivered now.
  std::optional<TBridgeRequestResult> pending;
  {
    std::lock_guard guard(FResponseLock);
    FOnResponse = std::move(handler);
    if (FOnResponse && FResult && !FDelivered) pending = FResult;
  }
  if (pending) DoResponse(*pending);
}

void TBridgeRequest::ClearOnResponse() {
  TBridgeResponseEvent released;
  {
    std::unique_lock guard(FResponseLock);
    released = std::move(FOnResponse);
    FOnResponse = nullptr;
    if (FListenerThread != std::this_thread::get_id()) {
      FResponseIdle.wait(guard, [this] { return !FCallingListener; });
    }
  }
}

void TBridgeRequest::Cancel() { FStop.request_stop(); }

std::optional<TBridgeRequestResult> TBridgeRequest::Result() const {
  std::lock_guard guard(FResponseLock);
  return FResult;
}

std::string TBridgeRequest::GetFieldsFilter() const {
  if (const auto* fields = Service->FieldsAs<TFieldsGeneralInformation>()) {
    return platform::TrimBlanksCopy(fields->FieldsFilter);
  }
  return {};
}

// Masking scans the whole text (bodies with images among them): skipped while
// the log is off.
void TBridgeRequest::Log(std::string_view msg) const {
  if (TPlatewiseLog::Active()) TPlatewiseLog::Log(Service->Name, MaskSecretsForLog(msg));
}

void TBridgeRequest::LogResultData(std::string_view msg) const {
  if (TPlatewiseLog::Active()) TPlatewiseLog::LogResultData(Service->Name, MaskSecretsForLog(msg));
}

// ---------------------------------------------------------------------------
// TBridgeRequestHTTP

namespace {

// The charset parameter of a Content-Type value, lower case; empty when none.
std::string CharsetOf(std::string_view contentType) {
  const std::string lower = platform::ToLowerAscii(contentType);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(lower).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = platform::TrimBlanks(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The body as text: as its charset says when it names a single-byte Western
// code page, otherwise UTF-8 when it is valid UTF-8, else Windows-1252.
std::string BodyText(const platform::HttpClientResult& answer) {
  const std::string charset = CharsetOf(answer.ContentType);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "cp1252" ||
      charset == "us-ascii") {
    return platform::Windows1252ToUtf8(answer.Body);
  }
  return platform::DecodeTextBytes(answer.Body);
}

}  // namespace

TBridgeRequestHTTP::TBridgeRequestHTTP(std::unique_ptr<TService> service,
                                       std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequest(std::move(service), std::move(event)) {
  HTTP.Cancel = StopToken();
}

void TBridgeRequestHTTP::Initialize() {
  TBridgeRequest::Initialize();
  HTTP.ContentType = GetContentType();
  const std::chrono::milliseconds timeout{std::max(0, RequestsTimeout.load())};
  HTTP.ConnectTimeout = timeout;
  HTTP.ResponseTimeout = timeout;
  HTTP.Headers.Set("Connection", "Close");
  const TRequestsSettings& settings = RequestsSettings();
  // Verification stays on unless the operator turned it off, and an operator's
  // own CA file replaces the system's store; a settings file that cannot be
  // read does neither.
  if (!settings.ReadError.empty()) {
    Log("Could not read the request settings, verifying with the system's store and the default answer limits: " +
        settings.ReadError);
  }
  HTTP.VerifyServerCertificate = settings.VerifyServerCertificate;
  HTTP.CaFile = settings.CaFile;
  for (auto& [name, value] : GetHeaders()) HTTP.Headers.Set(name, std::move(value));
  // A peer chooses the size of its answer: what is kept of it is bounded, and
  // so is what reading it as JSON may build.
  HTTP.MaxBodyBytes = settings.MaxAnswerBytes;
  MaxAnswerValues = settings.MaxAnswerValues;
}

void TBridgeRequestHTTP::DoSendRequest() {
  switch (Method) {
    case THTTPMethod::hmGet:
      SendGET();
      break;
    case THTTPMethod::hmPost:
      SendPOST();
      break;
    default:
      Respond(false, {}, {});
      break;
  }
}

void TBridgeRequestHTTP::SendGET() {
  if (TPlatewiseLog::Active()) Log("Send the get request - " + URL);
  HTTP.Method = "GET";
  HTTP.Url = URL;
  HTTP.Body.clear();
  Execute();
}

void TBridgeRequestHTTP::SendPOST() {
  Log("Try to send the post request ");
  std::string url = URL;
  NormalizeURL(url);
  const std::string body = GetPostData();
  if (body.empty()) {
    Log("Could not send this request, because there are some error on the post data body");
    Respond(false, {}, {});
    return;
  }
  // Characters the code page cannot hold are sent as its substitute, '?'.
  HTTPStream = platform::Utf8ToWindows1252(body);
  if (TPlatewiseLog::Active()) Log("Send the post request - " + url);
  HTTP.Method = "POST";
  HTTP.Url = url;
  HTTP.Body = HTTPStream;
  Execute();
}

void TBridgeRequestHTTP::Execute() {
  Transfer(HTTP, [this](const platform::HttpClientResult& answer) {
    if (answer.Ok()) {
      RequestCompleted(answer);
    } else if (answer.ErrorKind == platform::TransferError::TooLarge) {
      RequestError(answer.Error + " (more than " + std::to_string(HTTP.MaxBodyBytes) +
                   " bytes, [Requests] MaxAnswerBytes)");
    } else {
      RequestError(answer.Error);
    }
  });
}

void TBridgeRequestHTTP::RequestCompleted(const platform::HttpClientResult& Answer) {
  const std::string* contentType = Answer.Headers.Find("Content-Type");
  const bool image = contentType && platform::SameTextAscii(*contentType, "image/jpeg");
  // An image is not text: its line names its size instead.
  const std::string text = image ? std::string() : AnswerText(Answer);
  if (TPlatewiseLog::Active()) {
    Log(" HandleOnRequestCompleted - Text:" + Answer.Reason + " " + " Code: " + std::to_string(Answer.Status) + " / " +
        (image ? "<image/jpeg, " + std::to_string(Answer.Body.size()) + " bytes>" : text));
  }
  if (image) {
    ProcessImageResponse(Answer.Body);
  } else {
    ProcessStatus(Answer.Status, Answer.Reason, text);
  }
}

std::string TBridgeRequestHTTP::AnswerText(const platform::HttpClientResult& Answer) { return BodyText(Answer); }

void TBridgeRequestHTTP::RequestError(const std::string& ErrorText) {
  Log("Handle On Request Error");
  Respond(false, ErrorText, {});
}

void TBridgeRequestHTTP::ProcessImageResponse(std::string_view /*Body*/) {
  Log("The answer is an image, which this service's driver does not handle");
  Respond(false, kUnexpectedImageAnswer, {});
}

void TBridgeRequestHTTP::ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) {
  if (StatusCode < 200 || StatusCode > 299) {
    RespondWithJSON(false, {}, kResultFalseData);
    return;
  }
  if (TPlatewiseLog::Active()) LogResultData("StatusText " + StatusText + " - " + Content);
  if (ProcessResponse && !Content.empty()) {
    ProcessResponseData(Content);
  } else {
    RespondWithJSON(true, {}, kResultTrueData);
  }
}

void TBridgeRequestHTTP::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  if (!RespondWithKeyValueArray(Data)) Respond(false, {}, {});
}

static_assert(core::kMaxJSONObjectMembers == 1000, "kAnswerHasTooLargeObject names the bound");

TBridgeRequestHTTP::TAnswerJSON TBridgeRequestHTTP::ReadAnswerJSON(std::string_view Data, TJSONValue& Value) {
  // Counted before anything is built: a small answer of many values ("[0,0,…]")
  // costs hundreds of times its size once parsed and flattened, and one object
  // of many members costs time in the square of their number.
  const core::TJSONLimits limits{.MaxValues = MaxAnswerValues};
  core::TJSONTextCheck outcome = core::TJSONTextCheck::Ok;
  Value = core::ParseJSONText(Data, limits, &outcome);
  switch (outcome) {
    case core::TJSONTextCheck::Ok:
      return TAnswerJSON::Read;
    case core::TJSONTextCheck::TooManyValues:
      Log("The answer holds more than " + std::to_string(MaxAnswerValues) + " JSON values");
      Respond(false, kAnswerHasTooManyValues, {});
      return TAnswerJSON::Refused;
    case core::TJSONTextCheck::TooManyMembers:
      Log("The answer holds a JSON object of more than " + std::to_string(limits.MaxMembers) + " members");
      Respond(false, kAnswerHasTooLargeObject, {});
      return TAnswerJSON::Refused;
    default:
      return TAnswerJSON::NotJSON;
  }
}

std::optional<TJSONMemberList> TBridgeRequestHTTP::FlattenAnswer(const TJSONValue& Value) {
  // Twice what is kept of an answer: names joined into every leaf may add as
  // much again as the answer itself, which real answers never come near.
  const TFlattenLimits limits{.MaxKeyBytes = kMaxFlattenedKeyBytes, .MaxBytes = 2 * HTTP.MaxBodyBytes};
  std::string refusal;
  auto members = FlattenJSON(Value, limits, &refusal);
  if (!members) {
    Log("The answer cannot be flattened: " + refusal);
    Respond(false, std::string(kAnswerFlattensTooLarge) + refusal, {});
  }
  return members;
}

bool TBridgeRequestHTTP::RespondWithKeyValueArray(std::string_view Data) {
  TJSONValue parsed;
  switch (ReadAnswerJSON(Data, parsed)) {
    case TAnswerJSON::Read:
      break;
    case TAnswerJSON::Refused:
      return true;
    case TAnswerJSON::NotJSON:
      return false;
  }
  const auto members = FlattenAnswer(parsed);
  if (!members) return true;
  parsed = nullptr;  // what the array is made of is copied into it: no need to hold both
  RespondWithJSON(true, {}, KeyValueArrayText(*members, GetFieldsFilter()));
  return true;
}

void TBridgeRequestHTTP::RespondWithContentData(std::string_view Data, bool Flatten) {
  TJSONValue body;
  const TAnswerJSON read = ReadAnswerJSON(Data, body);
  if (read == TAnswerJSON::Refused) return;
  if (read == TAnswerJSON::NotJSON || !body.is_object()) {
    RespondWithJSON(true, {}, kResultTrueData);
    return;
  }
  const auto contentData = body.find("ContentData");
  const bool hasContentData = contentData != body.end() && contentData->is_object();
  if (Flatten) {
    const auto members = FlattenAnswer(hasContentData && !contentData->empty() ? *contentData : body);
    if (!members) return;
    RespondWithJSON(true, {}, KeyValueArrayText(*members, GetFieldsFilter()));
  } else {
    RespondWithJSON(true, {},
                    CompactJSONText(JSONToKeyValueArray(hasContentData ? &*contentData : &body, GetFieldsFilter())));
  }
}

// ---------------------------------------------------------------------------
// TBridgeRequestFactory

namespace {

struct TDriverRegistry {
  std::mutex Lock;
  static constexpr std::size_t kTypes = static_cast<std::size_t>(TServiceType::stHTTPRequest) + 1;
  std::array<TBridgeRequestCreator, kTypes> Creators{};
  std::array<TDriverSending, kTypes> Sending{};  // value-initialised: MayBlock
};

// Made on first use, by the first registration or the first delivery.
TDriverRegistry& Registry() { return *core::TSingletonLazyFactory<TDriverRegistry>::Singleton(); }

}  // namespace

std::shared_ptr<TBridgeRequest> TBridgeRequestFactory::CreateRequest(std::unique_ptr<TService> service,
                                                                     std::shared_ptr<const TLPREventRequest> event,
                                                                     std::shared_ptr<const TRequestsSettings> settings) {
  if (!service) return nullptr;
  const auto index = static_cast<std::size_t>(service->ServiceType);
  TBridgeRequestCreator creator;
  {
    auto& registry = Registry();
    std::lock_guard guard(registry.Lock);
    if (index < registry.Creators.size()) creator = registry.Creators[index];
  }
  if (!creator) return nullptr;
  // Kept so that a driver whose constructor throws is still answered for
  // under the service's type and name (all its answer entry shows).
  const TServiceType type = service->ServiceType;
  std::string name = service->Name;
  if (!settings) settings = TRequestsSettings::Current();
  std::shared_ptr<TBridgeRequest> driver;
  try {
    driver = creator(std::move(service), event);
  } catch (...) {
    TPlatewiseLog::Log(name, "Could not create the request: " +
                                 MaskSecretsForLog(ExceptionText(std::current_exception())));
    auto spare = std::make_unique<TService>();
    spare->ServiceType = type;
    spare->Name = std::move(name);
    driver = std::make_shared<TBridgeRequestFailed>(std::move(spare), std::move(event));
  }
  if (driver) driver->CompleteConstruction(std::move(settings));
  return driver;
}

TBridgeRequestCreator TBridgeRequestFactory::RegisterRequestClass(TServiceType serviceType,
                                                                  TBridgeRequestCreator creator,
                                                                  TDriverSending sending) {
  const auto index = static_cast<std::size_t>(serviceType);
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  if (index >= registry.Creators.size()) throw std::out_of_range("Not a service type");
  std::swap(registry.Creators[index], creator);
  registry.Sending[index] = registry.Creators[index] ? sending : TDriverSending::MayBlock;
  return creator;
}

TDriverSending TBridgeRequestFactory::Sending(TServiceType serviceType) {
  const auto index = static_cast<std::size_t>(serviceType);
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  return index < registry.Sending.size() ? registry.Sending[index] : TDriverSending::MayBlock;
}

}  // namespace sentrova::bridge
