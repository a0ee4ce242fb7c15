#include "bridge/drivers/BridgeRequest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/drivers/BridgeRequestHTTP.h"
#include "bridge/drivers/RequestBridgeDatabase.h"
#include "core/JSONText.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/ExceptionText.h"
#include "platform/ProgramFolder.h"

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

void TBridgeRequest::CompleteConstruction() {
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
  try {
    if (FConstructionFailed) {
      Respond(false, kDriverInternalError, {});
      return;
    }
    DoSendRequest();
  } catch (...) {
    Log("Error while sending the request: " + ExceptionText(std::current_exception()));
    Respond(false, kDriverInternalError, {});
    return;
  }
  if (!FResponded.load() && !FDeferred.load()) {
    Log(kDriverEndedWithoutResult);
    Respond(false, kDriverEndedWithoutResult, {});
  }
}

void TBridgeRequest::Respond(bool Success, std::string_view Reason, std::string_view Data) {
  const auto self = weak_from_this().lock();
  if (FResponded.exchange(true)) {
    Log(std::string("A further result was ignored: ") + (Success ? "TRUE" : "FALSE"));
    return;
  }
  LogResultData(std::string("SuccessMsg: ") + (Success ? "TRUE" : "FALSE") + " - " + std::string(Data));
  TBridgeRequestResult result{Success, std::string(Reason), std::string(Data)};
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

void TBridgeRequest::Log(std::string_view msg) const { TPlatewiseLog::Log(Service->Name, MaskSecretsForLog(msg)); }

void TBridgeRequest::LogResultData(std::string_view msg) const {
  TPlatewiseLog::LogResultData(Service->Name, MaskSecretsForLog(msg));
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
  // Verification stays on unless the operator turned it off; a settings file
  // that cannot be read does not turn it off.
  try {
    HTTP.VerifyServerCertificate = TConfig::Read(ConfigKeys::RequestsVerifyServerCertificate) != 0;
  } catch (const std::exception& e) {
    HTTP.VerifyServerCertificate = true;
    Log(std::string("Could not read the certificate setting, verifying: ") + e.what());
  }
  // An operator's own CA file replaces the system's store; a relative path is
  // taken from the program folder. Without a readable setting the store applies.
  try {
    std::string caFile = platform::TrimBlanksCopy(TConfig::Read(ConfigKeys::RequestsCaFile));
    if (!caFile.empty() && caFile.front() != '/') caFile = platform::GetProgramFolder() + caFile;
    HTTP.CaFile = std::move(caFile);
  } catch (const std::exception& e) {
    Log(std::string("Could not read the CA file setting: ") + e.what());
  }
  for (auto& [name, value] : GetHeaders()) HTTP.Headers.Set(name, std::move(value));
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
  Log("Send the get request - " + URL);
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
  Log("Send the post request - " + url);
  HTTP.Method = "POST";
  HTTP.Url = url;
  HTTP.Body = HTTPStream;
  Execute();
}

void TBridgeRequestHTTP::Execute() {
  const platform::HttpClientResult answer = platform::SendHttpRequest(HTTP);
  if (answer.Ok()) {
    RequestCompleted(answer);
  } else {
    RequestError(answer.Error);
  }
}

void TBridgeRequestHTTP::RequestCompleted(const platform::HttpClientResult& Answer) {
  const std::string* contentType = Answer.Headers.Find("Content-Type");
  const bool image = contentType && platform::SameTextAscii(*contentType, "image/jpeg");
  // An image is not text: its line names its size instead.
  const std::string text = image ? std::string() : BodyText(Answer);
  Log(" HandleOnRequestCompleted - Text:" + Answer.Reason + " " + " Code: " + std::to_string(Answer.Status) + " / " +
      (image ? "<image/jpeg, " + std::to_string(Answer.Body.size()) + " bytes>" : text));
  if (image) {
    ProcessImageResponse(Answer.Body);
  } else {
    ProcessStatus(Answer.Status, Answer.Reason, text);
  }
}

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
    Respond(false, {}, kResultFalseData);
    return;
  }
  LogResultData("StatusText " + StatusText + " - " + Content);
  if (ProcessResponse && !Content.empty()) {
    ProcessResponseData(Content);
  } else {
    Respond(true, {}, kResultTrueData);
  }
}

void TBridgeRequestHTTP::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  if (!RespondWithKeyValueArray(Data)) Respond(false, {}, {});
}

bool TBridgeRequestHTTP::RespondWithKeyValueArray(std::string_view Data) {
  const TJSONValue parsed = core::ParseJSONText(Data);
  if (parsed.is_discarded()) return false;
  const TJSONMemberList members = FlattenJSON(parsed);
  const TJSONValue pairs = JSONToKeyValueArray(&members, GetFieldsFilter());
  Respond(true, {}, pairs.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return true;
}

// ---------------------------------------------------------------------------
// TBridgeRequestFactory

namespace {

struct TDriverRegistry {
  std::mutex Lock;
  std::array<TBridgeRequestCreator, static_cast<std::size_t>(TServiceType::stHTTPRequest) + 1> Creators{};
};

// The built-in drivers; types without a line have no driver (stUnknown,
// stCreateTextFile, stQueryDatabase, and the drivers not built yet).
void RegisterBuiltInDrivers(TDriverRegistry& registry) {
  auto set = [&](TServiceType type, TBridgeRequestCreator creator) {
    registry.Creators[static_cast<std::size_t>(type)] = std::move(creator);
  };
  set(TServiceType::stDatabase, &TBridgeRequestFactory::Create<TRequestBridgeDatabase>);
  set(TServiceType::stHTTPRequest, &TBridgeRequestFactory::Create<TRequestBridgeHTTP>);
}

TDriverRegistry& Registry() {
  static TDriverRegistry registry;
  static std::once_flag filled;
  std::call_once(filled, [] { RegisterBuiltInDrivers(registry); });
  return registry;
}

}  // namespace

std::shared_ptr<TBridgeRequest> TBridgeRequestFactory::CreateRequest(std::unique_ptr<TService> service,
                                                                     std::shared_ptr<const TLPREventRequest> event) {
  if (!service) return nullptr;
  const auto index = static_cast<std::size_t>(service->ServiceType);
  TBridgeRequestCreator creator;
  {
    auto& registry = Registry();
    std::lock_guard guard(registry.Lock);
    if (index < registry.Creators.size()) creator = registry.Creators[index];
  }
  if (!creator) return nullptr;
  // The copy lets a driver whose constructor throws still be answered for
  // under the service's type and name.
  std::unique_ptr<TService> spare = service->Clone();
  spare->ServiceType = service->ServiceType;
  try {
    return creator(std::move(service), event);
  } catch (...) {
    TPlatewiseLog::Log(spare->Name, "Could not create the request: " +
                                        MaskSecretsForLog(ExceptionText(std::current_exception())));
    return Construct<TBridgeRequestFailed>(std::move(spare), std::move(event));
  }
}

TBridgeRequestCreator TBridgeRequestFactory::RegisterRequestClass(TServiceType serviceType,
                                                                  TBridgeRequestCreator creator) {
  const auto index = static_cast<std::size_t>(serviceType);
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  if (index >= registry.Creators.size()) throw std::out_of_range("Not a service type");
  std::swap(registry.Creators[index], creator);
  return creator;
}

// ---------------------------------------------------------------------------
// Routines

namespace {

struct TURIParts {
  std::string_view Scheme;
  std::string_view UserInfo;  // without '@'
  bool HasUserInfo = false;
  std::string_view Host;  // IPv6 with its brackets
  std::string_view Port;  // without ':'
  bool HasPort = false;
  std::string_view Rest;  // path, query and fragment as they are
};

// Length of a scheme followed by "://" at the start of url, or 0.
std::size_t SchemeLength(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  std::size_t i = 1;
  while (i < url.size() &&
         (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  return url.substr(i, 3) == "://" ? i : 0;
}

bool ParseURI(std::string_view url, TURIParts& parts) {
  const std::size_t schemeLength = SchemeLength(url);
  if (schemeLength == 0) return false;
  parts.Scheme = url.substr(0, schemeLength);
  std::string_view rest = url.substr(schemeLength + 3);
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  parts.Rest = rest.substr(authorityEnd);
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.HasUserInfo = true;
    parts.UserInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  std::string_view hostPort = authority;
  std::size_t portColon = std::string_view::npos;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    parts.Host = hostPort.substr(0, close + 1);
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return false;
      portColon = close + 1;
    }
  } else {
    portColon = hostPort.find(':');
    parts.Host = hostPort.substr(0, portColon);
  }
  if (parts.Host.empty() || parts.Host == "[]") return false;
  if (portColon != std::string_view::npos) {
    parts.HasPort = true;
    parts.Port = hostPort.substr(portColon + 1);
    if (parts.Port.empty() || parts.Port.size() > 5 ||
        !std::all_of(parts.Port.begin(), parts.Port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(parts.Port)) > 65535) {
      return false;
    }
  }
  return true;
}

std::string BuildURI(const TURIParts& parts) {
  std::string url;
  url.append(parts.Scheme).append("://");
  if (parts.HasUserInfo) url.append(parts.UserInfo).append("@");
  url.append(parts.Host);
  if (parts.HasPort) url.append(":").append(parts.Port);
  url.append(parts.Rest);
  return url;
}

std::string WithScheme(std::string_view url) {
  return SchemeLength(url) ? std::string(url) : "https://" + std::string(url);
}

}  // namespace

std::string GetHost(std::string_view URL) {
  const std::string full = WithScheme(URL);
  TURIParts parts;
  if (!ParseURI(full, parts)) return std::string(URL);
  std::string_view host = parts.Host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

void NormalizeURL(std::string& URL) {
  const std::string full = WithScheme(URL);
  TURIParts parts;
  if (ParseURI(full, parts)) URL = BuildURI(parts);
}

bool SplitHeader(std::string_view Text, THeaderPair& Pair) {
  const auto colon = Text.find(':');
  if (colon == std::string_view::npos) return false;
  // The whole rest is the value: a value such as a URL or a time keeps its own colons.
  Pair = {std::string(Text.substr(0, colon)), std::string(Text.substr(colon + 1))};
  return true;
}

// ---------------------------------------------------------------------------
// Masking of secrets in log texts

namespace {

constexpr std::string_view kMask = "***";

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool IsSecretName(std::string_view name) {
  // Names of secrets are short; long runs (Base64 images) are skipped at once.
  if (name.size() < 3 || name.size() > 64) return false;
  static constexpr std::string_view words[] = {
      "password", "passwd", "passphrase", "pwd", "senha", "secret", "token", "apikey", "api_key", "api-key",
      "authorization", "credential", "privatekey", "private_key", "private-key", "assinatura", "signature"};
  const std::string lower = platform::ToLowerAscii(name);
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::size_t SkipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i;
}

// End of a JSON value that starts at i: after the closing quote of a string,
// else at the first delimiter of a literal.
std::size_t JSONValueEnd(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '"') {
    ++i;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text.size());
  }
  while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos) ++i;
  return i;
}

// Appends the masked JSON value at i (a string keeps its quotes); answers its end.
std::size_t AppendMaskedJSONValue(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t end = JSONValueEnd(text, i);
  if (i < text.size() && text[i] == '"') {
    out.append("\"").append(kMask).append("\"");
  } else {
    out.append(kMask);
  }
  return end;
}

// Whether the name at start is that of an opening tag: <name or <prefix:name.
bool IsOpeningTagName(std::string_view text, std::size_t start) {
  if (start == 0) return false;
  if (text[start - 1] == '<') return true;
  if (text[start - 1] != ':') return false;
  std::size_t p = start - 1;
  while (p > 0 && IsNameChar(text[p - 1])) --p;
  return p > 0 && p < start - 1 && text[p - 1] == '<';
}

// The password of user information in URLs: scheme://user:password@host.
std::string MaskUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto mark = text.find("://", i);
    if (mark == std::string_view::npos) break;
    std::size_t authorityStart = mark + 3;
    std::size_t end = authorityStart;
    while (end < text.size() && std::string_view("/?#\"' \t\r\n<>").find(text[end]) == std::string_view::npos) ++end;
    const std::string_view authority = text.substr(authorityStart, end - authorityStart);
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    out.append(text.substr(i, authorityStart - i));
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
      out.append(authority.substr(0, colon + 1)).append(kMask).append(authority.substr(at));
    } else {
      out.append(authority);
    }
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

std::string MaskSecretsForLog(std::string_view input) {
  const std::string withoutUserInfo = MaskUserInfo(input);
  const std::string_view text = withoutUserInfo;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (!IsNameChar(text[i])) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    while (i < n && IsNameChar(text[i])) ++i;
    out.append(text.substr(start, i - start));
    if (!IsSecretName(text.substr(start, i - start))) continue;

    const char before = start > 0 ? text[start - 1] : '\0';
    if (i < n && (text[i] == '"' || text[i] == '\'') && before == text[i]) {
      // A quoted name: "password": "x", or the key of a pair {"Key":"token","Value":"x"}.
      std::size_t k = SkipBlanks(text, i + 1);
      if (k < n && text[k] == ':') {
        const std::size_t valueStart = SkipBlanks(text, k + 1);
        out.append(text.substr(i, valueStart - i));
        i = AppendMaskedJSONValue(text, valueStart, out);
      } else if (k < n && text[k] == ',') {
        const std::size_t label = SkipBlanks(text, k + 1);
        constexpr std::string_view valueLabel = "\"value\"";
        if (platform::SameTextAscii(text.substr(label, valueLabel.size()), valueLabel)) {
          const std::size_t colon = SkipBlanks(text, label + valueLabel.size());
          if (colon < n && text[colon] == ':') {
            const std::size_t valueStart = SkipBlanks(text, colon + 1);
            out.append(text.substr(i, valueStart - i));
            i = AppendMaskedJSONValue(text, valueStart, out);
          }
        }
      }
    } else if (i < n && text[i] == '=') {
      // A form field or query parameter: token=x&...
      std::size_t end = i + 1;
      while (end < n && std::string_view("&;#\"' \t\r\n<>").find(text[end]) == std::string_view::npos) ++end;
      out.append("=").append(kMask);
      i = end;
    } else if (i < n && text[i] == ':' && before != '<') {
      // A header line: Authorization: Bearer x (up to the end of the line, or
      // of the JSON string that carries it).
      std::size_t valueStart = i + 1;
      while (valueStart < n && (text[valueStart] == ' ' || text[valueStart] == '\t')) ++valueStart;
      std::size_t end = valueStart;
      while (end < n && text[end] != '\r' && text[end] != '\n' && text[end] != '"') ++end;
      out.append(text.substr(i, valueStart - i)).append(kMask);
      i = end;
    } else if (IsOpeningTagName(text, start) && i < n && (text[i] == '>' || text[i] == ' ')) {
      // An XML element: <Senha>x</Senha>, <ns:Password attr="1">x</ns:Password>.
      const auto close = text.find('>', i);
      if (close == std::string_view::npos || (close > 0 && text[close - 1] == '/')) continue;
      const auto next = text.find('<', close);
      out.append(text.substr(i, close + 1 - i)).append(kMask);
      i = next == std::string_view::npos ? n : next;
    }
  }
  return out;
}

}  // namespace sentrova::bridge
