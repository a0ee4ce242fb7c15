#include "platform/MessageQueue.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/PollWake.h"

namespace sentrova::platform {

struct ThreadMessageQueue::State {
  struct Item {
    MessageHandle Handle = 0;
    std::variant<Message, std::function<void()>> Payload;
  };

  std::mutex Lock;
  std::condition_variable Posted;
  std::deque<Item> Items;
  bool QuitFlag = false;
  bool Closed = false;  // the owning thread has ended
  // The descriptors watched; while there are any, the owning thread waits in
  // poll(2) (PollWaiting) and a post wakes it through WakeEvent (made with
  // the first watch).
  std::vector<std::shared_ptr<DescriptorWatch>> Watches;
  PollWake WakeEvent;
  bool PollWaiting = false;
  // The owning thread's: when it last polled the watches.
  std::chrono::steady_clock::time_point LastPoll;

  // Wakes a thread waiting in poll. Lock held or not: the descriptor lives
  // as long as the state.
  void WakePoller() const { WakeEvent.Wake(); }
  // After a change the owning thread must see: wakes it where it waits (in
  // poll when poller, as PollWaiting said under the lock, else on Posted).
  void Wake(bool poller) {
    if (poller) {
      WakePoller();
    } else {
      Posted.notify_one();
    }
  }
};

struct DescriptorWatch {
  std::weak_ptr<ThreadMessageQueue::State> Queue;
  int Fd = -1;
  short Events = 0;
  DescriptorHandler Handler;
  // Guarded by the queue's lock.
  bool Armed = true;
  bool Ended = false;
};

namespace {

struct HandleEntry {
  std::shared_ptr<ThreadMessageQueue::State> Queue;
  std::shared_ptr<MessageHandler> Handler;
};

// The table of live handles. A handle's entry is the only strong path to its
// handler, so a freed handle can never be reached from a queued message.
struct HandleTable {
  std::mutex Lock;
  std::unordered_map<MessageHandle, HandleEntry> Entries;
  MessageHandle Next = 1;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // outlives every thread's queue
  return *table;
}

// Keeps the thread's queue alive for the thread's life and closes it at thread
// end, even when another thread still holds a reference to it.
struct CurrentQueueHolder {
  std::shared_ptr<ThreadMessageQueue> Queue;
  ~CurrentQueueHolder() {
    if (Queue) Queue->Close();
  }
};

thread_local CurrentQueueHolder currentQueue;

// The queue a live handle is bound to; null for a freed one.
std::shared_ptr<ThreadMessageQueue::State> QueueOf(MessageHandle handle) {
  HandleTable& table = Handles();
  std::lock_guard guard(table.Lock);
  const auto found = table.Entries.find(handle);
  return found == table.Entries.end() ? nullptr : found->second.Queue;
}

bool Post(MessageHandle handle, ThreadMessageQueue::State::Item item) {
  const std::shared_ptr<ThreadMessageQueue::State> queue = QueueOf(handle);
  if (!queue) return false;
  bool poller = false;
  {
    std::lock_guard guard(queue->Lock);
    if (queue->Closed) return false;
    queue->Items.push_back(std::move(item));
    poller = queue->PollWaiting;
  }
  queue->Wake(poller);
  return true;
}

void RunWatchHandler(DescriptorWatch& watch, short revents) {
  try {
    if (watch.Handler) watch.Handler(revents);
  } catch (...) {
    // The loop outlives the work it runs.
  }
}

void Dispatch(ThreadMessageQueue::State::Item& item) {
  std::shared_ptr<MessageHandler> handler;
  {
    HandleTable& table = Handles();
    std::lock_guard guard(table.Lock);
    const auto found = table.Entries.find(item.Handle);
    if (found == table.Entries.end()) return;  // freed after the post: drop it
    handler = found->second.Handler;
  }
  try {
    if (const auto* message = std::get_if<Message>(&item.Payload)) {
      if (*handler) (*handler)(*message);
    } else {
      const auto& procedure = std::get<std::function<void()>>(item.Payload);
      if (procedure) procedure();
    }
  } catch (...) {
    // The loop outlives the work it runs.
  }
}

}  // namespace

ThreadMessageQueue::ThreadMessageQueue(std::shared_ptr<State> state) : Shared(std::move(state)) {}

ThreadMessageQueue::~ThreadMessageQueue() { Close(); }

void ThreadMessageQueue::Close() {
  std::deque<State::Item> dropped;  // destroyed outside the queue lock
  std::vector<std::shared_ptr<DescriptorWatch>> watches;
  {
    std::lock_guard guard(Shared->Lock);
    if (Shared->Closed) return;
    Shared->Closed = true;
    dropped.swap(Shared->Items);
    for (const auto& watch : Shared->Watches) watch->Ended = true;
    watches.swap(Shared->Watches);
  }
  // Handles bound to this queue can no longer run; drop their entries. The
  // handlers are destroyed after the table lock is left, as they may free handles.
  std::vector<HandleEntry> released;
  HandleTable& table = Handles();
  std::lock_guard guard(table.Lock);
  for (auto it = table.Entries.begin(); it != table.Entries.end();) {
    if (it->second.Queue == Shared) {
      released.push_back(std::move(it->second));
      it = table.Entries.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<ThreadMessageQueue> ThreadMessageQueue::Current() {
  if (!currentQueue.Queue) {
    currentQueue.Queue = std::make_shared<ThreadMessageQueue>(std::make_shared<State>());
  }
  return currentQueue.Queue;
}

bool ThreadMessageQueue::WaitAndProcess(std::chrono::milliseconds timeout) {
  std::deque<State::Item> batch;
  std::vector<std::pair<std::shared_ptr<DescriptorWatch>, short>> ready;
  {
    std::unique_lock guard(Shared->Lock);
    if (Shared->Watches.empty()) {
      if (Shared->Items.empty() && !Shared->QuitFlag && timeout.count() > 0) {
        // A watch added meanwhile ends the wait: the next pump waits on it.
        Shared->Posted.wait_for(guard, timeout, [this] {
          return !Shared->Items.empty() || Shared->QuitFlag || !Shared->Watches.empty();
        });
      }
    } else {
      PollWatches(guard, timeout, ready);
    }
    if (Shared->QuitFlag) {
      for (auto& [watch, revents] : ready) watch->Armed = true;  // seen again by a later pump
      return false;
    }
    batch.swap(Shared->Items);
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Dispatch(batch[i]);
    if (QuitRequested()) {
      // Keep what was not run yet for a later pump, in order.
      std::lock_guard guard(Shared->Lock);
      Shared->Items.insert(Shared->Items.begin(), std::make_move_iterator(batch.begin() + i + 1),
                           std::make_move_iterator(batch.end()));
      for (auto& [watch, revents] : ready) {
        if (!watch->Ended) watch->Armed = true;
      }
      return false;
    }
  }
  for (auto& [watch, revents] : ready) {
    bool ended = false;
    {
      std::lock_guard guard(Shared->Lock);
      ended = watch->Ended;
    }
    if (!ended) RunWatchHandler(*watch, revents);
  }
  return true;
}

void ThreadMessageQueue::PollWatches(std::unique_lock<std::mutex>& guard, std::chrono::milliseconds timeout,
                                     std::vector<std::pair<std::shared_ptr<DescriptorWatch>, short>>& ready) {
  State& state = *Shared;
  const auto now = std::chrono::steady_clock::now();
  const bool wait = state.Items.empty() && !state.QuitFlag && timeout.count() > 0;
  // With messages waiting the watches are looked at without waiting, at most
  // once a millisecond, so that neither starves the other.
  if (!wait && now - state.LastPoll < std::chrono::milliseconds(1)) return;
  std::vector<std::shared_ptr<DescriptorWatch>> polled;
  std::vector<pollfd> fds;
  GatherArmedWatches(state.WakeEvent, state.Watches, polled, fds);
  state.PollWaiting = wait;
  guard.unlock();
  const int waitMs = wait ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30)) : 0;
  const int count = ::poll(fds.data(), fds.size(), waitMs);
  guard.lock();
  state.PollWaiting = false;
  state.LastPoll = std::chrono::steady_clock::now();
  TakeReadyWatches(state.WakeEvent, polled, fds, count,
                   [&](const std::shared_ptr<DescriptorWatch>& watch, short revents) { ready.emplace_back(watch, revents); });
}

bool ThreadMessageQueue::ProcessMessages() { return WaitAndProcess(std::chrono::milliseconds(0)); }

void ThreadMessageQueue::Run() {
  while (WaitAndProcess(std::chrono::milliseconds(1000))) {
  }
}

void ThreadMessageQueue::Quit() {
  bool poller = false;
  {
    std::lock_guard guard(Shared->Lock);
    Shared->QuitFlag = true;
    poller = Shared->PollWaiting;
  }
  if (poller) Shared->WakePoller();
  Shared->Posted.notify_all();
}

bool ThreadMessageQueue::QuitRequested() const {
  std::lock_guard guard(Shared->Lock);
  return Shared->QuitFlag;
}

void ThreadMessageQueue::ResetQuit() {
  std::lock_guard guard(Shared->Lock);
  Shared->QuitFlag = false;
}

MessageHandle AllocateMessageHandle(MessageHandler handler) {
  auto queue = ThreadMessageQueue::Current();
  HandleTable& table = Handles();
  std::lock_guard guard(table.Lock);
  const MessageHandle handle = table.Next++;
  table.Entries.emplace(handle, HandleEntry{queue->Shared, std::make_shared<MessageHandler>(std::move(handler))});
  return handle;
}

void DeallocateMessageHandle(MessageHandle handle) {
  std::shared_ptr<MessageHandler> handler;  // destroyed outside the table lock
  HandleTable& table = Handles();
  std::lock_guard guard(table.Lock);
  const auto found = table.Entries.find(handle);
  if (found == table.Entries.end()) return;
  handler = std::move(found->second.Handler);
  table.Entries.erase(found);
}

bool PostMessageTo(MessageHandle handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return Post(handle, {handle, Message{msg, wParam, lParam}});
}

bool PostProcedureTo(MessageHandle handle, std::function<void()> procedure) {
  return Post(handle, {handle, std::move(procedure)});
}

std::shared_ptr<DescriptorWatch> WatchDescriptor(MessageHandle handle, int fd, short events,
                                                 DescriptorHandler handler) {
  const std::shared_ptr<ThreadMessageQueue::State> queue = QueueOf(handle);
  if (!queue) return nullptr;
  auto watch = std::make_shared<DescriptorWatch>();
  watch->Queue = queue;
  watch->Fd = fd;
  watch->Events = events;
  watch->Handler = std::move(handler);
  bool poller = false;
  {
    std::lock_guard guard(queue->Lock);
    if (queue->Closed) return nullptr;
    if (!queue->WakeEvent.Open()) return nullptr;
    queue->Watches.push_back(watch);
    poller = queue->PollWaiting;
  }
  // A thread waiting on its condition variable waits on the watch from its
  // next pump; one waiting in poll is woken to take it in now.
  queue->Wake(poller);
  return watch;
}

namespace {

// Applies change to the watch under its queue's lock (nothing more when it
// answers false) and wakes a thread waiting in poll, which then polls the
// set as changed.
template <class Change>
void ChangeWatch(const std::shared_ptr<DescriptorWatch>& watch, Change change) {
  if (!watch) return;
  const std::shared_ptr<ThreadMessageQueue::State> queue = watch->Queue.lock();
  if (!queue) return;
  bool poller = false;
  {
    std::lock_guard guard(queue->Lock);
    if (!change(*queue)) return;
    poller = queue->PollWaiting;
  }
  if (poller) queue->WakePoller();
}

}  // namespace

void RearmDescriptorWatch(const std::shared_ptr<DescriptorWatch>& watch) {
  ChangeWatch(watch, [&](ThreadMessageQueue::State&) {
    if (watch->Ended || watch->Armed) return false;
    watch->Armed = true;
    return true;
  });
}

void EndDescriptorWatch(const std::shared_ptr<DescriptorWatch>& watch) {
  ChangeWatch(watch, [&](ThreadMessageQueue::State& queue) {
    if (watch->Ended) return false;
    watch->Ended = true;
    std::erase(queue.Watches, watch);
    return true;
  });
}

// ---------------------------------------------------------------------------
// DeferredExecutor

namespace {

// The meeting point of a caller that waits for its procedure and the thread
// that runs (or drops) it.
class Completion {
public:
  // The first call decides; later ones change nothing.
  void Finish(bool ran) {
    {
      std::lock_guard guard(Lock);
      if (Finished) return;
      Finished = true;
      Ran = ran;
    }
    Done.notify_all();
  }
  bool Wait() {
    std::unique_lock guard(Lock);
    Done.wait(guard, [this] { return Finished; });
    return Ran;
  }

private:
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  bool Ran = false;
};

// One queued procedure. Destroyed unrun, it releases its waiter.
class PendingProc {
public:
  PendingProc(std::function<void()> proc, std::shared_ptr<Completion> waiter)
      : Proc(std::move(proc)), Waiter(std::move(waiter)) {}
  PendingProc(PendingProc&&) = default;
  PendingProc& operator=(PendingProc&&) = default;
  ~PendingProc() {
    if (Waiter) Waiter->Finish(false);
  }

  void Run() {
    try {
      if (Proc) Proc();
    } catch (...) {
      // Dropped; the waiter is released all the same.
    }
    if (Waiter) Waiter->Finish(true);
    Waiter.reset();
  }

private:
  std::function<void()> Proc;
  std::shared_ptr<Completion> Waiter;
};

}  // namespace

struct DeferredExecutor::State {
  std::thread::id Owner;
  MessageHandle Handle = 0;
  mutable std::mutex Lock;
  std::deque<PendingProc> Items;  // guarded by Lock
  bool Destroyed = false;         // guarded by Lock

  // Drops every pending procedure (outside the lock), releasing its waiter.
  void Abandon() {
    std::deque<PendingProc> dropped;
    std::lock_guard guard(Lock);
    dropped.swap(Items);
    // dropped goes after the lock is left: the guard is declared after it.
  }
};

namespace {

void Drain(DeferredExecutor::State& state) {
  for (;;) {
    std::optional<PendingProc> item;
    {
      std::lock_guard guard(state.Lock);
      // A procedure that destroyed the executor ends the drain.
      if (state.Destroyed || state.Items.empty()) return;
      item.emplace(std::move(state.Items.front()));
      state.Items.pop_front();
    }
    item->Run();
  }
}

// Posts one drain. A drain message that never runs (its thread ended, the
// executor went) drops what is pending, so no caller is left waiting.
void RequestDrain(const std::shared_ptr<DeferredExecutor::State>& state) {
  struct DrainToken {
    std::shared_ptr<DeferredExecutor::State> Executor;
    bool Ran = false;
    ~DrainToken() {
      if (!Ran) Executor->Abandon();
    }
  };
  auto token = std::make_shared<DrainToken>();
  token->Executor = state;
  PostProcedureTo(state->Handle, [token] {
    token->Ran = true;
    Drain(*token->Executor);
  });
}

}  // namespace

DeferredExecutor::DeferredExecutor() : Shared(std::make_shared<State>()) {
  Shared->Owner = std::this_thread::get_id();
  Shared->Handle = AllocateMessageHandle({});
}

DeferredExecutor::~DeferredExecutor() {
  std::deque<PendingProc> dropped;  // released after the lock is left
  MessageHandle handle = 0;
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Destroyed = true;
    dropped.swap(Shared->Items);
    handle = Shared->Handle;
  }
  DeallocateMessageHandle(handle);
}

bool DeferredExecutor::OnOwnerThread() const { return Shared->Owner == std::this_thread::get_id(); }

std::size_t DeferredExecutor::PendingCount() const {
  std::lock_guard guard(Shared->Lock);
  return Shared->Items.size();
}

bool DeferredExecutor::Execute(std::function<void()> procedure, DeferredMode mode) {
  // A share of the state: a waiting caller must not touch the executor, which
  // its owner may destroy meanwhile.
  const std::shared_ptr<State> state = Shared;
  if (mode != DeferredMode::Post && state->Owner == std::this_thread::get_id()) {
    // Waiting on the owning thread would wait for itself.
    PendingProc(std::move(procedure), nullptr).Run();
    return true;
  }
  std::shared_ptr<Completion> waiter;
  if (mode != DeferredMode::Post) waiter = std::make_shared<Completion>();
  bool first = false;
  {
    std::optional<PendingProc> refused;  // released after the lock is left
    std::lock_guard guard(state->Lock);
    if (state->Destroyed) {
      refused.emplace(std::move(procedure), nullptr);
      return false;
    }
    state->Items.emplace_back(std::move(procedure), waiter);
    first = state->Items.size() == 1;
  }
  if (first) RequestDrain(state);
  return waiter ? waiter->Wait() : true;
}

}  // namespace sentrova::platform
