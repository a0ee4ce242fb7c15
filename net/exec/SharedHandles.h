#pragma once
// Message handles shared by the objects of one thread: the stand-in for the
// hidden windows of the network transport, on the platform's per-thread
// message queue (platform/MessageQueue.h).
//
// A TSharedHandle belongs to the thread that made it. It registers a few
// message numbers, unique in the process, writes each into the cell its
// caller supplied, and passes every message that reaches it to one handler on
// its thread.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"

namespace sentrova::net {

// A caller-owned cell that receives the message number registered for it.
using PMessageHandleID = std::uint32_t*;
using TMessageArray = std::vector<PMessageHandleID>;

class TSharedHandle;
// Answers true when it handled the message.
using TMessageEvent = std::function<bool(TSharedHandle* sender, platform::Message& msg)>;

class TSharedHandle {
public:
  // Registers one message number per cell (written into the cell) and binds the
  // handle to the calling thread, which must pump its queue.
  TSharedHandle(TMessageArray messages, TMessageEvent messageHandler);
  // Frees the handle (Release), or does nothing when it was released already.
  ~TSharedHandle();
  TSharedHandle(const TSharedHandle&) = delete;
  TSharedHandle& operator=(const TSharedHandle&) = delete;

  // Frees the handle: no message reaches the handler afterwards, queued ones
  // are dropped. Raises std::logic_error "Handle must be destroyed from the
  // same thread that has created it" on another thread and leaves the handle
  // in place.
  void Release();

  // Posts msg, which must be one of the registered numbers (else
  // std::invalid_argument "Message not registered"). False when the handle is
  // freed or its thread has ended. Any thread.
  bool PostMessage(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  std::thread::id ThreadID() const { return FThreadID; }
  platform::MessageHandle Handle() const { return FHandle.Get(); }

private:
  const std::thread::id FThreadID;
  std::vector<std::uint32_t> FMessages;
  platform::OwnedMessageHandle FHandle;
};

// A handle for a thread that runs its own message loop, made under the
// process-wide window lock. Every message is passed to wndMethod.
platform::MessageHandle SafeAllocateHWnd(platform::MessageHandler wndMethod);
// Frees a handle made by SafeAllocateHWnd; 0 does nothing.
void SafeDeallocateHWnd(platform::MessageHandle wnd);

// The registry setting on message numbers per hidden window: DWORD
// MaxMsgPerHandle under Software\Sentrova\Global\Handles, default 400, clamped
// to 50..1000. Message numbers are not pooled per handle here, so the value is
// only read and kept (GetMaxMsgPerHandle) for the code that sizes its handles.
inline constexpr const char* kHandlesRegistryKey = "Software\\Sentrova\\Global\\Handles";
inline constexpr int kDefaultMaxMsgPerHandle = 400;
// The setting clamped to 50..1000.
int ClampMaxMsgPerHandle(std::int64_t value);
// Reads the setting (HKLM, then HKCU); any failure keeps the default.
void ApplyHandleMessageLimit();
int GetMaxMsgPerHandle();

}  // namespace sentrova::net
