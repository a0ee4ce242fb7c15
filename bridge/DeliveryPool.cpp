#include "bridge/DeliveryPool.h"

#include <algorithm>
#include <utility>

namespace sentrova::bridge {

// Keeps the pool and its count alive until the transfer's continuation has
// gone, wherever that happens.
struct TDeliveryPool::THold {
  explicit THold(std::shared_ptr<TDeliveryPool> pool) : Pool(std::move(pool)) { ++Pool->Held; }
  ~THold() { Pool->ReleaseTransfer(); }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;
  const std::shared_ptr<TDeliveryPool> Pool;
};

class TDeliveryPool::TTransferThreadExecutor final : public TBridgeRequestExecutor {
public:
  explicit TTransferThreadExecutor(std::shared_ptr<TDeliveryPool> pool) : Pool(std::move(pool)) {}

  std::shared_ptr<void> HoldTransfer() override { return Pool->HoldTransfer(); }

  void Run(std::function<void()> job) override {
    try {
      job();
    } catch (...) {
      // Drivers report their own failures; nothing may escape into the HTTP
      // client's loop.
    }
  }

private:
  const std::shared_ptr<TDeliveryPool> Pool;
};

TDeliveryPool::TDeliveryPool(int maxThreads)
    : Pool("Delivery", static_cast<std::size_t>(std::clamp(maxThreads, kMinThreads, kMaxThreads))) {}

TDeliveryPool::~TDeliveryPool() = default;  // the task pool joins its threads

bool TDeliveryPool::Post(std::function<void()>&& task) { return Pool.Post(std::move(task)); }

bool TDeliveryPool::PostFirst(std::function<void()>&& job) { return Pool.PostFirst(std::move(job)); }

std::shared_ptr<void> TDeliveryPool::HoldTransfer() { return std::make_shared<THold>(shared_from_this()); }

void TDeliveryPool::ReleaseTransfer() {
  if (Held.fetch_sub(1) != 1) return;
  // The last one: taken under the lock, so that Stop, which looks under it,
  // either sees none left or is waiting for this.
  platform::TMutexLock guard(Lock);
  Released.notify_all();
}

void TDeliveryPool::Run(std::function<void()> job) {
  if (Pool.PostFirst(std::move(job))) return;
  // Stopped: the continuation of a cancelled transfer, which reports to nobody.
  try {
    job();
  } catch (...) {
    // Drivers report their own failures; nothing may escape into the caller.
  }
}

std::shared_ptr<TBridgeRequestExecutor> TDeliveryPool::TransferThreadExecutor() {
  return std::make_shared<TTransferThreadExecutor>(shared_from_this());
}

bool TDeliveryPool::Stop(std::chrono::milliseconds grace) {
  Pool.Shutdown();
  platform::TUniqueLock guard(Lock);
  return Released.wait_for(guard.Native(), grace, [this] { return Held.load() == 0; });
}

std::size_t TDeliveryPool::ThreadCount() { return Pool.ThreadCount(); }

std::size_t TDeliveryPool::TransfersHeld() { return Held.load(); }

}  // namespace sentrova::bridge
