#include "bridge/drivers/DatabaseCompanionKeys.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Threads.h"
#include "platform/AsciiText.h"
#include "platform/HostAddresses.h"
#include "platform/HttpClient.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

namespace {

using platform::AddressBytes;
using platform::HttpPeerKey;

// What a resolver's answer for host reaches.
std::string ReachesOf(const std::vector<AddressBytes>& addresses, const std::string& host) {
  if (addresses.empty()) return host;
  if (std::any_of(addresses.begin(), addresses.end(), platform::ReachesThisHost)) return TCompanionKeys::kLoopback;
  return platform::AddressText(addresses.front());
}

// localhost and the names under it, which libcurl answers itself with
// loopback addresses; one trailing dot or none.
bool IsLocalName(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  constexpr std::string_view local = "localhost";
  constexpr std::string_view under = ".localhost";
  return name == local || (name.size() > under.size() && name.ends_with(under));
}

TCompanionKeys::TAnswer Failed(const std::string& host, std::string why) {
  TCompanionKeys::TAnswer answer;
  answer.Reaches = host;
  answer.Failure = std::move(why);
  return answer;
}

}  // namespace

struct TCompanionKeys::TState {
  using TKeyHash = platform::HttpPeerKeyHash;
  using TBytes = std::array<unsigned char, 16>;

  // A remembered answer, charged to Charged; Age orders the answers of one
  // address (the oldest goes first).
  struct TEntry {
    TAnswer Answer;
    Clock::time_point At;
    HttpPeerKey Charged;
    std::uint64_t Age = 0;
  };
  // One call's wait for a name.
  struct TWait {
    HttpPeerKey Asker;
    std::function<void()> Started;  // emptied once run
    std::function<void(const TAnswer&)> Done;
  };
  // An address's part in a name that waits for a thread: its calls that
  // wait, whether it asked for a stale answer to be looked up anew, and the
  // name's place in its queue (0 while it has none).
  struct TAsk {
    std::size_t Waits = 0;
    bool Renew = false;
    std::uint64_t Place = 0;
  };
  // A name being looked up, or waiting for a thread to be.
  struct TName {
    bool Running = false;
    HttpPeerKey RunBy{};  // whose share runs it
    std::map<TWant, TWait> Waits;  // in the order the calls came
    std::unordered_map<HttpPeerKey, TAsk, TKeyHash> Askers;  // while it waits for a thread
  };
  // A client address with lookups running or names waiting.
  struct TAsker {
    std::size_t Running = 0;
    std::map<std::uint64_t, std::string> Queue;  // its waiting names by place: the oldest first
  };
  // A lookup to run: the name, and the starts of the calls that wait for it.
  struct TJob {
    std::string Host;
    std::vector<std::function<void()>> Started;
  };

  explicit TState(TResolver resolver) : Resolver(std::move(resolver)) {}

  const TResolver Resolver;  // empty: platform::HostAddresses
  platform::TMutex Lock;
  std::condition_variable Handed;  // a start or an answer was handed to the callers
  std::size_t Handing GUARDED_BY(Lock) = 0;
  bool Gone GUARDED_BY(Lock) = false;

  std::unordered_map<std::string, TEntry> Names GUARDED_BY(Lock);
  // Each address's remembered answers by age, and the addresses by how many
  // they are charged with: the one to give up an answer is the last.
  std::unordered_map<HttpPeerKey, std::map<std::uint64_t, std::string>, TKeyHash> Charges GUARDED_BY(Lock);
  std::set<std::pair<std::size_t, TBytes>> ChargeRanks GUARDED_BY(Lock);
  std::uint64_t NextAge GUARDED_BY(Lock) = 1;

  std::unordered_map<std::string, TName> Pending GUARDED_BY(Lock);
  std::unordered_map<TWant, std::string> WantNames GUARDED_BY(Lock);  // the name each wait is for
  std::unordered_map<HttpPeerKey, TAsker, TKeyHash> Askers GUARDED_BY(Lock);
  // The addresses with names waiting, by the lookups they run and the place
  // of their oldest name: the first is served next.
  std::map<std::pair<std::size_t, std::uint64_t>, HttpPeerKey> Ready GUARDED_BY(Lock);
  std::uint64_t NextPlace GUARDED_BY(Lock) = 1;
  std::size_t Running GUARDED_BY(Lock) = 0;

  // The answers remembered --------------------------------------------------

  // address's rank, from held to now answers; allocates only for an address
  // that had none.
  void Recharge(const HttpPeerKey& address, std::size_t held, std::size_t now) REQUIRES(Lock) {
    auto node = held > 0 ? ChargeRanks.extract({held, address.Bytes}) : decltype(ChargeRanks)::node_type{};
    if (now == 0) return;
    if (node.empty()) {
      ChargeRanks.emplace(now, address.Bytes);
      return;
    }
    node.value() = {now, address.Bytes};
    ChargeRanks.insert(std::move(node));
  }

  void Forget(const std::string& host) REQUIRES(Lock) {
    const auto found = Names.find(host);
    if (found == Names.end()) return;
    if (const auto charged = Charges.find(found->second.Charged); charged != Charges.end()) {
      const std::size_t held = charged->second.size();
      if (charged->second.erase(found->second.Age) > 0) Recharge(charged->first, held, held - 1);
      if (charged->second.empty()) Charges.erase(charged);
    }
    Names.erase(found);
  }

  void Remember(const std::string& host, const TAnswer& answer, const HttpPeerKey& asker) REQUIRES(Lock) {
    if (!answer.Failure.empty()) {
      // Not kept: the next call looks the name up again, as libcurl would
      // resolve it again; nor is an answer it had before used any more.
      Forget(host);
      return;
    }
    const std::uint64_t age = NextAge++;
    if (const auto found = Names.find(host); found != Names.end()) {
      // Looked up anew: the newest answer of the address it is charged to
      // (its node moves: nothing is allocated).
      auto& charged = Charges[found->second.Charged];
      auto node = charged.extract(found->second.Age);
      if (!node.empty()) {
        node.key() = age;
        charged.insert(std::move(node));
      }
      found->second.Answer = answer;
      found->second.At = Clock::now();
      found->second.Age = age;
      return;
    }
    if (Names.size() >= kNames && !ChargeRanks.empty()) {
      // The oldest answer of the address charged with the most.
      const HttpPeerKey most{ChargeRanks.rbegin()->second};
      if (const auto charged = Charges.find(most); charged != Charges.end() && !charged->second.empty()) {
        const std::string oldest = charged->second.begin()->second;
        Forget(oldest);
      }
    }
    auto& charged = Charges[asker];
    const std::size_t held = charged.size();
    try {
      const auto entry = Names.emplace(host, TEntry{answer, Clock::now(), asker, age}).first;
      try {
        charged.emplace(age, host);
        try {
          Recharge(asker, held, held + 1);
        } catch (...) {
          charged.erase(age);
          throw;
        }
      } catch (...) {
        Names.erase(entry);
        throw;
      }
    } catch (...) {
      if (charged.empty()) Charges.erase(asker);
      throw;
    }
  }

  // The lookups' queues -----------------------------------------------------

  static std::pair<std::size_t, std::uint64_t> RankOf(const TAsker& asker) {
    return {asker.Running, asker.Queue.begin()->first};
  }

  // key's place in Ready after change, which only takes names out of its
  // queue or changes what it runs: its node moves, nothing is allocated.
  template <class TChange>
  void Rerank(const HttpPeerKey& key, TAsker& asker, TChange change) REQUIRES(Lock) {
    auto node = asker.Queue.empty() ? decltype(Ready)::node_type{} : Ready.extract(RankOf(asker));
    change();
    if (asker.Queue.empty() || node.empty()) return;
    node.key() = RankOf(asker);
    Ready.insert(std::move(node));
  }

  void Tidy(const HttpPeerKey& key) REQUIRES(Lock) {
    if (const auto found = Askers.find(key);
        found != Askers.end() && found->second.Running == 0 && found->second.Queue.empty()) {
      Askers.erase(found);
    }
  }

  // key asks for host, which waits for a thread (one more call of key's
  // waiting for it, or renew: its stale answer is to be looked up anew):
  // host joins key's queue unless it is there already. Throws only when no
  // memory is left, having changed nothing but what it can leave (an empty
  // part).
  void Ask(const std::string& host, TName& name, const HttpPeerKey& key, bool renew) REQUIRES(Lock) {
    TAsk& ask = name.Askers[key];
    if (ask.Place == 0) {
      try {
        TAsker& asker = Askers[key];
        const std::uint64_t place = NextPlace++;
        if (asker.Queue.empty()) {
          const auto ranked = Ready.emplace(std::make_pair(asker.Running, place), key).first;
          try {
            asker.Queue.emplace(place, host);
          } catch (...) {
            Ready.erase(ranked);
            throw;
          }
        } else {
          asker.Queue.emplace(place, host);  // newer than its oldest: its rank stays
        }
        ask.Place = place;
      } catch (...) {
        if (ask.Waits == 0 && !ask.Renew) name.Askers.erase(key);
        Tidy(key);
        throw;
      }
    }
    if (renew) {
      ask.Renew = true;
    } else {
      ++ask.Waits;
    }
  }

  // Takes the name at place out of key's queue.
  void Dequeue(const HttpPeerKey& key, std::uint64_t place) REQUIRES(Lock) {
    if (place == 0) return;
    const auto found = Askers.find(key);
    if (found == Askers.end()) return;
    Rerank(key, found->second, [&] { found->second.Queue.erase(place); });
    Tidy(key);
  }

  // host waits for nothing any more when no call waits for it and no
  // address asks for it anew before its lookup starts: it goes.
  void DropIfUnwanted(const std::string& host) REQUIRES(Lock) {
    const auto pending = Pending.find(host);
    if (pending != Pending.end() && !pending->second.Running && pending->second.Askers.empty()) {
      Pending.erase(pending);
    }
  }

  // want waits no more: its name goes when nothing else waits for it before
  // its lookup starts.
  void Drop(TWant want) REQUIRES(Lock) {
    const auto named = WantNames.find(want);
    if (named == WantNames.end()) return;
    const std::string host = std::move(named->second);
    WantNames.erase(named);
    const auto pending = Pending.find(host);
    if (pending == Pending.end()) return;
    TName& name = pending->second;
    if (const auto wait = name.Waits.find(want); wait != name.Waits.end()) {
      const HttpPeerKey asker = wait->second.Asker;
      name.Waits.erase(wait);
      if (name.Running) return;
      if (const auto ask = name.Askers.find(asker); ask != name.Askers.end()) {
        if (ask->second.Waits > 0) --ask->second.Waits;
        if (ask->second.Waits == 0 && !ask->second.Renew) {
          Dequeue(asker, ask->second.Place);
          name.Askers.erase(ask);
        }
      }
    }
    DropIfUnwanted(host);
  }

  // The next lookup to run when a thread is free for it: the oldest name of
  // the address that runs the fewest, counted as running; its calls' starts
  // are to be run (counted in Handing until they have).
  std::optional<TJob> Next() REQUIRES(Lock) {
    if (Gone || Running >= kLookups || Ready.empty()) return std::nullopt;
    const auto first = Ready.begin();
    if (first->first.first >= kAddressLookups) return std::nullopt;  // every address with names runs its share
    const HttpPeerKey key = first->second;
    const auto asker = Askers.find(key);
    if (asker == Askers.end() || asker->second.Queue.empty()) return std::nullopt;
    const auto pending = Pending.find(asker->second.Queue.begin()->second);
    if (pending == Pending.end()) return std::nullopt;
    TName& name = pending->second;
    // What may fail is made first: past it nothing is allocated.
    TJob job;
    job.Host = pending->first;
    job.Started.reserve(name.Waits.size());
    // Out of every queue it waits in; the address's lookup is counted.
    for (const auto& [other, ask] : name.Askers) {
      const std::uint64_t place = ask.Place;
      if (other == key) {
        Rerank(key, asker->second, [&] {
          asker->second.Queue.erase(place);
          ++asker->second.Running;
        });
      } else {
        Dequeue(other, place);
      }
    }
    name.Askers.clear();
    name.Running = true;
    name.RunBy = key;
    ++Running;
    for (auto& [want, wait] : name.Waits) {
      if (wait.Started) job.Started.push_back(std::move(wait.Started));
      wait.Started = nullptr;
    }
    ++Handing;
    return job;
  }

  // Runs job's starts, outside the lock.
  static void RunStarts(const std::shared_ptr<TState>& state, TJob& job) {
    for (auto& started : job.Started) {
      try {
        started();
      } catch (...) {
        // Each reports its own failures.
      }
    }
    job.Started.clear();
    {
      platform::TMutexLock guard(state->Lock);
      --state->Handing;
    }
    state->Handed.notify_all();
  }

  // host's lookup has answered: its calls are told, and the next lookup
  // this thread may run is answered.
  static std::optional<TJob> Finish(const std::shared_ptr<TState>& state, const std::string& host,
                                    const TAnswer& answer) {
    std::vector<std::function<void(const TAnswer&)>> waiting;
    {
      platform::TMutexLock guard(state->Lock);
      --state->Running;
      const auto found = state->Pending.find(host);
      HttpPeerKey runBy{};
      if (found != state->Pending.end()) {
        runBy = found->second.RunBy;
        waiting.reserve(found->second.Waits.size());
        for (auto& [want, wait] : found->second.Waits) {
          state->WantNames.erase(want);
          waiting.push_back(std::move(wait.Done));
        }
        state->Pending.erase(found);
      }
      if (const auto asker = state->Askers.find(runBy); asker != state->Askers.end()) {
        state->Rerank(runBy, asker->second, [&] { --asker->second.Running; });
        state->Tidy(runBy);
      }
      if (state->Gone) return std::nullopt;
      try {
        state->Remember(host, answer, runBy);
      } catch (...) {
        // No memory to remember it: the next call looks it up again.
      }
      ++state->Handing;
    }
    for (auto& done : waiting) {
      try {
        if (done) done(answer);
      } catch (...) {
        // Each reports its own failures.
      }
    }
    std::optional<TJob> next;
    {
      platform::TMutexLock guard(state->Lock);
      --state->Handing;
      // The thread free now goes to the address that runs the fewest.
      try {
        next = state->Next();
      } catch (...) {
        // No memory for the next start: the next lookup that ends tries again.
      }
    }
    state->Handed.notify_all();
    return next;
  }

  static TAnswer Lookup(const TState& state, const std::string& host) {
    TAnswer answer;
    try {
      std::vector<AddressBytes> found =
          state.Resolver ? state.Resolver(host, answer.Failure) : platform::HostAddresses(host, false, &answer.Failure);
      answer.Reaches = ReachesOf(found, host);
      if (!found.empty()) {
        answer.Failure.clear();
        answer.Addresses = std::make_shared<const std::vector<AddressBytes>>(std::move(found));
      } else if (answer.Failure.empty()) {
        answer.Failure = "no address";
      }
    } catch (...) {
      answer = Failed(host, "no memory for the resolver's answer");
    }
    return answer;
  }

  // Starts job, counted already, and the lookups after it on its thread;
  // a lookup whose thread cannot start is answered as a failure.
  static void Launch(const std::shared_ptr<TState>& state, std::optional<TJob> job);

  class TLookupThread;
};

// A thread of lookups ("DNS Lookup"): the first it was given, then, as long
// as one waits that it may run, the next; it frees itself once none does.
// Nobody waits for a resolver.
class TCompanionKeys::TState::TLookupThread final : public core::TSimpleThread {
public:
  TLookupThread(std::shared_ptr<TState> state, std::string host)
      : TSimpleThread(true, "DNS Lookup"), State(std::move(state)), Host(std::move(host)) {}

  // Starts it; throws (and frees it) when no thread can start.
  static void Run(std::shared_ptr<TState> state, std::string host) {
    auto* lookup = new TLookupThread(std::move(state), std::move(host));
    try {
      lookup->Start();
    } catch (...) {
      delete lookup;  // never started
      throw;
    }
  }

protected:
  void Execute() override {
    // Freed on this thread when Execute returns (the base class lets a
    // thread's object go from its own body), perhaps before Run returns.
    const std::shared_ptr<TLookupThread> self(this);
    std::string host = Host;
    for (;;) {
      const TAnswer answer = Lookup(*State, host);
      std::optional<TJob> next = Finish(State, host, answer);
      if (!next) return;
      RunStarts(State, *next);
      host = std::move(next->Host);
    }
  }

private:
  const std::shared_ptr<TState> State;
  const std::string Host;
};

void TCompanionKeys::TState::Launch(const std::shared_ptr<TState>& state, std::optional<TJob> job) {
  while (job) {
    RunStarts(state, *job);
    try {
      TLookupThread::Run(state, job->Host);
      return;
    } catch (...) {
      job = Finish(state, job->Host, Failed(job->Host, "no thread could be started to look the name up"));
    }
  }
}

TCompanionKeys::TCompanionKeys(TResolver resolver) : State(std::make_shared<TState>(std::move(resolver))) {}

TCompanionKeys::~TCompanionKeys() { Close(); }

void TCompanionKeys::Close() {
  platform::TUniqueLock lock(State->Lock);
  State->Gone = true;
  // What waits for a thread is dropped; the running lookups find nobody.
  State->Ready.clear();
  State->Askers.clear();
  for (auto found = State->Pending.begin(); found != State->Pending.end();) {
    found = found->second.Running ? std::next(found) : State->Pending.erase(found);
  }
  while (State->Handing > 0) State->Handed.wait(lock.Native());
}

bool TCompanionKeys::HostAndPort(const std::string& url, std::string& host, std::string& port) {
  const std::string origin = platform::HttpOrigin(url);
  const auto scheme = origin.find("://");
  const auto colon = origin.rfind(':');
  if (scheme == std::string::npos || colon == std::string::npos || colon <= scheme + 3) return false;
  host = origin.substr(scheme + 3, colon - scheme - 3);
  port = origin.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty();
}

std::optional<TCompanionKeys::TAnswer> TCompanionKeys::Known(const std::string& spelled,
                                                              const platform::HttpPeerKey& asker) {
  const std::string host = platform::ToLowerAscii(spelled);
  if (IsLocalName(host)) return TAnswer{kLoopback, nullptr, {}};
  if (const auto numeric = platform::HostAddresses(host, true); !numeric.empty()) {
    return TAnswer{ReachesOf(numeric, host), nullptr, {}};
  }
  TAnswer answer;
  std::optional<TState::TJob> job;
  {
    platform::TMutexLock guard(State->Lock);
    const auto found = State->Names.find(host);
    if (found == State->Names.end()) return std::nullopt;
    answer = found->second.Answer;
    if (Clock::now() - found->second.At < kFresh || State->Gone) return answer;
    // Stale: used meanwhile, looked up anew from asker's share (unless it
    // runs already, or asker asked for it already).
    const auto pending = State->Pending.find(host);
    if (pending != State->Pending.end() &&
        (pending->second.Running || pending->second.Askers.contains(asker))) {
      return answer;
    }
    try {
      TState::TName& name = State->Pending[host];
      try {
        State->Ask(host, name, asker, true);
      } catch (...) {
        State->DropIfUnwanted(host);
        throw;
      }
      job = State->Next();
    } catch (...) {
      return answer;  // no memory to look it up anew: the next call asks again
    }
  }
  TState::Launch(State, std::move(job));
  return answer;
}

void TCompanionKeys::Resolve(const std::string& spelled, const platform::HttpPeerKey& asker, TWant want,
                             std::function<void()> started, std::function<void(const TAnswer& answer)> done) {
  const std::string host = platform::ToLowerAscii(spelled);
  std::optional<TAnswer> known;
  std::optional<TState::TJob> job;
  bool running = false;
  {
    platform::TMutexLock guard(State->Lock);
    if (State->Gone) return;
    const auto found = State->Names.find(host);
    if (found != State->Names.end() && Clock::now() - found->second.At < kFresh && !State->Pending.contains(host)) {
      // Answered since the caller found nothing (its lookup ended in
      // between): the answer, at once, rather than a second lookup.
      known = found->second.Answer;
    } else {
      try {
        State->WantNames.emplace(want, host);
        TState::TName& name = State->Pending[host];
        running = name.Running;
        auto& wait = name.Waits[want];
        wait.Asker = asker;
        wait.Done = std::move(done);
        if (!running) {
          wait.Started = std::move(started);
          State->Ask(host, name, asker, false);
          job = State->Next();
        }
      } catch (...) {
        State->Drop(want);
        throw;
      }
    }
  }
  if (known) {
    done(*known);
    return;
  }
  if (running && started) started();
  TState::Launch(State, std::move(job));
}

void TCompanionKeys::Leave(TWant want) {
  platform::TMutexLock guard(State->Lock);
  State->Drop(want);
}

}  // namespace sentrova::bridge
