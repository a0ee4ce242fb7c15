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

#include <chrono>
#include <cstdint>
#include <functional>
#include <cstddef>
#include <memory>

namespace sentrova::platform {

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
