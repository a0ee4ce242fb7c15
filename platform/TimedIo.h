#pragma once
// Time bounds for asynchronous socket work on an I/O thread (IoContexts):
// a time-out per operation (a read, a slice of a write, a whole request head)
// and a minimum transfer rate after a grace period, judged over a recent
// window (the HTTP server's bodies). Every connection engine
// bounds its operations with them: the HTTP server's connections, the loop
// HTTP client (its loop's deadline list) and the network layer's sockets.
//
// Includes Asio: for the .cpp files of platform/ and net/ only, never for a
// header that the layers above include.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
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
// so that a peer trickling bytes cannot hold a connection for ever. The rate
// is judged over a recent window, not since the start: every millisecond
// after the grace period costs its share of BytesPerSecond, and the bytes
// that arrive pay for it in advance, for at most Window at the rate (a token
// bucket whose credit is bounded). A peer that sent much early cannot bank
// it for a long trickle later: once it sends slower than the rate it falls
// short within Window, however much it sent before.
struct MinimumRate {
  using Clock = std::chrono::steady_clock;

  std::size_t BytesPerSecond = 0;  // 0: no minimum
  std::chrono::milliseconds Grace{0};
  // The most credit that bytes sent ahead buy, in time at the rate; at least
  // a millisecond.
  std::chrono::milliseconds Window{1};
};

// One transfer's standing against its MinimumRate: the credit its bytes have
// bought and not yet spent. The owner notes every arrival as it sees it (the
// count of all bytes so far), and looks again at FallsShortAt whether or not
// more came. One thread.
class RateStanding {
public:
  using Clock = std::chrono::steady_clock;

  // A transfer begins at start, its grace period with it, nothing sent yet.
  void Begin(const MinimumRate& rate, Clock::time_point start) {
    Rate = rate;
    GraceEnds = start + rate.Grace;
    Seen = start;
    Counted = 0;
    Credit = 0;
    const auto window = static_cast<std::uint64_t>(std::max<std::int64_t>(rate.Window.count(), 1));
    const auto perMillisecond = static_cast<std::uint64_t>(rate.BytesPerSecond);
    CreditBound = perMillisecond > UINT64_MAX / window ? UINT64_MAX : perMillisecond * window;
    Short = false;
  }

  // transferred bytes in all (never fewer than before) are known at now:
  // the time since the last look is paid from the credit first, then the
  // new bytes buy more, up to the bound. False once the rate was not kept,
  // and from then on.
  bool Note(std::uint64_t transferred, Clock::time_point now) {
    if (Rate.BytesPerSecond == 0) return true;
    if (Short) return false;
    const auto from = std::max(Seen, GraceEnds);
    if (now > from) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - from);
      const std::uint64_t cost = static_cast<std::uint64_t>(elapsed.count()) * Rate.BytesPerSecond;
      if (cost > Credit) {
        Short = true;
        return false;
      }
      Credit -= cost;
    }
    Seen = std::max(Seen, now);
    const std::uint64_t arrived = transferred > Counted ? transferred - Counted : 0;
    Counted = std::max(Counted, transferred);
    // Credit is kept in thousandths of a byte, so that a millisecond costs
    // BytesPerSecond of them.
    Credit = arrived > (CreditBound - Credit) / 1000 ? CreditBound : Credit + arrived * 1000;
    return true;
  }

  // The first moment at which the credit is spent if no more bytes come:
  // when a transfer that may have gone silent is to be looked at again.
  // max() when there is no minimum.
  Clock::time_point FallsShortAt() const {
    if (Rate.BytesPerSecond == 0) return Clock::time_point::max();
    return std::max(Seen, GraceEnds) + std::chrono::milliseconds(Credit / Rate.BytesPerSecond + 1);
  }

private:
  MinimumRate Rate;
  Clock::time_point GraceEnds{};
  Clock::time_point Seen{};      // the last look
  std::uint64_t Counted = 0;     // the bytes counted so far
  std::uint64_t Credit = 0;      // in thousandths of a byte
  std::uint64_t CreditBound = 0;  // Window at the rate, in the same unit
  bool Short = false;
};

}  // namespace sentrova::platform
