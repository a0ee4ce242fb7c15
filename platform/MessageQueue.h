#pragma once
// Per-thread message queues and the handles bound to them: the stand-in for
// hidden windows, window messages and the message loop.
//
// A handle is made by AllocateMessageHandle on some thread and is bound to that
// thread's queue for life. Any thread may post to it; the handler then runs on
// the bound thread the next time that thread pumps its queue. A handle freed
// with DeallocateMessageHandle runs no handler again, even for messages already
// queued, and posting to it fails. Handlers that throw are caught and dropped:
// a message loop never dies of the work it runs.
//
// A queue may also wait on descriptors (WatchDescriptor): while any is
// watched, its thread waits in poll(2) on them and on a wake-up descriptor
// instead of on a condition variable, and runs a watch's handler itself when
// its descriptor is ready, so that readiness reaches the thread without a
// second thread passing it on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace sentrova::platform {

struct DescriptorWatch;

struct Message {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
};

using MessageHandler = std::function<void(const Message&)>;

// 0 is never a valid handle. Handles are never reused within a process.
using MessageHandle = std::uint64_t;

MessageHandle AllocateMessageHandle(MessageHandler handler);

class ThreadMessageQueue {
public:
  // The calling thread's queue, made on first use. The queue closes when its
  // thread ends; posts to its handles fail from then on.
  static std::shared_ptr<ThreadMessageQueue> Current();

  // Runs queued messages until Quit is called. Only the owning thread may call it.
  void Run();
  // Runs what is queued now without waiting. Returns false once Quit was called.
  bool ProcessMessages();
  // Waits up to timeout for a message, then runs what is queued. Returns false
  // once Quit was called.
  bool WaitAndProcess(std::chrono::milliseconds timeout);

  // Asks Run to return after the message it is running. Any thread may call it.
  void Quit();
  bool QuitRequested() const;
  // Clears a previous Quit so that the queue can be run again.
  void ResetQuit();

  // Closes the queue: queued messages are dropped, handles bound to it are
  // freed and later posts fail. Runs by itself when the owning thread ends.
  void Close();

  struct State;
  explicit ThreadMessageQueue(std::shared_ptr<State> state);
  ~ThreadMessageQueue();
  ThreadMessageQueue(const ThreadMessageQueue&) = delete;
  ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

private:
  friend MessageHandle AllocateMessageHandle(MessageHandler handler);
  // Waits (or, with messages queued, looks) for the armed watches; the ready
  // ones, disarmed, go to ready. Lock held, left while waiting.
  void PollWatches(std::unique_lock<std::mutex>& guard, std::chrono::milliseconds timeout,
                   std::vector<std::pair<std::shared_ptr<DescriptorWatch>, short>>& ready);
  std::shared_ptr<State> Shared;
};

// AllocateMessageHandle(handler), declared above: makes a handle bound to the
// calling thread's queue.
// Frees handle; queued messages for it are dropped. Any thread may call it; when
// called from another thread while the handler is running, that run completes.
void DeallocateMessageHandle(MessageHandle handle);
// Queues a message for handle. False when the handle is freed or its thread ended.
bool PostMessageTo(MessageHandle handle, std::uint32_t msg, std::uintptr_t wParam = 0,
                   std::intptr_t lParam = 0);
// Queues a procedure to run on handle's thread, in order with its messages.
bool PostProcedureTo(MessageHandle handle, std::function<void()> procedure);

// A descriptor watched by one thread's queue (WatchDescriptor).
using DescriptorHandler = std::function<void(short revents)>;

// Watches fd for events (poll(2) flags) from the queue that handle is bound
// to: when the queue's thread pumps (WaitAndProcess, ProcessMessages, Run)
// and fd is ready, it runs handler there with the events seen, after the
// messages taken in the same pump. A watch is one-shot: after its handler
// runs it is disarmed until RearmDescriptorWatch. Null when the handle is
// freed or its thread ended. Any thread.
std::shared_ptr<DescriptorWatch> WatchDescriptor(MessageHandle handle, int fd, short events,
                                                 DescriptorHandler handler);
// Arms the watch again; a thread waiting in its queue then waits on it too.
// Any thread.
void RearmDescriptorWatch(const std::shared_ptr<DescriptorWatch>& watch);
// Ends the watch: its handler is not started again and the queue stops
// waiting on fd, so the descriptor may be closed afterwards. A handler call
// the queue's thread is making at that moment completes. Any thread.
void EndDescriptorWatch(const std::shared_ptr<DescriptorWatch>& watch);

// Owns a handle: frees it when destroyed.
class OwnedMessageHandle {
public:
  OwnedMessageHandle() = default;
  explicit OwnedMessageHandle(MessageHandler handler) : Handle(AllocateMessageHandle(std::move(handler))) {}
  ~OwnedMessageHandle() { Reset(); }
  OwnedMessageHandle(OwnedMessageHandle&& other) noexcept : Handle(other.Handle) { other.Handle = 0; }
  OwnedMessageHandle& operator=(OwnedMessageHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      Handle = other.Handle;
      other.Handle = 0;
    }
    return *this;
  }
  void Reset() {
    if (Handle != 0) DeallocateMessageHandle(Handle);
    Handle = 0;
  }
  MessageHandle Get() const { return Handle; }

private:
  MessageHandle Handle = 0;
};

// How DeferredExecutor::Execute hands a procedure to the owning thread.
enum class DeferredMode {
  Post,      // queue it and return at once
  Send,      // on the owning thread run it at once; elsewhere as PostWait
  PostWait,  // queue it and wait until it has run (on the owning thread: run it at once)
};

// Runs procedures on the thread that made it, one at a time, in the order they
// were handed in, when that thread pumps its queue. The first procedure
// handed to an idle executor posts one drain message; the drain runs every
// procedure queued by then and those added while it runs. A procedure may add
// further procedures or destroy the executor (the drain then stops after it).
//
// Nobody is left waiting: a procedure handed in with a wait is released
// (Execute answers false) when the executor is destroyed before running it,
// or when the owning thread's queue closes first. Exceptions of procedures
// are dropped.
//
// Threads: Execute from any thread; the destructor on the owning thread, or
// on another one when no procedure of this executor can be running.
class DeferredExecutor {
public:
  // Bound to the calling thread's queue.
  DeferredExecutor();
  // Procedures not yet run are dropped and their waiters released.
  ~DeferredExecutor();
  DeferredExecutor(const DeferredExecutor&) = delete;
  DeferredExecutor& operator=(const DeferredExecutor&) = delete;

  // Post: true when queued. Send and PostWait: true when the procedure ran
  // (it may have thrown), false when it was dropped unrun.
  bool Execute(std::function<void()> procedure, DeferredMode mode);
  bool OnOwnerThread() const;
  // Procedures queued and not yet taken by a drain.
  std::size_t PendingCount() const;

  struct State;

private:
  std::shared_ptr<State> Shared;
};

}  // namespace sentrova::platform
