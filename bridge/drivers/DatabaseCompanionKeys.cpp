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

// What a resolver's answer for host reaches.
std::string ReachesOf(const std::vector<AddressBytes>& addresses, const std::string& host) {
  if (addresses.empty()) return host;
  if (std::any_of(addresses.begin(), addresses.end(), platform::ReachesThisHost)) return TCompanionKeys::kLoopback;
  return platform::AddressText(addresses.front());
}

// One lookup on a thread of its own ("DNS Lookup"), which frees itself once
// done has had the answer: nobody waits for a resolver.
class TCompanionLookup final : public core::TSimpleThread {
public:
  TCompanionLookup(std::string host, std::function<void(TCompanionKeys::TAnswer)> done)
      : TSimpleThread(true, "DNS Lookup"), FHost(std::move(host)), FDone(std::move(done)) {}

  // Starts it; throws (and frees it) when no thread can start.
  static void Run(std::string host, std::function<void(TCompanionKeys::TAnswer)> done) {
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
    TCompanionKeys::TAnswer answer;
    try {
      std::vector<AddressBytes> found = platform::HostAddresses(FHost, false, &answer.Failure);
      answer.Reaches = ReachesOf(found, FHost);
      if (!found.empty()) {
        answer.Failure.clear();
        answer.Addresses = std::make_shared<const std::vector<AddressBytes>>(std::move(found));
      }
    } catch (...) {
      answer = {};
      answer.Reaches = FHost;
      answer.Failure = "no memory for the resolver's answer";
    }
    FDone(std::move(answer));
  }

private:
  const std::string FHost;
  const std::function<void(TCompanionKeys::TAnswer)> FDone;
};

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
    TAnswer Answer;
    Clock::time_point At;
  };

  platform::TMutex Lock;
  std::condition_variable Handed;  // an answer's waiting calls were told
  std::unordered_map<std::string, TEntry> Names GUARDED_BY(Lock);
  // Names being looked up or waiting for a lookup's thread, with what waits
  // for each.
  std::unordered_map<std::string, std::vector<std::function<void(const TAnswer&)>>> Pending GUARDED_BY(Lock);
  // The names waiting for a lookup's thread (beyond kLookups), in the order
  // they came.
  std::deque<std::string> Queued GUARDED_BY(Lock);
  std::size_t Running GUARDED_BY(Lock) = 0;
  std::size_t Handing GUARDED_BY(Lock) = 0;
  bool Gone GUARDED_BY(Lock) = false;

  void Remember(const std::string& host, const TAnswer& answer) REQUIRES(Lock) {
    if (!answer.Failure.empty()) {
      // Not kept: the next call looks the name up again, as libcurl would
      // resolve it again; nor is an answer it had before used any more.
      Names.erase(host);
      return;
    }
    if (Names.size() >= kNames && !Names.contains(host)) {
      const auto oldest = std::min_element(Names.begin(), Names.end(),
                                           [](const auto& a, const auto& b) { return a.second.At < b.second.At; });
      Names.erase(oldest);
    }
    Names[host] = TEntry{answer, Clock::now()};
  }

  // The next queued name, counted, when a lookup's thread is free; empty
  // otherwise.
  std::string Next() REQUIRES(Lock) {
    if (Running >= kLookups || Queued.empty()) return {};
    std::string host = std::move(Queued.front());
    Queued.pop_front();
    ++Running;
    return host;
  }

  // Starts the lookups of hosts, counted already; a host whose thread
  // cannot start is answered as a failure.
  static void Start(const std::shared_ptr<TState>& state, std::vector<std::string> hosts) {
    for (const std::string& host : hosts) {
      try {
        TCompanionLookup::Run(host, [state, host](TAnswer answer) { Answered(state, host, std::move(answer)); });
      } catch (...) {
        TAnswer failed;
        failed.Reaches = host;
        failed.Failure = "no thread could be started to look the name up";
        Answered(state, host, std::move(failed));
      }
    }
  }

  static void Answered(const std::shared_ptr<TState>& state, const std::string& host, TAnswer answer) {
    std::vector<std::function<void(const TAnswer&)>> waiting;
    std::vector<std::string> next;
    {
      platform::TMutexLock guard(state->Lock);
      if (const auto found = state->Pending.find(host); found != state->Pending.end()) {
        waiting = std::move(found->second);
        state->Pending.erase(found);
      }
      --state->Running;
      if (state->Gone) return;
      state->Remember(host, answer);
      // The thread free now goes to the name that waited longest.
      if (std::string queued = state->Next(); !queued.empty()) next.push_back(std::move(queued));
      ++state->Handing;
    }
    for (auto& done : waiting) {
      try {
        if (done) done(answer);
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

std::optional<TCompanionKeys::TAnswer> TCompanionKeys::Known(const std::string& spelled) {
  const std::string host = platform::ToLowerAscii(spelled);
  if (IsLocalName(host)) return TAnswer{kLoopback, nullptr, {}};
  if (const auto numeric = platform::HostAddresses(host, true); !numeric.empty()) {
    return TAnswer{ReachesOf(numeric, host), nullptr, {}};
  }
  TAnswer answer;
  {
    platform::TMutexLock guard(State->Lock);
    const auto found = State->Names.find(host);
    if (found == State->Names.end()) return std::nullopt;
    answer = found->second.Answer;
    if (Clock::now() - found->second.At < kFresh || State->Pending.contains(host)) return answer;
  }
  // Stale: used meanwhile, looked up anew.
  Resolve(host, nullptr);
  return answer;
}

void TCompanionKeys::Resolve(const std::string& spelled, std::function<void(const TAnswer& answer)> done) {
  const std::string host = platform::ToLowerAscii(spelled);
  std::vector<std::string> start;
  std::optional<TAnswer> known;
  {
    platform::TMutexLock guard(State->Lock);
    if (State->Gone) return;
    // Answered since the caller found nothing (its lookup ended in
    // between): the answer, at once, rather than a second lookup.
    if (const auto found = State->Names.find(host);
        done && found != State->Names.end() && Clock::now() - found->second.At < kFresh &&
        !State->Pending.contains(host)) {
      known = found->second.Answer;
    }
  }
  if (known) {
    done(*known);
    return;
  }
  {
    platform::TMutexLock guard(State->Lock);
    if (State->Gone) return;
    auto [entry, first] = State->Pending.try_emplace(host);
    if (done) entry->second.push_back(std::move(done));
    if (!first) return;
    State->Queued.push_back(host);
    std::string next = State->Next();
    if (next.empty()) return;
    start.push_back(std::move(next));
  }
  TState::Start(State, std::move(start));
}

}  // namespace sentrova::bridge
