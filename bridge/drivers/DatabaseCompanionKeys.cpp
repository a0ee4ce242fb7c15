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
  std::unordered_map<std::string, std::vector<std::function<void()>>> Pending GUARDED_BY(Lock);
  std::deque<std::string> Queued GUARDED_BY(Lock);
  std::size_t Running GUARDED_BY(Lock) = 0;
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

  // Starts the lookup of host, counted in Running already; when no thread
  // can start, host is remembered as not resolving and its callers dropped.
  static void Start(const std::shared_ptr<TState>& state, const std::string& host) {
    try {
      TCompanionLookup::Run(host, [state, host](std::vector<AddressBytes> found) {
        Answered(state, host, ReachesOf(found, host));
      });
    } catch (...) {
      platform::TMutexLock guard(state->Lock);
      --state->Running;
      state->Pending.erase(host);
      if (!state->Gone) state->Remember(host, host);
    }
  }

  static void Answered(const std::shared_ptr<TState>& state, const std::string& host, std::string reaches) {
    std::vector<std::function<void()>> waiting;
    std::string next;
    {
      platform::TMutexLock guard(state->Lock);
      if (const auto found = state->Pending.find(host); found != state->Pending.end()) {
        waiting = std::move(found->second);
        state->Pending.erase(found);
      }
      if (state->Gone) {
        --state->Running;
        return;
      }
      state->Remember(host, std::move(reaches));
      if (state->Queued.empty()) {
        --state->Running;
      } else {
        next = std::move(state->Queued.front());  // takes this lookup's place
        state->Queued.pop_front();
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
    if (!next.empty()) Start(state, next);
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
  Resolve(host, nullptr);  // stale: used meanwhile, looked up anew
  return reaches;
}

void TCompanionKeys::Resolve(const std::string& spelled, std::function<void()> done) {
  const std::string host = platform::ToLowerAscii(spelled);
  {
    platform::TMutexLock guard(State->Lock);
    if (State->Gone) return;
    auto [entry, first] = State->Pending.try_emplace(host);
    if (done) entry->second.push_back(std::move(done));
    if (!first) return;
    if (State->Running >= kLookups) {
      State->Queued.push_back(host);
      return;
    }
    ++State->Running;
  }
  TState::Start(State, host);
}

}  // namespace sentrova::bridge
