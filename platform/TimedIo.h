#pragma once
// Time bounds for asynchronous socket work on an I/O thread (IoContexts):
// a time-out per operation (a read, a slice of a write, a whole request head)
// and a minimum transfer rate after a grace period. Every connection engine
// bounds its operations with them: the HTTP server's connections, the loop
// HTTP client (its loop's deadline list) and the network layer's sockets.
//
// Includes Asio: for the .cpp files of platform/ and net/ only, never for a
// header that the layers above include.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace sentrova::platform {

// A time-out for one operation at a time: armed as the operation starts,
// disarmed in the operation's completion. The two completions race on the I/O
// thread, and whichever is queued first runs first; a generation tells an
// expiry that lost (the operation completed, or the time-out was armed again
// for the next operation) from one that counts, so that a late expiry never
// ends work that went on. Its I/O thread only.
class OperationTimeout {
public:
  using Clock = std::chrono::steady_clock;

  // The timer is made by the first Arm: most connections never arm most of
  // their time-outs.
  explicit OperationTimeout(boost::asio::any_io_executor executor) : Executor(std::move(executor)) {}
  // The timer's completion refers to this object where it is.
  OperationTimeout(const OperationTimeout&) = delete;
  OperationTimeout& operator=(const OperationTimeout&) = delete;

  // Arms for the operation about to start, replacing an earlier arming.
  // onExpired runs on the I/O thread when the operation has not been
  // disarmed within limit. The timer's completion refers to this time-out:
  // onExpired keeps the object that holds it alive (captures its shared_ptr),
  // or that object outlives its loop's work (a server's listener, freed only
  // after its loop has stopped).
  template <class OnExpired>
  void Arm(Clock::duration limit, OnExpired onExpired) {
    if (!Timer) Timer.emplace(Executor);
    Timer->expires_after(limit);
    Wait(std::move(onExpired));
  }

  // The same for an operation bounded by a point in time rather than by a
  // length (a deadline that several operations share); a point already past
  // expires at once, through the loop.
  template <class OnExpired>
  void ArmAt(Clock::time_point due, OnExpired onExpired) {
    if (!Timer) Timer.emplace(Executor);
    Timer->expires_at(due);
    Wait(std::move(onExpired));
  }

  // The operation completed: an expiry on its way does nothing.
  void Disarm() { ++Generation; }

  // Disarms and ends the timer's wait now (the work is over): the wait's
  // completion, and what it holds, goes at once instead of at the expiry.
  void Cancel() {
    ++Generation;
    if (Timer) Timer->cancel();
  }

private:
  template <class OnExpired>
  void Wait(OnExpired onExpired) {
    const std::uint64_t generation = ++Generation;
    Timer->async_wait([this, generation, onExpired = std::move(onExpired)](const boost::system::error_code& ec) mutable {
      if (!ec && generation == Generation) onExpired();
    });
  }

  boost::asio::any_io_executor Executor;
  std::optional<boost::asio::steady_timer> Timer;
  std::uint64_t Generation = 0;
};

// A transfer that must keep a minimum rate once a grace period has passed,
// so that a peer trickling bytes cannot hold a connection for ever.
struct MinimumRate {
  using Clock = std::chrono::steady_clock;

  std::size_t BytesPerSecond = 0;  // 0: no minimum
  std::chrono::milliseconds Grace{0};

  // True while transferred bytes, counted from start, keep the rate at now:
  // the time after the grace period is what counts.
  bool KeptBy(std::uint64_t transferred, Clock::time_point start, Clock::time_point now) const {
    if (BytesPerSecond == 0) return true;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    if (elapsed <= Grace) return true;
    const auto counted = static_cast<std::uint64_t>((elapsed - Grace).count());
    return transferred * 1000 >= counted * BytesPerSecond;
  }

  // The first moment at which transferred bytes, counted from start, no
  // longer keep the rate if no more come: when a transfer that has gone
  // silent is to be looked at again. max() when there is no minimum.
  Clock::time_point FallsShortAt(std::uint64_t transferred, Clock::time_point start) const {
    if (BytesPerSecond == 0) return Clock::time_point::max();
    return start + Grace + std::chrono::milliseconds(transferred * 1000 / BytesPerSecond + 1);
  }
};

}  // namespace sentrova::platform
