#pragma once
// Authentication sessions. A client creates a session and receives its id and
// a nonce; every protected operation then carries the id and an MD5 digest of
// the nonce with the account's user name and password digest. A session lives
// while it is used: each successful check refreshes it, and a sweep every
// 5000 ms on the thread that made the list removes sessions idle longer than
// their time-out ([Authentication] SessionTimeout, 60000 ms by default, read
// for each new session: a change reaches the sessions made after it, and a
// session keeps the value it was made with).
//
// Anyone may create sessions, so a session that has not passed its
// credentials yet never takes the place of one that has. The sessions that
// have passed number at most [Authentication] MaxSessions (read once, when the
// list is made): one more that passes first removes the one of them idle the
// longest. Those that have not passed yet live in a share of their own
// beside them, a quarter of MaxSessions (at least 16): a new session beyond it
// first removes the oldest one of the address that holds the most of them, so
// that a client that creates sessions without end removes only its own, and
// a new client's session lives until it passes. A session leaves that share
// when its credentials first pass.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "bridge/PlatewiseWebUtils.h"
#include "core/ServiceTimer.h"
#include "platform/HttpServerTypes.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

class TPlatewiseAuthSessionData {
public:
  static constexpr std::uint32_t DefaultSessionTimeout = 60000;

  // An empty session, used to hold credentials read from a JSON body.
  TPlatewiseAuthSessionData() = default;
  // A live session, stamped as used now.
  TPlatewiseAuthSessionData(std::int32_t id, std::uint32_t sessionTimeout, std::string nonce);

  std::int32_t Id = 0;
  std::string NOnce;
  std::uint32_t LastUpdate = 0;
  std::uint32_t SessionTimeout = 0;
  std::string AuthData;

  void UpdateTimeout();
  // Idle longer than SessionTimeout (wrap-safe tick difference).
  bool TimedOut() const;
  // {"id":..,"nOnce":"..","lastUpdate":..,"sessionTimeout":..,"authData":".."}
  nlohmann::ordered_json ToJSON() const;
  // Reads the members "id" (text or number, converted when it is an integer)
  // and "authdata" (as text) of a JSON object, names compared without regard
  // to case, later members winning. True, with Id and AuthData set, when an id
  // of 0 or more and a non-empty authdata were found; otherwise (also for text
  // beyond the bounds of JSON from outside, core/JSONText.h) false and the
  // session unchanged. Builds nothing of the text but those members' values.
  bool FromJSON(std::string_view data);
};

// The live sessions, keyed by id. Made and freed on the main service thread
// (its sweep timer fires there); the check and session creation run on
// handler threads. One re-entrant lock guards the sessions and the last id.
//
// Ids run from 1 up to the largest 32-bit integer and then start again at 1,
// passing over ids still in use; far fewer sessions than ids can live, so a
// free one is always near.
class TPlatewiseAuthSessionList {
public:
  static constexpr std::size_t DefaultMaxSessions = 10000;
  // The share of the sessions that have not passed their credentials yet:
  // this part of MaxSessions, and never fewer than kMinPendingSessions.
  static constexpr std::size_t kPendingPart = 4;
  static constexpr std::size_t kMinPendingSessions = 16;

  TPlatewiseAuthSessionList();
  ~TPlatewiseAuthSessionList();
  TPlatewiseAuthSessionList(const TPlatewiseAuthSessionList&) = delete;
  TPlatewiseAuthSessionList& operator=(const TPlatewiseAuthSessionList&) = delete;

  void Lock() ACQUIRE(FLock) { FLock.lock(); }
  void Unlock() RELEASE(FLock) { FLock.unlock(); }
  // For std::lock_guard and friends.
  void lock() ACQUIRE(FLock) { FLock.lock(); }
  void unlock() RELEASE(FLock) { FLock.unlock(); }

  // A new session with the next id and a nonce no live session has (its nonce
  // is fixed from then on: the list indexes it), made for a client at peer
  // (its address: the share of sessions that have not passed makes room from
  // the address that holds the most). The list
  // owns it; use the returned object only while holding the lock, or copy it.
  // Its nonce is made while the caller holds the lock: callers that need not
  // hold it use NewSession.
  TPlatewiseAuthSessionData* CreateSession(std::string_view peer = {});
  // As CreateSession, for a caller that does not hold the lock: the nonce is
  // made before the lock is taken, and a copy of the session is returned.
  TPlatewiseAuthSessionData NewSession(std::string_view peer = {});
  // The session with that id, or null. Use the result only while holding the lock.
  TPlatewiseAuthSessionData* LocateSession(std::int32_t id);
  // For a session whose credentials have just passed: marks the session with
  // that id as used now, when it is still there with that nonce (its id may
  // have gone to a new session meanwhile). A session that had not passed
  // before leaves the share of those that have not. Refresh sessions through
  // here, not through UpdateTimeout, so that the list knows which one has
  // been idle the longest.
  bool RefreshSession(std::int32_t id, std::string_view nonce);
  // Whether a live session's nonce equals nonce without regard to case.
  bool NOnceExists(std::string_view nonce);
  // Removes every session idle longer than its time-out (the sweep).
  void RemoveTimedOutSessions();
  std::size_t Count();
  // The sessions that have not passed their credentials yet.
  std::size_t PendingCount();
  std::size_t MaxSessionCount() const { return MaxSessions; }
  std::size_t MaxPendingCount() const { return MaxPending; }

  // For tests: the id the next session's id follows.
  void SetLastSessionIdForTesting(std::int32_t id);

private:
  struct TEntry {
    std::unique_ptr<TPlatewiseAuthSessionData> Session;
    bool Passed = false;  // its credentials have passed once
    std::list<std::int32_t>::iterator UseSlot;  // passed: its place in UseOrder
    std::string Holder;     // not passed: the address it was made for
    std::uint64_t Made = 0;  // not passed: its place in the order they were made
  };
  using TEntries = std::map<std::int32_t, TEntry>;
  // The sessions not passed yet of one address, oldest first (by Made).
  using THeld = std::map<std::uint64_t, std::int32_t>;
  // Addresses by what they hold: the most first, among equals the one whose
  // oldest session is the oldest. {SIZE_MAX - count, its oldest's Made, address}.
  using THolderRank = std::tuple<std::size_t, std::uint64_t, std::string>;

  // The time-out of a session made now, from the settings as they are.
  static std::uint32_t ReadSessionTimeout();
  TPlatewiseAuthSessionData* AddSessionLocked(std::string nonce, std::uint32_t sessionTimeout, std::string_view peer)
      REQUIRES(FLock);
  std::int32_t NextSessionIdLocked() REQUIRES(FLock);
  void RemoveSessionLocked(TEntries::iterator entry) REQUIRES(FLock);
  bool NOnceExistsLocked(std::string_view nonce) const REQUIRES(FLock);
  // The share of the sessions that have not passed: add one, take one out.
  void AddPendingLocked(TEntries::iterator entry) REQUIRES(FLock);
  void RemovePendingLocked(TEntries::iterator entry) REQUIRES(FLock);
  static THolderRank RankOf(const std::string& holder, const THeld& held);

  // Re-entrant: a caller holds it across LocateSession and the use of its result.
  platform::TRecursiveMutex FLock;
  std::int32_t SessionIDs GUARDED_BY(FLock) = 0;
  TEntries Sessions GUARDED_BY(FLock);
  // The ids of the sessions that have passed, from the least to the most
  // recently refreshed, so that the one idle the longest is found at once
  // when they are MaxSessions.
  std::list<std::int32_t> UseOrder GUARDED_BY(FLock);
  // The sessions that have not passed, by address, and the addresses ranked.
  std::unordered_map<std::string, THeld> Pending GUARDED_BY(FLock);
  std::set<THolderRank> Holders GUARDED_BY(FLock);
  std::size_t PendingSessions GUARDED_BY(FLock) = 0;
  std::uint64_t MadeSessions GUARDED_BY(FLock) = 0;
  // The live sessions' nonces in lower case, so that a new nonce is checked
  // without walking every session.
  std::unordered_set<std::string> NOnces GUARDED_BY(FLock);
  std::size_t MaxSessions = DefaultMaxSessions;  // read once, at creation
  std::size_t MaxPending = kMinPendingSessions;   // from MaxSessions
  // Made in the constructor and freed in the destructor, on the thread that
  // made the list (the sweep runs there).
  core::TServiceTimerPtr SessionTimeoutCheck;
};

class TPlatewiseUserAuthentication {
public:
  TPlatewiseUserAuthentication() = delete;

  // The nonce of a new session: 32 upper-case hexadecimal digits from the
  // cryptographically secure generator.
  static std::string GenerateNOnce();
  // Whether authData is the digest the account gives for nonce: MD5 of
  // nonce + ":" + user name + ":" + MD5(password), all as upper-case hex.
  // Compared exactly (case-sensitive) and in constant time.
  static bool CheckAuthData(std::string_view authData, std::string_view nonce);
  // What the start warns of about the account in effect, naming it and the
  // settings file; empty when there is nothing to warn of. It warns while the
  // built-in password (xpaae) is in effect ([Authentication] Password missing
  // or holding it), with the built-in user name (the built-in account, XPAAE)
  // or a configured one, and while the built-in user name is in effect for
  // want of [Authentication] UserName. Never shows a configured password.
  // Reads the settings file as a check does.
  static std::string AccountWarning();
  // Reads the account as a start does, forgetting the one read before. Once
  // an account has been read from both keys, a settings file that loses
  // either of them keeps that account (with a warning in the log) instead of
  // falling back to the built-in one; read here, at start, it is known before
  // any request has come. The server calls this when it starts; any thread.
  // Throws as TConfig's reads do when no settings can be read.
  static void ReadAccount();
  // True when the request carries a live session id and its digest (query
  // AuthSession and AuthData, else a JSON body's id and authData); the session
  // is then refreshed, and verifiedAuthData (when given) receives the digest
  // that passed. Otherwise the 400 answer has been set, the "Server" log
  // names the client's address (TPlatewiseLog::LogPerAddress), and it is false.
  static bool UserAuthenticationRequired(TPlatewiseRequestContext& context, TPlatewiseAuthSessionList& sessions,
                                         std::string* verifiedAuthData = nullptr);
  // For a request whose head has arrived and whose body has not: the 400 that
  // UserAuthenticationRequired is bound to answer whatever the body holds, so
  // that the body need not be read. That is when the query has AuthSession
  // and AuthData and they do not pass (the body is then not consulted), or,
  // for a command that needs AuthData in its query (authDataInQuery), when it
  // has none: wrMissingParameters. Otherwise nothing: the credentials may be
  // in the body. Never refreshes a session. A refusal is logged as
  // UserAuthenticationRequired logs one. Any thread.
  static std::optional<platform::HttpResponse> AnswerBeforeBody(const platform::HttpRequest& head,
                                                                TPlatewiseAuthSessionList& sessions,
                                                                bool authDataInQuery);
  // Whether the query of a request whose body has not arrived carries
  // AuthSession and AuthData that pass, so that the body plays no part in
  // the check. Never refreshes a session. Any thread.
  static bool CredentialsInQueryPass(const platform::HttpRequest& head, TPlatewiseAuthSessionList& sessions);
};

// /Interfaces/CreateAuthSession and /Interfaces/UpdateAuthSession.
void ProcessCreateAuthSession(TPlatewiseRequestContext& context, TPlatewiseAuthSessionList& sessions);
void ProcessUpdateAuthSession(TPlatewiseRequestContext& context, TPlatewiseAuthSessionList& sessions);

}  // namespace sentrova::bridge
