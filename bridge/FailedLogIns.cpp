/*
 * Keeps a budget of failed log-in checks for each address key, in a map kept in step with a list
 * ordered by last change. Take refills an address's budget and spends one check, starting a new
 * address at its full budget. GiveBack returns a check and forgets the address once its budget is
 * full again.
 */
#include "bridge/FailedLogIns.h"

#include <algorithm>

#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/GeneralHelpers.h"
#include "platform/TickCount.h"

namespace sentrova::bridge {

double TFailedLogIns::RefillLocked(TBudget& budget) {
  const std::uint32_t now = platform::GetTickCount();
  // The refill is the elapsed ticks times kPerMinute over 60000: 10000 ticks give 5 checks, capped
  // at kBurst.
  const double refill = static_cast<double>(core::GetElapsedTicks(budget.Stamp)) * kPerMinute / 60000.0;
  budget.Left = std::min<double>(kBurst, budget.Left + refill);
  budget.Stamp = now;
  return budget.Left;
}

bool TFailedLogIns::Take(std::string_view peer) {
  const TKey key = ClientAddressKey(peer).Bytes;
  platform::TMutexLock guard(Lock);
  auto found = Budgets.find(key);
  if (found == Budgets.end()) {
    // A new address starts with its whole budget; the one that changed
    // longest ago makes room for it.
    if (Budgets.size() >= kMaxAddresses) {
      // The list's front is the key that has gone unchanged longest, and both containers drop it
      // together.
      Budgets.erase(ByLastChange.front());
      ByLastChange.pop_front();
    }
    found = Budgets.emplace(key, TBudget{}).first;
    found->second.Stamp = platform::GetTickCount();
    found->second.Order = ByLastChange.insert(ByLastChange.end(), key);
  } else {
    // Splice moves the key to the back without invalidating the Order iterator the budget stores.
    ByLastChange.splice(ByLastChange.end(), ByLastChange, found->second.Order);
  }
  TBudget& budget = found->second;
  if (RefillLocked(budget) < 1.0) return false;
  budget.Left -= 1.0;
  return true;
}

void TFailedLogIns::GiveBack(std::string_view peer) {
  const TKey key = ClientAddressKey(peer).Bytes;
  platform::TMutexLock guard(Lock);
  const auto found = Budgets.find(key);
  if (found == Budgets.end()) return;
  TBudget& budget = found->second;
  budget.Left += 1.0;
  // Back at its whole budget, the address is nothing to remember.
  if (RefillLocked(budget) >= kBurst) {
    ByLastChange.erase(budget.Order);
    Budgets.erase(found);
  }
}

std::size_t TFailedLogIns::AddressCount() const {
  platform::TMutexLock guard(Lock);
  return Budgets.size();
}

}  // namespace sentrova::bridge
