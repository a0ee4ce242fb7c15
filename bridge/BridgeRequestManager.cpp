#include "bridge/BridgeRequestManager.h"
#include "bridge/shared/PlatewiseServerUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/Service.h"
#include "bridge/drivers/BridgeRequest.h"
#include "core/JSONText.h"
#include "core/ServiceTimer.h"

namespace sentrova::bridge {

using TJSON = nlohmann::ordered_json;

namespace {
constexpr std::uint32_t freeTimerInterval = 1000;
}

// ---------------------------------------------------------------------------
// TRequestResponseData

TRequestResponseData::TRequestResponseData()
    : ResponseData(std::make_unique<TJSON>(TJSON{{"Services", TJSON::array()}})) {}

TRequestResponseData::~TRequestResponseData() = default;

void TRequestResponseData::AppendServiceResponse(const TService& service, bool success, std::string_view data,
                                                 std::string_view reason) {
  TJSON entry = TJSON::object();
  entry["ServiceType"] = std::string(ServiceTypeName(service.ServiceType));
  entry["ServiceName"] = service.Name;
  if (success && !data.empty()) {
    TJSON parsed = core::ParseJSONText(data);
    entry["Data"] = parsed.is_discarded() ? TJSON(std::string(data)) : std::move(parsed);
  } else if (!success && !reason.empty()) {
    entry["Error"] = std::string(reason);
  }
  (*ResponseData)["Services"].push_back(std::move(entry));
}

void TRequestResponseData::SetCustomData(const TJSON& value) { (*ResponseData)["CustomData"] = value; }

std::string TRequestResponseData::ToText() const {
  // Invalid UTF-8 from a peer is replaced rather than failing the whole answer.
  return ResponseData->dump(-1, ' ', false, TJSON::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// Monitor

void TBridgeRequestMonitorNode::Push(std::string text) {
  {
    platform::TMutexLock guard(Lock);
    if (Closed) return;
    if (Sink) {
      Sink(text);
      return;
    }
    if (ResponsesQueues.size() >= QueueDepth) ResponsesQueues.pop_front();
    ResponsesQueues.push_back(std::move(text));
  }
  Queued.notify_all();
}

std::optional<std::string> TBridgeRequestMonitorNode::GetQueuedData(std::chrono::milliseconds timeout) {
  platform::TUniqueLock guard(Lock);
  if (ResponsesQueues.empty() && !Closed && timeout.count() > 0) {
    Queued.wait_for(guard.Native(), timeout, [this]() REQUIRES(Lock) { return !ResponsesQueues.empty() || Closed; });
  }
  if (ResponsesQueues.empty() || Closed) return std::nullopt;
  std::string text = std::move(ResponsesQueues.front());
  ResponsesQueues.pop_front();
  return text;
}

void TBridgeRequestMonitorNode::Attach(TBridgeRequestMonitorSink sink) {
  platform::TMutexLock guard(Lock);
  if (Closed) return;
  for (const auto& text : ResponsesQueues) sink(text);
  ResponsesQueues.clear();
  Sink = std::move(sink);
}

void TBridgeRequestMonitorNode::ShutDown() {
  TBridgeRequestMonitorSink sink;
  {
    platform::TMutexLock guard(Lock);
    Closed = true;
    ResponsesQueues.clear();
    sink = std::move(Sink);  // what it holds (a stream) goes after the lock is left
  }
  Queued.notify_all();
}

std::shared_ptr<TBridgeRequestMonitorNode> TBridgeRequestMonitor::AddNode(std::string session) {
  auto node = std::make_shared<TBridgeRequestMonitorNode>(std::move(session));
  platform::TMutexLock guard(Lock);
  Nodes.push_back(node);
  return node;
}

void TBridgeRequestMonitor::RemoveNode(const std::shared_ptr<TBridgeRequestMonitorNode>& node) {
  if (!node) return;
  node->ShutDown();
  platform::TMutexLock guard(Lock);
  std::erase(Nodes, node);
}

void TBridgeRequestMonitor::NotifyNodes(std::string_view session, const std::string& data) {
  std::vector<std::shared_ptr<TBridgeRequestMonitorNode>> matching;
  {
    platform::TMutexLock guard(Lock);
    for (const auto& node : Nodes) {
      if (node->Session == session) matching.push_back(node);
    }
  }
  for (const auto& node : matching) node->Push(data);  // never blocks: a node queues, a sink only queues
}

std::size_t TBridgeRequestMonitor::NodeCount() {
  platform::TMutexLock guard(Lock);
  return Nodes.size();
}

// ---------------------------------------------------------------------------
// TRequestsController: one event. Made and started on a connection thread;
// reports arrive on driver threads, gateway connection threads and the main
// thread; freed on the main thread (or by the manager's destructor).

class TRequestsController {
public:
  TRequestsController(TBridgeRequestManager& manager, std::string session,
                      std::shared_ptr<const TLPREventRequest> event)
      : Manager(manager), Session(std::move(session)), Event(std::move(event)) {}

  ~TRequestsController() {
    // Whatever still runs is stopped and detached before anything is freed:
    // a late report then reaches nobody. A task that registers its driver
    // after this point sees Closing and cancels it itself.
    std::vector<std::shared_ptr<TBridgeRequest>> drivers;
    {
      platform::TMutexLock guard(Lock);
      Closing = true;
      drivers = RequestsToFree;
    }
    for (const auto& driver : drivers) {
      driver->Cancel();
      driver->ClearOnResponse();
    }
    for (auto& thread : Tasks) {
      if (thread.joinable()) thread.join();
    }
  }

  const std::string& GetSession() const { return Session; }

  // SetCustomData and NewRequest run before Start, on the thread that made the
  // controller, before any other thread can reach it; the lock costs nothing
  // there and keeps every access to the guarded members under it.
  void SetCustomData(const TJSON& value) {
    platform::TMutexLock guard(Lock);
    Response.SetCustomData(value);
  }

  void NewRequest(std::unique_ptr<TService> service) {
    platform::TMutexLock guard(Lock);
    PendingServices.push_back(std::move(service));
  }

  // Starts one thread per service. True when the controller completed at once
  // (no service): there is then no answer to send.
  bool Start() {
    platform::TMutexLock guard(Lock);
    Started = true;
    TaskRunning.assign(PendingServices.size(), false);
    for (std::size_t slot = 0; slot < PendingServices.size(); ++slot) {
      try {
        Tasks.emplace_back([this, slot] { RunTask(slot); });
        TaskRunning[slot] = true;
      } catch (const std::system_error&) {
        // No thread for this service: it is left out of the answer, like a
        // service without a driver, rather than holding the event for ever.
      }
    }
    if (PendingServices.empty()) Completed = true;
    return Completed;
  }

private:
  void RunTask(std::size_t slot) {
    try {
      std::unique_ptr<TService> service;
      {
        platform::TMutexLock guard(Lock);
        service = std::move(PendingServices[slot]);
      }
      if (auto driver = TBridgeRequestFactory::CreateRequest(std::move(service), Event)) {
        bool closing = false;
        {
          platform::TMutexLock guard(Lock);
          Requests.push_back(driver.get());
          RequestsToFree.push_back(driver);
          closing = Closing;
        }
        if (closing) {
          driver->Cancel();  // the manager is stopping: send nothing
        } else {
          driver->SetOnResponse([this](TBridgeRequest& sender, const TBridgeRequestResult& result) {
            RequestResponse(sender, result);
          });
          driver->SendRequest();
        }
      }
    } catch (const std::exception&) {
      // Drivers report their own failures; only memory exhaustion lands here,
      // and it must not end the process from a delivery thread.
    }
    TaskTerminated(slot);
  }

  void RequestResponse(TBridgeRequest& sender, const TBridgeRequestResult& result) {
    std::optional<std::string> answer;
    {
      platform::TMutexLock guard(Lock);
      Response.AppendServiceResponse(sender.GetService(), result.Success, result.ResponseData, result.Reason);
      std::erase(Requests, &sender);
      answer = CompletedAnswer();
    }
    if (answer) Complete(*answer);
  }

  void TaskTerminated(std::size_t slot) {
    std::optional<std::string> answer;
    {
      platform::TMutexLock guard(Lock);
      TaskRunning[slot] = false;
      answer = CompletedAnswer();
    }
    if (answer) Complete(*answer);
  }

  // True exactly once: when no task runs and no driver is waiting.
  bool CheckCompletion() REQUIRES(Lock) {
    if (Completed || !Started) return false;
    if (std::ranges::any_of(TaskRunning, [](bool running) { return running; }) || !Requests.empty()) return false;
    Completed = true;
    return true;
  }

  // The combined answer's text when CheckCompletion completes the controller,
  // else none. Written under the lock like every other use of Response; once
  // the controller is complete no other thread is left to wait for it.
  std::optional<std::string> CompletedAnswer() REQUIRES(Lock) {
    if (!CheckCompletion()) return std::nullopt;
    return Response.ToText();
  }

  // Outside Lock; the last thing this controller's code does on this thread:
  // from here on the manager may free the controller.
  void Complete(const std::string& answer) { Manager.ControllerResponse(*this, answer); }

  TBridgeRequestManager& Manager;
  const std::string Session;
  const std::shared_ptr<const TLPREventRequest> Event;

  platform::TMutex Lock;  // never held while calling out
  std::vector<std::unique_ptr<TService>> PendingServices GUARDED_BY(Lock);
  std::vector<bool> TaskRunning GUARDED_BY(Lock);
  // Written by Start only; joined by the destructor, once nothing else runs.
  std::vector<std::thread> Tasks GUARDED_BY(Lock);
  std::vector<TBridgeRequest*> Requests GUARDED_BY(Lock);                        // drivers that have not reported
  std::vector<std::shared_ptr<TBridgeRequest>> RequestsToFree GUARDED_BY(Lock);  // every driver made
  bool Started GUARDED_BY(Lock) = false;
  bool Completed GUARDED_BY(Lock) = false;
  bool Closing GUARDED_BY(Lock) = false;  // the controller is being freed
  TRequestResponseData Response GUARDED_BY(Lock);
};

// ---------------------------------------------------------------------------
// TBridgeRequestManager

TBridgeRequestManager::TBridgeRequestManager() {
  Timer = core::MakeServiceTimer();
  if (Timer) {
    Timer->SetInterval(freeTimerInterval);
    Timer->SetOnTimer([this](core::TServiceTimer*) { FreeCompletedRequests(); });
    Timer->SetEnabled(true);
  }
}

TBridgeRequestManager::~TBridgeRequestManager() {
  // The timer first, on this thread (which made it): no sweep runs from here on.
  Timer.reset();
  std::list<std::unique_ptr<TRequestsController>> running, completed;
  {
    platform::TMutexLock guard(Lock);
    running.swap(Requests);
    completed.swap(CompletedRequests);
  }
  // Freed outside the lock: a report in progress may still need it.
  running.clear();
  completed.clear();
}

void TBridgeRequestManager::NewRequest(std::string session, std::vector<std::unique_ptr<TService>> services,
                                       std::optional<TJSON> customData, std::unique_ptr<TLPREventRequest> event) {
  auto controller = std::make_unique<TRequestsController>(*this, std::move(session),
                                                          std::shared_ptr<const TLPREventRequest>(std::move(event)));
  if (customData) controller->SetCustomData(*customData);
  for (auto& service : services) controller->NewRequest(std::move(service));

  TRequestsController* started = controller.get();
  {
    platform::TMutexLock guard(Lock);
    Requests.push_back(std::move(controller));
  }
  if (started->Start()) {
    // Nothing to deliver: no answer, but the controller is still freed.
    platform::TMutexLock guard(Lock);
    const auto found = std::ranges::find_if(Requests, [&](const auto& item) { return item.get() == started; });
    if (found != Requests.end()) CompletedRequests.splice(CompletedRequests.end(), Requests, found);
  }
}

void TBridgeRequestManager::ControllerResponse(TRequestsController& controller, const std::string& text) {
  Monitor.NotifyNodes(controller.GetSession(), text);
  platform::TMutexLock guard(Lock);
  const auto found = std::ranges::find_if(Requests, [&](const auto& item) { return item.get() == &controller; });
  if (found != Requests.end()) CompletedRequests.splice(CompletedRequests.end(), Requests, found);
}

void TBridgeRequestManager::FreeCompletedRequests() {
  std::list<std::unique_ptr<TRequestsController>> completed;
  {
    platform::TMutexLock guard(Lock);
    completed.swap(CompletedRequests);
  }
  completed.clear();  // outside the lock: freeing joins threads and detaches drivers
}

std::size_t TBridgeRequestManager::RunningCount() {
  platform::TMutexLock guard(Lock);
  return Requests.size();
}

std::size_t TBridgeRequestManager::CompletedCount() {
  platform::TMutexLock guard(Lock);
  return CompletedRequests.size();
}

}  // namespace sentrova::bridge
