#include "platform/MessageQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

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

bool Post(MessageHandle handle, ThreadMessageQueue::State::Item item) {
  std::shared_ptr<ThreadMessageQueue::State> queue;
  {
    HandleTable& table = Handles();
    std::lock_guard guard(table.Lock);
    const auto found = table.Entries.find(handle);
    if (found == table.Entries.end()) return false;
    queue = found->second.Queue;
  }
  {
    std::lock_guard guard(queue->Lock);
    if (queue->Closed) return false;
    queue->Items.push_back(std::move(item));
  }
  queue->Posted.notify_one();
  return true;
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
  {
    std::lock_guard guard(Shared->Lock);
    if (Shared->Closed) return;
    Shared->Closed = true;
    dropped.swap(Shared->Items);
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
  {
    std::unique_lock guard(Shared->Lock);
    if (Shared->Items.empty() && !Shared->QuitFlag && timeout.count() > 0) {
      Shared->Posted.wait_for(guard, timeout, [this] { return !Shared->Items.empty() || Shared->QuitFlag; });
    }
    if (Shared->QuitFlag) return false;
    batch.swap(Shared->Items);
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Dispatch(batch[i]);
    if (QuitRequested()) {
      // Keep what was not run yet for a later pump, in order.
      std::lock_guard guard(Shared->Lock);
      Shared->Items.insert(Shared->Items.begin(), std::make_move_iterator(batch.begin() + i + 1),
                           std::make_move_iterator(batch.end()));
      return false;
    }
  }
  return true;
}

bool ThreadMessageQueue::ProcessMessages() { return WaitAndProcess(std::chrono::milliseconds(0)); }

void ThreadMessageQueue::Run() {
  while (WaitAndProcess(std::chrono::milliseconds(1000))) {
  }
}

void ThreadMessageQueue::Quit() {
  {
    std::lock_guard guard(Shared->Lock);
    Shared->QuitFlag = true;
  }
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
