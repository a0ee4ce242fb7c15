#pragma once
// The request manager turns one accepted event into parallel deliveries and one
// combined answer. Each event gets a request controller; the controller starts
// one thread per named outside service, each thread makes that service's driver
// and sends; every driver reports exactly one result, which the controller
// appends to the answer. When every thread has ended and every driver has
// reported, the answer is complete: its JSON text goes to every monitoring node
// of the event's session key, and the controller is freed by a 1000 ms timer of
// the thread that made the manager (the main service thread).

#include <nlohmann/json_fwd.hpp>

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ServiceTimer.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

class TBridgeRequest;
class TLPREventRequest;
class TService;
struct TBridgeRequestResult;

// The combined answer: {"Services":[entry, ...],"CustomData":value}.
class TRequestResponseData {
public:
  TRequestResponseData();
  ~TRequestResponseData();

  // Appends {"ServiceType":..,"ServiceName":..} with "Data" (the data parsed as
  // JSON when it parses, else as a string) for a success with data, or "Error"
  // for a failure with a reason.
  void AppendServiceResponse(const TService& service, bool success, std::string_view data, std::string_view reason);
  // Adds "CustomData" after "Services".
  void SetCustomData(const nlohmann::ordered_json& value);
  // Compact JSON; characters beyond ASCII as they are.
  std::string ToText() const;

private:
  std::unique_ptr<nlohmann::ordered_json> ResponseData;
};

class TRequestsController;

// Where a node's answers go once its stream is open: called with each answer
// in order, under the node's lock, so it must not block (a stream write only
// queues).
using TBridgeRequestMonitorSink = std::function<void(const std::string& text)>;

// One monitoring stream's mailbox: the answers for its session key. Until a
// sink is attached it keeps at most 10, a full queue dropping its oldest text,
// so a node nobody reads never holds up completions; once attached, every
// answer goes straight to the sink.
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
  std::condition_variable Queued;
  std::deque<std::string> ResponsesQueues GUARDED_BY(Lock);
  TBridgeRequestMonitorSink Sink GUARDED_BY(Lock);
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
  // Made on the main service thread: its timer fires there.
  TBridgeRequestManager();
  // Cancels deliveries still running, detaches their drivers so that no late
  // report reaches freed memory, waits for their threads (each bounded by its
  // driver's own time-outs) and frees every controller.
  ~TBridgeRequestManager();
  TBridgeRequestManager(const TBridgeRequestManager&) = delete;
  TBridgeRequestManager& operator=(const TBridgeRequestManager&) = delete;

  // Takes the services, the custom data and the event and starts one delivery
  // per service. Any thread (connection threads).
  void NewRequest(std::string session, std::vector<std::unique_ptr<TService>> services,
                  std::optional<nlohmann::ordered_json> customData, std::unique_ptr<TLPREventRequest> event);

  TBridgeRequestMonitor& RequestMonitor() { return Monitor; }

  // Frees the completed controllers (the timer's work; tests call it directly).
  void FreeCompletedRequests();
  std::size_t RunningCount();
  std::size_t CompletedCount();

private:
  friend class TRequestsController;
  void ControllerResponse(TRequestsController& controller, const std::string& text);

  platform::TMutex Lock;  // never held while freeing or calling out
  std::list<std::unique_ptr<TRequestsController>> Requests GUARDED_BY(Lock);
  std::list<std::unique_ptr<TRequestsController>> CompletedRequests GUARDED_BY(Lock);
  TBridgeRequestMonitor Monitor;
  // Made in the constructor and freed in the destructor, both on the main
  // service thread; null when no service timer thread exists.
  core::TServiceTimerPtr Timer;
};

}  // namespace sentrova::bridge
