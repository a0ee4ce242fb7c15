#pragma once
// The request manager turns one accepted event into parallel deliveries and one
// combined answer. Each event gets a request controller; the controller queues
// one task per named outside service on the manager's delivery pool (or, for a
// driver that never blocks, runs it on the receiving thread); each task makes
// that service's driver and sends; every driver reports exactly one result,
// which the controller appends to the answer. An HTTP delivery's task ends
// once its transfer has started: the transfer runs on an I/O loop (the
// receiving thread's own, for a driver that never blocks sent from one, or an
// HTTP client thread), and the driver reads the answer and reports on a later
// task of the pool, or on that loop for a driver that never blocks. When no
// task of the event runs and every driver has reported, the answer is
// complete: its JSON text goes to every monitoring node of the event's session
// key, and the controller is freed at once, by the completing thread's loop or
// by a pool task.

#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

class TBridgeRequest;
class TDeliveryPool;
class TBridgeRequestExecutor;
class TLPREventRequest;
class TService;
struct TBridgeRequestResult;

// The combined answer: {"Services":[entry, ...],"CustomData":value}.
class TRequestResponseData {
public:
  // What one entry's "Data" or "Error" may hold as written, unless set:
  // [Requests] MaxAnswerBytes's default.
  static constexpr std::size_t kDefaultMaxEntryBytes = 4 * 1024 * 1024;

  TRequestResponseData();
  ~TRequestResponseData();

  // Appends {"ServiceType":..,"ServiceName":..} with "Data" (the data as it
  // stands when it is JSON, else as a string) for a success with data, or
  // "Error" for a failure with a reason. The data is checked, not parsed: a
  // driver's result is written once and read by the client only. A value
  // that would take more than MaxEntryBytes as written gives the entry an
  // "Error" that says so instead (kEntryTooLarge), so that one service
  // cannot make the answer, or the stream that carries it, unbounded.
  // dataIsJSON: the data is JSON text the driver wrote itself and is not
  // checked again.
  void AppendServiceResponse(const TService& service, bool success, std::string_view data, std::string_view reason,
                             bool dataIsJSON = false);
  // The event's [Requests] MaxAnswerBytes. Before the first entry.
  void SetMaxEntryBytes(std::size_t bytes) { MaxEntryBytes = bytes; }
  // Adds "CustomData" after "Services".
  void SetCustomData(const nlohmann::ordered_json& value);
  // Compact JSON; characters beyond ASCII as they are.
  std::string ToText() const;

private:
  std::string Entries;     // the entries' texts, comma-separated
  std::string CustomData;  // the value's text; empty when none
  std::size_t MaxEntryBytes = kDefaultMaxEntryBytes;
};

// The "Error" of an entry whose value was too large, before its figures:
// "<kEntryTooLarge>N bytes as JSON text, more than M ([Requests] MaxAnswerBytes)".
inline constexpr std::string_view kEntryTooLarge = "The service's answer is too large for the event's answer: ";

class TRequestsController;

// Where a node's answers go once its stream is open: called with the answers
// that came since its last call, oldest first, by one thread at a time and
// outside the node's lock. It must not block (a stream write only queues).
using TBridgeRequestMonitorSink = std::function<void(std::span<const std::string> texts)>;

// One monitoring stream's mailbox: the answers for its session key. Until a
// sink is attached it keeps at most 10, a full queue dropping its oldest text,
// so a node nobody reads never holds up completions; once attached, every
// answer goes to the sink. Answers of many threads meet at one stream: the
// thread that finds no other handing answers to the sink hands over its own
// and, until none is left, those that others added meanwhile, in batches; the
// others only add theirs and return, so no thread waits for another's write
// and answers that pile up under load cost one write together.
class TBridgeRequestMonitorNode {
public:
  static constexpr std::size_t QueueDepth = 10;

  explicit TBridgeRequestMonitorNode(std::string session) : Session(std::move(session)) {}

  const std::string Session;

  void Push(std::string text);
  // Hands what is queued to sink, in order, then every later answer. Any thread.
  void Attach(TBridgeRequestMonitorSink sink);
  // The oldest queued text; waits up to timeout for one. Empty when none came
  // or the node was shut down.
  std::optional<std::string> GetQueuedData(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  void ShutDown();

private:
  platform::TMutex Lock;
  std::condition_variable Queued;  // a text was queued, or the node shut down
  std::condition_variable Idle;    // the thread handing answers to the sink is done
  std::deque<std::string> ResponsesQueues GUARDED_BY(Lock);
  // Answers for the sink that its handing thread has not taken yet.
  std::vector<std::string> Pending GUARDED_BY(Lock);
  // Set once by Attach and taken by ShutDown, which first waits until no
  // thread hands answers to it: the handing thread calls it outside the lock.
  TBridgeRequestMonitorSink Sink GUARDED_BY(Lock);
  bool Handing GUARDED_BY(Lock) = false;
  // The sink, for the handing thread outside the lock: Attach set it before
  // that thread began handing, and ShutDown takes it only once Handing has
  // cleared, so it does not change while that thread calls it.
  TBridgeRequestMonitorSink& SinkWhileHanding() NO_THREAD_SAFETY_ANALYSIS { return Sink; }
  std::thread::id HandingThread GUARDED_BY(Lock);
  bool Closed GUARDED_BY(Lock) = false;
};

class TBridgeRequestMonitor {
public:
  std::shared_ptr<TBridgeRequestMonitorNode> AddNode(std::string session);
  void RemoveNode(const std::shared_ptr<TBridgeRequestMonitorNode>& node);
  // Pushes data to every node whose session equals session exactly; the
  // monitor's lock is not held while pushing.
  void NotifyNodes(std::string_view session, const std::string& data);
  std::size_t NodeCount();

private:
  platform::TMutex Lock;
  std::vector<std::shared_ptr<TBridgeRequestMonitorNode>> Nodes GUARDED_BY(Lock);
};

class TBridgeRequestManager {
public:
  // With [Requests] DeliveryThreads (default 64, clamped to 1..1024) delivery
  // threads at most. Any thread.
  TBridgeRequestManager();
  explicit TBridgeRequestManager(int deliveryThreads);
  // Stops in order: no answer is sent any more; running transfers are
  // cancelled and every driver detached, so that no late report reaches freed
  // memory; queued deliveries are dropped (their events are not answered, the
  // program stops); the pool finishes what runs and is joined; transfers still
  // in flight get a short grace to end. Then every controller is freed. Not
  // from a thread of the pool.
  ~TBridgeRequestManager();
  TBridgeRequestManager(const TBridgeRequestManager&) = delete;
  TBridgeRequestManager& operator=(const TBridgeRequestManager&) = delete;

  // Takes the services, the custom data and the event and queues one delivery
  // per service; an event without services gets no answer. A service whose
  // driver never blocks (TDriverSending::NeverBlocks) is sent on the calling
  // thread before this returns, the others on the pool. Any thread (handler
  // threads), outside every controller.
  // clientAddress is the address the event came from (its drivers' calls
  // that share a peer among clients take turns by it).
  void NewRequest(std::string session, std::vector<std::unique_ptr<TService>> services,
                  std::optional<nlohmann::ordered_json> customData, std::unique_ptr<TLPREventRequest> event,
                  std::string_view clientAddress = {});

  TBridgeRequestMonitor& RequestMonitor() { return Monitor; }

  // Frees the completed controllers that wait for it (those that completed
  // on an I/O loop go with a job of that loop). A pool task does it as each
  // completes; tests may call it directly. Any thread outside every controller.
  void FreeCompletedRequests();
  // Events being delivered; events answered whose controller is still to be
  // freed; delivery threads started so far. Any thread.
  std::size_t RunningCount();
  std::size_t CompletedCount();
  std::size_t DeliveryThreadCount();

  // Waits until no event is being delivered, at most grace; answers how many
  // still are. For an orderly stop: events already accepted may finish and be
  // answered before the manager is freed. Any thread outside every controller.
  std::size_t WaitUntilDelivered(std::chrono::milliseconds grace);

private:
  friend class TRequestsController;
  // The controller has completed: its answer (when it has one) goes to the
  // monitor, and the controller is handed to a job of the completing thread's
  // loop, or to a pool task, to be freed. Called by the controller on the
  // completing thread, outside its lock.
  void ControllerResponse(TRequestsController& controller, const std::string* text);

  platform::TMutex Lock;  // never held while freeing or calling out
  std::condition_variable Delivered;  // notified when Requests becomes empty
  std::list<std::shared_ptr<TRequestsController>> Requests GUARDED_BY(Lock);
  std::list<std::shared_ptr<TRequestsController>> CompletedRequests GUARDED_BY(Lock);
  bool FreeQueued GUARDED_BY(Lock) = false;  // a pool task will free CompletedRequests
  bool Stopping GUARDED_BY(Lock) = false;
  TBridgeRequestMonitor Monitor;
  // Shared with every driver the controllers make (as its executor): the pool
  // for drivers that may block, its transfer-thread executor for the others.
  const std::shared_ptr<TDeliveryPool> Deliveries;
  const std::shared_ptr<TBridgeRequestExecutor> OnTransferThread;
};

}  // namespace sentrova::bridge
