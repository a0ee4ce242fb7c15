#include "bridge/drivers/DatabaseCallTurns.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "bridge/drivers/DatabaseCompanionKeys.h"
#include "core/LazyInitialization.h"
#include "core/Threads.h"

namespace sentrova::bridge {

namespace {

// The entry of map with the fewest held, the smallest stamp between equals,
// among those pass accepts; end() when none does.
template <class TMap, class TPass>
typename TMap::iterator Fewest(TMap& map, TPass pass) {
  auto best = map.end();
  for (auto at = map.begin(); at != map.end(); ++at) {
    if (!pass(at->second)) continue;
    if (best == map.end() || at->second.Held < best->second.Held ||
        (at->second.Held == best->second.Held && at->second.Stamp < best->second.Stamp)) {
      best = at;
    }
  }
  return best;
}

}  // namespace

thread_local std::deque<TDatabaseCallTurns::THanded>* TDatabaseCallTurns::tHanding = nullptr;

// What a turn holds; its end is the turn's release, once it was counted.
struct TDatabaseCallTurns::THold {
  THold(TDatabaseCallTurns& owner, std::string companion, std::string pool, TCaller caller,
        TAddresses addresses = nullptr)
      : Owner(owner),
        Companion(std::move(companion)),
        Pool(std::move(pool)),
        Caller(std::move(caller)),
        Addresses(std::move(addresses)) {}
  ~THold() {
    if (Counted) Owner.Release(Companion, Pool, Caller);
  }
  THold(const THold&) = delete;
  THold& operator=(const THold&) = delete;

  TDatabaseCallTurns& Owner;
  const std::string Companion;
  const std::string Pool;
  const TCaller Caller;
  const TAddresses Addresses;  // where the call connects, for a host name
  bool Counted = false;  // set under the owner's lock, before the turn is handed out
};

void TDatabaseCallTurns::TWaitingOrder::Add(const platform::HttpPeerKey& address, TTicket ticket) {
  const auto [entry, made] = Tickets.try_emplace(address);
  std::set<TTicket>& tickets = entry->second;
  if (tickets.empty()) {
    // A new address: its tickets and its rank, each of which may throw.
    try {
      tickets.insert(ticket);
      Ranks.emplace(TRank{1, ticket}, address);
    } catch (...) {
      Tickets.erase(entry);
      throw;
    }
  } else {
    const TRank was{tickets.size(), *tickets.rbegin()};
    tickets.insert(ticket);  // may throw: nothing changed yet
    // Its rank's node is moved to the new rank: nothing is allocated.
    auto node = Ranks.extract(was);
    node.key() = TRank{tickets.size(), *tickets.rbegin()};
    Ranks.insert(std::move(node));
  }
  ++Count;
}

void TDatabaseCallTurns::TWaitingOrder::Drop(const platform::HttpPeerKey& address, TTicket ticket) noexcept {
  const auto entry = Tickets.find(address);
  if (entry == Tickets.end()) return;
  std::set<TTicket>& tickets = entry->second;
  const auto found = tickets.find(ticket);
  if (found == tickets.end()) return;
  auto node = Ranks.extract(TRank{tickets.size(), *tickets.rbegin()});
  tickets.erase(found);
  --Count;
  if (tickets.empty()) {
    Tickets.erase(entry);
    return;  // the rank's node goes with node
  }
  node.key() = TRank{tickets.size(), *tickets.rbegin()};
  Ranks.insert(std::move(node));
}

TDatabaseCallTurns::TTicket TDatabaseCallTurns::TWaitingOrder::GivesWay() const {
  if (Ranks.empty()) return 0;
  return Ranks.rbegin()->first.second;
}

TDatabaseCallTurns::TDatabaseCallTurns(TResolver resolver)
    : Keys(std::make_unique<TCompanionKeys>(std::move(resolver))) {}

TDatabaseCallTurns::~TDatabaseCallTurns() {
  std::unique_ptr<core::TProcThread> watcher;
  {
    platform::TMutexLock guard(Lock);
    Stopping = true;
    watcher = std::move(Watcher);
  }
  Changed.notify_all();
  watcher.reset();  // joins it
  // Waits for a start or an answer being handed to the calls, which may
  // still call Keys (a call given way leaves its lookup): it is destroyed
  // only with the members, after that.
  Keys->Close();
}

TDatabaseCallTurns& TDatabaseCallTurns::Instance() {
  return *core::TSingletonLazyFactory<TDatabaseCallTurns>::Singleton();
}

TDatabaseCallTurns::TAddresses TDatabaseCallTurns::AddressesOf(const TTurn& turn) {
  if (!turn) return nullptr;
  return std::static_pointer_cast<const THold>(turn)->Addresses;
}

void TDatabaseCallTurns::Count(TCompanion& companion, const std::string& pool, const TCaller& caller) {
  // A new entry may throw (Take's caller reports it); nothing is counted yet.
  std::size_t& poolHeld = companion.PoolsHeld[pool];
  TAddress& address = companion.Addresses[caller.Address];
  if (address.Stamp == 0) address.Stamp = NextStamp++;
  std::size_t& addressPoolHeld = address.PoolsHeld[pool];
  TSession& session = address.Sessions[caller.Session];
  if (session.Stamp == 0) session.Stamp = NextStamp++;
  std::size_t& sessionPoolHeld = session.PoolsHeld[pool];
  ++poolHeld;
  ++addressPoolHeld;
  ++sessionPoolHeld;
  ++companion.Held;
  ++address.Held;
  ++session.Held;
}

namespace {

std::size_t HeldIn(const std::unordered_map<std::string, std::size_t>& counts, const std::string& pool) {
  const auto found = counts.find(pool);
  return found == counts.end() ? 0 : found->second;
}

// One fewer of pool in counts; the entry goes at none.
void Uncount(std::unordered_map<std::string, std::size_t>& counts, const std::string& pool) {
  if (const auto held = counts.find(pool); held != counts.end()) {
    if (--held->second == 0) counts.erase(held);
  }
}

}  // namespace

TDatabaseCallTurns::TTurn TDatabaseCallTurns::Take(const std::string& companion, const std::string& pool,
                                                   TBounds bounds, const TCaller& caller, TGranted granted,
                                                   TTicket& ticket) {
  return TakeKeyed(companion, nullptr, pool, bounds, caller, std::move(granted), ticket);
}

TDatabaseCallTurns::TTurn TDatabaseCallTurns::TakeKeyed(const std::string& companion, TAddresses addresses,
                                                        const std::string& pool, TBounds bounds,
                                                        const TCaller& caller, TGranted granted, TTicket& ticket) {
  // Made before the lock, so that nothing can fail once the count is taken;
  // let go uncounted when the call must wait.
  auto hold = std::make_shared<THold>(*this, companion, pool, caller, addresses);
  std::deque<THanded> handed;
  {
    platform::TMutexLock guard(Lock);
    if (!Enter(companion, pool, bounds, caller, *hold, handed)) {
      ticket = NextTicket++;
      Queue(companion, pool, caller, granted, std::move(addresses), ticket, handed);
    }
  }
  if (!handed.empty()) Hand(std::move(handed));
  if (!hold->Counted) return nullptr;
  return hold;
}

bool TDatabaseCallTurns::Enter(const std::string& companion, const std::string& pool, TBounds bounds,
                               const TCaller& caller, THold& hold, std::deque<THanded>& handed) {
  TCompanion& entry = Companions[companion];
  entry.Bound = std::max<std::size_t>(1, bounds.Calls);
  entry.NameBound = std::max<std::size_t>(1, bounds.PerName);
  // Bounds raised since the others began to wait free turns for them
  // first. Then no call that waits may take a turn, and this one goes at
  // once when it may, ahead of none that could.
  if (entry.Waiting > 0) Dispatch(companion, entry, handed);
  const TAddress* address = nullptr;
  const TSession* session = nullptr;
  if (const auto found = entry.Addresses.find(caller.Address); found != entry.Addresses.end()) {
    address = &found->second;
    if (const auto own = found->second.Sessions.find(caller.Session); own != found->second.Sessions.end()) {
      session = &own->second;
    }
  }
  const bool room = address ? RoomFor(entry, *address) : RoomFor(entry, TAddress{});
  if (!room || !Within(entry, address, session, pool)) return false;
  Count(entry, pool, caller);
  hold.Counted = true;
  return true;
}

void TDatabaseCallTurns::Limit(Clock::time_point until, TTicket ticket) {
  if (!Watcher && !Stopping) {
    Watcher = std::make_unique<core::TProcThread>("Database Turns", [this] { Watch(); });
  }
  const bool earliest = Limits.empty() || until < Limits.begin()->first;
  Limits.emplace(until, ticket);
  if (earliest) Changed.notify_all();
}

void TDatabaseCallTurns::Queue(const std::string& companion, const std::string& pool, const TCaller& caller,
                               TGranted& granted, TAddresses addresses, TTicket ticket, std::deque<THanded>& handed) {
  TCompanion& entry = Companions[companion];
  TAddress& waiting = entry.Addresses[caller.Address];
  if (waiting.Stamp == 0) waiting.Stamp = NextStamp++;
  TSession& own = waiting.Sessions[caller.Session];
  if (own.Stamp == 0) own.Stamp = NextStamp++;
  // Its place, its ranks and its waiter, each undone when a later one
  // fails, so that a call is queued whole or not at all (Take's caller
  // reports that); granted moves into the waiter's node once it is made, so
  // that a call that could not be queued keeps it, to be told so.
  Places.emplace(ticket, TPlace{companion, pool, caller});
  bool ordered = false;
  bool counted = false;
  try {
    entry.Order.Add(caller.Address, ticket);
    ordered = true;
    AllWaiting.Add(caller.Address, ticket);
    counted = true;
    auto& queue = own.Queues[pool];
    try {
      TWaiter& waiter = queue[ticket];
      waiter.Granted = std::move(granted);
      waiter.Addresses = std::move(addresses);
    } catch (...) {
      if (queue.empty()) own.Queues.erase(pool);  // a pool's queue is never empty
      throw;
    }
  } catch (...) {
    if (counted) AllWaiting.Drop(caller.Address, ticket);
    if (ordered) entry.Order.Drop(caller.Address, ticket);
    Places.erase(ticket);
    throw;
  }
  ++own.Waiting;
  ++waiting.Waiting;
  ++entry.Waiting;
  Shed(companion, handed);
}

void TDatabaseCallTurns::Shed(const std::string& companion, std::deque<THanded>& handed) {
  if (!companion.empty()) {
    if (const auto found = Companions.find(companion); found != Companions.end()) {
      // Erased only once nothing waits there, which this loop does not reach.
      TCompanion& entry = found->second;
      const std::size_t bound = kWaitingPerTurn * entry.Bound;
      while (entry.Waiting > bound) {
        const TNoTurn why{.Why = TNoTurn::TWhy::CompanionFull, .Waiting = bound};
        if (!GiveWay(entry.Order.GivesWay(), why, handed)) return;
      }
    }
  }
  while (AllWaiting.Size() > kWaitingInAll) {
    // The calls queued behind their own address's share of the lookups
    // first (DatabaseCallTurns.h).
    const bool queued = Queued.Size() > 0;
    const TNoTurn why{.Why = queued ? TNoTurn::TWhy::AllFullQueued : TNoTurn::TWhy::AllFull,
                      .Waiting = kWaitingInAll};
    if (!GiveWay(queued ? Queued.GivesWay() : AllWaiting.GivesWay(), why, handed)) return;
  }
}

bool TDatabaseCallTurns::GiveWay(TTicket ticket, const TNoTurn& why, std::deque<THanded>& handed) {
  const auto place = Places.find(ticket);
  if (place == Places.end()) return false;  // every waiting call has its place: not reached
  const bool named = !place->second.Host.empty();
  std::string companion;
  TCaller caller;
  try {
    // Its slot first: once the call is out, telling it allocates nothing.
    handed.emplace_back();
    companion = place->second.Companion;
    caller = place->second.Caller;
  } catch (...) {
    return false;  // an empty slot tells no one
  }
  THanded& slot = handed.back();
  slot.NoTurn = why;  // no text of its own: copied without allocating
  slot.Granted = Remove(ticket);
  // Its session and address are forgotten once they hold and wait for nothing.
  if (!named) Settle(companion, caller, handed);
  return true;
}

TDatabaseCallTurns::TTurn TDatabaseCallTurns::TakeAt(const std::string& url, const std::string& pool,
                                                     TBounds bounds, const TCaller& caller,
                                                     Clock::duration lookupWait, TGranted granted,
                                                     TTicket& ticket, bool waitRunsNow) {
  std::string host;
  std::string port;
  if (!TCompanionKeys::HostAndPort(url, host, port)) {
    return Take(url, pool, bounds, caller, std::move(granted), ticket);
  }
  if (auto known = Keys->Known(host, caller.Address)) {
    return TakeKeyed(TCompanionKeys::Key(known->Reaches, port), std::move(known->Addresses), pool, bounds, caller,
                     std::move(granted), ticket);
  }
  TTicket want = 0;
  bool waits = false;
  std::deque<THanded> handed;
  TGranted dropped;  // a call that could not wait, let go outside the lock
  {
    platform::TMutexLock guard(Lock);
    want = NextTicket++;
    try {
      Naming[host].emplace(want, TNamedCall{port, pool, bounds, caller, lookupWait, std::move(granted)});
      Places.emplace(want, TPlace{{}, pool, caller, host});
      AllWaiting.Add(caller.Address, want);
      if (waitRunsNow) {
        Places[want].Until = Clock::now() + lookupWait;
        Limit(Places[want].Until, want);
      }
    } catch (...) {
      dropped = Remove(want);
      throw;  // the caller reports it
    }
    // The bound in all; this call itself may give way, and its name then
    // need not be asked for.
    Shed({}, handed);
    waits = Places.contains(want);
  }
  ticket = want;
  if (!handed.empty()) Hand(std::move(handed));
  if (!waits) return nullptr;
  // Each call waits for the name as one of its address's: its limit starts
  // with the lookup, and a name whose calls have all left is not looked up.
  try {
    Keys->Resolve(
        host, caller.Address, want, [this, want] { LookupStarted(want); },
        [this, want](const TCompanionKeys::TAnswer& answer) {
          Resolved(want, answer.Reaches, answer.Addresses, answer.Failure);
        });
  } catch (...) {
    {
      platform::TMutexLock guard(Lock);
      dropped = Remove(want);
    }
    throw;  // the caller reports it
  }
  // Not started by now (a lookup that starts as it is asked tells its calls
  // before Resolve returns; one that a lookup's thread starts later drops
  // it from Queued then): it waits in its address's queue, among the calls
  // that give way first.
  platform::TMutexLock guard(Lock);
  if (const auto place = Places.find(want); place != Places.end() && !place->second.Host.empty() &&
                                            !place->second.Started) {
    try {
      Queued.Add(caller.Address, want);
    } catch (...) {
      // No memory to rank it: it gives way among all the others instead.
    }
  }
  return nullptr;
}

std::optional<std::string> TDatabaseCallTurns::CompanionOf(const std::string& url) {
  std::string host;
  std::string port;
  if (!TCompanionKeys::HostAndPort(url, host, port)) return url;
  const auto known = Keys->Known(host, {});
  if (!known) return std::nullopt;
  return TCompanionKeys::Key(known->Reaches, port);
}

void TDatabaseCallTurns::LookupStarted(TTicket ticket) {
  platform::TMutexLock guard(Lock);
  const auto place = Places.find(ticket);
  if (place == Places.end() || place->second.Host.empty()) return;
  place->second.Started = true;
  Queued.Drop(place->second.Caller.Address, ticket);
  if (place->second.Until != Clock::time_point{}) return;  // its limit runs already
  const auto naming = Naming.find(place->second.Host);
  if (naming == Naming.end()) return;
  const auto call = naming->second.find(ticket);
  if (call == naming->second.end()) return;
  place->second.Until = Clock::now() + call->second.Wait;
  Limit(place->second.Until, ticket);
}

void TDatabaseCallTurns::Resolved(TTicket ticket, const std::string& reaches, const TAddresses& addresses,
                                  const std::string& failure) {
  std::deque<THanded> handed;
  TGranted failed;  // no memory to place it: told its lookup failed
  {
    platform::TMutexLock guard(Lock);
    // Gone already: withdrawn, or past its limit.
    const auto place = Places.find(ticket);
    if (place == Places.end() || place->second.Host.empty()) return;
    const auto naming = Naming.find(place->second.Host);
    if (naming == Naming.end()) return;
    const auto found = naming->second.find(ticket);
    if (found == naming->second.end()) return;
    TNamedCall call = std::move(found->second);
    naming->second.erase(found);
    if (naming->second.empty()) Naming.erase(naming);
    Limits.erase({place->second.Until, ticket});
    // It waits for the lookup no more: it is not one for the call queued
    // below to make give way.
    AllWaiting.Drop(call.Caller.Address, ticket);
    Queued.Drop(call.Caller.Address, ticket);
    Places.erase(place);
    try {
      // The slot and the hold are made before the call is counted, so
      // that nothing fails once it is (a counted hold let go here would
      // take the lock again).
      handed.emplace_back();
      THanded& slot = handed.back();
      if (!failure.empty()) {
        slot = THanded{std::move(call.Granted), nullptr, TNoTurn{.Why = TNoTurn::TWhy::NotResolved, .Reason = failure}};
      } else {
        const std::string companion = TCompanionKeys::Key(reaches, call.Port);
        auto hold = std::make_shared<THold>(*this, companion, call.Pool, call.Caller, addresses);
        if (Enter(companion, call.Pool, call.Bounds, call.Caller, *hold, handed)) {
          slot = THanded{std::move(call.Granted), std::move(hold)};
        } else {
          Queue(companion, call.Pool, call.Caller, call.Granted, addresses, ticket, handed);
        }
      }
    } catch (...) {
      failed = std::move(call.Granted);
    }
  }
  if (failed) {
    handed.push_back(THanded{std::move(failed), nullptr,
                             TNoTurn{.Why = TNoTurn::TWhy::NotResolved, .Reason = "no memory to queue the call"}});
  }
  if (!handed.empty()) Hand(std::move(handed));
}

std::size_t TDatabaseCallTurns::SpareOf(std::size_t bound) { return std::max<std::size_t>(1, bound / 8); }

std::size_t TDatabaseCallTurns::PartOf(std::size_t bound) { return bound - bound / 8; }

bool TDatabaseCallTurns::Within(const TCompanion& companion, const TAddress* address, const TSession* session,
                                const std::string& pool) {
  if (HeldIn(companion.PoolsHeld, pool) >= companion.NameBound) return false;
  // An address's part, and within it a session's: however many sessions an
  // address uses, the others find turns free, and so do its other sessions
  // beside one that holds its part. The part is kept back from a lone
  // address too: a statement that runs cannot be taken back, so turns lent
  // to it would make the address that comes wait for its statements to end
  // (or run at the companion beyond what it serves the bridge at once, its
  // time-out running there); the lone address's calls beyond wait for its
  // own turns instead, without a limit, and lose nothing.
  const std::size_t addressPart = PartOf(companion.Bound);
  const std::size_t addressNamePart = PartOf(companion.NameBound);
  if (address != nullptr &&
      (address->Held >= addressPart || HeldIn(address->PoolsHeld, pool) >= addressNamePart)) {
    return false;
  }
  if (session == nullptr) return true;
  return session->Held < PartOf(addressPart) && HeldIn(session->PoolsHeld, pool) < PartOf(addressNamePart);
}

bool TDatabaseCallTurns::RoomFor(const TCompanion& companion, const TAddress& address) {
  if (companion.Held < companion.Bound) return true;
  // Beyond the bound only for an address that holds none.
  return address.Held == 0 && companion.Held < companion.Bound + SpareOf(companion.Bound);
}

std::map<std::string, std::map<TDatabaseCallTurns::TTicket, TDatabaseCallTurns::TWaiter>>::iterator
TDatabaseCallTurns::NextQueue(const TCompanion& companion, const TAddress& address, TSession& session) {
  auto chosen = session.Queues.end();
  std::size_t chosenHeld = 0;
  for (auto queue = session.Queues.begin(); queue != session.Queues.end(); ++queue) {
    if (!Within(companion, &address, &session, queue->first)) continue;
    const std::size_t count = HeldIn(companion.PoolsHeld, queue->first);
    if (chosen == session.Queues.end() || count < chosenHeld ||
        (count == chosenHeld && queue->second.begin()->first < chosen->second.begin()->first)) {
      chosen = queue;
      chosenHeld = count;
    }
  }
  return chosen;
}

void TDatabaseCallTurns::Dispatch(const std::string& name, TCompanion& companion, std::deque<THanded>& handed) {
  while (companion.Waiting > 0) {
    // The address that holds the fewest of those with a call that may go
    // now, and of its sessions the one that holds the fewest likewise.
    const auto address = Fewest(companion.Addresses, [&companion](TAddress& entry) {
      if (entry.Waiting == 0 || !RoomFor(companion, entry)) return false;
      for (auto& [id, session] : entry.Sessions) {
        if (session.Waiting > 0 && NextQueue(companion, entry, session) != session.Queues.end()) return true;
      }
      return false;
    });
    if (address == companion.Addresses.end()) return;
    const TAddress& chosenAddress = address->second;
    const auto session = Fewest(address->second.Sessions, [&companion, &chosenAddress](TSession& entry) {
      return entry.Waiting > 0 && NextQueue(companion, chosenAddress, entry) != entry.Queues.end();
    });
    // Of the session's calls, the one whose pool holds the fewest turns, the
    // oldest between equals.
    const auto chosen = NextQueue(companion, chosenAddress, session->second);
    // What may fail is made before the call leaves its queue: counting it
    // then allocates nothing.
    // (A counted turn let go here would take the lock again.)
    std::shared_ptr<THold> hold;
    try {
      hold = std::make_shared<THold>(*this, name, chosen->first, TCaller{address->first, session->first},
                                     chosen->second.begin()->second.Addresses);
      companion.PoolsHeld.try_emplace(chosen->first, 0);
      address->second.PoolsHeld.try_emplace(chosen->first, 0);
      session->second.PoolsHeld.try_emplace(chosen->first, 0);
      handed.emplace_back();
    } catch (...) {
      return;  // no memory for a turn: the calls wait on, the next release tries again
    }
    TGranted granted = Remove(chosen->second.begin()->first);  // may erase chosen
    // Served: to the back among equals.
    address->second.Stamp = NextStamp++;
    session->second.Stamp = NextStamp++;
    Count(companion, hold->Pool, hold->Caller);
    hold->Counted = true;
    handed.back() = THanded{std::move(granted), std::move(hold)};
  }
}

TDatabaseCallTurns::TGranted TDatabaseCallTurns::Remove(TTicket ticket) {
  const auto place = Places.find(ticket);
  if (place == Places.end()) return {};
  if (!place->second.Host.empty()) {
    TGranted granted;
    if (const auto naming = Naming.find(place->second.Host); naming != Naming.end()) {
      if (const auto call = naming->second.find(ticket); call != naming->second.end()) {
        granted = std::move(call->second.Granted);
        naming->second.erase(call);
      }
      if (naming->second.empty()) Naming.erase(naming);
    }
    Limits.erase({place->second.Until, ticket});
    AllWaiting.Drop(place->second.Caller.Address, ticket);
    Queued.Drop(place->second.Caller.Address, ticket);
    Places.erase(place);
    // It leaves its name's lookup, which is dropped when no call waits for
    // it before it starts (Keys takes its own lock after this one, never
    // the other way round: it calls back outside its lock).
    Keys->Leave(ticket);
    return granted;
  }
  TCompanion& companion = Companions[place->second.Companion];
  TAddress& address = companion.Addresses[place->second.Caller.Address];
  TSession& session = address.Sessions[place->second.Caller.Session];
  TGranted granted;
  if (const auto queue = session.Queues.find(place->second.Pool); queue != session.Queues.end()) {
    if (const auto waiter = queue->second.find(ticket); waiter != queue->second.end()) {
      granted = std::move(waiter->second.Granted);
      queue->second.erase(waiter);
      if (queue->second.empty()) session.Queues.erase(queue);
      --session.Waiting;
      --address.Waiting;
      --companion.Waiting;
      companion.Order.Drop(place->second.Caller.Address, ticket);
      AllWaiting.Drop(place->second.Caller.Address, ticket);
    }
  }
  Places.erase(place);
  return granted;
}

void TDatabaseCallTurns::Settle(const std::string& name, const TCaller& caller, std::deque<THanded>& handed) {
  const auto companion = Companions.find(name);
  if (companion == Companions.end()) return;
  TCompanion& entry = companion->second;
  if (const auto address = entry.Addresses.find(caller.Address); address != entry.Addresses.end()) {
    const auto session = address->second.Sessions.find(caller.Session);
    if (session != address->second.Sessions.end() && session->second.Held == 0 && session->second.Waiting == 0) {
      address->second.Sessions.erase(session);
    }
    if (address->second.Held == 0 && address->second.Waiting == 0) entry.Addresses.erase(address);
  }
  // Those handed a turn are counted, so their entries stay.
  if (entry.Waiting > 0) Dispatch(name, entry, handed);
  if (entry.Held == 0 && entry.Waiting == 0) Companions.erase(companion);
}

bool TDatabaseCallTurns::Withdraw(TTicket ticket) {
  TGranted dropped;
  std::deque<THanded> handed;
  {
    platform::TMutexLock guard(Lock);
    const auto place = Places.find(ticket);
    if (place == Places.end()) return false;
    const std::string name = place->second.Companion;
    const TCaller caller = place->second.Caller;
    const bool named = !place->second.Host.empty();
    dropped = Remove(ticket);
    // Its session and address are forgotten once they hold and wait for nothing.
    if (!named) Settle(name, caller, handed);
  }
  if (!handed.empty()) Hand(std::move(handed));
  return true;  // dropped goes outside the lock
}

void TDatabaseCallTurns::Release(const std::string& name, const std::string& pool, const TCaller& caller) {
  std::deque<THanded> handed;
  {
    platform::TMutexLock guard(Lock);
    const auto companion = Companions.find(name);
    if (companion == Companions.end()) return;
    Uncount(companion->second.PoolsHeld, pool);
    TAddress& address = companion->second.Addresses[caller.Address];
    Uncount(address.PoolsHeld, pool);
    TSession& session = address.Sessions[caller.Session];
    Uncount(session.PoolsHeld, pool);
    --session.Held;
    --address.Held;
    --companion->second.Held;
    Settle(name, caller, handed);
  }
  if (!handed.empty()) Hand(std::move(handed));
}

void TDatabaseCallTurns::Watch() {
  platform::TUniqueLock lock(Lock);
  while (!Stopping) {
    if (Limits.empty()) {
      Changed.wait(lock.Native());
      continue;
    }
    const Clock::time_point due = Limits.begin()->first;
    if (Clock::now() < due) {
      Changed.wait_until(lock.Native(), due);
      continue;
    }
    // Only calls that wait for the lookup of their host have a limit; they
    // leave their name's lookup, which goes on for the others.
    std::deque<THanded> expired;
    const Clock::time_point now = Clock::now();
    while (!Limits.empty() && Limits.begin()->first <= now) {
      const TTicket ticket = Limits.begin()->second;
      Limits.erase(Limits.begin());
      expired.push_back(THanded{Remove(ticket), nullptr, TNoTurn{.Why = TNoTurn::TWhy::LookupTimedOut}});
    }
    lock.unlock();
    Hand(std::move(expired));
    lock.lock();
  }
}

void TDatabaseCallTurns::Hand(std::deque<THanded> handed) {
  if (tHanding != nullptr) {
    for (auto& entry : handed) tHanding->push_back(std::move(entry));
    return;
  }
  tHanding = &handed;
  while (!handed.empty()) {
    THanded next = std::move(handed.front());
    handed.pop_front();
    try {
      if (next.Granted) next.Granted(std::move(next.Turn), next.NoTurn);
    } catch (...) {
      // A call reports its own failures; the turns of the others go on.
    }
    // turn, when the call kept no copy, is let go here: the next call's
    // turn then joins the queue above instead of nesting.
  }
  tHanding = nullptr;
}

std::size_t TDatabaseCallTurns::Held(const std::string& companion) {
  platform::TMutexLock guard(Lock);
  const auto found = Companions.find(companion);
  return found == Companions.end() ? 0 : found->second.Held;
}

std::size_t TDatabaseCallTurns::Waiting(const std::string& companion) {
  platform::TMutexLock guard(Lock);
  const auto found = Companions.find(companion);
  return found == Companions.end() ? 0 : found->second.Waiting;
}

std::size_t TDatabaseCallTurns::WaitingInAll() {
  platform::TMutexLock guard(Lock);
  return AllWaiting.Size();
}

}  // namespace sentrova::bridge
