#pragma once
// The driver base: one driver delivers one plate event to one outside service
// and reports exactly one result to its owner.
//
//   TBridgeRequest          the root of every driver: service, event, the
//                           report hook and the exactly-once rule.
//   TBridgeRequestHTTP      the common HTTP delivery: a GET or a POST with the
//                           driver's URL, body, content type and headers, and
//                           the common reading of the answer.
//   TBridgeRequestExecutor  where a delivery continues once its asynchronous
//                           transfer has ended (the owner's delivery pool).
//   TBridgeRequestFactory   the registry that makes the driver of a service type.
//
// Ownership: drivers live in std::shared_ptr. The request controller holds one
// per driver; the delivery task holds one while SendRequest runs; a transfer
// in flight holds one until its continuation has run; a parked driver's
// manager may hold one (or lock a weak_ptr) while it finishes it. A driver
// owns its TService and shares the event with its controller, so a late
// report never reads an event that has gone.
//
// The report hook (OnResponse) belongs to the owner. Before the owner goes it
// calls ClearOnResponse: from then on a report, late or not, reaches nobody,
// and a report being delivered on another thread at that moment has returned
// before ClearOnResponse does.
//
// Threads: a driver is made and sent on a delivery task of its owner's pool.
// With an executor set (SetExecutor), an HTTP driver's SendRequest returns once
// its transfer has started, and the driver reads the answer and reports from a
// later task of the executor; without one, the transfer runs on the sending
// thread and the report comes before SendRequest returns. Respond, Cancel,
// SetOnResponse, ClearOnResponse, Responded and Result may be called from any
// thread. Nothing is shared between drivers except the log (which locks), the
// read-only process-wide time-out, the event's read-only [Requests] values
// (TRequestsSettings), the factory registry (which locks) and the executor.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/drivers/BridgeRequestRoutines.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/Service.h"
#include "platform/HttpClient.h"
#include "platform/HttpPeerKey.h"

namespace sentrova::bridge {

class TBridgeRequest;

// The one result of a driver. Data is, for every HTTP driver, a JSON array of
// {"Key":name,"Value":value} objects; empty data or reason means none.
struct TBridgeRequestResult {
  bool Success = false;
  std::string Reason{};
  std::string ResponseData{};
  // ResponseData is JSON text the driver wrote itself (RespondWithJSON): the
  // event's answer takes it as it is, without reading it again.
  bool DataIsJSON = false;
};

// The owner's listener. Called once per driver, on whatever thread reports
// (the delivery task, the task that continues after a transfer, a gateway
// handler thread, a parked-request timer).
// It must not call ClearOnResponse of another driver while holding a lock that
// that driver's listener takes (ClearOnResponse may wait for it).
using TBridgeResponseEvent = std::function<void(TBridgeRequest& Sender, const TBridgeRequestResult& Result)>;

// Where a delivery continues once its asynchronous transfer has ended: the
// owner's pool of delivery threads, so that the loop thread that ran the
// transfer only hands outcomes on (or, for drivers that never block, the loop
// thread itself). Shared (std::shared_ptr) by the owner and the drivers it gives
// it to, so that a transfer ending after the owner has gone still reaches a
// live object. Any thread.
class TBridgeRequestExecutor {
public:
  virtual ~TBridgeRequestExecutor() = default;

  // Counts a transfer as in flight until the token it answers is released;
  // the owner's stop waits (bounded) for every such token.
  virtual std::shared_ptr<void> HoldTransfer() = 0;
  // Runs job on a thread of the executor, ahead of deliveries that wait; on
  // the calling thread when the executor runs nothing more (the owner is
  // stopping: the job then only reports to nobody).
  virtual void Run(std::function<void()> job) = 0;
};

enum class THTTPMethod { hmUnknown, hmGet, hmPost };

// Extra request headers, in order.
using THeaderPairs = std::vector<THeaderPair>;

// Fixed reasons of failures the base reports on a driver's behalf.
inline constexpr std::string_view kDriverInternalError = "Internal error of the driver";
inline constexpr std::string_view kDriverEndedWithoutResult = "The driver ended without a result";
inline constexpr std::string_view kUnexpectedImageAnswer = "Unexpected image answer";
inline constexpr std::string_view kDriverOutOfMemory = "Not enough memory for the delivery";
inline constexpr std::string_view kAnswerHasTooManyValues =
    "The answer holds more JSON values than [Requests] MaxAnswerValues allows";
inline constexpr std::string_view kAnswerHasTooLargeObject =
    "The answer holds a JSON object of more than 1000 members";
// Followed by the bound passed ("a flattened name is longer than 4096 bytes").
inline constexpr std::string_view kAnswerFlattensTooLarge = "The answer is too large to flatten: ";
// The result data of an HTTP driver that reports only whether it succeeded.
inline constexpr std::string_view kResultTrueData = R"([{"Key":"Result","Value":"true"}])";
inline constexpr std::string_view kResultFalseData = R"([{"Key":"Result","Value":"false"}])";

class TBridgeRequest : public std::enable_shared_from_this<TBridgeRequest> {
public:
  virtual ~TBridgeRequest();
  TBridgeRequest(const TBridgeRequest&) = delete;
  TBridgeRequest& operator=(const TBridgeRequest&) = delete;

  // Delivers once; sending thread. Never throws. When the driver has not
  // reported by the time its sending ends and has not deferred its result
  // (DeferResponse), the base reports a failure for it; an exception out of the
  // driver, or a construction step that failed, becomes a failure report too.
  // A second call does nothing. The caller holds a shared_ptr to the driver for
  // the length of the call.
  void SendRequest();

  // Reports the result; every driver reports through it. Only the first call
  // counts: it writes the result-data log line "SuccessMsg: TRUE - <data>" (or
  // FALSE) under the service's name and calls OnResponse; later calls are
  // logged and dropped. Any thread.
  void Respond(bool Success, std::string_view Reason, std::string_view Data);
  // Respond, for Data that is JSON text of the driver's own writing (a
  // key-value array, kResultTrueData): the answer need not read it again.
  void RespondWithJSON(bool Success, std::string_view Reason, std::string_view Data);

  // The listener of the result; set by the owner before SendRequest. A result
  // reported before it was set (a parked driver finished while it was made) is
  // delivered to it at once, once.
  void SetOnResponse(TBridgeResponseEvent handler);
  // Detaches the owner (see above). Waits for a report in progress on another
  // thread; does not wait when called from within the listener itself.
  void ClearOnResponse();

  // Asks a transfer in progress to end at once (service stop). The driver then
  // reports its failure as usual. Any thread.
  void Cancel();

  // Where the driver continues after an asynchronous transfer; set by the
  // owner before SendRequest, on the sending thread. Null (the default): the
  // driver's transfers run on the sending thread.
  void SetExecutor(std::shared_ptr<TBridgeRequestExecutor> executor) { FExecutor = std::move(executor); }

  // The session of the client the delivery is for (its key, the verified
  // AuthData), for a driver that bounds what one session holds of a peer;
  // set by the owner before SendRequest; empty: none known.
  void SetClientSession(std::string session) { FClientSession = std::move(session); }
  const std::string& ClientSession() const { return FClientSession; }
  // The address the client's request came from, as the server layer weighs
  // a sender (an IPv6 address by its /64); set with the session. All zero:
  // none known.
  void SetClientAddress(const platform::HttpPeerKey& address) { FClientAddress = address; }
  const platform::HttpPeerKey& ClientAddress() const { return FClientAddress; }

  bool Responded() const { return FResponded.load(); }
  // The reported result; empty until the first Respond.
  std::optional<TBridgeRequestResult> Result() const;

  // The service as configured; owned by the driver. Read-only after construction.
  const TService& GetService() const { return *Service; }
  // The event; may be null for drivers that do not read it.
  const TLPREventRequest* GetLPREvent() const { return LPREvent.get(); }

  // The service's FieldsFilter with blanks removed at both ends when its field
  // set is a TFieldsGeneralInformation; otherwise empty.
  std::string GetFieldsFilter() const;

protected:
  // Stores both. The service must not be null. A driver's constructor only
  // sets up from the service and the event; work that may fail belongs in
  // Initialize, which runs once the object is complete.
  TBridgeRequest(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

  // The second construction step, run by the factory once the most derived
  // constructor has finished, so that virtual calls reach the driver's own
  // versions. Overrides call their parent's first. An exception fails the
  // delivery (reported by SendRequest).
  virtual void Initialize() {}

  // The delivery itself; sending thread. Reports through Respond, or parks the
  // request after DeferResponse.
  virtual void DoSendRequest() = 0;

  // Tells SendRequest that the result comes later from another thread (a
  // parked request): returning without a report is then no failure.
  void DeferResponse() { FDeferred = true; }

  // Triggered by Cancel; hand it to every transfer.
  std::stop_token StopToken() const { return FStop.get_token(); }

  // The [Requests] values of this delivery: the record its owner read once
  // for the event, or one the driver read when made outside an event's
  // delivery. Set before Initialize; read-only.
  const TRequestsSettings& RequestsSettings() const { return *FRequestsSettings; }

  // What follows a transfer; gets the outcome of any kind.
  using TTransferDone = std::function<void(const platform::HttpClientResult& answer)>;

  // Sends request and hands its outcome to then; sending thread, at most once
  // per DoSendRequest (or per continuation). With an executor the transfer runs
  // on an I/O loop (SendHttpRequestAsync: the sending thread's own when it runs
  // one, else an HTTP client thread) and then runs later as a task of the executor,
  // under the same rules as DoSendRequest (an exception, or a return without a
  // report, a DeferResponse or another transfer, becomes a failure report).
  // Without one, then runs before Transfer returns. The driver stays alive
  // until then has run. With an executor, then may already be running when
  // Transfer returns: the sending step touches nothing of the driver's after it.
  void Transfer(const platform::HttpClientRequest& request, TTransferDone then);

  // Lines of the service's log source (TPlatewiseLog), with secrets masked
  // (MaskSecretsForLog). LogResultData writes only when the log's result-data
  // switch is on.
  void Log(std::string_view msg) const;
  void LogResultData(std::string_view msg) const;

  std::unique_ptr<TService> Service;
  std::shared_ptr<const TLPREventRequest> LPREvent;

private:
  friend class TBridgeRequestFactory;

  // Sets the delivery's settings (read now when null) and runs Initialize; a
  // failure is kept for SendRequest to report. Once: a second call does nothing.
  void CompleteConstruction(std::shared_ptr<const TRequestsSettings> settings);
  // Respond and RespondWithJSON: the first report counts.
  void Report(bool Success, std::string_view Reason, std::string_view Data, bool DataIsJSON);
  void DoResponse(const TBridgeRequestResult& result);
  // Runs one step of the delivery (DoSendRequest, or what follows a transfer,
  // which endsTransfer) and reports a failure for it when it throws, or when
  // it ends without a report, without deferring it and with no transfer of
  // the driver's left in flight.
  void RunStep(const std::function<void()>& step, bool endsTransfer);

  std::atomic<bool> FSent{false};
  std::atomic<bool> FResponded{false};
  std::atomic<bool> FDeferred{false};
  std::atomic<int> FTransfers{0};  // asynchronous transfers whose continuation has not ended
  bool FConstructionFailed = false;  // set before the driver is handed out
  std::shared_ptr<const TRequestsSettings> FRequestsSettings;  // set before Initialize
  std::stop_source FStop;
  std::shared_ptr<TBridgeRequestExecutor> FExecutor;  // set before SendRequest, then only read
  std::string FClientSession;  // set before SendRequest, then only read
  platform::HttpPeerKey FClientAddress{};  // likewise

  // Guards the listener, the result and the bookkeeping of a listener call.
  mutable std::mutex FResponseLock;
  std::condition_variable FResponseIdle;
  TBridgeResponseEvent FOnResponse;
  std::optional<TBridgeRequestResult> FResult;
  bool FCallingListener = false;
  bool FDelivered = false;  // the result has reached a listener
  std::thread::id FListenerThread;
};

// The common HTTP delivery. A driver sets Method, URL and ProcessResponse in
// its constructor and supplies GetPostData, GetContentType and GetHeaders; the
// base builds the request in Initialize, sends it in DoSendRequest and turns
// the answer into the result.
class TBridgeRequestHTTP : public TBridgeRequest {
protected:
  TBridgeRequestHTTP(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

  // Content type := GetContentType; connection and answer time-outs :=
  // RequestsTimeout (ms); the header "Connection: Close"; server certificates
  // verified unless [Requests] VerifyServerCertificate is 0; then each pair of
  // GetHeaders set as a header of that name (replacing one of the same name).
  void Initialize() override;

  // By Method: SendGET, SendPOST, or a failure without reason and data.
  void DoSendRequest() override;

  // The body of a 2xx answer when ProcessResponse is on: its JSON flattened and
  // filtered by GetFieldsFilter into the key-value array (success), or a
  // failure without reason and data when it is no JSON.
  virtual void ProcessResponseData(const std::string& Data);
  // An answer whose Content-Type is image/jpeg. The base cannot use one and
  // reports a failure with kUnexpectedImageAnswer.
  virtual void ProcessImageResponse(std::string_view Body);
  // Outside 200..299: failure, data [{"Key":"Result","Value":"false"}];
  // otherwise ProcessResponseData when ProcessResponse is on and Content is not
  // empty, else success with [{"Key":"Result","Value":"true"}].
  virtual void ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content);
  // The POST body (UTF-8; sent in Windows-1252); the base answers empty.
  virtual std::string GetPostData() const { return {}; }
  // The request's content type; the base answers empty (none sent).
  virtual std::string GetContentType() const { return {}; }
  // Extra request headers; the base answers none.
  virtual THeaderPairs GetHeaders() const { return {}; }

  // GET to URL as it is (no scheme is added).
  void SendGET();
  // POST of GetPostData to URL with https:// put in front when it names no scheme.
  void SendPOST();
  // Sends HTTP as it stands (method, URL and body filled in) through Transfer
  // and hands the outcome to RequestCompleted or RequestError: later, on a
  // task of the executor, when the owner gave one.
  void Execute();
  // The transfer's outcome: an answer of any status, or the client's error.
  // RequestError reports a failure with the error's text; a parked driver
  // takes itself out of its manager first.
  void RequestCompleted(const platform::HttpClientResult& Answer);
  virtual void RequestError(const std::string& ErrorText);

  // An answer's body as text: as its charset says when it names a single-byte
  // Western code page, otherwise UTF-8 when it is valid UTF-8, else Windows-1252.
  static std::string AnswerText(const platform::HttpClientResult& Answer);

  // How ReadAnswerJSON went.
  enum class TAnswerJSON {
    Read,     // Value holds the answer
    NotJSON,  // no JSON (or nesting deeper than core::kMaxJSONDepth); nothing reported
    Refused,  // beyond MaxAnswerValues or core::kMaxJSONObjectMembers; the failure is reported
  };
  // Reads an answer (or callback body) as JSON within MaxAnswerValues and
  // core::kMaxJSONObjectMembers, counted before anything is built. Beyond
  // either it logs and reports the failure (kAnswerHasTooManyValues,
  // kAnswerHasTooLargeObject).
  TAnswerJSON ReadAnswerJSON(std::string_view Data, TJSONValue& Value);

  // The members of Value flattened (FlattenJSON) within kMaxFlattenedKeyBytes
  // and twice the answer's byte limit (HTTP.MaxBodyBytes). Beyond either it
  // logs and reports the failure (kAnswerFlattensTooLarge) and answers nothing.
  std::optional<TJSONMemberList> FlattenAnswer(const TJSONValue& Value);

  // Shared by ProcessResponseData and drivers that evaluate answers their own
  // way: when Data is JSON, reports success with its key-value array (flattened,
  // filtered by GetFieldsFilter) and answers true; when it is JSON beyond the
  // bounds of ReadAnswerJSON or FlattenAnswer, reports that failure and answers
  // true; otherwise reports nothing and answers false.
  bool RespondWithKeyValueArray(std::string_view Data);

  // Reports the result of a body that a service answers or calls back with:
  // a body beyond the bounds of ReadAnswerJSON (or, flattened, of
  // FlattenAnswer) is a failure; a body that is no JSON
  // object is success with [{"Key":"Result","Value":"true"}]; otherwise
  // success with the key-value array (filtered by GetFieldsFilter) of its
  // "ContentData" member when that is an object, else of the whole body.
  // Flatten: nested members are flattened into joined names, and an empty
  // "ContentData" counts as absent; without it each member is one pair.
  void RespondWithContentData(std::string_view Data, bool Flatten);

  // The request as the client sends it; owned. Drivers may adjust it further
  // (credentials, client certificate) in their constructor.
  platform::HttpClientRequest HTTP;
  // The bytes of the last POST body, in Windows-1252.
  std::string HTTPStream;
  THTTPMethod Method = THTTPMethod::hmUnknown;
  std::string URL;
  // Off: a 2xx answer is reported as success without reading its body.
  bool ProcessResponse = false;
  // [Requests] MaxAnswerValues, read in Initialize: an answer holding more
  // JSON values is reported as a failure (kAnswerHasTooManyValues) unread.
  std::size_t MaxAnswerValues = 10000;
};

// The constructor of one driver class, kept in the factory's registry.
using TBridgeRequestCreator = std::function<std::shared_ptr<TBridgeRequest>(
    std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event)>;

// How a driver class spends the thread that sends it.
//   MayBlock     the default: its construction, its sending step or what
//                follows a transfer may wait (files, a blocking protocol, a
//                parked request), so its owner runs them on a pool thread.
//   NeverBlocks  construction and sending only build a request and start a
//                transfer, and what follows the transfer only reads the answer
//                (bounded by [Requests] MaxAnswerBytes and MaxAnswerValues), so
//                its owner may send it on the thread that received the event
//                and let it read the answer on the loop thread that ran its
//                transfer (the receiving thread's own, when the handler runs
//                on its I/O loop), without a hand-over at either end.
enum class TDriverSending { MayBlock, NeverBlocks };

// Makes the driver of a service's type. The registry starts empty: the program
// registers the built-in drivers at start (bridge/drivers/BuiltInDrivers.h),
// and RegisterRequestClass adds or replaces one. Any thread.
class TBridgeRequestFactory {
public:
  TBridgeRequestFactory() = delete;

  // The driver for service's TServiceType, or null when the type has none (the
  // service is then freed). The driver owns the service and runs with
  // settings, the delivery's [Requests] values (read here when null). When
  // the driver's constructor throws, a driver is still returned: it reports the
  // failure (kDriverInternalError) when sent, so the event's answer names the
  // service.
  static std::shared_ptr<TBridgeRequest> CreateRequest(std::unique_ptr<TService> service,
                                                       std::shared_ptr<const TLPREventRequest> event,
                                                       std::shared_ptr<const TRequestsSettings> settings = nullptr);

  // Registers creator for serviceType (an empty creator removes it), with how
  // its drivers use their sending thread (set anew by every registration);
  // answers the creator that was registered before, so a test can put it back.
  static TBridgeRequestCreator RegisterRequestClass(TServiceType serviceType, TBridgeRequestCreator creator,
                                                    TDriverSending sending = TDriverSending::MayBlock);

  // How the registered driver of serviceType uses its sending thread;
  // MayBlock for a type without a driver.
  static TDriverSending Sending(TServiceType serviceType);

  // Both construction steps: constructs TDriver with args, then runs its
  // Initialize with [Requests] values read now. How a driver is made outside
  // an event's delivery (CreateRequest makes those of a delivery).
  template <class TDriver, class... TArgs>
  static std::shared_ptr<TDriver> Construct(TArgs&&... args) {
    auto driver = std::make_shared<TDriver>(std::forward<TArgs>(args)...);
    static_cast<TBridgeRequest&>(*driver).CompleteConstruction(nullptr);
    return driver;
  }

  // The creator of a driver class whose constructor takes (service, event):
  // the first construction step only; CreateRequest runs the second with the
  // delivery's settings. (A creator may also answer a driver made with
  // Construct: its second step is not run again.)
  template <class TDriver>
  static std::shared_ptr<TBridgeRequest> Create(std::unique_ptr<TService> service,
                                                std::shared_ptr<const TLPREventRequest> event) {
    return std::make_shared<TDriver>(std::move(service), std::move(event));
  }
};

}  // namespace sentrova::bridge
