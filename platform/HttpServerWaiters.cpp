// The connections waiting on their client, by address (see HttpServerWaiters.h).
//
// Each loop keeps, per address with connections open on it, how many of
// them wait on their client and two lists of those: the fresh ones (waiting since they
// were accepted, in the order they joined: those no longer spared for their
// first read before those still spared) and the others (in the order of their
// Since: most join at the end, a fresh one that settles a little before it),
// so that the one of each list that may go first is at its front. The loop
// also lists its spared ones, the oldest first, so that those whose grace
// has passed, and the oldest beyond the bound, stop being spared at once. The
// addresses with a connection waiting are ranked by how many wait: Ranks[n]
// lists those with n waiting, so the heaviest are found at once and an
// address moves one rank up or down as a connection of it begins or stops
// waiting on its client. The accept path takes each loop's
// heaviest addresses, weighs them over every loop and takes the front of the
// heaviest; a loop that changed meanwhile gives its front then, which is
// close enough, and no lock is ever held while another is taken.

#include "platform/HttpServerWaiters.h"

#include <algorithm>

namespace sentrova::platform::http_server {

namespace {

// Addresses that a choice looks at on one loop, at most, and those of them it
// weighs over every loop (see Candidates).
constexpr std::size_t kAddressesLookedAt = 64;
constexpr std::size_t kCandidatesPerLoop = 4;
// The connections spared for their first read, at most, of one address on
// one loop and of all on one loop: the newest are, and past either bound the
// oldest of them is no longer (age decides for it as among the others), so
// that connections opened faster than the grace lets them go (sending
// nothing), from one address or from many, cannot hold every slot spared
// and keep the new ones out. A connection whose grace has passed counts for
// neither: it holds no place of a new one's while it stalls.
constexpr std::size_t kSparedPerAddress = 8;
constexpr std::size_t kSparedPerLoop = 32;

// What a choice may take: a connection accepted by AcceptedBy, past its
// first read or its grace at Now, waiting on its client since WaitedBy at
// the latest.
struct Bounds {
  WaitClock::time_point AcceptedBy;
  WaitClock::time_point Now;
  WaitClock::time_point WaitedBy;
};

}  // namespace

struct WaiterQueue {
  ClientWaiter* First = nullptr;
  ClientWaiter* Last = nullptr;
};

// One address's connections on one loop.
struct PeerConnections {
  HttpPeerKey Key;
  std::size_t Open = 0;  // open on this loop, chosen ones still closing included
  // Of them, those that wait on their client (in Fresh or Waiting): what
  // ranks the address. Its streams and the requests it has handled or
  // answered weigh nothing: a site behind one address with many streams is
  // not the one that makes room for a flood of connections that send nothing.
  std::size_t Held = 0;
  WaiterQueue Fresh;
  // Of Fresh, those spared for their first read: its last SparedCount, the
  // first of them FirstSpared.
  std::size_t SparedCount = 0;
  ClientWaiter* FirstSpared = nullptr;
  WaiterQueue Waiting;
  PeerConnections* Previous = nullptr;  // in its rank
  PeerConnections* Next = nullptr;
  bool Ranked = false;
};

struct PeerQueue {
  PeerConnections* First = nullptr;
  PeerConnections* Last = nullptr;
};

struct ClientWaiters::Loop {
  TMutex Mutex;
  // Node-based: a connection keeps a pointer to its address's entry.
  std::unordered_map<HttpPeerKey, PeerConnections, HttpPeerKeyHash> Peers GUARDED_BY(Mutex);
  std::vector<PeerQueue> Ranks GUARDED_BY(Mutex);  // [n]: the addresses with n waiting
  std::size_t Top GUARDED_BY(Mutex) = 0;  // the highest rank not empty; 0: none
  // Every address's spared ones, the oldest first.
  ClientWaiter* OldestSpared GUARDED_BY(Mutex) = nullptr;
  ClientWaiter* NewestSpared GUARDED_BY(Mutex) = nullptr;
  std::size_t SparedCount GUARDED_BY(Mutex) = 0;

  void Rank(PeerConnections& peer) REQUIRES(Mutex) {
    if (peer.Ranked || peer.Held == 0) return;
    if (Ranks.size() <= peer.Held) Ranks.resize(peer.Held + 1);
    PeerQueue& rank = Ranks[peer.Held];
    peer.Previous = rank.Last;
    peer.Next = nullptr;
    (rank.Last ? rank.Last->Next : rank.First) = &peer;
    rank.Last = &peer;
    peer.Ranked = true;
    Top = std::max(Top, peer.Held);
  }

  void Unrank(PeerConnections& peer) REQUIRES(Mutex) {
    if (!peer.Ranked) return;
    PeerQueue& rank = Ranks[peer.Held];
    (peer.Previous ? peer.Previous->Next : rank.First) = peer.Next;
    (peer.Next ? peer.Next->Previous : rank.Last) = peer.Previous;
    peer.Previous = peer.Next = nullptr;
    peer.Ranked = false;
    while (Top > 0 && !Ranks[Top].First) --Top;
  }

  void Reweigh(PeerConnections& peer, std::size_t held) REQUIRES(Mutex) {
    Unrank(peer);
    peer.Held = held;
    Rank(peer);
  }

  // Adds waiter to queue of its address, in the order of Since: at its end
  // but for those that joined since waiter began to wait. A fresh one goes
  // at the end and is spared: those before it were spared no later.
  void Insert(WaiterQueue& queue, ClientWaiter& waiter) REQUIRES(Mutex) {
    ClientWaiter* before = queue.Last;
    while (!waiter.Fresh && before && waiter.Since < before->Since) before = before->Previous;
    waiter.Previous = before;
    waiter.Next = before ? before->Next : queue.First;
    (waiter.Next ? waiter.Next->Previous : queue.Last) = &waiter;
    (before ? before->Next : queue.First) = &waiter;
    waiter.Listed = true;
    Reweigh(*waiter.Peer, waiter.Peer->Held + 1);
  }

  // A fresh one just listed is spared for its grace from now, when its
  // first read begins (one its listener held at the cap was accepted long
  // before); past the bounds, the oldest spared of its address, then of its
  // loop, no longer is.
  void Spare(ClientWaiter& waiter, WaitClock::time_point now) REQUIRES(Mutex) {
    PeerConnections& peer = *waiter.Peer;
    waiter.Spared = true;
    waiter.SparedUntil = now + Grace;
    waiter.Older = NewestSpared;
    waiter.Newer = nullptr;
    (NewestSpared ? NewestSpared->Newer : OldestSpared) = &waiter;
    NewestSpared = &waiter;
    ++SparedCount;
    if (!peer.FirstSpared) peer.FirstSpared = &waiter;
    ++peer.SparedCount;
    if (peer.SparedCount > kSparedPerAddress) Unspare(*peer.FirstSpared);
    if (SparedCount > kSparedPerLoop) Unspare(*OldestSpared);
  }

  // The oldest spared one of its address (the first of its address's fresh
  // ones that is spared) is no longer, or one that leaves its list.
  void Unspare(ClientWaiter& waiter) REQUIRES(Mutex) {
    if (!waiter.Spared) return;
    PeerConnections& peer = *waiter.Peer;
    (waiter.Older ? waiter.Older->Newer : OldestSpared) = waiter.Newer;
    (waiter.Newer ? waiter.Newer->Older : NewestSpared) = waiter.Older;
    waiter.Older = waiter.Newer = nullptr;
    waiter.Spared = false;
    --SparedCount;
    // Those after it in its address's fresh list are spared, and those
    // before it are not.
    if (peer.FirstSpared == &waiter) peer.FirstSpared = waiter.Next;
    --peer.SparedCount;
  }

  // Those whose grace has passed at now are spared no longer.
  void Age(WaitClock::time_point now) REQUIRES(Mutex) {
    while (OldestSpared && OldestSpared->SparedUntil <= now) Unspare(*OldestSpared);
  }

  void Unlist(ClientWaiter& waiter) REQUIRES(Mutex) {
    if (!waiter.Listed) return;
    PeerConnections& peer = *waiter.Peer;
    Unspare(waiter);
    WaiterQueue& queue = waiter.Fresh ? peer.Fresh : peer.Waiting;
    (waiter.Previous ? waiter.Previous->Next : queue.First) = waiter.Next;
    (waiter.Next ? waiter.Next->Previous : queue.Last) = waiter.Previous;
    waiter.Previous = waiter.Next = nullptr;
    waiter.Listed = false;
    Reweigh(peer, peer.Held - 1);
  }

  // The connection of peer that may be chosen and has waited longest, or
  // null; retryAt: lowered to when a fresh one passed over may be chosen.
  ClientWaiter* Front(const PeerConnections& peer, const Bounds& bounds, WaitClock::time_point& retryAt) const
      REQUIRES(Mutex) {
    ClientWaiter* best = nullptr;
    // Each list is in the order of Since: its front has waited longest.
    if (ClientWaiter* waiting = peer.Waiting.First;
        waiting && waiting->Accepted <= bounds.AcceptedBy && waiting->Since <= bounds.WaitedBy) {
      best = waiting;
    }
    // Those of the fresh list not spared come first, and Age has run at
    // bounds.Now: a spared one at its front is within its grace.
    if (ClientWaiter* fresh = peer.Fresh.First; fresh && fresh->Accepted <= bounds.AcceptedBy) {
      if (!fresh->Spared || fresh->SparedUntil <= bounds.Now) {
        if (fresh->Since <= bounds.WaitedBy && (!best || fresh->Since < best->Since)) best = fresh;
      } else {
        retryAt = std::min(retryAt, fresh->SparedUntil);
      }
    }
    return best;
  }

  // Adds to keys the addresses that hold the most here, with a connection
  // waiting whether or not it may be chosen now, and those that hold the
  // most of the addresses with one that may, kCandidatesPerLoop of each at
  // most.
  void Candidates(const Bounds& bounds, WaitClock::time_point& retryAt, std::vector<HttpPeerKey>& keys) const
      REQUIRES(Mutex) {
    std::size_t looked = 0;
    std::size_t heaviest = 0;
    std::size_t found = 0;
    for (std::size_t rank = Top; rank > 0; --rank) {
      for (const PeerConnections* peer = Ranks[rank].First; peer; peer = peer->Next) {
        if (++looked > kAddressesLookedAt) return;
        const bool mayGo = Front(*peer, bounds, retryAt) != nullptr;
        if (!mayGo && (rank != Top || heaviest == kCandidatesPerLoop)) continue;
        if (std::find(keys.begin(), keys.end(), peer->Key) == keys.end()) keys.push_back(peer->Key);
        if (rank == Top && heaviest < kCandidatesPerLoop) ++heaviest;
        if (mayGo && ++found == kCandidatesPerLoop) return;
      }
    }
  }

  PeerConnections* Find(const HttpPeerKey& key) REQUIRES(Mutex) {
    const auto found = Peers.find(key);
    return found == Peers.end() ? nullptr : &found->second;
  }

  WaitClock::duration Grace{};
};

ClientWaiters::ClientWaiters(std::size_t loops, WaitClock::duration firstReadGrace, Clock clock) : Now(clock) {
  Loops.reserve(loops);
  for (std::size_t loop = 0; loop < loops; ++loop) {
    Loops.push_back(std::make_unique<Loop>());
    Loops.back()->Grace = firstReadGrace;
  }
}

ClientWaiters::~ClientWaiters() = default;

void ClientWaiters::Open(std::size_t loop, ClientWaiter& waiter, const HttpPeerKey& peer) {
  Loop& lists = *Loops[loop];
  TMutexLock lock(lists.Mutex);
  if (waiter.Peer) return;
  PeerConnections& entry = lists.Peers.try_emplace(peer).first->second;
  entry.Key = peer;
  waiter.Peer = &entry;
  ++entry.Open;
}

bool ClientWaiters::Close(std::size_t loop, ClientWaiter& waiter) {
  Loop& lists = *Loops[loop];
  TMutexLock lock(lists.Mutex);
  if (!waiter.Peer) return waiter.Chosen;
  lists.Unlist(waiter);
  PeerConnections& entry = *waiter.Peer;
  waiter.Peer = nullptr;
  if (--entry.Open == 0) lists.Peers.erase(entry.Key);
  return waiter.Chosen;
}

void ClientWaiters::Join(std::size_t loop, ClientWaiter& waiter, bool fresh, WaitClock::time_point since) {
  Loop& lists = *Loops[loop];
  const auto now = Now();
  TMutexLock lock(lists.Mutex);
  if (waiter.Listed || waiter.Chosen || !waiter.Peer) return;
  waiter.Since = std::min(since, now);
  waiter.Fresh = fresh;
  lists.Insert(fresh ? waiter.Peer->Fresh : waiter.Peer->Waiting, waiter);
  if (fresh) lists.Spare(waiter, now);
}

bool ClientWaiters::Rejoin(std::size_t loop, ClientWaiter& waiter) {
  Loop& lists = *Loops[loop];
  const auto now = Now();
  TMutexLock lock(lists.Mutex);
  if (waiter.Chosen) return false;
  if (!waiter.Peer) return true;
  lists.Unlist(waiter);
  waiter.Since = now;
  waiter.Fresh = false;
  lists.Insert(waiter.Peer->Waiting, waiter);
  return true;
}

void ClientWaiters::Settle(std::size_t loop, ClientWaiter& waiter) {
  Loop& lists = *Loops[loop];
  TMutexLock lock(lists.Mutex);
  if (!waiter.Listed || !waiter.Fresh) return;
  // Still waiting for what it began to wait for when accepted: its Since
  // stays.
  lists.Unlist(waiter);
  waiter.Fresh = false;
  lists.Insert(waiter.Peer->Waiting, waiter);
}

bool ClientWaiters::Leave(std::size_t loop, ClientWaiter& waiter) {
  Loop& lists = *Loops[loop];
  TMutexLock lock(lists.Mutex);
  lists.Unlist(waiter);
  return waiter.Chosen;
}

bool ClientWaiters::PassOn(std::size_t loop, ClientWaiter& waiter) {
  Loop& lists = *Loops[loop];
  TMutexLock lock(lists.Mutex);
  if (!waiter.Peer || waiter.Chosen) return false;
  lists.Unlist(waiter);
  waiter.Chosen = true;
  return true;
}

bool ClientWaiters::Any() {
  for (auto& lists : Loops) {
    TMutexLock lock(lists->Mutex);
    if (lists->Top > 0) return true;
  }
  return false;
}

std::optional<ChosenWaiter> ClientWaiters::Choose(WaitClock::time_point acceptedBy, WaitClock::duration waitedAtLeast,
                                                  WaitClock::time_point& retryAt) {
  if (auto chosen = Pick(acceptedBy, waitedAtLeast, retryAt)) return chosen;
  if (retryAt != WaitClock::time_point::max() || acceptedBy == WaitClock::time_point::max()) return std::nullopt;
  // The heaviest addresses have none that may go, not even soon, of those
  // accepted by the new one: theirs accepted since go too (on whichever
  // loop), before the accept path takes a slot that does not wait on its
  // client. A connection its listener held at the cap was accepted before
  // every connection that came since, and would find none.
  return Pick(WaitClock::time_point::max(), waitedAtLeast, retryAt);
}

std::optional<ChosenWaiter> ClientWaiters::Pick(WaitClock::time_point acceptedBy, WaitClock::duration waitedAtLeast,
                                                WaitClock::time_point& retryAt) {
  retryAt = WaitClock::time_point::max();
  // A loop found without a choice at the last look changed meanwhile: look
  // again, a few times at most (the accept path then waits as it does
  // without room).
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto now = Now();
    const Bounds bounds{acceptedBy, now, now - waitedAtLeast};
    // The heaviest addresses of each loop...
    std::vector<HttpPeerKey> keys;
    for (auto& lists : Loops) {
      TMutexLock lock(lists->Mutex);
      lists->Age(now);
      lists->Candidates(bounds, retryAt, keys);
    }
    if (keys.empty()) return std::nullopt;
    // ...weighed over every loop, each with its connection that has waited
    // longest.
    struct Weighed {
      std::size_t Held = 0;
      std::optional<std::size_t> Loop;
      WaitClock::time_point Since{};
    };
    std::vector<Weighed> weighed(keys.size());
    for (std::size_t loop = 0; loop < Loops.size(); ++loop) {
      Loop& lists = *Loops[loop];
      TMutexLock lock(lists.Mutex);
      for (std::size_t at = 0; at < keys.size(); ++at) {
        const PeerConnections* peer = lists.Find(keys[at]);
        if (!peer) continue;
        Weighed& address = weighed[at];
        address.Held += peer->Held;
        const ClientWaiter* front = lists.Front(*peer, bounds, retryAt);
        if (front && (!address.Loop || front->Since < address.Since)) {
          address.Loop = loop;
          address.Since = front->Since;
        }
      }
    }
    // Only the heaviest give room: when none of them has a connection that
    // may go now (those it has are spared for their first read), the new
    // one waits for it rather than take a lighter address's.
    std::size_t heaviest = 0;
    for (const Weighed& address : weighed) heaviest = std::max(heaviest, address.Held);
    std::optional<std::size_t> best;
    for (std::size_t at = 0; at < keys.size(); ++at) {
      const Weighed& address = weighed[at];
      if (address.Held != heaviest || !address.Loop) continue;
      if (!best || address.Since < weighed[*best].Since) best = at;
    }
    if (!best) return std::nullopt;
    const std::size_t loop = *weighed[*best].Loop;
    Loop& lists = *Loops[loop];
    TMutexLock lock(lists.Mutex);
    PeerConnections* peer = lists.Find(keys[*best]);
    ClientWaiter* chosen = peer ? lists.Front(*peer, bounds, retryAt) : nullptr;
    if (!chosen) continue;
    lists.Unlist(*chosen);
    chosen->Chosen = true;
    return ChosenWaiter{loop, chosen->Connection};
  }
  return std::nullopt;
}

}  // namespace sentrova::platform::http_server
