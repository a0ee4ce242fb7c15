#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/shared/PlatewiseServerUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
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
    : MaxSessions(static_cast<std::size_t>(TConfig::Read(ConfigKeys::AuthenticationMaxSessions))),
      MaxPending(std::max(MaxSessions / kPendingPart, kMinPendingSessions)) {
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
    UseOrder.clear();
    Pending.clear();
    Holders.clear();
    NOnces.clear();
  }
  // Freed on this thread, which made it, so no sweep can run once we return.
  SessionTimeoutCheck.reset();
}

std::uint32_t TPlatewiseAuthSessionList::ReadSessionTimeout() {
  return static_cast<std::uint32_t>(TConfig::Read(ConfigKeys::AuthenticationSessionTimeout));
}

TPlatewiseAuthSessionData* TPlatewiseAuthSessionList::CreateSession(std::string_view peer) {
  const std::uint32_t sessionTimeout = ReadSessionTimeout();
  for (;;) {
    std::string nonce = TPlatewiseUserAuthentication::GenerateNOnce();
    platform::TMutexLock guard(FLock);
    if (NOnceExistsLocked(nonce)) continue;
    return AddSessionLocked(std::move(nonce), sessionTimeout, peer);
  }
}

TPlatewiseAuthSessionData TPlatewiseAuthSessionList::NewSession(std::string_view peer) {
  // Read before the lock is taken, as the nonce is made: no login waits for
  // the settings file.
  const std::uint32_t sessionTimeout = ReadSessionTimeout();
  for (;;) {
    // The nonce is made before the lock is taken: random bytes and a digest
    // must not hold up every other login.
    std::string nonce = TPlatewiseUserAuthentication::GenerateNOnce();
    platform::TMutexLock guard(FLock);
    if (NOnceExistsLocked(nonce)) continue;
    return *AddSessionLocked(std::move(nonce), sessionTimeout, peer);
  }
}

TPlatewiseAuthSessionData* TPlatewiseAuthSessionList::AddSessionLocked(std::string nonce, std::uint32_t sessionTimeout,
                                                                       std::string_view peer) {
  const std::int32_t id = NextSessionIdLocked();
  auto session = std::make_unique<TPlatewiseAuthSessionData>(id, sessionTimeout, nonce);
  auto* result = session.get();
  TEntry entry;
  entry.Session = std::move(session);
  entry.Holder.assign(peer);
  const auto added = Sessions.emplace(id, std::move(entry)).first;
  try {
    NOnces.insert(platform::ToLowerAscii(nonce));
    AddPendingLocked(added);
  } catch (...) {
    RemoveSessionLocked(added);
    throw;
  }
  // The share makes room from the address that holds the most of it, the
  // new session counted: a client that creates sessions without end removes
  // its own, oldest first; the new session goes only when every address
  // holds one, and then after every older one.
  while (PendingSessions > MaxPending) {
    const std::string& holder = std::get<2>(*Holders.begin());
    RemoveSessionLocked(Sessions.find(Pending.find(holder)->second.begin()->second));
  }
  return result;
}

TPlatewiseAuthSessionList::THolderRank TPlatewiseAuthSessionList::RankOf(const std::string& holder,
                                                                        const THeld& held) {
  return {std::numeric_limits<std::size_t>::max() - held.size(), held.begin()->first, holder};
}

void TPlatewiseAuthSessionList::AddPendingLocked(TEntries::iterator entry) {
  TEntry& added = entry->second;
  added.Made = ++MadeSessions;
  auto& held = Pending[added.Holder];
  if (!held.empty()) Holders.erase(RankOf(added.Holder, held));
  held.emplace(added.Made, entry->first);
  ++PendingSessions;
  Holders.insert(RankOf(added.Holder, held));
}

void TPlatewiseAuthSessionList::RemovePendingLocked(TEntries::iterator entry) {
  const TEntry& removed = entry->second;
  const auto holder = Pending.find(removed.Holder);
  if (holder == Pending.end() || !holder->second.contains(removed.Made)) return;  // never added
  Holders.erase(RankOf(removed.Holder, holder->second));
  holder->second.erase(removed.Made);
  --PendingSessions;
  if (holder->second.empty()) {
    Pending.erase(holder);
  } else {
    Holders.insert(RankOf(removed.Holder, holder->second));
  }
}

std::int32_t TPlatewiseAuthSessionList::NextSessionIdLocked() {
  do {
    SessionIDs = SessionIDs < 1 || SessionIDs == std::numeric_limits<std::int32_t>::max() ? 1 : SessionIDs + 1;
  } while (Sessions.contains(SessionIDs));
  return SessionIDs;
}

void TPlatewiseAuthSessionList::RemoveSessionLocked(TEntries::iterator entry) {
  NOnces.erase(platform::ToLowerAscii(entry->second.Session->NOnce));
  if (entry->second.Passed) {
    UseOrder.erase(entry->second.UseSlot);
  } else {
    RemovePendingLocked(entry);
  }
  Sessions.erase(entry);
}

void TPlatewiseAuthSessionList::SetLastSessionIdForTesting(std::int32_t id) {
  platform::TMutexLock guard(FLock);
  SessionIDs = id;
}

TPlatewiseAuthSessionData* TPlatewiseAuthSessionList::LocateSession(std::int32_t id) {
  platform::TMutexLock guard(FLock);
  const auto found = Sessions.find(id);
  return found == Sessions.end() ? nullptr : found->second.Session.get();
}

bool TPlatewiseAuthSessionList::RefreshSession(std::int32_t id, std::string_view nonce) {
  platform::TMutexLock guard(FLock);
  const auto found = Sessions.find(id);
  if (found == Sessions.end() || found->second.Session->NOnce != nonce) return false;
  TEntry& entry = found->second;
  entry.Session->UpdateTimeout();
  if (entry.Passed) {
    UseOrder.splice(UseOrder.end(), UseOrder, entry.UseSlot);
    return true;
  }
  // Its first pass: it leaves the share of those that have not passed. Room
  // among those that have is made from them alone, the one idle the longest
  // first; never from a session that has not passed.
  if (UseOrder.size() >= MaxSessions) RemoveSessionLocked(Sessions.find(UseOrder.front()));
  entry.UseSlot = UseOrder.insert(UseOrder.end(), id);
  RemovePendingLocked(found);
  entry.Passed = true;
  return true;
}

bool TPlatewiseAuthSessionList::NOnceExists(std::string_view nonce) {
  platform::TMutexLock guard(FLock);
  return NOnceExistsLocked(nonce);
}

bool TPlatewiseAuthSessionList::NOnceExistsLocked(std::string_view nonce) const {
  return NOnces.contains(platform::ToLowerAscii(nonce));
}

void TPlatewiseAuthSessionList::RemoveTimedOutSessions() {
  platform::TMutexLock guard(FLock);
  for (auto entry = Sessions.begin(); entry != Sessions.end();) {
    const auto next = std::next(entry);
    if (entry->second.Session->TimedOut()) RemoveSessionLocked(entry);
    entry = next;
  }
}

std::size_t TPlatewiseAuthSessionList::Count() {
  platform::TMutexLock guard(FLock);
  return Sessions.size();
}

std::size_t TPlatewiseAuthSessionList::PendingCount() {
  platform::TMutexLock guard(FLock);
  return PendingSessions;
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
// and the answer. Anyone may send such requests at any rate: each address is
// written at once the first time in a minute, the rest as a count
// (TPlatewiseLog::LogPerAddress).
void LogFailedCredentials(const platform::HttpRequest& request, const platform::HttpResponse& answer) {
  if (!TPlatewiseLog::Active()) return;
  std::string detail;
  for (const char c : request.Method.substr(0, 16) + " " + request.Document.substr(0, 128)) {
    detail += c >= 0x20 && c < 0x7F ? c : '?';
  }
  TPlatewiseLog::LogPerAddress(kServerLogSource, "User authentication failed", request.PeerAddress,
                               detail + ": " + answer.Body);
}

// The check behind UserAuthenticationRequired, on a request and its answer;
// refresh says whether a session that passes is refreshed.
bool CheckCredentials(const platform::HttpRequest& request, platform::HttpResponse& response,
                      TPlatewiseAuthSessionList& sessions, std::string* verifiedAuthData, bool refresh) {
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
  if (sessionId.empty() || !platform::TryTextToInt(sessionId, id)) {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrMissingParameters"})", "", response, kJsonContentType);
    return false;
  }

  const auto sessionGone = [&] {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrSessionNotExist"})", "", response, kJsonContentType);
    return false;
  };
  // The nonce is copied under the lock and the digest checked outside it, so
  // that settings reads and digests never hold up other requests. The refresh
  // afterwards finds the session again by id and nonce: meanwhile it may have
  // been swept or pushed out, and its id (after the ids wrapped) given anew.
  std::string nonce;
  {
    std::lock_guard guard(sessions);
    const TPlatewiseAuthSessionData* session = sessions.LocateSession(id);
    if (!session) return sessionGone();
    nonce = session->NOnce;
  }
  if (!TPlatewiseUserAuthentication::CheckAuthData(authData, nonce)) {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrInvalidSession"})", "", response, kJsonContentType);
    return false;
  }
  if (refresh && !sessions.RefreshSession(id, nonce)) return sessionGone();  // gone while its digest was checked
  if (verifiedAuthData) *verifiedAuthData = authData;
  return true;
}
}  // namespace

bool TPlatewiseUserAuthentication::UserAuthenticationRequired(TPlatewiseRequestContext& context,
                                                              TPlatewiseAuthSessionList& sessions,
                                                              std::string* verifiedAuthData) {
  if (CheckCredentials(context.Request, context.Response, sessions, verifiedAuthData, true)) return true;
  LogFailedCredentials(context.Request, context.Response);
  return false;
}

std::optional<platform::HttpResponse> TPlatewiseUserAuthentication::AnswerBeforeBody(
    const platform::HttpRequest& head, TPlatewiseAuthSessionList& sessions, bool authDataInQuery) {
  std::string ignored;
  const bool hasSession = TPlatewiseParameters::GetParameterValue(head, "AuthSession", ignored);
  const bool hasAuthData = TPlatewiseParameters::GetParameterValue(head, "AuthData", ignored);
  platform::HttpResponse answer;
  if (authDataInQuery && !hasAuthData) {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrMissingParameters"})", "", answer, kJsonContentType);
    LogFailedCredentials(head, answer);
    return answer;
  }
  // Without both in the query the credentials may be in the body.
  if (!hasSession || !hasAuthData) return std::nullopt;
  // With both, the body plays no part in the check: it gives what the
  // handler's own check would, the refresh left to that check.
  if (CheckCredentials(head, answer, sessions, nullptr, false)) return std::nullopt;
  LogFailedCredentials(head, answer);
  return answer;
}

bool TPlatewiseUserAuthentication::CredentialsInQueryPass(const platform::HttpRequest& head,
                                                          TPlatewiseAuthSessionList& sessions) {
  std::string ignored;
  if (!TPlatewiseParameters::GetParameterValue(head, "AuthSession", ignored) ||
      !TPlatewiseParameters::GetParameterValue(head, "AuthData", ignored)) {
    return false;
  }
  platform::HttpResponse answer;
  return CheckCredentials(head, answer, sessions, nullptr, false);
}

void ProcessCreateAuthSession(TPlatewiseRequestContext& context, TPlatewiseAuthSessionList& sessions) {
  std::string body;
  try {
    body = sessions.NewSession(context.Request.PeerAddress).ToJSON().dump();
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
