#include "bridge/PlatewiseCommandInterfaceEvents.h"

#include <nlohmann/json.hpp>

#include "bridge/BridgeRequestManager.h"
#include "bridge/MonitoringStreams.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/PlatewiseWebUtils.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/Service.h"
#include "platform/AsciiText.h"
#include "platform/HttpServer.h"
#include "platform/IntegerText.h"
#include "platform/TickCount.h"
#include "core/GeneralHelpers.h"

namespace sentrova::bridge {

using TJSON = nlohmann::ordered_json;

namespace {

// Lines of the server's log; a message in parts is joined only when written.
void Log(std::string_view message) { TPlatewiseLog::Log(kServerLogSource, message); }
void Log(std::initializer_list<std::string_view> parts) { TPlatewiseLog::Log(kServerLogSource, parts); }

// What a POST carries, read from its body.
struct TPostData {
  std::vector<std::unique_ptr<TService>> Services;
  std::unique_ptr<TLPREventRequest> Event;
  std::optional<TJSON> CustomData;
};

// The text of a service element's "ServiceType", for a log line: the start of
// it, since it comes from outside.
std::string ServiceTypeText(const TJSON& element) {
  if (!element.is_object()) return {};
  const auto type = element.find("ServiceType");
  if (type == element.end() || !type->is_string()) return {};
  const auto& text = type->get_ref<const std::string&>();
  return text.size() <= 64 ? text : text.substr(0, 64) + "...";
}

// Skipped services named one by one in the log line of a post; a body may
// hold any number of them.
constexpr std::size_t kSkippedServicesNamed = 5;

// Reads the body; false when the post is refused. The reasons for refusing it,
// and for each service element that was skipped, are added to why ("; "
// between them), so that the log can say what the client got wrong.
bool ReadPostData(const platform::HttpRequest& request, TPostData& data, std::string& why) {
  const auto note = [&why](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
  Log("Interface Events - ProcessPOSTData");
  if (request.Body.empty()) {
    note("the body is empty");
    return false;
  }
  const auto body = TPlatewiseRequest::GetJSONBody(request);
  Log({"Interface Events JSON - ", request.Method, " JSON: ", request.Document});
  if (!body) {
    Log("Interface Events JSON invalid body");
    note("the body is not a JSON object");
    return false;
  }

  const auto catalogue = ServicesManager();
  enum class Member { Absent, NotArray, Array } services = Member::Absent;
  std::size_t skipped = 0;
  std::string eventError;
  for (const auto& [name, value] : body->items()) {
    if (platform::SameTextAscii(name, "Services")) {
      if (!value.is_array()) {
        if (services == Member::Absent) services = Member::NotArray;
        note("member \"" + name + "\" is not an array");
        continue;
      }
      services = Member::Array;
      if (!catalogue) continue;
      for (std::size_t index = 0; index < value.size(); ++index) {
        const auto& element = value[index];
        std::string reason;
        try {
          if (auto service = catalogue->FromJSONValue(element)) {
            data.Services.push_back(std::move(service));
            continue;
          }
          reason = "the service type \"" + ServiceTypeText(element) +
                   "\" is not in the catalogue (the names are case-sensitive, such as \"stHTTPRequest\")";
        } catch (const std::exception& e) {
          // A description the catalogue rejects is skipped.
          reason = e.what();
        }
        if (++skipped <= kSkippedServicesNamed) note("Services[" + std::to_string(index) + "] skipped: " + reason);
      }
    } else if (platform::SameTextAscii(name, "Event")) {
      std::unique_ptr<TLPREventRequest> event;
      std::string error;
      if (TLPREventRequest::FromJSONValue(value, event, &error)) {
        data.Event = std::move(event);
        eventError.clear();
      } else {
        data.Event.reset();  // an event that does not read leaves the post without one
        eventError = error;
      }
    } else if (platform::SameTextAscii(name, "CustomData")) {
      data.CustomData = value;
    }
  }

  if (data.CustomData && data.CustomData->is_object() && data.Event) {
    for (const auto& [name, value] : data.CustomData->items()) {
      if (!platform::SameTextAscii(name, "RecordNumber")) continue;
      data.Event->SetRecordNumber(value.is_string() ? value.get<std::string>() : value.dump());
      break;
    }
  }
  if (skipped > kSkippedServicesNamed) {
    note(std::to_string(skipped - kSkippedServicesNamed) + " more services skipped");
  }
  if (!data.Event) note(eventError.empty() ? "no member \"Event\"" : "\"Event\": " + eventError);
  if (data.Services.empty() && services == Member::Array) note("no service of \"Services\" was accepted");
  if (services == Member::Absent) note("no member \"Services\"");
  return data.Event && !data.Services.empty();
}
}  // namespace

TPlatewiseCommandInterfaceEvents::TPlatewiseCommandInterfaceEvents(TPlatewiseAuthSessionList& sessions,
                                                                   TBridgeRequestManager& requestManager,
                                                                   std::size_t maxConnections)
    : TPlatewiseCommandInterface("Event"),
      Sessions(sessions),
      RequestManager(requestManager),
      Streams(std::make_unique<TMonitoringStreams>(requestManager.RequestMonitor(), sessions, maxConnections)) {
  // A session with its stream open is in use: room for a log-in is never
  // taken from it.
  sessions.SetStreamQuery([streams = Streams.get()](std::int32_t id) { return streams->HasStreamOf(id); });
}

TPlatewiseCommandInterfaceEvents::~TPlatewiseCommandInterfaceEvents() {
  // Before the streams go; no check asks them once this returns.
  Sessions.SetStreamQuery(nullptr);
}

std::size_t TPlatewiseCommandInterfaceEvents::StreamCount() const { return Streams->Count(); }

std::shared_ptr<platform::HttpStream> TPlatewiseCommandInterfaceEvents::StreamForRoom() {
  return Streams->StreamForRoom();
}

bool TPlatewiseCommandInterfaceEvents::StreamsMayMakeRoom() const { return Streams->MayMakeRoom(); }

bool TPlatewiseCommandInterfaceEvents::WaitUntilStreamsWritten(std::chrono::steady_clock::time_point deadline) const {
  return Streams->WaitUntilWritten(deadline);
}

bool TPlatewiseCommandInterfaceEvents::ProcessRequest(TPathItems&, TPlatewiseRequestContext& context) {
  if (context.Request.Method == "POST") {
    ProcessPOST(context);
    return true;
  }
  if (context.Request.Method == "GET") {
    ProcessGET(context);
    return true;
  }
  return false;
}

TPlatewiseRequestKind TPlatewiseCommandInterfaceEvents::ClassifyRequest(TPathItems,
                                                                       const platform::HttpRequest& head) const {
  // Posting an event and opening a stream both need AuthData in the query.
  return head.Method == "POST" || head.Method == "GET" ? TPlatewiseRequestKind::ServedWithQueryAuthData
                                                       : TPlatewiseRequestKind::NotServed;
}

void TPlatewiseCommandInterfaceEvents::ProcessPOST(TPlatewiseRequestContext& context) {
  std::string verifiedAuthData;
  // A refusal is logged by the check, by the client's address.
  if (!TPlatewiseUserAuthentication::UserAuthenticationRequired(context, Sessions, &verifiedAuthData)) return;
  Log("Interface Events - User authentication Required");
  Log("Interface Events - User authentication authData");

  std::string authData;
  if (!TPlatewiseParameters::GetParameterValue(context.Request, "AuthData", authData)) {
    Log("Interface Events Error - AuthData");
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrMissingParameters"})", "", context.Response,
                                       kJsonContentType);
    return;
  }

  TPostData data;
  std::string why;
  const bool accepted = ReadPostData(context.Request, data, why);
  if (!accepted) {
    Log("Interface Events Error - Post Command");
    // The reason is for the operator, who may not have the log on.
    TPlatewiseLog::LogOrTell(kServerLogSource, "Interface Events Error - refused: " + why);
    TPlatewiseServerUtils::SetResponse(400, R"({"Response": "wrInvalidRequest"})", "", context.Response,
                                       kJsonContentType);
    return;
  }

  if (!why.empty()) Log({"Interface Events - accepted, but ", why});
  Log({"Interface Events - New Query Request from ", context.Request.PeerAddress, ": ", data.Event->LicensePlate()});
  // Answers are routed by the digest that passed the check, never by a value
  // the check did not verify, so no client can read another client's answers.
  RequestManager.NewRequest(verifiedAuthData, std::move(data.Services), std::move(data.CustomData),
                            std::move(data.Event), context.Request.PeerAddress);
  TPlatewiseServerUtils::SetResponse(200, R"({"Response":"wrOk"})", "", context.Response, kJsonContentType);
}

void TPlatewiseCommandInterfaceEvents::ProcessGET(TPlatewiseRequestContext& context) {
  std::string verifiedAuthData;
  if (!TPlatewiseUserAuthentication::UserAuthenticationRequired(context, Sessions, &verifiedAuthData)) return;

  std::string authSession, authData;
  if (!TPlatewiseParameters::GetParameterValue(context.Request, "AuthSession", authSession) ||
      !TPlatewiseParameters::GetParameterValue(context.Request, "AuthData", authData)) {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrMissingParameters"})", "", context.Response,
                                       kJsonContentType);
    return;
  }
  Log({"Interface Events - New Monitoring Session: ", context.Request.PeerAddress});

  std::int32_t sessionId = 0;
  if (!platform::TryTextToInt(authSession, sessionId)) {
    // The session check read the same text as an integer; nothing else can pass it.
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrMissingParameters"})", "", context.Response,
                                       kJsonContentType);
    return;
  }
  // Said once the stream is registered: every answer completed after this
  // line reaches it (the line above only says a client asked for one).
  if (Streams->Open(context, verifiedAuthData, sessionId)) {
    Log("Interface Events - Monitoring Session Opened: " + context.Request.PeerAddress);
  }
}

}  // namespace sentrova::bridge
