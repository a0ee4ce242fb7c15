#include "platform/HttpHandlerQueue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

namespace sentrova::platform {

HttpHandlerLimits HttpHandlerLimits::Of(const HttpServerConfig& config) {
  HttpHandlerLimits limits;
  limits.ThreadsPerPeer = std::max<std::size_t>(1, config.HandlerThreads);
  limits.SpareThreads = config.SpareHandlerThreads.value_or(std::max<std::size_t>(1, limits.ThreadsPerPeer / 8));
  // Each waiting request holds a connection: by default the cap on those
  // bounds what waits, so that no sender meets this bound before the cap.
  limits.Queued = config.QueuedRequests != 0 ? config.QueuedRequests : config.MaxConnections;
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
  if (const auto found = Peers.find(key); found != Peers.end()) return found->second;
  PeerMap::iterator made;
  if (Spare) {
    Spare->key() = key;
    made = Peers.insert(std::move(*Spare)).position;
    Spare.reset();
  } else {
    made = Peers.try_emplace(key).first;
  }
  made->second.Key = key;
  return made->second;
}

void HttpHandlerQueue::ForgetIfIdle(PeerState& peer) {
  if (peer.Running != 0 || !peer.Queue.empty()) return;
  const HttpPeerKey key = peer.Key;  // a copy: the entry goes
  if (Spare) {
    Peers.erase(key);
  } else {
    Spare = Peers.extract(key);
  }
}

void HttpHandlerQueue::Append(PeerList& list, PeerState& peer, PeerLink PeerState::* link) {
  PeerLink& at = peer.*link;
  at.Previous = list.Last;
  at.Next = nullptr;
  (list.Last ? (list.Last->*link).Next : list.First) = &peer;
  list.Last = &peer;
  at.Listed = true;
}

void HttpHandlerQueue::Unlink(PeerList& list, PeerState& peer, PeerLink PeerState::* link) {
  PeerLink& at = peer.*link;
  (at.Previous ? (at.Previous->*link).Next : list.First) = at.Next;
  (at.Next ? (at.Next->*link).Previous : list.Last) = at.Previous;
  at = PeerLink{};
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
  const std::size_t waiting = peer.Queue.size();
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

HttpHandlerAdmission HttpHandlerQueue::Post(const HttpPeerKey& key, std::function<void()>&& job, Ticket& ticket,
                                            Refusal refusal) {
  TMutexLock guard(Lock);
  if (Stopped) return HttpHandlerAdmission::Stopped;
  PeerState& peer = PeerOf(key);
  // With a thread free, no sender with room under its share waits (the job
  // that freed it took the next): this one may start when nothing of its
  // own waits before it.
  if (peer.Queue.empty() && peer.Running < Bounds.ThreadsPerPeer && Busy < Bounds.Threads()) {
    Admitted.push_back({&peer, std::move(job)});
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
        // without any, the job goes back to the caller.
        if (Threads.empty()) {
          job = std::move(Admitted.back().Job);
          Admitted.pop_back();
          --peer.Running;
          --Busy;
          ForgetIfIdle(peer);
          return HttpHandlerAdmission::Stopped;
        }
      }
    }
    Wake.notify_one();
    return HttpHandlerAdmission::Started;
  }
  if (Waited >= Bounds.Queued) {
    ForgetIfIdle(peer);
    return HttpHandlerAdmission::QueueFull;
  }
  ticket = NextTicket++;
  peer.Queue.emplace_hint(peer.Queue.end(), ticket, Waiting{std::move(job), std::move(refusal)});
  ++Waited;
  Rerank(peer);
  // At its share, the sender comes into turn when one of its jobs ends.
  if (!peer.Turn.Listed) PlaceInTurn(peer);
  return HttpHandlerAdmission::Queued;
}

bool HttpHandlerQueue::Withdraw(const HttpPeerKey& key, Ticket ticket) {
  Waiting dropped;
  {
    TMutexLock guard(Lock);
    const auto found = Peers.find(key);
    if (found == Peers.end()) return false;
    PeerState& peer = found->second;
    const auto at = peer.Queue.find(ticket);
    if (at == peer.Queue.end()) return false;
    dropped = std::move(at->second);
    peer.Queue.erase(at);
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
    const auto newest = std::prev(peer.Queue.end());
    refused = std::move(newest->second);
    peer.Queue.erase(newest);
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
  Starting next{&peer, std::move(first->second.Job)};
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
    for (auto& admitted : Admitted) {
      dropped.push_back(std::move(admitted.Job));
      --admitted.Peer->Running;
      --Busy;
    }
    Admitted.clear();
    for (auto& [key, peer] : Peers) {
      for (auto& [ticket, waiting] : peer.Queue) {
        dropped.push_back(std::move(waiting.Job));
        refusals.push_back(std::move(waiting.Refused));
      }
      peer.Queue.clear();
      peer.Turn = peer.Rank = PeerLink{};
    }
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
