#include "bridge/drivers/DatabaseCompanionKeys.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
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

// One lookup on a thread of its own ("DNS Lookup"), which frees itself once
// done has had the answer: nobody waits for a resolver.
class TCompanionLookup final : public core::TSimpleThread {
public:
  TCompanionLookup(std::string host, std::function<void(std::vector<AddressBytes>)> done)
      : TSimpleThread(true, "DNS Lookup"), FHost(std::move(host)), FDone(std::move(done)) {}

  // Starts it; throws (and frees it) when no thread can start.
  static void Run(std::string host, std::function<void(std::vector<AddressBytes>)> done) {
    auto* lookup = new TCompanionLookup(std::move(host), std::move(done));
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
    const std::shared_ptr<TCompanionLookup> self(this);
    std::vector<AddressBytes> found;
    try {
      found = platform::HostAddresses(FHost, false);
    } catch (...) {
      found.clear();  // no memory for the answer: as a name that does not resolve
    }
    FDone(std::move(found));
  }

private:
  const std::string FHost;
  const std::function<void(std::vector<AddressBytes>)> FDone;
};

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

}  // namespace

struct TCompanionKeys::TState {
  struct TEntry {
    std::string Reaches;
    Clock::time_point At;
  };

  platform::TMutex Lock;
  std::condition_variable Handed;  // an answer's waiting calls were told
  std::unordered_map<std::string, TEntry> Names GUARDED_BY(Lock);
  // Names being looked up or waiting for a lookup, with what waits for each.
  struct TPending {
    platform::HttpPeerKey Asker;
    std::vector<std::function<void()>> Waiting;
  };
  std::unordered_map<std::string, TPending> Pending GUARDED_BY(Lock);
  // The names waiting for a lookup's thread, in the order they came.
  std::deque<std::string> Queued GUARDED_BY(Lock);
  std::size_t Running GUARDED_BY(Lock) = 0;
  // Lookups running by the address that asked, erased at none.
  std::unordered_map<platform::HttpPeerKey, std::size_t, platform::HttpPeerKeyHash> RunningBy GUARDED_BY(Lock);
  std::size_t Handing GUARDED_BY(Lock) = 0;
  bool Gone GUARDED_BY(Lock) = false;

  void Remember(const std::string& host, std::string reaches) REQUIRES(Lock) {
    if (Names.size() >= kNames && !Names.contains(host)) {
      const auto oldest = std::min_element(Names.begin(), Names.end(),
                                           [](const auto& a, const auto& b) { return a.second.At < b.second.At; });
      Names.erase(oldest);
    }
    Names[host] = TEntry{std::move(reaches), Clock::now()};
  }

  static constexpr std::size_t kPerAsker = kLookups / 2;

  std::size_t RunningOf(const platform::HttpPeerKey& asker) const REQUIRES(Lock) {
    const auto found = RunningBy.find(asker);
    return found == RunningBy.end() ? 0 : found->second;
  }
  void Counted(const platform::HttpPeerKey& asker) REQUIRES(Lock) {
    ++Running;
    ++RunningBy[asker];
  }
  void Uncounted(const platform::HttpPeerKey& asker) REQUIRES(Lock) {
    --Running;
    if (const auto found = RunningBy.find(asker); found != RunningBy.end() && --found->second == 0) {
      RunningBy.erase(found);
    }
  }
  // The queued name whose asker runs the fewest lookups, below its half,
  // the oldest between equals, taken out of the queue and counted; empty
  // when none may start.
  std::string Next() REQUIRES(Lock) {
    if (Running >= kLookups) return {};
    auto chosen = Queued.end();
    std::size_t fewest = kPerAsker;
    for (auto at = Queued.begin(); at != Queued.end(); ++at) {
      const std::size_t running = RunningOf(Pending[*at].Asker);
      if (running < fewest) {
        chosen = at;
        fewest = running;
      }
    }
    if (chosen == Queued.end()) return {};
    std::string host = std::move(*chosen);
    Queued.erase(chosen);
    Counted(Pending[host].Asker);
    return host;
  }

  // Starts the lookups of hosts, counted already; a host whose thread
  // cannot start is remembered as not resolving and its callers dropped.
  static void Start(const std::shared_ptr<TState>& state, std::vector<std::string> hosts) {
    for (const std::string& host : hosts) {
      try {
        TCompanionLookup::Run(host, [state, host](std::vector<AddressBytes> found) {
          Answered(state, host, ReachesOf(found, host));
        });
      } catch (...) {
        platform::TMutexLock guard(state->Lock);
        if (const auto pending = state->Pending.find(host); pending != state->Pending.end()) {
          state->Uncounted(pending->second.Asker);
          state->Pending.erase(pending);
        }
        if (!state->Gone) state->Remember(host, host);
      }
    }
  }

  static void Answered(const std::shared_ptr<TState>& state, const std::string& host, std::string reaches) {
    std::vector<std::function<void()>> waiting;
    std::vector<std::string> next;
    {
      platform::TMutexLock guard(state->Lock);
      if (const auto found = state->Pending.find(host); found != state->Pending.end()) {
        waiting = std::move(found->second.Waiting);
        state->Uncounted(found->second.Asker);
        state->Pending.erase(found);
      }
      if (state->Gone) return;
      state->Remember(host, std::move(reaches));
      // The threads free now (this one's, and another's that its asker's
      // bound kept idle) go to the names that wait.
      for (std::string queued = state->Next(); !queued.empty(); queued = state->Next()) {
        next.push_back(std::move(queued));
      }
      ++state->Handing;
    }
    for (auto& done : waiting) {
      try {
        if (done) done();
      } catch (...) {
        // Each reports its own failures.
      }
    }
    {
      platform::TMutexLock guard(state->Lock);
      --state->Handing;
    }
    state->Handed.notify_all();
    Start(state, std::move(next));
  }
};

TCompanionKeys::TCompanionKeys() : State(std::make_shared<TState>()) {}

TCompanionKeys::~TCompanionKeys() {
  platform::TUniqueLock lock(State->Lock);
  State->Gone = true;
  State->Queued.clear();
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

std::optional<std::string> TCompanionKeys::Reaches(const std::string& spelled) {
  const std::string host = platform::ToLowerAscii(spelled);
  if (IsLocalName(host)) return std::string(kLoopback);
  if (const auto numeric = platform::HostAddresses(host, true); !numeric.empty()) return ReachesOf(numeric, host);
  std::string reaches;
  {
    platform::TMutexLock guard(State->Lock);
    const auto found = State->Names.find(host);
    if (found == State->Names.end()) return std::nullopt;
    reaches = found->second.Reaches;
    if (Clock::now() - found->second.At < kFresh || State->Pending.contains(host)) return reaches;
  }
  // Stale: used meanwhile, looked up anew, counted against no client.
  Resolve(host, platform::HttpPeerKey{}, nullptr);
  return reaches;
}

void TCompanionKeys::Resolve(const std::string& spelled, const platform::HttpPeerKey& asker,
                             std::function<void()> done) {
  const std::string host = platform::ToLowerAscii(spelled);
  std::vector<std::string> start;
  {
    platform::TMutexLock guard(State->Lock);
    if (State->Gone) return;
    auto [entry, first] = State->Pending.try_emplace(host, TState::TPending{asker, {}});
    if (done) entry->second.Waiting.push_back(std::move(done));
    if (!first) return;
    State->Queued.push_back(host);
    std::string next = State->Next();
    if (next.empty()) return;
    start.push_back(std::move(next));
  }
  TState::Start(State, std::move(start));
}

}  // namespace sentrova::bridge
