#include "platform/HttpHandlerQueue.h"

#include <algorithm>
#include <utility>

#include "platform/ThreadName.h"
#include "platform/ThreadPriority.h"

namespace sentrova::platform {

namespace {

// The requests of all senders that may wait, by default, per handler thread
// one sender may hold.
constexpr std::size_t kQueuedPerThread = 4;

}  // namespace

HttpHandlerLimits HttpHandlerLimits::Of(const HttpServerConfig& config) {
  HttpHandlerLimits limits;
  limits.ThreadsPerPeer = std::max<std::size_t>(1, config.HandlerThreads);
  limits.SpareThreads = config.SpareHandlerThreads.value_or(std::max<std::size_t>(1, limits.ThreadsPerPeer / 8));
  limits.QueuedPerPeer = config.QueuedRequestsPerPeer != 0 ? config.QueuedRequestsPerPeer : limits.ThreadsPerPeer;
  limits.Queued = config.QueuedRequests != 0 ? config.QueuedRequests : kQueuedPerThread * limits.ThreadsPerPeer;
  return limits;
}

HttpResponse HttpBusyAnswer(HttpHandlerAdmission refusal, const HttpHandlerLimits& limits) {
  HttpResponse answer;
  answer.Status = 503;
  answer.ContentType = "text/plain; charset=utf-8";
  answer.Headers.Add("Retry-After", "1");
  if (refusal == HttpHandlerAdmission::PeerQueueFull) {
    answer.Body = "The server is busy: " + std::to_string(limits.QueuedPerPeer) +
                  " requests from this address wait for a handler already; try again later.\n";
  } else {
    answer.Body = "The server is busy: " + std::to_string(limits.Queued) +
                  " requests wait for a handler already; try again later.\n";
  }
  return answer;
}

HttpHandlerQueue::HttpHandlerQueue(std::string threadName, const HttpHandlerLimits& limits)
    : ThreadName(std::move(threadName)), Bounds([&] {
        HttpHandlerLimits bounds = limits;
        bounds.ThreadsPerPeer = std::max<std::size_t>(1, bounds.ThreadsPerPeer);
        bounds.QueuedPerPeer = std::max<std::size_t>(1, bounds.QueuedPerPeer);
        bounds.Queued = std::max<std::size_t>(1, bounds.Queued);
        return bounds;
      }()) {}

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
  if (peer.Running != 0 || !peer.Queue.empty() || peer.InTurn) return;
  const HttpPeerKey key = peer.Key;  // a copy: the entry goes
  if (Spare) {
    Peers.erase(key);
  } else {
    Spare = Peers.extract(key);
  }
}

HttpHandlerAdmission HttpHandlerQueue::Post(const HttpPeerKey& key, std::function<void()>&& job, Ticket& ticket) {
  TMutexLock guard(Lock);
  if (Stopped) return HttpHandlerAdmission::Stopped;
  PeerState& peer = PeerOf(key);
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
  if (peer.Queue.size() >= Bounds.QueuedPerPeer) return HttpHandlerAdmission::PeerQueueFull;
  if (Waited >= Bounds.Queued) {
    ForgetIfIdle(peer);
    return HttpHandlerAdmission::QueueFull;
  }
  ticket = NextTicket++;
  peer.Queue.push_back({ticket, std::move(job)});
  ++Waited;
  // At its share, the sender comes into turn again when one of its jobs ends.
  if (peer.Running < Bounds.ThreadsPerPeer && !peer.InTurn) {
    peer.InTurn = true;
    Turns.push_back(&peer);
  }
  return HttpHandlerAdmission::Queued;
}

bool HttpHandlerQueue::Withdraw(const HttpPeerKey& key, Ticket ticket) {
  std::function<void()> dropped;
  {
    TMutexLock guard(Lock);
    const auto found = Peers.find(key);
    if (found == Peers.end()) return false;
    PeerState& peer = found->second;
    const auto at = std::find_if(peer.Queue.begin(), peer.Queue.end(),
                                 [ticket](const Waiting& waiting) { return waiting.Id == ticket; });
    if (at == peer.Queue.end()) return false;
    dropped = std::move(at->Job);
    peer.Queue.erase(at);
    --Waited;
    // A sender still in turn is passed over when its turn comes.
    ForgetIfIdle(peer);
  }
  return true;  // dropped goes here, outside the lock
}

std::optional<HttpHandlerQueue::Starting> HttpHandlerQueue::TakeNext() {
  while (Busy < Bounds.Threads() && !Turns.empty()) {
    PeerState* peer = Turns.front();
    Turns.pop_front();
    if (peer->Queue.empty() || peer->Running >= Bounds.ThreadsPerPeer) {
      peer->InTurn = false;
      ForgetIfIdle(*peer);
      continue;
    }
    Starting next{peer, std::move(peer->Queue.front().Job)};
    peer->Queue.pop_front();
    --Waited;
    ++peer->Running;
    ++Busy;
    // Its next job waits for the other senders' turns first.
    if (!peer->Queue.empty() && peer->Running < Bounds.ThreadsPerPeer) {
      Turns.push_back(peer);
    } else {
      peer->InTurn = false;
    }
    return next;
  }
  return std::nullopt;
}

void HttpHandlerQueue::Shutdown() {
  std::vector<std::function<void()>> dropped;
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
      for (auto& waiting : peer.Queue) dropped.push_back(std::move(waiting.Job));
      peer.Queue.clear();
      peer.InTurn = false;
    }
    Turns.clear();
    Waited = 0;
    threads.swap(Threads);
  }
  Wake.notify_all();
  dropped.clear();  // their captures go on this thread, outside the lock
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
      --peer.Running;
      --Busy;
      if (!Stopped && !peer.Queue.empty() && !peer.InTurn && peer.Running < Bounds.ThreadsPerPeer) {
        peer.InTurn = true;
        Turns.push_back(&peer);
      }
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
