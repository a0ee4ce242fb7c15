#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/shared/PlatewiseServerUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge/PlatewiseWebUtils.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/JSONText.h"
#include "core/ServiceTimer.h"
#include "platform/AsciiText.h"
#include "platform/HttpServer.h"
#include "platform/IntegerText.h"
#include "platform/TickCount.h"

namespace sentrova::bridge {

using TJSON = nlohmann::ordered_json;

namespace {
constexpr std::uint32_t sweepInterval = 5000;
// The shortest stretch of time whose ids the list remembers as one, and how
// many stretches a time-out spans at most (a longer one has longer stretches).
constexpr std::uint32_t kIssuedStretchMs = 250;
constexpr std::uint32_t kIssuedStretches = 256;

std::string ValueText(const TJSON& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::string Md5Hex(std::string_view text) { return core::TCrypt::Hash(text, core::chMD5, core::teUTF8); }

// The account behind every digest: the user name and the digest of the
// password, computed again only when the settings file has changed.
struct TAccount {
  std::uint64_t Generation = 0;
  std::string FileName;  // the settings file it was read from
  std::string UserName;
  std::string PasswordDigest;
  bool Configured = false;  // read from both keys, not the built-in account
  // What the start warns of: the password in effect is the built-in one (its
  // key missing, or holding it), or the user name is for want of its key.
  bool BuiltInPassword = false;
  bool UserNameMissing = false;
};

platform::TMutex accountLock;
std::shared_ptr<const TAccount> account GUARDED_BY(accountLock);

std::shared_ptr<const TAccount> CurrentAccount() {
  const std::uint64_t generation = TConfig::Generation();  // before the keys: a change after it is seen next time
  std::shared_ptr<const TAccount> last;
  {
    platform::TMutexLock guard(accountLock);
    if (account && account->Generation == generation) return account;
    last = account;
  }
  const TConfigStringKey& user = ConfigKeys::AuthenticationUserName;
  const TConfigStringKey& password = ConfigKeys::AuthenticationPassword;
  auto fresh = std::make_shared<TAccount>();
  fresh->Generation = generation;
  fresh->FileName = TConfig::FileName();
  const bool hasUserName = TConfig::ValueExists(user.Section, user.Key);
  fresh->Configured = hasUserName && TConfig::ValueExists(password.Section, password.Key);
  if (!fresh->Configured && last && last->Configured && last->FileName == fresh->FileName) {
    // The keys went from a file that is still there (an edit in progress, a
    // section lost in a copy): the public built-in account must not open
    // because of it. The account stays as configured until keys come back or
    // the program starts again without them.
    fresh->UserName = last->UserName;
    fresh->PasswordDigest = last->PasswordDigest;
    fresh->Configured = true;
    fresh->BuiltInPassword = last->BuiltInPassword;
    fresh->UserNameMissing = false;
    const std::string warning = "Warning: [Authentication] UserName or Password is missing from " + fresh->FileName +
                                "; the account configured before stays in effect (the built-in account applies "
                                "only to a start without them)";
    TPlatewiseLog::Log(TPlatewiseLog::kServerSource, warning);
    std::fprintf(stderr, "platewise: %s\n", warning.c_str());
  } else {
    fresh->UserName = TConfig::Read(user);
    const std::string passwordText = TConfig::Read(password);
    fresh->PasswordDigest = Md5Hex(passwordText);
    fresh->BuiltInPassword = passwordText == password.Default;
    fresh->UserNameMissing = !hasUserName;
  }
  platform::TMutexLock guard(accountLock);
  account = fresh;
  return fresh;
}
}  // namespace

TPlatewiseAuthSessionData::TPlatewiseAuthSessionData(std::int32_t id, std::uint32_t sessionTimeout, std::string nonce)
    : Id(id), NOnce(std::move(nonce)), SessionTimeout(sessionTimeout) {
  UpdateTimeout();
}

void TPlatewiseAuthSessionData::UpdateTimeout() { LastUpdate = platform::GetTickCount(); }

bool TPlatewiseAuthSessionData::TimedOut() const { return core::GetElapsedTicks(LastUpdate) > SessionTimeout; }

TJSON TPlatewiseAuthSessionData::ToJSON() const {
  TJSON json = TJSON::object();
  json["id"] = Id;
  json["nOnce"] = NOnce;
  json["lastUpdate"] = LastUpdate;
  json["sessionTimeout"] = SessionTimeout;
  json["authData"] = AuthData;
  return json;
}

bool TPlatewiseAuthSessionData::FromJSON(std::string_view data) {
  // Only the top-level members' plain values are built: an unauthenticated
  // body costs one pass over its text, never the building of the document.
  // A member whose value is an array or an object is handed on empty, which
  // reads the same: such a value is no integer and no digest.
  //
  // The members that matter are kept as a parsed object would hold them: a
  // name given again (exactly) keeps its first place and takes the later
  // value. Only names that are "id" or "authdata" in some case are kept, so
  // at most a few hundred spellings.
  std::vector<std::pair<std::string, TJSON>> members;
  const auto outcome = core::ReadJSONTopMembers(data, {}, [&members](const std::string& name, const TJSON& value) {
    if (!platform::SameTextAscii(name, "id") && !platform::SameTextAscii(name, "authdata")) return;
    for (auto& member : members) {
      if (member.first == name) {
        member.second = value;
        return;
      }
    }
    members.emplace_back(name, value);
  });
  if (outcome != core::TJSONTextCheck::Ok) return false;

  bool idFound = false;
  std::int32_t id = -1;
  std::string authData;
  for (const auto& [name, value] : members) {
    if (platform::SameTextAscii(name, "id")) {
      std::int32_t number = 0;
      idFound = platform::TryTextToInt(ValueText(value), number);
      if (idFound) id = number;
    } else {
      authData = ValueText(value);
    }
  }
  if (!idFound || id < 0 || authData.empty()) return false;
  Id = id;
  AuthData = std::move(authData);
  return true;
}

TPlatewiseAuthSessionList::TPlatewiseAuthSessionList()
    : MaxSessions(static_cast<std::size_t>(TConfig::Read(ConfigKeys::AuthenticationMaxSessions))) {
  IdsRemembered = std::max(MaxSessions, kMinIdsRemembered);
  // Without a secret no session can be given out (NewSession throws, and
  // CreateAuthSession answers its failure); those kept need none. The first
  // id is drawn with it, anywhere from 1 to the largest, so that the ids a
  // start before this one gave out (the bridge started again) lie apart
  // from this start's but by chance (the header says how much).
  std::array<unsigned char, 4> first{};
  HasSecret = RAND_bytes(Secret.data(), static_cast<int>(Secret.size())) == 1 &&
              RAND_bytes(first.data(), static_cast<int>(first.size())) == 1;
  std::uint32_t drawn = 0;
  for (const unsigned char byte : first) drawn = drawn << 8 | byte;
  {
    platform::TMutexLock guard(FLock);
    // The id the first session's follows: 0 to the largest but one.
    const auto largest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    SessionIDs = static_cast<std::int32_t>(drawn % largest);
  }
  SessionTimeoutCheck = core::MakeServiceTimer();
  if (SessionTimeoutCheck) {
    SessionTimeoutCheck->SetInterval(sweepInterval);
    SessionTimeoutCheck->SetOnTimer([this](core::TServiceTimer*) { RemoveTimedOutSessions(); });
    SessionTimeoutCheck->SetEnabled(true);
  }
}

TPlatewiseAuthSessionList::~TPlatewiseAuthSessionList() {
  {
    platform::TMutexLock guard(FLock);
    Sessions.clear();
    LoggedIn.clear();
    Recent.clear();
    Idle.clear();
    UnusedByHolder.clear();
    Holdings.clear();
    ByCount.clear();
    Issued.clear();
    Passed.clear();
    StreamQuery = nullptr;
  }
  // Freed on this thread, which made it, so no sweep can run once we return.
  SessionTimeoutCheck.reset();
  OPENSSL_cleanse(Secret.data(), Secret.size());
}

std::uint32_t TPlatewiseAuthSessionList::ReadSessionTimeout() {
  return static_cast<std::uint32_t>(TConfig::Read(ConfigKeys::AuthenticationSessionTimeout));
}

std::uint32_t TPlatewiseAuthSessionList::StretchOf(std::uint32_t timeout) {
  return std::max<std::uint32_t>(kIssuedStretchMs, timeout / kIssuedStretches);
}

std::string TPlatewiseAuthSessionList::IssuedNOnce(std::int32_t id, std::uint64_t round) const {
  // The id and the round it was given out in: an id given anew after the
  // ids wrapped has another nonce.
  unsigned char message[12];
  for (int i = 0; i < 4; ++i) message[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(id) >> (8 * i));
  for (int i = 0; i < 8; ++i) message[4 + i] = static_cast<unsigned char>(round >> (8 * i));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HasSecret ||
      HMAC(EVP_sha256(), Secret.data(), static_cast<int>(Secret.size()), message, sizeof message, mac, &length) ==
          nullptr ||
      length < 16) {
    throw std::runtime_error("The nonce of a session could not be made");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string nonce(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    nonce[2 * i] = kHex[mac[i] >> 4];
    nonce[2 * i + 1] = kHex[mac[i] & 0x0F];
  }
  return nonce;
}

TPlatewiseAuthSessionData TPlatewiseAuthSessionList::NewSession() {
  // Read before the lock is taken, as the nonce is made: no login waits for
  // the settings file.
  const std::uint32_t sessionTimeout = ReadSessionTimeout();
  if (!HasSecret) throw std::runtime_error("The nonce of a session could not be made");
  std::int32_t id = 0;
  std::uint64_t round = 0;
  {
    platform::TMutexLock guard(FLock);
    const std::int32_t before = SessionIDs;
    id = NextSessionIdLocked();
    if (id <= before) ++IdRound;  // wrapped
    round = IdRound;
    const std::uint32_t now = platform::GetTickCount();
    TIssued* last = Issued.empty() ? nullptr : &Issued.back();
    if (last && last->Round == round && last->LastId + 1 == id && last->SessionTimeout == sessionTimeout &&
        core::GetElapsedTicks(last->Made) < StretchOf(sessionTimeout)) {
      last->LastId = id;
    } else {
      ForgetIssuedLocked();
      Issued.push_back(TIssued{id, id, round, now, sessionTimeout});
    }
  }
  // The digest outside the lock: no login waits for another's.
  return TPlatewiseAuthSessionData(id, sessionTimeout, IssuedNOnce(id, round));
}

TPlatewiseAuthSessionList::TIssued* TPlatewiseAuthSessionList::IssuedLocked(std::int32_t id) {
  for (auto stretch = Issued.rbegin(); stretch != Issued.rend(); ++stretch) {
    if (id < stretch->FirstId || id > stretch->LastId) continue;
    // Its first session was made at Made, the others within a stretch of it:
    // none is gone before its time-out, and none lives a stretch longer.
    if (core::GetElapsedTicks(stretch->Made) > stretch->SessionTimeout + StretchOf(stretch->SessionTimeout)) {
      return nullptr;
    }
    return &*stretch;
  }
  return nullptr;
}

bool TPlatewiseAuthSessionList::SpentLocked(const TIssuedId& issued) {
  return issued <= PassedFloor || Passed.contains(issued);
}

void TPlatewiseAuthSessionList::ForgetIssuedLocked() {
  while (!Issued.empty() &&
         core::GetElapsedTicks(Issued.front().Made) >
             Issued.front().SessionTimeout + StretchOf(Issued.front().SessionTimeout)) {
    Issued.pop_front();
  }
  // What is remembered of ids given out before the oldest stretch left is
  // of no use: none of them passes any more.
  const TIssuedId oldest =
      Issued.empty() ? TIssuedId{IdRound + 1, 0} : TIssuedId{Issued.front().Round, Issued.front().FirstId};
  Passed.erase(Passed.begin(), Passed.lower_bound(oldest));
}

TPlatewiseAuthSessionList::TFound TPlatewiseAuthSessionList::Find(std::int32_t id) {
  std::uint64_t round = 0;
  {
    platform::TMutexLock guard(FLock);
    if (const auto found = Sessions.find(id); found != Sessions.end()) return {found->second.Session->NOnce, true};
    const TIssued* stretch = IssuedLocked(id);
    if (!stretch || SpentLocked({stretch->Round, id})) return {};
    round = stretch->Round;
  }
  return {IssuedNOnce(id, round), false};
}

std::string TPlatewiseAuthSessionList::NOnceOf(std::int32_t id) { return Find(id).NOnce; }

std::int32_t TPlatewiseAuthSessionList::NextSessionIdLocked() {
  do {
    SessionIDs = SessionIDs < 1 || SessionIDs == std::numeric_limits<std::int32_t>::max() ? 1 : SessionIDs + 1;
  } while (Sessions.contains(SessionIDs));
  return SessionIDs;
}

TPlatewiseAuthSessionList::TByUse* TPlatewiseAuthSessionList::OrderOfLocked(TUse use) {
  switch (use) {
    case TUse::LoggedIn:
      return &LoggedIn;
    case TUse::Recent:
      return &Recent;
    case TUse::Idle:
      return &Idle;
    case TUse::Unused:  // by address: UnusedByHolder
    case TUse::Streaming:
      break;
  }
  return nullptr;
}

TPlatewiseAuthSessionList::TByUse* TPlatewiseAuthSessionList::HoldersOrderOfLocked(const TEntry& entry, TUse use) {
  if (use != TUse::Idle && use != TUse::LoggedIn && use != TUse::Unused) return nullptr;
  THolding& holding = Holdings[entry.Holder];
  return use == TUse::Idle ? &holding.Idle : use == TUse::LoggedIn ? &holding.LoggedIn : &holding.Unused;
}

void TPlatewiseAuthSessionList::IndexUnusedLocked(const TKey& holder, const TByUse& unused, bool add) {
  if (unused.empty()) return;
  const TUnusedRank rank{std::numeric_limits<std::size_t>::max() - unused.size(), unused.begin()->first, holder};
  if (add) {
    UnusedByHolder.insert(rank);
  } else {
    UnusedByHolder.erase(rank);
  }
}

void TPlatewiseAuthSessionList::UnstandLocked(TEntry& entry) {
  if (TByUse* order = OrderOfLocked(entry.Use)) order->erase(entry.Used);
  if (TByUse* own = HoldersOrderOfLocked(entry, entry.Use)) {
    const bool unused = entry.Use == TUse::Unused;
    if (unused) IndexUnusedLocked(entry.Holder, *own, false);
    own->erase(entry.Used);
    if (unused) IndexUnusedLocked(entry.Holder, *own, true);
  }
}

void TPlatewiseAuthSessionList::StandLocked(std::int32_t id, TEntry& entry, TUse use) {
  entry.Use = use;
  if (TByUse* order = OrderOfLocked(use)) order->emplace(entry.Used, id);
  if (TByUse* own = HoldersOrderOfLocked(entry, use)) {
    const bool unused = use == TUse::Unused;
    if (unused) IndexUnusedLocked(entry.Holder, *own, false);
    own->emplace(entry.Used, id);
    if (unused) IndexUnusedLocked(entry.Holder, *own, true);
  }
}

void TPlatewiseAuthSessionList::AgeLocked() {
  for (const auto& [order, inUse, after] : {std::tuple{&LoggedIn, kLogInInUseMs, TUse::Unused},
                                            std::tuple{&Recent, kInUseMs, TUse::Idle}}) {
    while (!order->empty()) {
      const std::int32_t id = order->begin()->second;
      TEntry& entry = Sessions.find(id)->second;
      // Used in the order of Uses, so the rest were used later.
      if (core::GetElapsedTicks(entry.Session->LastUpdate) <= inUse) break;
      UnstandLocked(entry);
      StandLocked(id, entry, after);
    }
  }
}

void TPlatewiseAuthSessionList::CountChangedLocked(const TKey& holder, std::size_t before, std::size_t after) {
  if (before) ByCount.erase({before, holder});
  if (after) ByCount.emplace(after, holder);
}

TPlatewiseAuthSessionList::THolding* TPlatewiseAuthSessionList::OverHalfLocked(const TKey& newcomer) {
  // At most one address holds more than half; else the newcomer's own may,
  // with the new one.
  if (!ByCount.empty() && ByCount.rbegin()->first > MaxSessions / 2) {
    return &Holdings.find(ByCount.rbegin()->second)->second;
  }
  const auto own = Holdings.find(newcomer);
  if (own != Holdings.end() && own->second.All.size() + 1 > MaxSessions / 2) return &own->second;
  return nullptr;
}

TPlatewiseAuthSessionList::THolding* TPlatewiseAuthSessionList::BeyondShareLocked(const TKey& newcomer) {
  const auto own = Holdings.find(newcomer);
  const std::size_t addresses = Holdings.size() + (own == Holdings.end() ? 1 : 0);
  const std::size_t share =
      std::max(MaxSessions / std::max<std::size_t>(addresses, 2), MaxSessions / kFewestShareParts);
  // The address that holds the most gives: the newcomer's own when it holds
  // as many with the new one, else of those that hold as many the one whose
  // session used the longest ago is the oldest. Those above the share are
  // at most kFewestShareParts, so few are looked at.
  THolding* const ownHolding = own == Holdings.end() ? nullptr : &own->second;
  THolding* giver = ownHolding;
  std::size_t most = ownHolding ? ownHolding->All.size() + 1 : 0;
  for (auto top = ByCount.rbegin(); top != ByCount.rend(); ++top) {
    const auto& [count, key] = *top;
    if (count <= share || count < most) break;
    if (key == newcomer) continue;
    THolding& holding = Holdings.find(key)->second;
    if (count > most || (giver != ownHolding && holding.All.begin()->first < giver->All.begin()->first)) {
      giver = &holding;
      most = count;
    }
  }
  return giver && most > share ? giver : nullptr;
}

bool TPlatewiseAuthSessionList::HasStreamLocked(std::int32_t id) { return StreamQuery && StreamQuery(id); }

bool TPlatewiseAuthSessionList::MakeRoomLocked(const TKey& newcomer) {
  AgeLocked();
  while (!Sessions.empty() && Sessions.size() >= MaxSessions) {
    const THolding* over = OverHalfLocked(newcomer);
    // An address beyond half gives its log-ins never used since first; then
    // the address holding the most such log-ins gives its oldest; then the
    // address beyond half its sessions not in use; then anyone's not in
    // use, the idlest first: a session used since its log-in goes only after
    // every log-in that was not. Only when none is left, a session in use of
    // the address beyond its share.
    const TByUse* mostUnused =
        UnusedByHolder.empty() ? nullptr : &Holdings.find(std::get<2>(*UnusedByHolder.begin()))->second.Unused;
    const TByUse* order = nullptr;
    const TByUse* const orders[] = {over ? &over->Unused : nullptr, over ? &over->LoggedIn : nullptr, mostUnused,
                                    over ? &over->Idle : nullptr, &Idle};
    for (const TByUse* candidates : orders) {
      if (candidates && !candidates->empty()) {
        order = candidates;
        break;
      }
    }
    std::int32_t id = 0;
    if (order) {
      id = order->begin()->second;
      if (HasStreamLocked(id)) {
        // In use after all; the sweep looks at it again.
        TEntry& entry = Sessions.find(id)->second;
        UnstandLocked(entry);
        StandLocked(id, entry, TUse::Streaming);
        continue;
      }
    } else if (const THolding* giver = BeyondShareLocked(newcomer)) {
      // Every session is in use: beyond its share, an address's own used
      // the longest ago goes all the same.
      id = giver->All.begin()->second;
    } else {
      return false;
    }
    RemoveSessionLocked(Sessions.find(id));
  }
  return true;
}

bool TPlatewiseAuthSessionList::KeepLocked(std::int32_t id, std::unique_ptr<TPlatewiseAuthSessionData> session,
                                           const TKey& holder) {
  if (!MakeRoomLocked(holder)) return false;
  TEntry& entry = Sessions.emplace(id, TEntry{std::move(session), holder, ++Uses, TUse::LoggedIn}).first->second;
  TByUse& all = Holdings[holder].All;
  all.emplace(entry.Used, id);
  CountChangedLocked(holder, all.size() - 1, all.size());
  StandLocked(id, entry, TUse::LoggedIn);
  return true;
}

void TPlatewiseAuthSessionList::RemoveSessionLocked(TEntries::iterator entry) {
  const TKey holder = entry->second.Holder;
  UnstandLocked(entry->second);
  if (const auto holding = Holdings.find(holder); holding != Holdings.end()) {
    TByUse& all = holding->second.All;
    all.erase(entry->second.Used);
    CountChangedLocked(holder, all.size() + 1, all.size());
    if (all.empty()) Holdings.erase(holding);
  }
  Sessions.erase(entry);
}

void TPlatewiseAuthSessionList::SetLastSessionIdForTesting(std::int32_t id) {
  platform::TMutexLock guard(FLock);
  SessionIDs = id;
}

std::int32_t TPlatewiseAuthSessionList::AddSessionForTesting(std::string nonce, std::string_view peer) {
  const std::uint32_t sessionTimeout = ReadSessionTimeout();
  platform::TMutexLock guard(FLock);
  const std::int32_t id = NextSessionIdLocked();
  if (!KeepLocked(id, std::make_unique<TPlatewiseAuthSessionData>(id, sessionTimeout, std::move(nonce)),
                  ClientAddressKey(peer).Bytes)) {
    return 0;
  }
  return id;
}

TPlatewiseAuthSessionData* TPlatewiseAuthSessionList::LocateSession(std::int32_t id) {
  platform::TMutexLock guard(FLock);
  const auto found = Sessions.find(id);
  return found == Sessions.end() ? nullptr : found->second.Session.get();
}

TPlatewiseAuthSessionList::TRefresh TPlatewiseAuthSessionList::Refresh(std::int32_t id, std::string_view nonce,
                                                                       std::string_view peer) {
  const auto holder = ClientAddressKey(peer).Bytes;
  platform::TMutexLock guard(FLock);
  if (const auto found = Sessions.find(id); found != Sessions.end()) {
    TEntry& entry = found->second;
    if (entry.Session->NOnce != nonce) return TRefresh::Gone;
    entry.Session->UpdateTimeout();
    UnstandLocked(entry);
    TByUse& all = Holdings[entry.Holder].All;
    all.erase(entry.Used);
    entry.Used = ++Uses;
    all.emplace(entry.Used, id);
    StandLocked(id, entry, TUse::Recent);
    return TRefresh::Refreshed;
  }
  // Its first pass: from now on it is kept, under the address it passed from.
  TIssued* stretch = IssuedLocked(id);
  if (!stretch) return TRefresh::Gone;
  const TIssuedId issued{stretch->Round, id};
  if (SpentLocked(issued) || IssuedNOnce(id, stretch->Round) != nonce) return TRefresh::Gone;
  if (!KeepLocked(id, std::make_unique<TPlatewiseAuthSessionData>(id, stretch->SessionTimeout, std::string(nonce)),
                  holder)) {
    return TRefresh::NoRoom;
  }
  Passed.insert(issued);
  if (Passed.size() > IdsRemembered) {
    // The oldest given out goes, and with it every id given out before it.
    PassedFloor = *Passed.begin();
    Passed.erase(Passed.begin());
  }
  return TRefresh::Refreshed;
}

bool TPlatewiseAuthSessionList::RefreshSession(std::int32_t id, std::string_view nonce, std::string_view peer) {
  return Refresh(id, nonce, peer) == TRefresh::Refreshed;
}

bool TPlatewiseAuthSessionList::TakeLogInCheck(std::string_view peer) { return FailedLogIns.Take(peer); }

void TPlatewiseAuthSessionList::GiveBackLogInCheck(std::string_view peer) { FailedLogIns.GiveBack(peer); }

void TPlatewiseAuthSessionList::SetStreamQuery(std::function<bool(std::int32_t)> query) {
  platform::TMutexLock guard(FLock);
  StreamQuery = std::move(query);
}

void TPlatewiseAuthSessionList::RemoveTimedOutSessions() {
  platform::TMutexLock guard(FLock);
  for (auto entry = Sessions.begin(); entry != Sessions.end();) {
    const auto next = std::next(entry);
    if (entry->second.Session->TimedOut()) {
      RemoveSessionLocked(entry);
    } else if (entry->second.Use == TUse::Streaming && !HasStreamLocked(entry->first)) {
      // Its stream has ended since room was last sought.
      StandLocked(entry->first, entry->second, TUse::Idle);
    }
    entry = next;
  }
  ForgetIssuedLocked();
}

std::size_t TPlatewiseAuthSessionList::Count() {
  platform::TMutexLock guard(FLock);
  return Sessions.size();
}

std::size_t TPlatewiseAuthSessionList::IssuedStretchCount() {
  platform::TMutexLock guard(FLock);
  return Issued.size();
}

std::size_t TPlatewiseAuthSessionList::RememberedIdCount() {
  platform::TMutexLock guard(FLock);
  return Passed.size();
}

std::string TPlatewiseUserAuthentication::GenerateNOnce() { return core::CreateRandomHash(); }

bool TPlatewiseUserAuthentication::CheckAuthData(std::string_view authData, std::string_view nonce) {
  const auto current = CurrentAccount();
  // The digest expected for the session this thread checked last, for as
  // long as the account and the nonce stay: a client that posts event after
  // event costs one digest per session and thread, not one per request.
  thread_local std::shared_ptr<const TAccount> checkedAccount;
  thread_local std::string checkedNonce;
  thread_local std::string expected;
  if (checkedAccount != current || checkedNonce != nonce) {
    expected = Md5Hex(std::string(nonce) + ":" + current->UserName + ":" + current->PasswordDigest);
    checkedAccount = current;
    checkedNonce.assign(nonce);
  }
  return core::SameSecretText(authData, expected);
}

void TPlatewiseUserAuthentication::ReadAccount() {
  {
    platform::TMutexLock guard(accountLock);
    account.reset();
  }
  CurrentAccount();
}

std::string TPlatewiseUserAuthentication::AccountWarning() {
  const auto current = CurrentAccount();
  const std::string_view builtInUser = ConfigKeys::AuthenticationUserName.Default;
  const std::string_view builtInPassword = ConfigKeys::AuthenticationPassword.Default;
  // Only what is public already is named: the built-in values and the user
  // name. A configured password is never shown.
  if (current->BuiltInPassword && current->UserName == builtInUser) {
    return "the built-in account (" + std::string(builtInUser) + " / " + std::string(builtInPassword) +
           ") is in effect, so anyone who knows it can post events and read their answers; set [Authentication] "
           "UserName and Password in " + current->FileName;
  }
  if (current->BuiltInPassword) {
    return "the account in effect is the user \"" + current->UserName + "\" with the built-in password (" +
           std::string(builtInPassword) +
           "), so anyone who knows that user name can post events and read their answers; set a password of "
           "your own as [Authentication] Password in " + current->FileName;
  }
  if (current->UserNameMissing) {
    return "[Authentication] UserName is missing, so the account in effect is the built-in user name " +
           std::string(builtInUser) + " with the configured password; set [Authentication] UserName in " +
           current->FileName;
  }
  return {};
}

namespace {
// A client whose credentials do not pass, for the operator to find it by: its
// address, what it asked (the method and path, cut: both are the client's)
// and the answer. Anyone may send such requests at any rate, from as many
// addresses as it has: a minute's first addresses are written at once the
// first time, the rest as counts when the minute ends, a bounded few a
// minute (TPlatewiseLog::LogPerAddress).
void LogFailedCredentials(const platform::HttpRequest& request, const platform::HttpResponse& answer,
                          std::string_view why = {}) {
  if (!TPlatewiseLog::Active()) return;
  std::string detail;
  for (const char c : request.Method.substr(0, 16) + " " + request.Document.substr(0, 128)) {
    detail += c >= 0x20 && c < 0x7F ? c : '?';
  }
  TPlatewiseLog::LogPerAddress(kServerLogSource, "User authentication failed", request.PeerAddress,
                               detail + ": " + answer.Body + std::string(why));
}

enum class TCheckOutcome {
  Passed,
  Missing,         // no session id, or none that reads as an integer
  Gone,            // no live session of that id
  Invalid,         // the digest does not match
  OverBudget,      // a log-in from an address whose failed log-ins spent its budget: not checked
  NoRoom,          // a log-in that passed, and every kept session is in use
};

// The check behind UserAuthenticationRequired, on a request. refresh says
// whether a session that passes is refreshed (and a log-in kept); counted,
// whether a failed log-in counts against its sender's address.
TCheckOutcome CheckCredentials(const platform::HttpRequest& request, TPlatewiseAuthSessionList& sessions,
                               std::string* verifiedAuthData, bool refresh, bool counted) {
  std::string sessionId, authData;
  const bool hasSession = TPlatewiseParameters::GetParameterValue(request, "AuthSession", sessionId);
  const bool hasAuthData = TPlatewiseParameters::GetParameterValue(request, "AuthData", authData);
  if ((!hasSession || !hasAuthData) && !request.Body.empty()) {
    // The body is read for its credentials only, as it comes, and built no
    // further: what else it holds is read once the request has passed.
    TPlatewiseAuthSessionData credentials;
    if (credentials.FromJSON(TPlatewiseRequest::BodyText(request))) {
      authData = credentials.AuthData;
      sessionId = std::to_string(credentials.Id);
    }
  }

  std::int32_t id = 0;
  if (sessionId.empty() || !platform::TryTextToInt(sessionId, id)) return TCheckOutcome::Missing;

  // The nonce is found under the lock and the digest checked outside it, so
  // that settings reads and digests never hold up other requests. The refresh
  // afterwards finds the session again by id and nonce: meanwhile it may have
  // been swept or pushed out, and its id (after the ids wrapped) given anew.
  const TPlatewiseAuthSessionList::TFound found = sessions.Find(id);
  if (found.NOnce.empty()) return TCheckOutcome::Gone;
  // A log-in's digest is compared only within its address's budget of
  // failures, taken before the comparison so that checks sent at once
  // cannot compare more; a kept session's always is (its nonce is known
  // only to the client that logged in with it: its failures tell nothing).
  if (!found.Kept && !sessions.TakeLogInCheck(request.PeerAddress)) return TCheckOutcome::OverBudget;
  const bool matches = TPlatewiseUserAuthentication::CheckAuthData(authData, found.NOnce);
  // A failure costs its sender's budget and nothing else: the session lives
  // on for the client it was given to, whoever sent a digest for its id.
  if (!found.Kept && (matches || !counted)) sessions.GiveBackLogInCheck(request.PeerAddress);
  if (!matches) return TCheckOutcome::Invalid;
  if (refresh) {
    // Gone while its digest was checked, or, not kept yet, removed before.
    switch (sessions.Refresh(id, found.NOnce, request.PeerAddress)) {
      case TPlatewiseAuthSessionList::TRefresh::Refreshed:
        break;
      case TPlatewiseAuthSessionList::TRefresh::Gone:
        return TCheckOutcome::Gone;
      case TPlatewiseAuthSessionList::TRefresh::NoRoom:
        return TCheckOutcome::NoRoom;
    }
  }
  if (verifiedAuthData) *verifiedAuthData = authData;
  return TCheckOutcome::Passed;
}

// Sets the answer of a check that did not pass, and logs it; true when it passed.
bool AnswerCheck(TCheckOutcome outcome, const platform::HttpRequest& request, platform::HttpResponse& response,
            const TPlatewiseAuthSessionList& sessions) {
  const auto answer = [&response](const char* body) {
    TPlatewiseServerUtils::SetResponse(400, body, "", response, kJsonContentType);
  };
  switch (outcome) {
    case TCheckOutcome::Passed:
      return true;
    case TCheckOutcome::Missing:
      answer(R"({"Response":"wrMissingParameters"})");
      break;
    case TCheckOutcome::Gone:
      answer(R"({"Response":"wrSessionNotExist"})");
      break;
    case TCheckOutcome::Invalid:
      answer(R"({"Response":"wrInvalidSession"})");
      break;
    case TCheckOutcome::OverBudget:
      // The answer of a digest that fails, so that it tells the guesser
      // nothing (every answer of the API closes its connection).
      answer(R"({"Response":"wrInvalidSession"})");
      LogFailedCredentials(request, response,
                           " (not checked: the address's log-ins failed more than " +
                               std::to_string(TFailedLogIns::kPerMinute) + " times a minute)");
      return false;
    case TCheckOutcome::NoRoom:
      // The credentials passed: the client is no stranger, but it may log in
      // as fast as it likes, so the line is throttled.
      answer(R"({"Response":"wrSessionNotExist"})");
      TPlatewiseLog::LogThrottled(kServerLogSource,
                                  "Log-in from " + request.PeerAddress + " refused: all " +
                                      std::to_string(sessions.MaxSessionCount()) +
                                      " sessions ([Authentication] MaxSessions) are in use");
      return false;
  }
  LogFailedCredentials(request, response);
  return false;
}
}  // namespace

bool TPlatewiseUserAuthentication::UserAuthenticationRequired(TPlatewiseRequestContext& context,
                                                              TPlatewiseAuthSessionList& sessions,
                                                              std::string* verifiedAuthData) {
  return AnswerCheck(CheckCredentials(context.Request, sessions, verifiedAuthData, true, true), context.Request,
                context.Response, sessions);
}

std::optional<platform::HttpResponse> TPlatewiseUserAuthentication::AnswerBeforeBody(
    const platform::HttpRequest& head, TPlatewiseAuthSessionList& sessions, bool authDataInQuery) {
  std::string ignored;
  const bool hasSession = TPlatewiseParameters::GetParameterValue(head, "AuthSession", ignored);
  const bool hasAuthData = TPlatewiseParameters::GetParameterValue(head, "AuthData", ignored);
  platform::HttpResponse answer;
  if (authDataInQuery && !hasAuthData) {
    AnswerCheck(TCheckOutcome::Missing, head, answer, sessions);
    return answer;
  }
  // Without both in the query the credentials may be in the body.
  if (!hasSession || !hasAuthData) return std::nullopt;
  // With both, the body plays no part in the check: it gives what the
  // handler's own check would, the refresh left to that check.
  const TCheckOutcome outcome = CheckCredentials(head, sessions, nullptr, false, true);
  if (outcome == TCheckOutcome::Passed) return std::nullopt;
  AnswerCheck(outcome, head, answer, sessions);
  return answer;
}

bool TPlatewiseUserAuthentication::CredentialsInQueryPass(const platform::HttpRequest& head,
                                                          TPlatewiseAuthSessionList& sessions) {
  std::string ignored;
  if (!TPlatewiseParameters::GetParameterValue(head, "AuthSession", ignored) ||
      !TPlatewiseParameters::GetParameterValue(head, "AuthData", ignored)) {
    return false;
  }
  // Asked after AnswerBeforeBody has let the head through: a failure here is
  // counted by the handler's own check.
  return CheckCredentials(head, sessions, nullptr, false, false) == TCheckOutcome::Passed;
}

void ProcessCreateAuthSession(TPlatewiseRequestContext& context, TPlatewiseAuthSessionList& sessions) {
  std::string body;
  try {
    body = sessions.NewSession().ToJSON().dump();
  } catch (const std::exception&) {
    TPlatewiseServerUtils::SetResponse(400, "", "", context.Response, kJsonContentType);
    return;
  }
  TPlatewiseServerUtils::SetResponse(200, body, "", context.Response, kJsonContentType);
}

void ProcessUpdateAuthSession(TPlatewiseRequestContext& context, TPlatewiseAuthSessionList& sessions) {
  if (!TPlatewiseUserAuthentication::UserAuthenticationRequired(context, sessions)) return;
  TPlatewiseServerUtils::SetResponse(200, R"({"Response":"wrOK"})", "", context.Response, kJsonContentType);
}

}  // namespace sentrova::bridge
