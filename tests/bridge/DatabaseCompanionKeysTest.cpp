// The lookups of the companions' host names, shared by the client addresses
// that ask for them (bridge/drivers/DatabaseCompanionKeys.h), through the
// database calls' turns that wait for them (DatabaseCallTurns::TakeAt), with
// a resolver the test controls: names under .never.test are not answered
// until the test lets them go (a name server that does not answer), every
// other name at once.

#include "bridge/drivers/DatabaseCallTurns.h"
#include "bridge/drivers/DatabaseCompanionKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/HostAddresses.h"
#include "platform/HttpPeerKey.h"
#include "tests/support/Waiting.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::WaitUntil;

// The resolver: shared with the lookups' threads, which may still be in it
// when a test ends (it lets them go and waits for them to leave).
class TKeysResolver {
public:
  static TDatabaseCallTurns::TResolver Of(const std::shared_ptr<TKeysResolver>& resolver) {
    return [resolver](const std::string& host, std::string& failure) { return resolver->Resolve(host, failure); };
  }

  // Every name asked for, in the order the lookups started.
  std::vector<std::string> Asked() {
    std::lock_guard guard(Mutex);
    return AskedNames;
  }
  std::size_t TimesAsked(const std::string& host) {
    const auto asked = Asked();
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), host));
  }
  // The lookups not answered now, and the most there were at once.
  std::size_t Unanswered() {
    std::lock_guard guard(Mutex);
    return Blocked;
  }
  std::size_t MostUnanswered() {
    std::lock_guard guard(Mutex);
    return MostBlocked;
  }
  // The lookups inside the resolver now.
  std::size_t Inside() {
    std::lock_guard guard(Mutex);
    return Running;
  }
  // host's lookup (one running or to come) fails now; every one from now
  // with AllOf.
  void Answer(const std::string& host) {
    {
      std::lock_guard guard(Mutex);
      Answered.insert(host);
    }
    Changed.notify_all();
  }
  void AnswerAll() {
    {
      std::lock_guard guard(Mutex);
      All = true;
    }
    Changed.notify_all();
  }

private:
  std::vector<platform::AddressBytes> Resolve(const std::string& host, std::string& failure) {
    std::unique_lock lock(Mutex);
    AskedNames.push_back(host);
    ++Running;
    if (host.ends_with(".never.test")) {
      ++Blocked;
      MostBlocked = std::max(MostBlocked, Blocked);
      Changed.wait(lock, [&] { return All || Answered.contains(host); });
      --Blocked;
      --Running;
      failure = "Temporary failure in name resolution";
      return {};
    }
    --Running;
    // A documentation address of its own for each name: a companion each.
    const auto bytes = platform::HostAddresses("192.0.2." + std::to_string(AskedNames.size() % 250 + 1), true);
    return bytes;
  }

  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::string> AskedNames;
  std::set<std::string> Answered;
  bool All = false;
  std::size_t Blocked = 0;
  std::size_t MostBlocked = 0;
  std::size_t Running = 0;
};

// What the calls were told, by the name each call was given: "turn", "ran
// out", "not found: REASON", "gave way" or "gave way, queued" (behind its
// address's share of the lookups). The turns are let go at once.
class TKeysCalls {
public:
  TDatabaseCallTurns::TGranted Call(std::string name) {
    return [this, name = std::move(name)](TDatabaseCallTurns::TTurn turn, const TDatabaseCallTurns::TNoTurn& why) {
      std::lock_guard guard(Mutex);
      using TWhy = TDatabaseCallTurns::TNoTurn::TWhy;
      Told[name].push_back(turn                              ? "turn"
                           : why.Why == TWhy::LookupTimedOut ? "ran out"
                           : why.Why == TWhy::NotResolved    ? "not found: " + why.Reason
                           : why.Why == TWhy::AllFullQueued  ? "gave way, queued"
                                                             : "gave way");
    };
  }
  std::vector<std::string> Of(const std::string& name) {
    std::lock_guard guard(Mutex);
    const auto found = Told.find(name);
    return found == Told.end() ? std::vector<std::string>{} : found->second;
  }
  std::size_t Count(const std::string& name) { return Of(name).size(); }

private:
  std::mutex Mutex;
  std::map<std::string, std::vector<std::string>> Told;
};

std::string KeysUrl(const std::string& host) { return "https://" + host + ":5443/PlatewiseDatabase/QueryLPR"; }

TDatabaseCallTurns::TCaller KeysCaller(unsigned char last, std::string session) {
  const unsigned char bytes[4] = {127, 0, 0, last};
  return {platform::MakeHttpPeerKey(bytes), std::move(session)};
}

constexpr TDatabaseCallTurns::TBounds kKeysBounds{.Calls = 64, .PerName = 50};

// The resolver's threads have left it: nothing of the test runs there when
// the turns go.
void LetTheLookupsEnd(TKeysResolver& resolver) {
  resolver.AnswerAll();
  EXPECT_TRUE(WaitUntil([&] { return resolver.Inside() == 0; }));
}

// The turns over the test's resolver, whose lookups are let go at the end
// whatever the test found (a failed assertion leaves no thread waiting).
struct TKeysRun {
  std::shared_ptr<TKeysResolver> Resolver = std::make_shared<TKeysResolver>();
  TDatabaseCallTurns Turns{TKeysResolver::Of(Resolver)};
  ~TKeysRun() { LetTheLookupsEnd(*Resolver); }
};

// One client address's names that no name server answers (more than the
// build before ran at once in all, 1,024) hold its own share of the lookups
// and no more: another address's name is looked up at once beside them, and
// its call has its turn as soon as its own lookup answers, though the
// flooding address asked for that name first. A name waiting for its
// address's share runs no limit of its call's: its limit starts when its
// lookup does.
TEST(DatabaseLookups, OneAddresssNamesThatNeverAnswerDoNotDelayAnotherAddresssName) {
  TKeysCalls calls;  // outlives the turns, which may still tell it
  TKeysRun run;
  auto& resolver = run.Resolver;
  auto& turns = run.Turns;
  TDatabaseCallTurns::TTicket ticket = 0;
  const auto flooder = KeysCaller(2, "flood");
  constexpr int kNames = 1100;
  for (int i = 0; i < kNames; ++i) {
    EXPECT_FALSE(turns.TakeAt(KeysUrl("n" + std::to_string(i) + ".never.test"), "a", kKeysBounds, flooder, 1h,
                              calls.Call("flood"), ticket));
  }
  // The site's name, asked by the flooder first; and a name of the flooder's
  // own with a short limit, behind its others.
  EXPECT_FALSE(turns.TakeAt(KeysUrl("companion.site"), "a", kKeysBounds, flooder, 1h, calls.Call("flood's site"),
                            ticket));
  const auto lateAsked = TDatabaseCallTurns::Clock::now();
  EXPECT_FALSE(turns.TakeAt(KeysUrl("late.test"), "a", kKeysBounds, flooder, 300ms, calls.Call("late"), ticket));
  ASSERT_TRUE(WaitUntil([&] { return resolver->Unanswered() >= TCompanionKeys::kAddressLookups; }));

  EXPECT_FALSE(turns.TakeAt(KeysUrl("companion.site"), "a", kKeysBounds, KeysCaller(1, "site"), 1h,
                            calls.Call("site"), ticket));
  EXPECT_TRUE(WaitUntil([&] { return calls.Count("site") == 1; })) << "the site's name waited behind the flood";
  EXPECT_EQ(calls.Of("site"), std::vector<std::string>{"turn"});
  EXPECT_EQ(calls.Of("flood's site"), std::vector<std::string>{"turn"}) << "the flooder's call shares the answer";
  EXPECT_EQ(resolver->TimesAsked("companion.site"), 1u);
  EXPECT_EQ(resolver->MostUnanswered(), TCompanionKeys::kAddressLookups);

  // A caller that holds a thread while it waits (a connection test) has its
  // limit from its asking, its wait behind its own address's names included.
  EXPECT_FALSE(turns.TakeAt(KeysUrl("tested.test"), "a", kKeysBounds, flooder, 300ms, calls.Call("test"), ticket,
                            /*waitRunsNow=*/true));
  EXPECT_TRUE(WaitUntil([&] { return calls.Count("test") == 1; }));
  EXPECT_EQ(calls.Of("test"), std::vector<std::string>{"ran out"});
  // Well past the late name's limit it still waits for its lookup to start.
  ASSERT_TRUE(WaitUntil([&] { return TDatabaseCallTurns::Clock::now() > lateAsked + 600ms; }));
  EXPECT_EQ(calls.Count("late"), 0u);
  // Answered, the flooder's names fail alone, one share at a time, and the
  // late name's lookup then has its whole limit.
  LetTheLookupsEnd(*resolver);
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("flood") == kNames && calls.Count("late") == 1; }));
  EXPECT_EQ(calls.Of("late"), std::vector<std::string>{"turn"});
  const auto flood = calls.Of("flood");
  EXPECT_EQ(std::count(flood.begin(), flood.end(), "not found: Temporary failure in name resolution"), kNames);
  EXPECT_EQ(resolver->MostUnanswered(), TCompanionKeys::kAddressLookups);
}

// Clients at several addresses, each with fewer calls waiting than a site's
// heaviest load, fill the bound on the calls waiting in all with names that
// no name server answers: the calls queued behind their own address's share
// of the lookups give way, not the site's calls waiting for their turns (the
// site would otherwise be the address with the most waiting).
TEST(DatabaseLookups, CallsQueuedBehindTheirAddresssLookupsGiveWayBeforeASitesWaitingCalls) {
  TKeysCalls calls;  // outlives the turns, which may still tell it
  std::vector<TDatabaseCallTurns::TTurn> held;  // the site's running calls, let go before the turns go
  TKeysRun run;
  auto& turns = run.Turns;
  TDatabaseCallTurns::TTicket ticket = 0;
  const auto site = KeysCaller(1, "site");
  constexpr std::size_t kSitePart = 49;        // a session's part of its address's 56 of the 64 turns: held
  constexpr std::size_t kSiteWaiting = 4000;  // at each of three companions, within the 4,096 of each
  for (const std::string companion : {"a:5443", "b:5443", "c:5443"}) {
    for (std::size_t i = 0; i < kSitePart + kSiteWaiting; ++i) {
      if (auto turn = turns.Take(companion, "p" + std::to_string(i % 4), kKeysBounds, site, calls.Call("site"),
                                 ticket)) {
        held.push_back(std::move(turn));
      }
    }
  }
  ASSERT_EQ(turns.WaitingInAll(), 3 * kSiteWaiting);
  // Two addresses, 2,400 names each: 416 past the bound in all.
  constexpr std::size_t kNames = 2400;
  for (const unsigned char address : {2, 3}) {
    for (std::size_t i = 0; i < kNames; ++i) {
      EXPECT_FALSE(turns.TakeAt(KeysUrl("f" + std::to_string(address) + "-" + std::to_string(i) + ".never.test"),
                                "a", kKeysBounds, KeysCaller(address, "flood"), 1h, calls.Call("flood"), ticket));
    }
  }
  const std::size_t over = 3 * kSiteWaiting + 2 * kNames - TDatabaseCallTurns::kWaitingInAll;
  EXPECT_EQ(turns.WaitingInAll(), TDatabaseCallTurns::kWaitingInAll);
  EXPECT_EQ(calls.Count("site"), 0u) << "a site's waiting call gave way: " << calls.Of("site").front();
  EXPECT_EQ(calls.Of("flood"), std::vector<std::string>(over, "gave way, queued"));
  held.clear();
  LetTheLookupsEnd(*run.Resolver);
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("site") == 3 * kSiteWaiting; }));
  EXPECT_EQ(calls.Of("site"), std::vector<std::string>(3 * kSiteWaiting, "turn"));
}

// A name queued behind its address's running lookups holds nothing while
// it waits, and goes when every call that wanted it has left (withdrawn:
// its event cancelled, its client gone) before its lookup starts: it is
// never looked up. A name another of its calls still waits for stays.
TEST(DatabaseLookups, ANameWhoseCallsHaveAllLeftBeforeItsLookupIsNotLookedUp) {
  TKeysCalls calls;  // outlives the turns, which may still tell it
  TKeysRun run;
  auto& resolver = run.Resolver;
  auto& turns = run.Turns;
  TDatabaseCallTurns::TTicket ticket = 0;
  const auto client = KeysCaller(2, "busy");
  for (std::size_t i = 0; i < TCompanionKeys::kAddressLookups; ++i) {
    EXPECT_FALSE(turns.TakeAt(KeysUrl("h" + std::to_string(i) + ".never.test"), "a", kKeysBounds, client, 1h,
                              calls.Call("held"), ticket));
  }
  ASSERT_TRUE(WaitUntil([&] { return resolver->Unanswered() == TCompanionKeys::kAddressLookups; }));
  std::vector<TDatabaseCallTurns::TTicket> gone(2);
  for (auto& each : gone) {
    EXPECT_FALSE(turns.TakeAt(KeysUrl("gone.test"), "a", kKeysBounds, client, 1h, calls.Call("gone"), each));
  }
  TDatabaseCallTurns::TTicket keptLeft = 0;
  EXPECT_FALSE(turns.TakeAt(KeysUrl("kept.test"), "a", kKeysBounds, client, 1h, calls.Call("kept"), keptLeft));
  EXPECT_FALSE(turns.TakeAt(KeysUrl("kept.test"), "a", kKeysBounds, client, 1h, calls.Call("kept"), ticket));
  for (const auto each : gone) EXPECT_TRUE(turns.Withdraw(each));
  EXPECT_TRUE(turns.Withdraw(keptLeft));

  // One lookup ends: its thread goes to the next name still wanted.
  resolver->Answer("h0.never.test");
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("kept") == 1; }));
  EXPECT_EQ(calls.Of("kept"), std::vector<std::string>{"turn"});
  LetTheLookupsEnd(*resolver);
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("held") == TCompanionKeys::kAddressLookups; }));
  EXPECT_EQ(resolver->TimesAsked("gone.test"), 0u);
  EXPECT_EQ(resolver->TimesAsked("kept.test"), 1u);
  EXPECT_EQ(calls.Count("gone"), 0u);
}

// The answers remembered are charged to the address that asked: a flood of
// names that resolve at once, more than are remembered, pushes out the
// flooder's own oldest answers, and another address's answer stays.
TEST(DatabaseLookups, AFloodOfFastNamesPushesOutItsOwnAnswersNotAnotherAddresss) {
  TKeysCalls calls;  // outlives the turns, which may still tell it
  TKeysRun run;
  auto& resolver = run.Resolver;
  auto& turns = run.Turns;
  TDatabaseCallTurns::TTicket ticket = 0;
  EXPECT_FALSE(turns.TakeAt(KeysUrl("companion.site"), "a", kKeysBounds, KeysCaller(1, "site"), 1h,
                            calls.Call("site"), ticket));
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("site") == 1; }));
  const auto siteCompanion = turns.CompanionOf(KeysUrl("companion.site"));
  ASSERT_TRUE(siteCompanion);

  constexpr std::size_t kNames = TCompanionKeys::kNames + 100;
  std::size_t atOnce = 0;  // answered before the call asked (none expected: each name is new)
  for (std::size_t i = 0; i < kNames; ++i) {
    if (turns.TakeAt(KeysUrl("f" + std::to_string(i) + ".fast.test"), "a", kKeysBounds, KeysCaller(2, "flood"), 1h,
                     calls.Call("flood"), ticket)) {
      ++atOnce;
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return calls.Count("flood") + atOnce == kNames; }));
  EXPECT_EQ(turns.CompanionOf(KeysUrl("companion.site")), siteCompanion);
  EXPECT_FALSE(turns.CompanionOf(KeysUrl("f0.fast.test"))) << "the flooder's oldest answer went";
  EXPECT_TRUE(turns.CompanionOf(KeysUrl("f" + std::to_string(kNames - 1) + ".fast.test")));
  EXPECT_EQ(resolver->TimesAsked("companion.site"), 1u);
}

}  // namespace
}  // namespace sentrova::bridge
