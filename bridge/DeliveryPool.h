#pragma once
// The request manager's pool of delivery threads ("Delivery"): one task per
// named outside service (make its driver, send), as many at once as the bound
// allows, the rest waiting in order; and the continuations of drivers whose
// transfers ran on an HTTP client thread, which go ahead of waiting tasks. A
// delivery waiting for a slow peer holds no thread of the pool: its task ends
// once the transfer has started.
//
// Drivers that never block skip the pool: they are sent on the thread that
// received the event and continue on the I/O loop that ran their transfer
// (TransferThreadExecutor): that thread's own loop when it runs one, so that
// the event touches one thread from the POST to the peer and back, else an
// HTTP client thread. The pool still counts their transfers.
//
// Owned through std::shared_ptr by the manager and by every driver it is
// given to (as the driver's executor), so that a transfer ending after the
// manager has gone still finds it; from Stop on it runs nothing more itself.
// Every operation may be called from any thread, Stop from one outside the pool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>

#include "bridge/drivers/BridgeRequest.h"
#include "platform/TaskPool.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

class TDeliveryPool final : public TBridgeRequestExecutor, public std::enable_shared_from_this<TDeliveryPool> {
public:
  // The bounds of [Requests] DeliveryThreads.
  static constexpr int kDefaultThreads = 64;
  static constexpr int kMinThreads = 1;
  static constexpr int kMaxThreads = 1024;

  // At most maxThreads threads (clamped to the bounds above), started as tasks
  // need them.
  explicit TDeliveryPool(int maxThreads);
  ~TDeliveryPool() override;
  TDeliveryPool(const TDeliveryPool&) = delete;
  TDeliveryPool& operator=(const TDeliveryPool&) = delete;

  // Queues a delivery task behind those queued before it. False, leaving task
  // as it was, once the pool is stopped or when no thread can be started.
  bool Post(std::function<void()>&& task);
  // Queues job ahead of every delivery task. False, leaving job as it was,
  // once the pool is stopped or when no thread can be started.
  bool PostFirst(std::function<void()>&& job);

  // TBridgeRequestExecutor
  std::shared_ptr<void> HoldTransfer() override;
  void Run(std::function<void()> job) override;

  // The executor of drivers that never block (TDriverSending::NeverBlocks):
  // their transfers count with this pool's (Stop waits for them alike), but
  // what follows a transfer runs at once on the loop thread where it ended,
  // sparing a hand-over to the pool and back for every delivery.
  std::shared_ptr<TBridgeRequestExecutor> TransferThreadExecutor();

  // Refuses further work, drops the delivery tasks that have not started,
  // runs the continuations already queued, waits for what runs and joins the
  // threads; then waits up to grace for the transfers still held (cancelled
  // by then), whose continuations now run on the loop that ran them. True when
  // none is left. A second call only waits again.
  bool Stop(std::chrono::milliseconds grace);

  // Threads started so far; transfers held now.
  std::size_t ThreadCount();
  std::size_t TransfersHeld();

private:
  struct THold;
  class TTransferThreadExecutor;
  void ReleaseTransfer();

  platform::TaskPool Pool;
  // Counted without the lock (every transfer of every loop takes and gives
  // one); the lock only pairs the last release with Stop's wait.
  std::atomic<std::size_t> Held{0};
  platform::TMutex Lock;
  std::condition_variable Released;
};

}  // namespace sentrova::bridge
