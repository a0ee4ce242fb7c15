#pragma once
// What a client address may spend on log-ins that fail. A log-in is the first
// check of a session that has not passed yet: it is the only check whose
// failure says anything about the password (a kept session's nonce is known
// to nobody but the client that logged in with it). Each address (an IPv6
// one by its /64, as the server layer weighs a sender) has a budget of
// kBurst checks, refilled by kPerMinute a minute: a log-in takes one before
// its digest is checked and gives it back when it passes, so only failures
// spend it, and as many log-ins as the address sends at once cannot check
// more digests than it has left. An address with none left has its log-ins
// refused unchecked until the budget refills; its kept sessions are checked
// as ever, so the clients behind it that have logged in keep working, and
// no other address is touched.
//
// Only addresses that have failed are held (an address back at a full budget
// is forgotten), at most kMaxAddresses, the one that failed longest ago
// giving way to a new one: memory stays bounded however many addresses fail.
// Its own lock; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string_view>

#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

class TFailedLogIns {
public:
  static constexpr std::uint32_t kBurst = 30;
  static constexpr std::uint32_t kPerMinute = 30;
  static constexpr std::size_t kMaxAddresses = 16384;

  // Takes one check from peer's budget; false, taking nothing, when it has
  // none left (the log-in is then refused unchecked).
  bool Take(std::string_view peer);
  // Gives back what Take took, for a log-in that passed or was not checked.
  void GiveBack(std::string_view peer);

  // The addresses held now.
  std::size_t AddressCount() const;

private:
  using TKey = std::array<unsigned char, 16>;
  struct TBudget {
    double Left = kBurst;        // checks left, as of Stamp
    std::uint32_t Stamp = 0;     // tick count of the last change
    std::list<TKey>::iterator Order;
  };

  // Refills budget to now; its checks left.
  static double RefillLocked(TBudget& budget);

  mutable platform::TMutex Lock;
  std::map<TKey, TBudget> Budgets GUARDED_BY(Lock);
  std::list<TKey> ByLastChange GUARDED_BY(Lock);  // the longest unchanged first
};

}  // namespace sentrova::bridge
