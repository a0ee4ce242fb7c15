#include "bridge/drivers/RequestBridgeDatabase.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

#include "bridge/shared/LogMasking.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/JSONText.h"
#include "core/Utf16.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/AsyncHttpClient.h"

namespace sentrova::bridge {

namespace {

// Applies when [Requests] Timeout is 0 or less, which the client would read as
// "no limit": a companion that never answers must not hold an API connection
// thread (or a delivery) for ever.
constexpr std::chrono::milliseconds kFallbackTimeout{10000};
// Added to the client's own limits before the connection test stops waiting
// for its transfer; the client's time-outs normally end the call well before.
constexpr std::chrono::milliseconds kTaskGrace{2000};

const TServiceDatabase::TFieldsDatabase& RequireDatabaseFields(const TService& service) {
  return service.RequireFieldsAs<TServiceDatabase::TFieldsDatabase>(
      "The database driver needs the fields of a database service");
}


// A member's value as text: strings as they are, numbers and booleans in their
// JSON spelling; empty when the member is absent or holds an object, an array
// or null.
std::string DatabaseMemberText(const TJSONValue& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number() || found->is_boolean()) return found->dump();
  return {};
}

// {"Result": reason}, written by the JSON writer so that any text (quotes,
// backslashes, control characters) still gives an object.
std::unique_ptr<TJSONValue> FailureObject(const std::string& reason) {
  auto object = std::make_unique<TJSONValue>(TJSONValue::object());
  (*object)["Result"] = platform::DecodeTextBytes(reason);
  return object;
}

// What a refusal's body says, for its reason: the companion's own text (the
// "Error" or "Motive" of its JSON answer), else the body as text on one line,
// else the status line's words; at most kRefusalTextChars characters.
constexpr std::size_t kRefusalTextChars = 300;

std::string RefusalText(const std::string& statusText, const std::string& content) {
  std::string text;
  // A small bound: the companion's refusals are a line or two.
  const TJSONValue body = core::ParseJSONText(content, {.MaxValues = 64});
  if (!body.is_discarded() && body.is_object()) {
    text = DatabaseMemberText(body, "Error");
    if (text.empty()) text = DatabaseMemberText(body, "Motive");
  }
  if (text.empty()) text = content;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  text = platform::TrimBlanksCopy(text);
  if (text.empty()) text = platform::TrimBlanksCopy(statusText);
  if (core::Utf16Length(text) > kRefusalTextChars) text = core::Utf16Copy(text, 0, kRefusalTextChars) + "...";
  return text;
}

void LogDB(std::string_view msg) {
  if (TPlatewiseLog::Active()) TPlatewiseLog::Log(TRequestBridgeDatabase::LogSource, MaskSecretsForLog(msg));
}

}  // namespace

TRequestBridgeDatabase::TRequestBridgeDatabase(std::unique_ptr<TService> service,
                                               std::shared_ptr<const TLPREventRequest> event)
    : TBridgeRequestHTTP(std::move(service), std::move(event)) {
  RequireDatabaseFields(*Service);
  Method = THTTPMethod::hmPost;
  ProcessResponse = true;
  URL = ServiceURL(QueryPath);
  LogDB("Platewise DB - " + URL);
}

void TRequestBridgeDatabase::Initialize() {
  TBridgeRequestHTTP::Initialize();
  if (HTTP.ConnectTimeout <= std::chrono::milliseconds::zero()) HTTP.ConnectTimeout = kFallbackTimeout;
  if (HTTP.ResponseTimeout <= std::chrono::milliseconds::zero()) HTTP.ResponseTimeout = kFallbackTimeout;
  // A companion that serves only clients with a certificate of its CA gets
  // ours (none when the settings could not be read: the base logged why).
  // The calls to one companion take turns on the connections it keeps open
  // for them (DatabaseCallTurns.h): no "Connection: Close", and a connection
  // the answer leaves open serves the next call.
  HTTP.Headers.Remove("Connection");
  HTTP.KeepAlive = true;
  const TRequestsSettings& settings = RequestsSettings();
  if (!settings.DatabaseClientCertificate.empty()) {
    HTTP.ClientCertificate = platform::HttpClientCertificate{platform::ClientCertificateFormat::Pem,
                                                             settings.DatabaseClientCertificate,
                                                             settings.DatabaseClientKey, {}};
  }
}

const TServiceDatabase::TFieldsDatabase& TRequestBridgeDatabase::Fields() const { return RequireDatabaseFields(*Service); }

std::string TRequestBridgeDatabase::ServiceURL(const char* path) const {
  return "https://" + Companion() + "/" + path;
}

std::string TRequestBridgeDatabase::GetContentType() const { return "application/json"; }

std::string TRequestBridgeDatabase::GetPostData() const {
  const auto& fields = Fields();
  TJSONValue body = TJSONValue::object();
  body["address"] = fields.Address;
  body["port"] = fields.Port;
  body["databaseType"] = fields.DatabaseType;
  body["connectionName"] = fields.ConnectionName;
  body["sourceName"] = fields.SourceName;
  body["advanced"] = fields.AdvancedParameters;
  body["username"] = fields.Username;
  body["password"] = fields.Password;
  body["query"] = fields.Query;
  std::string text = CompactJSONText(body);
  LogDB("HTTPPOSTData - " + text);
  return text;
}

void TRequestBridgeDatabase::ProcessResponseData(const std::string& Data) {
  LogResultData(Data);
  TJSONValue answer;
  const TAnswerJSON read = ReadAnswerJSON(Data, answer);
  if (read == TAnswerJSON::Refused) return;
  if (read == TAnswerJSON::NotJSON) {
    Respond(true, {}, kResultTrueData);
    return;
  }
  if (!answer.is_object()) {
    // The companion never answers so; whatever did cannot be read as a result.
    Respond(false, "The answer of PlatewiseDatabase is not a JSON object", {});
    return;
  }
  const std::string result = DatabaseMemberText(answer, "Result");
  const std::string motive = DatabaseMemberText(answer, "Motive");
  std::string resultData;
  if (const auto data = answer.find("Data"); data != answer.end() && data->is_object()) {
    // One pair per column, not flattened: the companion sends each value as text.
    resultData = CompactJSONText(JSONToKeyValueArray(&*data, GetFieldsFilter()));
  }
  if (platform::SameTextAscii(result, "lrSuccess") || platform::SameTextAscii(result, "lrNotFound")) {
    Respond(true, {}, resultData);
  } else if (!motive.empty()) {
    Respond(false, motive, {});
  } else {
    // An entry without a reason reads like a plate without a row: a failure
    // always says what it was.
    Respond(false,
            result.empty() ? std::string("The answer of PlatewiseDatabase has no Result")
                           : "PlatewiseDatabase answered " + result + " without a motive",
            {});
  }
}

std::string TRequestBridgeDatabase::Companion() const {
  const auto& fields = Fields();
  std::string host = GetHost(fields.Address);
  // GetHost answers an IPv6 address without its brackets; a URL needs them.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(fields.Port);
}

std::string TRequestBridgeDatabase::PoolKeyOf(const std::string& connectionName) {
  const std::string bytes = platform::Utf8ToWindows1252(connectionName);
  std::string key;
  key.reserve(bytes.size());
  bool beyond = false;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!beyond) key.push_back('\x80');
      beyond = true;
      continue;
    }
    beyond = false;
    key.push_back(platform::ToLowerAscii(c));
  }
  return key;
}

TDatabaseCallTurns::TCaller TRequestBridgeDatabase::Caller() const { return {ClientAddress(), ClientSession()}; }

std::string TRequestBridgeDatabase::NoTurnText(const TDatabaseCallTurns::TNoTurn& noTurn) const {
  using TWhy = TDatabaseCallTurns::TNoTurn::TWhy;
  const std::string gaveWay = "; this client address had the most waiting, and its newest gave way";
  switch (noTurn.Why) {
    case TWhy::CompanionFull:
      return "PlatewiseDatabase at " + Companion() + " has " + std::to_string(noTurn.Waiting) +
             " calls waiting for their turn (" + std::to_string(TDatabaseCallTurns::kWaitingPerTurn) +
             " times [Requests] DatabaseConnections)" + gaveWay;
    case TWhy::AllFull:
    case TWhy::AllFullQueued:
      return "The bridge has " + std::to_string(noTurn.Waiting) +
             " calls waiting for a turn at a PlatewiseDatabase or for its host's address, the most it keeps" +
             (noTurn.Why == TWhy::AllFull ? gaveWay
                                          : "; this client address had the most waiting for its own share of the "
                                            "host name lookups (it named more hosts than are looked up at once), and "
                                            "its newest gave way");
    case TWhy::LookupTimedOut:
      return "The address of PlatewiseDatabase's host " + GetHost(Fields().Address) + " was not resolved within " +
             std::to_string(LookupWait().count()) + " ms ([Requests] Timeout, as for connecting)";
    case TWhy::NotResolved:
      break;
  }
  return "The address of PlatewiseDatabase's host " + GetHost(Fields().Address) +
         " could not be resolved: " + noTurn.Reason;
}

TDatabaseCallTurns::TTurn TRequestBridgeDatabase::TakeTurn(TDatabaseCallTurns::TGranted granted,
                                                          TDatabaseCallTurns::TTicket& ticket, bool holdsThread) {
  const TRequestsSettings& settings = RequestsSettings();
  return TDatabaseCallTurns::Instance().TakeAt(
      ServiceURL(QueryPath), PoolKeyOf(Fields().ConnectionName),
      {.Calls = settings.DatabaseConnections, .PerName = settings.DatabaseConnectionsPerName}, Caller(), LookupWait(),
      std::move(granted), ticket, holdsThread);
}

void TRequestBridgeDatabase::DoSendRequest() {
  const std::weak_ptr<TRequestBridgeDatabase> self =
      std::static_pointer_cast<TRequestBridgeDatabase>(shared_from_this());
  // The result comes from the transfer, from the call that hands the turn
  // on, or from the wait's end; and the turn may come on another thread
  // before Take returns, so the driver counts as waiting before it asks.
  DeferResponse();
  {
    platform::TMutexLock guard(FTurnLock);
    FWaiting = true;
  }
  TDatabaseCallTurns::TTicket ticket = 0;
  TDatabaseCallTurns::TTurn turn = TakeTurn(
      [self](TDatabaseCallTurns::TTurn granted, const TDatabaseCallTurns::TNoTurn& noTurn) {
        if (const auto driver = self.lock()) driver->TurnCame(std::move(granted), noTurn);
      },
      ticket);
  if (turn) {
    {
      platform::TMutexLock guard(FTurnLock);
      FWaiting = false;
    }
    try {
      return SendWithTurn(std::move(turn));
    } catch (...) {
      EndTurn();  // the failure is reported by the sending step
      throw;
    }
  }
  {
    platform::TMutexLock guard(FTurnLock);
    // Told already, on this thread (its turn, or why it has none: it gave
    // way, or its host's name failed at once): it waits for nothing.
    if (!FWaiting) return;
    FTicket = ticket;
  }
  Log("Waits for a connection to PlatewiseDatabase to come free");
  FWaitCancel.emplace(StopToken(), [this] { StopWaiting(); });
}

TDatabaseCallTurns::TTurn TRequestBridgeDatabase::WaitForTurn(std::string& failure) {
  struct TWait {
    std::mutex Mutex;
    std::condition_variable_any Came;
    bool Told = false;
    TDatabaseCallTurns::TTurn Turn;
    TDatabaseCallTurns::TNoTurn NoTurn;
  };
  const auto wait = std::make_shared<TWait>();
  auto& turns = TDatabaseCallTurns::Instance();
  TDatabaseCallTurns::TTicket ticket = 0;
  TDatabaseCallTurns::TTurn turn = TakeTurn(
      [wait](TDatabaseCallTurns::TTurn granted, const TDatabaseCallTurns::TNoTurn& noTurn) {
        {
          std::lock_guard guard(wait->Mutex);
          wait->Told = true;
          wait->Turn = std::move(granted);
          wait->NoTurn = noTurn;
        }
        wait->Came.notify_all();
      },
      ticket, true);
  if (turn) return turn;
  bool told = false;
  {
    std::lock_guard guard(wait->Mutex);
    told = wait->Told;
  }
  // Told already (it gave way, or its host's name failed at once): it waits for nothing.
  if (!told) LogDB("Test connection - Waits for a connection to PlatewiseDatabase to come free");
  std::unique_lock lock(wait->Mutex);
  // No limit but a cancel (the service's stop, the client gone), which
  // takes the call out at once: the time-out is for the companion's answer.
  wait->Came.wait(lock, StopToken(), [&] { return wait->Told; });
  if (!wait->Told) {
    lock.unlock();
    if (turns.Withdraw(ticket)) {
      failure = "The connection test was cancelled";
      return nullptr;
    }
    lock.lock();
    wait->Came.wait(lock, [&] { return wait->Told; });  // it was on its way
  }
  if (!wait->Turn) failure = NoTurnText(wait->NoTurn);
  return std::move(wait->Turn);
}

void TRequestBridgeDatabase::TurnCame(TDatabaseCallTurns::TTurn turn, const TDatabaseCallTurns::TNoTurn& noTurn) {
  {
    platform::TMutexLock guard(FTurnLock);
    if (!FWaiting) return;  // taken out meanwhile; the turn goes with this call
    FWaiting = false;
  }
  if (!turn) {
    const std::string reason = NoTurnText(noTurn);
    Log(reason);
    Respond(false, reason, {});
    return;
  }
  try {
    SendWithTurn(std::move(turn));
  } catch (const std::exception& e) {
    Log(std::string("Error while sending the request: ") + e.what());
    EndTurn();
    Respond(false, kDriverInternalError, {});
  }
}

void TRequestBridgeDatabase::SendWithTurn(TDatabaseCallTurns::TTurn turn) {
  // A host name's addresses as they were found for the turn: the call goes
  // where its turns were counted, and libcurl does not look the name up again.
  if (const auto addresses = TDatabaseCallTurns::AddressesOf(turn)) HTTP.ResolvedAddresses = *addresses;
  {
    platform::TMutexLock guard(FTurnLock);
    FTurn = std::move(turn);
  }
  TBridgeRequestHTTP::DoSendRequest();
  // Answered without a transfer (no body could be made): the turn is over.
  if (Responded()) EndTurn();
}

void TRequestBridgeDatabase::EndTurn() {
  TDatabaseCallTurns::TTurn ended;
  {
    platform::TMutexLock guard(FTurnLock);
    ended.swap(FTurn);
  }
  // Let go outside the lock: the session's next call may start on this thread.
}

void TRequestBridgeDatabase::StopWaiting() {
  TDatabaseCallTurns::TTicket ticket = 0;
  {
    platform::TMutexLock guard(FTurnLock);
    if (!FWaiting) return;
    ticket = FTicket;
  }
  if (!TDatabaseCallTurns::Instance().Withdraw(ticket)) return;  // its turn, or its lookup's failure, is on its way
  {
    platform::TMutexLock guard(FTurnLock);
    FWaiting = false;
  }
  Respond(false, "The delivery was cancelled while it waited for its turn", {});
}

void TRequestBridgeDatabase::ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) {
  EndTurn();
  if (StatusCode >= 200 && StatusCode <= 299) return TBridgeRequestHTTP::ProcessStatus(StatusCode, StatusText, Content);
  // The base writes a refusal as a failure without a reason, whose entry
  // cannot be told from a plate without a row: the companion's refusal (a
  // 503 of a full queue, a 400 of a body it could not read) names itself.
  const std::string text = RefusalText(StatusText, Content);
  const std::string reason = "HTTP " + std::to_string(StatusCode) + (text.empty() ? "" : ": " + text);
  Log(reason);
  RespondWithJSON(false, reason, kResultFalseData);
}

void TRequestBridgeDatabase::ProcessImageResponse(std::string_view Body) {
  EndTurn();
  TBridgeRequestHTTP::ProcessImageResponse(Body);
}

void TRequestBridgeDatabase::RequestError(const std::string& ErrorText) {
  EndTurn();
  TBridgeRequestHTTP::RequestError(ErrorText.empty() ? std::string("The call to PlatewiseDatabase failed") : ErrorText);
}

std::unique_ptr<TJSONValue> TRequestBridgeDatabase::TestConnection() {
  try {
    // The driver's own client settings: content type, time-outs, the
    // "Connection: Close" header, certificate verification and CA file.
    platform::HttpClientRequest request = HTTP;
    URL = ServiceURL(TestConnectionPath);
    request.Method = "POST";
    request.Url = URL;
    request.Body = platform::Utf8ToWindows1252(GetPostData());
    // A stop of our own, so that the bounded wait below can end the transfer;
    // Cancel of the driver (service stop) is forwarded to it.
    std::stop_source stop;
    request.Cancel = stop.get_token();
    std::stop_callback forwardCancel(StopToken(), [&stop] { stop.request_stop(); });
    const std::chrono::milliseconds limit = request.ConnectTimeout + request.ResponseTimeout + kTaskGrace;
    // Held until the test's transfer has ended.
    std::string failure;
    const TDatabaseCallTurns::TTurn turn = WaitForTurn(failure);
    if (!turn) {
      LogDB("Test connection - " + failure);
      return FailureObject(failure);
    }
    if (const auto addresses = TDatabaseCallTurns::AddressesOf(turn)) request.ResolvedAddresses = *addresses;

    LogDB("Test connection - " + URL);
    // The transfer runs on an HTTP client thread; the caller (an API
    // handler thread) waits for its outcome, at most limit.
    auto outcome = std::make_shared<std::promise<platform::HttpClientResult>>();
    std::future<platform::HttpClientResult> pending = outcome->get_future();
    platform::SendHttpRequestAsync(request, [outcome](platform::HttpClientResult result) {
      outcome->set_value(std::move(result));
    });
    if (pending.wait_for(limit) != std::future_status::ready) {
      // The transfer ends promptly once stopped; its outcome is waited for so
      // that the call leaves nothing behind.
      stop.request_stop();
      pending.wait();
      const std::string reason = "PlatewiseDatabase did not answer within " + std::to_string(limit.count()) + " ms";
      LogDB("Test connection - " + reason);
      return FailureObject(reason);
    }
    const platform::HttpClientResult answer = pending.get();
    if (!answer.Ok()) {
      LogDB("Test connection - " + answer.Error);
      return FailureObject(answer.Error);
    }
    const std::string text = platform::DecodeTextBytes(answer.Body);
    LogDB("Test connection - Code: " + std::to_string(answer.Status) + " / " + text);
    // The same bounds as any answer of a service; the caller answers an
    // answer beyond them as one it cannot read.
    TJSONValue parsed = core::ParseJSONText(text, {.MaxValues = MaxAnswerValues});
    if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
    return std::make_unique<TJSONValue>(std::move(parsed));
  } catch (const std::exception& e) {
    LogDB(std::string("Test connection - ") + e.what());
    return FailureObject(e.what());
  } catch (...) {
    return FailureObject("unknown error");
  }
}

}  // namespace sentrova::bridge
