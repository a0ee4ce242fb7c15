#include "bridge/BridgeRequestManager.h"
#include "bridge/shared/PlatewiseServerUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <limits>

#include "bridge/DeliveryPool.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/Service.h"
#include "bridge/drivers/BridgeRequest.h"
#include "core/JSONText.h"
#include "platform/IoContexts.h"

namespace sentrova::bridge {

using TJSON = nlohmann::ordered_json;

namespace {

// How long the stop waits for transfers that were cancelled to end; they end
// within one turn of an HTTP client thread, so this only bounds a fault.
constexpr std::chrono::milliseconds kStopGrace{5000};

// [Requests] DeliveryThreads, read when the manager is made. Not in a fresh
// settings file: the built-in bound applies until an operator sets one.
int ReadDeliveryThreads() {
  return TConfig::ReadIntegerOrDefault("Requests", "DeliveryThreads", TDeliveryPool::kDefaultThreads);
}

}  // namespace

// ---------------------------------------------------------------------------
// TRequestResponseData

namespace {

// A JSON string: invalid UTF-8 from a peer is replaced rather than failing the
// whole answer.
std::string QuotedText(std::string_view text) { return QuotedJSONText(text); }

}  // namespace

TRequestResponseData::TRequestResponseData() = default;

TRequestResponseData::~TRequestResponseData() = default;

void TRequestResponseData::AppendServiceResponse(const TService& service, bool success, std::string_view data,
                                                 std::string_view reason, bool dataIsJSON) {
  std::string entry = R"({"ServiceType":)" + QuotedText(ServiceTypeName(service.ServiceType)) +
                      R"(,"ServiceName":)" + QuotedText(service.Name);
  // The value as written, bounded: a text that is larger than the bound is
  // not even looked at, and quoting grows a text at most sixfold.
  const auto tooLarge = [this](std::size_t size) {
    return R"(,"Error":)" + QuotedText(std::string(kEntryTooLarge) + std::to_string(size) +
                                        " bytes, more than [Requests] MaxAnswerBytes (" +
                                        std::to_string(MaxEntryBytes) + ")");
  };
  if (success && !data.empty()) {
    if (data.size() > MaxEntryBytes) {
      entry += tooLarge(data.size());
    } else {
      // Whatever a driver made of an answer is kept as it is when it is JSON;
      // any other text goes in as a string.
      // Only checked, never built: no bound is needed.
      constexpr auto unbounded = std::numeric_limits<std::size_t>::max();
      const bool json = dataIsJSON || core::CheckJSONText(data, {.MaxValues = unbounded, .MaxMembers = unbounded}) ==
                                        core::TJSONTextCheck::Ok;
      std::string value = json ? std::string(data) : QuotedText(data);
      if (value.size() > MaxEntryBytes) {
        entry += tooLarge(value.size());
      } else {
        entry += R"(,"Data":)";
        entry += value;
      }
    }
  } else if (!success && !reason.empty()) {
    std::string value = reason.size() > MaxEntryBytes ? std::string() : QuotedText(reason);
    if (reason.size() > MaxEntryBytes || value.size() > MaxEntryBytes) {
      entry += tooLarge(std::max(reason.size(), value.size()));
    } else {
      entry += R"(,"Error":)";
      entry += value;
    }
  }
  entry += '}';
  if (!Entries.empty()) Entries += ',';
  Entries += entry;
}

void TRequestResponseData::SetCustomData(const TJSON& value) {
  CustomData = CompactJSONText(value);
}

std::string TRequestResponseData::ToText() const {
  std::string text = R"({"Services":[)" + Entries + ']';
  if (!CustomData.empty()) text += R"(,"CustomData":)" + CustomData;
  text += '}';
  return text;
}

// ---------------------------------------------------------------------------
// Monitor

void TBridgeRequestMonitorNode::Push(std::string text) {
  platform::TUniqueLock guard(Lock);
  if (Closed) return;
  if (!Sink) {
    if (ResponsesQueues.size() >= QueueDepth) ResponsesQueues.pop_front();
    ResponsesQueues.push_back(std::move(text));
    guard.unlock();
    Queued.notify_all();
    return;
  }
  Pending.push_back(std::move(text));
  if (Handing) return;  // the handing thread takes it with its next batch
  Handing = true;
  HandingThread = std::this_thread::get_id();
  std::vector<std::string> batch;
  while (!Pending.empty() && !Closed) {
    batch.swap(Pending);
    guard.unlock();
    try {
      SinkWhileHanding()(batch);
    } catch (...) {
      // Out of memory for the write: these answers are lost to the stream,
      // and the next ones try again.
    }
    batch.clear();
    guard.lock();
  }
  Pending.clear();  // only when closed
  Handing = false;
  guard.unlock();
  Idle.notify_all();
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
  if (!ResponsesQueues.empty()) {
    const std::vector<std::string> queued(std::make_move_iterator(ResponsesQueues.begin()),
                                          std::make_move_iterator(ResponsesQueues.end()));
    ResponsesQueues.clear();
    sink(queued);
  }
  Sink = std::move(sink);
}

void TBridgeRequestMonitorNode::ShutDown() {
  TBridgeRequestMonitorSink sink;
  {
    platform::TUniqueLock guard(Lock);
    Closed = true;
    ResponsesQueues.clear();
    // The handing thread ends after its batch. On that thread itself (its
    // write ended the stream) the sink is still on its stack: it goes with
    // the node instead.
    if (Handing && HandingThread == std::this_thread::get_id()) {
      guard.unlock();
      Queued.notify_all();
      return;
    }
    Idle.wait(guard.Native(), [this]() REQUIRES(Lock) { return !Handing; });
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
// TRequestsController: one event. Made and started on a handler thread.
// Drivers that never block are sent on that thread and read their answer on
// the loop that ran their transfer (that thread's own when it runs one, else
// an HTTP client thread); the others' delivery tasks and continuations run on
// the delivery pool. Reports also arrive on gateway handler threads and
// parked-request timers.
//
// Shared ownership: the manager's list holds it until it completes, and each
// of its queued or running tasks holds it too, so when it completes on a task
// the last reference goes after the task has returned, on the pool thread. A
// report on another thread never frees it: the manager hands the list's
// reference to a job of that thread's loop or to a pool task, and the
// destructor's ClearOnResponse waits for a report still returning through a
// driver on another thread.

class TRequestsController : public std::enable_shared_from_this<TRequestsController> {
public:
  // Reads the event's [Requests] values, once for all its drivers and for its
  // answer: MaxAnswerBytes also bounds what one service's entry may carry.
  TRequestsController(TBridgeRequestManager& manager, std::string session, const platform::HttpPeerKey& client,
                      std::shared_ptr<const TLPREventRequest> event)
      : Manager(manager),
        Session(std::move(session)),
        Client(client),
        Event(std::move(event)),
        Settings(TRequestsSettings::Current()) {
    platform::TMutexLock guard(Lock);
    Response.SetMaxEntryBytes(Settings->MaxAnswerBytes);
  }

  // Whatever still runs is stopped and detached before anything is freed: a
  // late report then reaches nobody.
  ~TRequestsController() { Close(); }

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

  // Runs the delivery task of each service whose driver never blocks here, on
  // the calling thread, and queues the others' on the pool. A service whose
  // task cannot be queued is left out of the answer, so an event none of whose
  // tasks could be queued is answered at once with what it has. Every task is
  // counted as running before the first one starts, so the controller cannot
  // complete inside this loop before every service has had its turn. The
  // caller holds a reference to the controller.
  void Start() {
    std::vector<bool> onThisThread;
    {
      platform::TMutexLock guard(Lock);
      Started = true;
      TaskRunning.assign(PendingServices.size(), true);
      for (const auto& service : PendingServices) {
        onThisThread.push_back(service &&
                               TBridgeRequestFactory::Sending(service->ServiceType) == TDriverSending::NeverBlocks);
      }
    }
    for (std::size_t slot = 0; slot < onThisThread.size(); ++slot) {
      if (onThisThread[slot]) {
        RunTask(slot, Manager.OnTransferThread);
        continue;
      }
      std::function<void()> task = [self = shared_from_this(), slot] { self->RunTask(slot, self->Manager.Deliveries); };
      if (!Manager.Deliveries->Post(std::move(task))) TaskTerminated(slot);
    }
  }

  // The manager's stop: no answer from here on; every driver is cancelled and
  // detached (waiting for a report in progress on another thread). A task
  // that registers its driver later sees Closing and cancels it itself. Any
  // thread outside the controller's listeners; the destructor calls it again.
  void Close() {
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
  }

private:
  void RunTask(std::size_t slot, const std::shared_ptr<TBridgeRequestExecutor>& executor) {
    try {
      std::unique_ptr<TService> service;
      bool closing = false;
      {
        platform::TMutexLock guard(Lock);
        service = std::move(PendingServices[slot]);
        closing = Closing;
      }
      std::shared_ptr<TBridgeRequest> driver;
      if (!closing) driver = TBridgeRequestFactory::CreateRequest(std::move(service), Event, Settings);
      if (driver) {
        {
          platform::TMutexLock guard(Lock);
          Requests.push_back(driver.get());
          RequestsToFree.push_back(driver);
          closing = Closing;
        }
        if (closing) {
          driver->Cancel();  // the manager is stopping: send nothing
        } else {
          driver->SetExecutor(executor);
          driver->SetClientSession(Session);
          driver->SetClientAddress(Client);
          driver->SetOnResponse([this](TBridgeRequest& sender, const TBridgeRequestResult& result) {
            RequestResponse(sender, result);
          });
          driver->SendRequest();
        }
      }
    } catch (const std::exception&) {
      // Drivers report their own failures; only memory exhaustion lands here,
      // and it must not end the process from the thread the task runs on.
    }
    TaskTerminated(slot);
  }

  void RequestResponse(TBridgeRequest& sender, const TBridgeRequestResult& result) {
    std::optional<std::string> answer;
    {
      platform::TMutexLock guard(Lock);
      try {
        Response.AppendServiceResponse(sender.GetService(), result.Success, result.ResponseData, result.Reason,
                                       result.DataIsJSON);
      } catch (const std::exception&) {
        // Memory ran out for this entry alone: the service is still answered
        // for, so the event completes.
        Response.AppendServiceResponse(sender.GetService(), false, {}, kDriverOutOfMemory);
      }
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

  // True exactly once: when no task runs and no driver is waiting, unless
  // the manager is stopping.
  bool CheckCompletion() REQUIRES(Lock) {
    if (Completed || !Started || Closing) return false;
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
  // from here on a pool task (or this thread's loop, once this completion has
  // returned) may free the controller.
  void Complete(const std::string& answer) { Manager.ControllerResponse(*this, &answer); }

  TBridgeRequestManager& Manager;
  const std::string Session;
  const platform::HttpPeerKey Client;  // the address the event came from
  const std::shared_ptr<const TLPREventRequest> Event;
  const std::shared_ptr<const TRequestsSettings> Settings;  // the event's [Requests] values, shared by its drivers

  platform::TMutex Lock;  // never held while calling out
  std::vector<std::unique_ptr<TService>> PendingServices GUARDED_BY(Lock);
  std::vector<bool> TaskRunning GUARDED_BY(Lock);  // queued or running, per service
  std::vector<TBridgeRequest*> Requests GUARDED_BY(Lock);                        // drivers that have not reported
  std::vector<std::shared_ptr<TBridgeRequest>> RequestsToFree GUARDED_BY(Lock);  // every driver made
  bool Started GUARDED_BY(Lock) = false;
  bool Completed GUARDED_BY(Lock) = false;
  bool Closing GUARDED_BY(Lock) = false;  // the manager is stopping
  TRequestResponseData Response GUARDED_BY(Lock);

  // Its place in the manager's list of running controllers, so that its
  // completion moves it without a search. Only the manager touches them,
  // under its own Lock (Manager.Lock, which the thread-safety analysis cannot
  // tell apart from another manager's, hence no annotation).
  friend class TBridgeRequestManager;
  std::list<std::shared_ptr<TRequestsController>>::iterator RunningEntry;
  bool Running = false;
};

// ---------------------------------------------------------------------------
// TBridgeRequestManager

TBridgeRequestManager::TBridgeRequestManager() : TBridgeRequestManager(ReadDeliveryThreads()) {}

TBridgeRequestManager::TBridgeRequestManager(int deliveryThreads)
    : Deliveries(std::make_shared<TDeliveryPool>(deliveryThreads)),
      OnTransferThread(Deliveries->TransferThreadExecutor()) {}

TBridgeRequestManager::~TBridgeRequestManager() {
  std::vector<std::shared_ptr<TRequestsController>> running;
  {
    platform::TMutexLock guard(Lock);
    Stopping = true;
    running.assign(Requests.begin(), Requests.end());
  }
  for (const auto& controller : running) controller->Close();
  // Tasks that wait are dropped with the references they hold; what runs ends
  // soon, its drivers cancelled; transfers still in flight end within the
  // grace and report to nobody.
  Deliveries->Stop(kStopGrace);
  running.clear();
  std::list<std::shared_ptr<TRequestsController>> requests, completed;
  {
    platform::TMutexLock guard(Lock);
    requests.swap(Requests);
    completed.swap(CompletedRequests);
  }
  // Freed outside the lock.
  requests.clear();
  completed.clear();
}

void TBridgeRequestManager::NewRequest(std::string session, std::vector<std::unique_ptr<TService>> services,
                                       std::optional<TJSON> customData, std::unique_ptr<TLPREventRequest> event,
                                       std::string_view clientAddress) {
  if (services.empty()) return;  // nothing to deliver: no answer
  auto controller = std::make_shared<TRequestsController>(*this, std::move(session), ClientAddressKey(clientAddress),
                                                          std::shared_ptr<const TLPREventRequest>(std::move(event)));
  if (customData) controller->SetCustomData(*customData);
  for (auto& service : services) controller->NewRequest(std::move(service));
  {
    platform::TMutexLock guard(Lock);
    if (Stopping) return;
    controller->RunningEntry = Requests.insert(Requests.end(), controller);
    controller->Running = true;
  }
  controller->Start();
}

void TBridgeRequestManager::ControllerResponse(TRequestsController& controller, const std::string* text) {
  if (text) Monitor.NotifyNodes(controller.GetSession(), *text);
  // Never freed inside this call: it may be inside the controller's frames.
  // On an I/O loop (drivers that never block completed there) the loop frees
  // it once this completion has returned, sparing a hand-over to the pool;
  // the job owns it and touches nothing of the manager's, so it may also run
  // (or go with its loop) after the manager. Elsewhere a pool task frees the
  // completed ones, ahead of waiting deliveries, so that memory goes as soon
  // as the answer has.
  bool queueFree = false;
  {
    platform::TMutexLock guard(Lock);
    // Once stopping, the destructor owns both lists (it may have taken them).
    if (controller.Running && !Stopping) {
      controller.Running = false;
      // Posting to this thread's own loop only queues the job.
      std::function<void()> release = [owned = *controller.RunningEntry]() mutable { owned.reset(); };
      if (platform::IoContexts::PostToCurrentLoop(release)) {
        Requests.erase(controller.RunningEntry);
      } else {
        CompletedRequests.splice(CompletedRequests.end(), Requests, controller.RunningEntry);
        if (!FreeQueued) queueFree = FreeQueued = true;
      }
    }
    if (Requests.empty()) Delivered.notify_all();
  }
  if (!queueFree) return;
  std::function<void()> freeing = [this] { FreeCompletedRequests(); };
  if (!Deliveries->PostFirst(std::move(freeing))) {
    platform::TMutexLock guard(Lock);
    FreeQueued = false;  // the pool is stopping: the destructor frees it
  }
}

std::size_t TBridgeRequestManager::WaitUntilDelivered(std::chrono::milliseconds grace) {
  platform::TUniqueLock guard(Lock);
  Delivered.wait_for(guard.Native(), grace, [this]() REQUIRES(Lock) { return Requests.empty(); });
  return Requests.size();
}

void TBridgeRequestManager::FreeCompletedRequests() {
  std::list<std::shared_ptr<TRequestsController>> completed;
  {
    platform::TMutexLock guard(Lock);
    completed.swap(CompletedRequests);
    FreeQueued = false;
  }
  completed.clear();  // outside the lock: freeing detaches drivers
}

std::size_t TBridgeRequestManager::RunningCount() {
  platform::TMutexLock guard(Lock);
  return Requests.size();
}

std::size_t TBridgeRequestManager::CompletedCount() {
  platform::TMutexLock guard(Lock);
  return CompletedRequests.size();
}

std::size_t TBridgeRequestManager::DeliveryThreadCount() { return Deliveries->ThreadCount(); }

}  // namespace sentrova::bridge
