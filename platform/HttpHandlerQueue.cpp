#include "platform/HttpHandlerQueue.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

namespace sentrova::platform {

namespace {

// The entry of key in map, and whether it is new; a new one is made from
// the node kept in spare when there is one (no allocation), its value as
// that entry left it.
template <class Map>
std::pair<typename Map::iterator, bool> EntryOf(Map& map, std::optional<typename Map::node_type>& spare,
                                                const typename Map::key_type& key) {
  if (const auto found = map.find(key); found != map.end()) return {found, false};
  if (!spare) return {map.try_emplace(key).first, true};
  spare->key() = key;
  const auto made = map.insert(std::move(*spare)).position;
  spare.reset();
  return {made, true};
}

// Takes key's entry out of map, into spare when it holds none: true then.
template <class Map>
bool Forget(Map& map, std::optional<typename Map::node_type>& spare, const typename Map::key_type& key) {
  if (spare) {
    map.erase(key);
    return false;
  }
  spare = map.extract(key);
  return true;
}

}  // namespace

HttpHandlerLimits HttpHandlerLimits::Of(const HttpServerConfig& config) {
  HttpHandlerLimits limits;
  limits.ThreadsPerPeer = std::max<std::size_t>(1, config.HandlerThreads);
  limits.SpareThreads = config.SpareHandlerThreads.value_or(std::max<std::size_t>(1, limits.ThreadsPerPeer / 8));
  // Each waiting request holds a connection: by default the cap on those
  // bounds what waits, so that no sender meets this bound before the cap.
  limits.Queued = config.QueuedRequests != 0 ? config.QueuedRequests : config.MaxConnections;
  limits.ClassJobs = config.HandlerClass ? config.ClassHandlers : 0;
  limits.SpareClassJobs = config.SpareClassHandlers;
  return limits;
}

HttpResponse HttpBusyAnswer(const HttpHandlerLimits& limits) {
  HttpResponse answer;
  answer.Status = 503;
  answer.ContentType = "text/plain; charset=utf-8";
  answer.Headers.Add("Retry-After", "1");
  answer.Body = "The server is busy: " + std::to_string(limits.Queued) +
                " requests wait for a handler already; try again later.\n";
  return answer;
}

HttpResponse HttpRoomAnswer(std::size_t maxConnections) {
  HttpResponse answer;
  answer.Status = 503;
  answer.ContentType = "text/plain; charset=utf-8";
  answer.Headers.Add("Retry-After", "1");
  answer.Body = "The server is at its limit of " + std::to_string(maxConnections) +
                " connections and your address holds the most requests waiting for a handler: this one was "
                "refused to make room for another client; try again later.\n";
  return answer;
}

HttpHandlerQueue::HttpHandlerQueue(std::string threadName, const HttpHandlerLimits& limits)
    : ThreadName(std::move(threadName)), Bounds([&] {
        HttpHandlerLimits bounds = limits;
        bounds.ThreadsPerPeer = std::max<std::size_t>(1, bounds.ThreadsPerPeer);
        bounds.Queued = std::max<std::size_t>(1, bounds.Queued);
        return bounds;
      }()) {
  TMutexLock guard(Lock);
  Turns.resize(Bounds.ThreadsPerPeer);
}

HttpHandlerQueue::~HttpHandlerQueue() { Shutdown(); }

HttpHandlerQueue::PeerState& HttpHandlerQueue::PeerOf(const HttpPeerKey& key) {
  const auto [entry, made] = EntryOf(Peers, Spare, key);
  if (made) entry->second.Key = key;
  return entry->second;
}

void HttpHandlerQueue::ForgetIfIdle(PeerState& peer) {
  if (peer.Running != 0 || !peer.Queue.empty() || !peer.Parked.empty()) return;
  const HttpPeerKey key = peer.Key;  // a copy: the entry goes
  Forget(Peers, Spare, key);
}

template <class T>
void HttpHandlerQueue::Append(List<T>& list, T& entry, Link<T> T::* link) {
  Link<T>& at = entry.*link;
  at.Previous = list.Last;
  at.Next = nullptr;
  (list.Last ? (list.Last->*link).Next : list.First) = &entry;
  list.Last = &entry;
  at.Listed = true;
}

template <class T>
void HttpHandlerQueue::Unlink(List<T>& list, T& entry, Link<T> T::* link) {
  Link<T>& at = entry.*link;
  (at.Previous ? (at.Previous->*link).Next : list.First) = at.Next;
  (at.Next ? (at.Next->*link).Previous : list.Last) = at.Previous;
  at = Link<T>{};
}

void HttpHandlerQueue::LeaveTurn(PeerState& peer) {
  if (peer.Turn.Listed) Unlink(Turns[peer.Running], peer, &PeerState::Turn);
}

void HttpHandlerQueue::PlaceInTurn(PeerState& peer) {
  if (peer.Queue.empty() || peer.Running >= Bounds.ThreadsPerPeer || Stopped) return;
  Append(Turns[peer.Running], peer, &PeerState::Turn);
  LowestTurn = std::min(LowestTurn, peer.Running);
}

void HttpHandlerQueue::Rerank(PeerState& peer) {
  const std::size_t waiting = peer.Queue.size() + peer.Parked.size();
  if (peer.Rank.Listed) {
    if (peer.RankedAt == waiting) return;
    Unlink(Ranks[peer.RankedAt], peer, &PeerState::Rank);
  }
  if (waiting > 0) {
    if (Ranks.size() <= waiting) Ranks.resize(waiting + 1);
    Append(Ranks[waiting], peer, &PeerState::Rank);
    peer.RankedAt = waiting;
    TopRank = std::max(TopRank, waiting);
  }
  // A count changes by one at a time: this looks at one rank or two.
  while (TopRank > 0 && !Ranks[TopRank].First) --TopRank;
}

HttpHandlerQueue::ClassShare& HttpHandlerQueue::ShareOf(const std::string& key, PeerState& peer) {
  const auto [entry, madeClass] = EntryOf(Classes, SpareClass, key);
  ClassState& state = entry->second;
  if (madeClass) state.Key = key;
  const auto [share, made] = state.Shares.try_emplace(peer.Key);
  if (made) {
    share->second.Class = &state;
    share->second.Peer = &peer;
  }
  return share->second;
}

void HttpHandlerQueue::ForgetIfIdle(ClassShare& share) {
  if (share.Held != 0 || !share.Parked.empty()) return;
  ClassState& state = *share.Class;
  state.Shares.erase(share.Peer->Key);
  if (state.Admitted != 0 || state.Parked != 0) return;
  const std::string key = state.Key;  // a copy: the entry goes
  if (Forget(Classes, SpareClass, key)) SpareClass->mapped().LowestTurn = 0;
}

bool HttpHandlerQueue::MayAdmit(const ClassShare& share) const {
  const ClassState& state = *share.Class;
  // Within the bound while none is parked before it; beyond, a spare place
  // for a sender that holds none.
  return (state.Parked == 0 && state.Admitted < Bounds.ClassJobs) ||
         (share.Held == 0 && state.Admitted < Bounds.ClassJobs + Bounds.SpareClassJobs);
}

void HttpHandlerQueue::PlaceInClassTurn(ClassShare& share) {
  if (share.Parked.empty()) return;
  ClassState& state = *share.Class;
  if (state.Turns.size() <= share.Held) state.Turns.resize(share.Held + 1);
  Append(state.Turns[share.Held], share, &ClassShare::Turn);
  state.LowestTurn = std::min(state.LowestTurn, share.Held);
}

void HttpHandlerQueue::LeaveClassTurn(ClassShare& share) {
  if (share.Turn.Listed) Unlink(share.Class->Turns[share.Held], share, &ClassShare::Turn);
}

void HttpHandlerQueue::Admit(ClassShare& share) {
  LeaveClassTurn(share);
  ++share.Held;
  ++share.Class->Admitted;
  PlaceInClassTurn(share);
}

void HttpHandlerQueue::Release(ClassShare& share) {
  LeaveClassTurn(share);
  --share.Held;
  --share.Class->Admitted;
  PlaceInClassTurn(share);
  PromoteParked(*share.Class);
  ForgetIfIdle(share);
}

void HttpHandlerQueue::PromoteParked(ClassState& state) {
  while (!Stopped && state.Parked > 0 && state.Admitted < Bounds.ClassJobs + Bounds.SpareClassJobs) {
    // Within the bound, the sender that holds the fewest; beyond it, only
    // one that holds none.
    while (state.LowestTurn < state.Turns.size() && !state.Turns[state.LowestTurn].First) ++state.LowestTurn;
    if (state.LowestTurn == state.Turns.size()) return;
    if (state.Admitted >= Bounds.ClassJobs && state.LowestTurn > 0) return;
    ClassShare& share = *state.Turns[state.LowestTurn].First;
    PeerState& peer = *share.Peer;
    const auto first = share.Parked.begin();
    const Ticket ticket = first->first;
    Waiting waiting = std::move(first->second);
    share.Parked.erase(first);
    peer.Parked.erase(ticket);
    --state.Parked;
    Admit(share);  // its next parked job waits behind those that hold as few as it does now
    // It starts at once when its sender may (nothing of it waits for a
    // thread, which would be older, and there is room), else it takes its
    // place, by its age, among its sender's jobs that wait for a thread.
    Starting starting{&peer, std::move(waiting.Job), &share};
    if (peer.Queue.empty() && peer.Running < Bounds.ThreadsPerPeer && Busy < Bounds.Threads() &&
        Launch(starting)) {
      --Waited;
      Rerank(peer);
      continue;
    }
    waiting.Job = std::move(starting.Job);
    Enqueue(peer, ticket, std::move(waiting));
  }
}

bool HttpHandlerQueue::Launch(Starting& starting) {
  PeerState& peer = *starting.Peer;
  Admitted.push_back(std::move(starting));
  ++peer.Running;
  ++Busy;
  // A thread is started when more jobs wait to be taken than idle threads
  // will take: a thread counts as idle from its start until it has taken a
  // job, and one that was woken but has not yet taken its job still does,
  // so comparing with every job not taken keeps each from waiting behind
  // another while the bound allows a thread of its own, and starts no
  // thread that the jobs admitted do not need (one sender's never pass its
  // share, however fast they end).
  if (Admitted.size() > Idle && Threads.size() < Bounds.Threads()) {
    try {
      Threads.emplace_back([this] { Run(); });
      ++Idle;
    } catch (...) {
      // No thread to be had: the threads that exist take the job in turn;
      // without any, the job goes back.
      if (Threads.empty()) {
        starting = std::move(Admitted.back());
        Admitted.pop_back();
        --peer.Running;
        --Busy;
        return false;
      }
    }
  }
  Wake.notify_one();
  return true;
}

void HttpHandlerQueue::Enqueue(PeerState& peer, Ticket ticket, Waiting&& waiting) {
  peer.Queue.emplace(ticket, std::move(waiting));
  // At its share, the sender comes into turn when one of its jobs ends.
  if (!peer.Turn.Listed) PlaceInTurn(peer);
}

HttpHandlerAdmission HttpHandlerQueue::Post(const HttpPeerKey& key, std::function<void()>&& job, Ticket& ticket,
                                            Refusal refusal, std::string jobClass) {
  TMutexLock guard(Lock);
  if (Stopped) return HttpHandlerAdmission::Stopped;
  PeerState& peer = PeerOf(key);
  ClassShare* share = jobClass.empty() || Bounds.ClassJobs == 0 ? nullptr : &ShareOf(jobClass, peer);
  const bool admitted = share == nullptr || MayAdmit(*share);
  // With a thread free, no sender with room under its share waits (the job
  // that freed it took the next): this one may start when nothing of its
  // own waits before it.
  const bool startsNow =
      admitted && peer.Queue.empty() && peer.Running < Bounds.ThreadsPerPeer && Busy < Bounds.Threads();
  if (!startsNow && Waited >= Bounds.Queued) {
    if (share) ForgetIfIdle(*share);
    ForgetIfIdle(peer);
    return HttpHandlerAdmission::QueueFull;
  }
  if (admitted && share) Admit(*share);
  if (startsNow) {
    Starting starting{&peer, std::move(job), share};
    if (Launch(starting)) return HttpHandlerAdmission::Started;
    job = std::move(starting.Job);
    if (share) {
      // Nothing runs: no parked job can be waiting for this place.
      LeaveClassTurn(*share);
      --share->Held;
      --share->Class->Admitted;
      PlaceInClassTurn(*share);
      ForgetIfIdle(*share);
    }
    ForgetIfIdle(peer);
    return HttpHandlerAdmission::Stopped;
  }
  ticket = NextTicket++;
  ++Waited;
  if (admitted) {
    Enqueue(peer, ticket, Waiting{std::move(job), std::move(refusal), share});
  } else {
    // Its class is full: it waits there without a thread or a place in its
    // sender's share.
    share->Parked.emplace_hint(share->Parked.end(), ticket, Waiting{std::move(job), std::move(refusal), share});
    peer.Parked.emplace_hint(peer.Parked.end(), ticket, share);
    ++share->Class->Parked;
    if (!share->Turn.Listed) PlaceInClassTurn(*share);
  }
  Rerank(peer);
  return HttpHandlerAdmission::Queued;
}

HttpHandlerQueue::Waiting HttpHandlerQueue::TakeQueued(PeerState& peer, std::map<Ticket, Waiting>::iterator at) {
  Waiting taken = std::move(at->second);
  peer.Queue.erase(at);
  // Out of turn before its class's place goes on: a job of this sender
  // promoted now may start, which changes the turn it would be listed in.
  if (peer.Queue.empty()) LeaveTurn(peer);
  if (ClassShare* share = std::exchange(taken.Share, nullptr)) Release(*share);
  return taken;
}

HttpHandlerQueue::Waiting HttpHandlerQueue::TakeParked(PeerState& peer, std::map<Ticket, ClassShare*>::iterator at) {
  ClassShare& share = *at->second;
  const auto parked = share.Parked.find(at->first);
  peer.Parked.erase(at);
  Waiting taken = std::move(parked->second);
  taken.Share = nullptr;
  share.Parked.erase(parked);
  --share.Class->Parked;
  if (share.Parked.empty()) LeaveClassTurn(share);
  ForgetIfIdle(share);
  return taken;
}

bool HttpHandlerQueue::Withdraw(const HttpPeerKey& key, Ticket ticket) {
  Waiting dropped;
  {
    TMutexLock guard(Lock);
    const auto found = Peers.find(key);
    if (found == Peers.end()) return false;
    PeerState& peer = found->second;
    if (const auto queued = peer.Queue.find(ticket); queued != peer.Queue.end()) {
      dropped = TakeQueued(peer, queued);
    } else if (const auto parked = peer.Parked.find(ticket); parked != peer.Parked.end()) {
      dropped = TakeParked(peer, parked);
    } else {
      return false;
    }
    --Waited;
    Rerank(peer);
    // Its place is free for the next request, of any sender.
    if (peer.Queue.empty()) LeaveTurn(peer);
    ForgetIfIdle(peer);
  }
  return true;  // dropped goes here, outside the lock
}

std::optional<bool> HttpHandlerQueue::RefuseForRoom() {
  Waiting refused;
  {
    TMutexLock guard(Lock);
    if (TopRank == 0) return std::nullopt;
    PeerState& peer = *Ranks[TopRank].First;
    // Its newest, whether it waits for a thread or for its class.
    if (!peer.Queue.empty() &&
        (peer.Parked.empty() || std::prev(peer.Queue.end())->first > std::prev(peer.Parked.end())->first)) {
      refused = TakeQueued(peer, std::prev(peer.Queue.end()));
    } else {
      refused = TakeParked(peer, std::prev(peer.Parked.end()));
    }
    --Waited;
    Rerank(peer);
    if (peer.Queue.empty()) LeaveTurn(peer);
    ForgetIfIdle(peer);
  }
  // Told before the job goes: the job may keep alive what the refusal tells.
  return refused.Refused && refused.Refused();
}

std::optional<HttpHandlerQueue::Starting> HttpHandlerQueue::TakeNext() {
  if (Busy >= Bounds.Threads()) return std::nullopt;
  while (LowestTurn < Turns.size() && !Turns[LowestTurn].First) ++LowestTurn;
  if (LowestTurn == Turns.size()) return std::nullopt;
  PeerState& peer = *Turns[LowestTurn].First;
  LeaveTurn(peer);
  const auto first = peer.Queue.begin();
  Starting next{&peer, std::move(first->second.Job), first->second.Share};
  peer.Queue.erase(first);
  --Waited;
  Rerank(peer);
  ++peer.Running;
  ++Busy;
  // Its next job waits behind the senders that run as few as it does now.
  PlaceInTurn(peer);
  return next;
}

void HttpHandlerQueue::Shutdown() {
  std::vector<std::function<void()>> dropped;
  std::vector<Refusal> refusals;
  std::vector<std::thread> threads;
  {
    TMutexLock guard(Lock);
    Stopped = true;
    // What is dropped gives its class's place back; nothing parked is
    // promoted any more. The shares of jobs that run stay until those end.
    const auto unadmit = [](ClassShare* share) {
      if (share == nullptr) return;
      --share->Held;
      --share->Class->Admitted;
    };
    for (auto& admitted : Admitted) {
      dropped.push_back(std::move(admitted.Job));
      --admitted.Peer->Running;
      --Busy;
      unadmit(admitted.Share);
    }
    Admitted.clear();
    for (auto& [key, peer] : Peers) {
      for (auto& [ticket, waiting] : peer.Queue) {
        dropped.push_back(std::move(waiting.Job));
        refusals.push_back(std::move(waiting.Refused));
        unadmit(waiting.Share);
      }
      peer.Queue.clear();
      peer.Parked.clear();
      peer.Turn = peer.Rank = PeerLink{};
    }
    for (auto& [key, state] : Classes) {
      for (auto& [peerKey, share] : state.Shares) {
        for (auto& [ticket, waiting] : share.Parked) {
          dropped.push_back(std::move(waiting.Job));
          refusals.push_back(std::move(waiting.Refused));
        }
        share.Parked.clear();
        share.Turn = Link<ClassShare>{};
      }
      state.Parked = 0;
      state.Turns.clear();
      state.LowestTurn = 0;
      std::erase_if(state.Shares, [](const auto& entry) { return entry.second.Held == 0; });
    }
    std::erase_if(Classes, [](const auto& entry) { return entry.second.Admitted == 0; });
    std::fill(Turns.begin(), Turns.end(), PeerList{});
    std::fill(Ranks.begin(), Ranks.end(), PeerList{});
    TopRank = 0;
    Waited = 0;
    threads.swap(Threads);
  }
  Wake.notify_all();
  refusals.clear();  // their captures go on this thread, outside the lock
  dropped.clear();
  for (auto& thread : threads) thread.join();
}

std::size_t HttpHandlerQueue::ThreadCount() {
  TMutexLock guard(Lock);
  return Threads.size();
}

std::size_t HttpHandlerQueue::RunningCount() {
  TMutexLock guard(Lock);
  return Busy;
}

std::size_t HttpHandlerQueue::WaitingCount() {
  TMutexLock guard(Lock);
  return Waited;
}

std::size_t HttpHandlerQueue::AdmittedCount(const std::string& jobClass) {
  TMutexLock guard(Lock);
  const auto found = Classes.find(jobClass);
  return found == Classes.end() ? 0 : found->second.Admitted;
}

std::size_t HttpHandlerQueue::ParkedCount(const std::string& jobClass) {
  TMutexLock guard(Lock);
  const auto found = Classes.find(jobClass);
  return found == Classes.end() ? 0 : found->second.Parked;
}

void HttpHandlerQueue::Run() {
  SetCurrentThreadName(ThreadName);
  // At normal priority, whatever the thread that started it runs at.
  ApplyCurrentThreadNice(0, ThreadName);
  TUniqueLock guard(Lock);
  // Counted idle already, by the Post that started it.
  for (;;) {
    Wake.wait(guard.Native(), [this]() REQUIRES(Lock) { return Stopped || !Admitted.empty(); });
    --Idle;
    if (Admitted.empty()) return;  // stopped
    Starting current = std::move(Admitted.front());
    Admitted.pop_front();
    // The thread that ends a job takes the next one that waits itself, so
    // that a freed thread goes straight to the sender whose turn it is.
    for (;;) {
      guard.unlock();
      try {
        current.Job();
      } catch (...) {
        // A handler reports its own failures; the thread serves the next one.
      }
      current.Job = nullptr;  // its captures go before the lock is taken again
      guard.lock();
      PeerState& peer = *current.Peer;
      // One job fewer: its turn comes with those that run as few.
      LeaveTurn(peer);
      --peer.Running;
      --Busy;
      PlaceInTurn(peer);
      // Its class's place goes to a parked job, which this thread may take next.
      if (current.Share) Release(*std::exchange(current.Share, nullptr));
      ForgetIfIdle(peer);
      std::optional<Starting> next;
      if (!Stopped) next = TakeNext();
      if (!next) break;
      current = std::move(*next);
    }
    ++Idle;
  }
}

}  // namespace sentrova::platform
