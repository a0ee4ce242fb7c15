#pragma once
// A running byte total: 64 bits wide, so a long-lived process never wraps it,
// and atomic, so sockets on every thread add to it without a lock.

#include <atomic>
#include <cstdint>

namespace sentrova::net {

class TTrafficCounter {
public:
  // Zero bytes, started now (tick counter).
  TTrafficCounter();

  // Adds amount bytes. Any thread.
  void AddTraffic(std::uint32_t amount) { FTotal.fetch_add(amount, std::memory_order_relaxed); }
  std::uint64_t Total() const { return FTotal.load(std::memory_order_relaxed); }
  // The tick count at creation.
  std::uint32_t StartTick() const { return FStartTick; }

private:
  std::atomic<std::uint64_t> FTotal{0};
  const std::uint32_t FStartTick;
};

}  // namespace sentrova::net
