#include "net/exec/SharedHandles.h"

#include <algorithm>
#include <atomic>

#include "core/Config.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

namespace {

// Registered message numbers start where the platform's registered window
// messages do, above every fixed message code of the system.
std::atomic<std::uint32_t> nextMessageNumber{0xC000};

// Serialises the making and freeing of thread-owned handles, as the window
// lock did; it lives as long as the process.
platform::TMutex& WindowLock() {
  static platform::TMutex* lock = new platform::TMutex;
  return *lock;
}

std::atomic<int> maxMsgPerHandle{kDefaultMaxMsgPerHandle};

}  // namespace

TSharedHandle::TSharedHandle(TMessageArray messages, TMessageEvent messageHandler)
    : FThreadID(std::this_thread::get_id()) {
  for (PMessageHandleID cell : messages) {
    const std::uint32_t number = nextMessageNumber.fetch_add(1);
    FMessages.push_back(number);
    if (cell != nullptr) *cell = number;
  }
  FHandle = platform::OwnedMessageHandle(
      [this, handler = std::move(messageHandler)](const platform::Message& message) {
        platform::Message copy = message;
        try {
          if (handler) handler(this, copy);
        } catch (...) {
          // Swallowed: the thread's loop goes on.
        }
      });
}

TSharedHandle::~TSharedHandle() {
  // The message layer lets any thread free a handle; only Release keeps the
  // same-thread rule, since a destructor cannot report it.
  FHandle.Reset();
}

void TSharedHandle::Release() {
  if (std::this_thread::get_id() != FThreadID) {
    throw std::logic_error("Handle must be destroyed from the same thread that has created it");
  }
  FHandle.Reset();
}

bool TSharedHandle::PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (std::find(FMessages.begin(), FMessages.end(), msg) == FMessages.end()) {
    throw std::invalid_argument("Message not registered");
  }
  const platform::MessageHandle handle = FHandle.Get();
  return handle != 0 && platform::PostMessageTo(handle, msg, wParam, lParam);
}

platform::MessageHandle SafeAllocateHWnd(platform::MessageHandler wndMethod) {
  platform::TMutexLock guard(WindowLock());
  return platform::AllocateMessageHandle(std::move(wndMethod));
}

void SafeDeallocateHWnd(platform::MessageHandle wnd) {
  if (wnd == 0) return;
  platform::TMutexLock guard(WindowLock());
  platform::DeallocateMessageHandle(wnd);
}

int ClampMaxMsgPerHandle(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 50, 1000)); }

void ApplyHandleMessageLimit() {
  try {
    maxMsgPerHandle.store(
        ClampMaxMsgPerHandle(core::ReadRegistryInteger(kHandlesRegistryKey, "MaxMsgPerHandle", kDefaultMaxMsgPerHandle)));
  } catch (...) {
    // The default stays.
  }
}

int GetMaxMsgPerHandle() { return maxMsgPerHandle.load(); }

}  // namespace sentrova::net
