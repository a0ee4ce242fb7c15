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
// Anyone may create sessions, at any rate and from any number of addresses,
// so a session that has not passed its credentials costs the list nothing to
// keep: it is not kept. Its nonce is a MAC, under a secret the list draws when
// it is made, of its id and of how often the ids had wrapped when it was
// given out. The list keeps the first and last id of each stretch of its
// sessions' time-out (a quarter second, or a 256th of the time-out when that
// is longer), a few hundred numbers however many ask: the check finds the
// nonce again from the id alone, and a session whose stretch is older than
// its time-out is gone. So no client's log-in depends on how many others ask.
// What it keeps per id besides is bounded: the ids that have passed (so that
// one removed since never passes again), the most recently given out of them
// up to MaxSessions (at least 1024; an id given out before the oldest of
// those can no longer pass).
//
// A session is kept from the first check it passes; those number at most
// [Authentication] MaxSessions (read once, when the list is made). A kept
// session is in use while its client has a monitoring stream open for it
// (the stream registry is asked, SetStreamQuery) or has passed a check of it
// within kInUseMs; one whose only check so far is its log-in is in use for
// kLogInInUseMs after it, and after that a log-in not used since, worth the
// least. One more that passes takes the room of another:
//  - when one client address (weighed as the server layer weighs a sender:
//    an IPv6 address by its /64) holds more than half of MaxSessions, or
//    would with the new one, that address gives its log-ins not used since
//    first, the oldest first;
//  - then the address that holds the most log-ins not used since gives its
//    oldest (of addresses that hold as many, the oldest of theirs goes);
//  - then the address beyond half gives its session not in use idle the
//    longest, and then the session not in use idle the longest goes,
//    whatever its address;
//  - and when there is none (every session in use), the address that holds
//    the most gives its session used the longest ago, in use or not (its
//    stream, if any, then ends), when it holds more than its share: MaxSessions
//    divided among the addresses that hold sessions and the newcomer's, never
//    less than MaxSessions / kFewestShareParts, counting the newcomer with
//    its new one (as the connection cap asks for a stream of an address
//    beyond its share);
//  - and without such an address, the log-in is refused.
// So no address or pair of addresses keeps others out by holding every
// session, a client with the account that logs in without end from one
// address soon removes only its own, a working client within its share is
// never removed for room, and its sessions idle between requests go only
// after every log-in never used since (which a flood of log-ins leaves) and
// every session idler than they are. A log-in's own client may be slow to
// use it (a refresh within the time-out is all it must send): its log-in
// goes before the flood's only while its address holds more log-ins not
// used since than each of the flood's addresses, however fast the flood. A
// session removed so (or swept) does not pass again.
//
// A log-in, the first check of a session not kept, is the only check whose
// failure tells anything about the password: each address has a budget of
// failed log-ins (bridge/FailedLogIns.h) beyond which its log-ins are
// refused unchecked for a while. A failure costs its sender's address and
// nothing else: the session it named lives on for the client it was given
// to, whatever others send for its id (sessions cost nothing to make, so a
// bound per session would slow no guesser, while anyone could spend it for
// the sessions given to others, whose ids come one after another).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "bridge/FailedLogIns.h"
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
// handler threads. One re-entrant lock guards the sessions and the last id;
// the stream query is called under it, so the stream registry must never
// ask the list anything while it holds a lock of its own.
//
// Ids run from 1 up to the largest 32-bit integer and then start again at 1,
// passing over ids still in use; far fewer sessions than ids can live, so a
// free one is always near. A list's first id is drawn, with its secret, from
// the cryptographically secure generator, anywhere in that range: a client
// that still checks an id that a list made before this one gave out (the
// bridge was started again) names an id this one has not given out, answered
// as a session that does not exist, which costs its sender's failed log-ins
// nothing, where ids that began at 1 at every start made its checks log-ins
// against the sessions given out since. This list gives that id out only
// once it has given out, one after another, every id between its first and
// it, and only within the time-out of the check does the check count: whoever
// makes k sessions reaches a given id with a chance of about k in 2^31.
class TPlatewiseAuthSessionList {
public:
  static constexpr std::size_t DefaultMaxSessions = 10000;
  // How long after a check that passed a session counts as in use: two of
  // the monitors' rounds and more (they refresh and post every 2 s), so that
  // one late or lost request does not make a working client's session free;
  // a client that only listens has its stream open, which counts by itself.
  static constexpr std::uint32_t kInUseMs = 5000;
  // How long a session whose one check is its log-in counts as in use: time
  // for its client's next request (a stream opened, a post) over a slow
  // link. Longer would let clients with the account at several addresses
  // hold every place with log-ins never used again at a lower rate
  // (MaxSessions / this a second), refusing everyone's log-in meanwhile.
  static constexpr std::uint32_t kLogInInUseMs = 1000;
  // When every session is in use, an address's share of MaxSessions is
  // never less than MaxSessions divided by this, however many addresses
  // hold sessions: a site within it keeps every session it uses.
  static constexpr std::size_t kFewestShareParts = 8;
  // The fewest passed ids remembered, however small MaxSessions.
  static constexpr std::size_t kMinIdsRemembered = 1024;

  // What the list knows of an id: the nonce it must be checked against
  // (empty when there is no live session of that id), and whether it is a
  // kept session's (else one given out that has not passed yet).
  struct TFound {
    std::string NOnce;
    bool Kept = false;
  };
  enum class TRefresh {
    Refreshed,  // passed before, or kept from now on
    Gone,       // no such session (any more), or it has passed before and been removed
    NoRoom,     // its first pass, and every kept session is in use
  };

  TPlatewiseAuthSessionList();
  ~TPlatewiseAuthSessionList();
  TPlatewiseAuthSessionList(const TPlatewiseAuthSessionList&) = delete;
  TPlatewiseAuthSessionList& operator=(const TPlatewiseAuthSessionList&) = delete;

  void Lock() ACQUIRE(FLock) { FLock.lock(); }
  void Unlock() RELEASE(FLock) { FLock.unlock(); }
  // For std::lock_guard and friends.
  void lock() ACQUIRE(FLock) { FLock.lock(); }
  void unlock() RELEASE(FLock) { FLock.unlock(); }

  // A new session with the next id (ids of kept sessions are passed over) and
  // its nonce; nothing of it is kept until its credentials pass. Throws
  // std::runtime_error when no nonce can be made (the list's secret could not
  // be drawn).
  TPlatewiseAuthSessionData NewSession();
  // The session that id names: a kept one, or one given out within its
  // time-out that has not passed yet.
  TFound Find(std::int32_t id);
  // Find(id).NOnce.
  std::string NOnceOf(std::int32_t id);
  // The kept session with that id, or null. Use the result only while holding the lock.
  TPlatewiseAuthSessionData* LocateSession(std::int32_t id);
  // For a session whose credentials have just passed, from a client at peer
  // (its address): marks it used now, when it is still there with that nonce
  // (its id may have gone to a new session meanwhile). A session that had not
  // passed before is kept from now on, making room when MaxSessions are kept
  // (above), or refused when none may give room. Refresh sessions through
  // here, not through UpdateTimeout, so that the list knows which are in use.
  TRefresh Refresh(std::int32_t id, std::string_view nonce, std::string_view peer = {});
  // Refresh(...) == TRefresh::Refreshed.
  bool RefreshSession(std::int32_t id, std::string_view nonce, std::string_view peer = {});
  // For the check of a session not kept (a log-in) from peer, before its
  // digest is compared: false when peer's failed log-ins have spent its
  // budget (the log-in is then refused unchecked). After true, a log-in that
  // passes, or whose failure is not to count, gives it back; one that fails
  // leaves it spent.
  bool TakeLogInCheck(std::string_view peer);
  void GiveBackLogInCheck(std::string_view peer);
  // Whether a kept session has a monitoring stream open; called under the
  // list's lock, on any thread that checks a session or on the sweep's.
  // Set by the owner of the streams once they exist and cleared (empty)
  // before they go.
  void SetStreamQuery(std::function<bool(std::int32_t)> query);
  // Removes every kept session idle longer than its time-out, and forgets
  // the stretches of ids whose time-out has passed (the sweep).
  void RemoveTimedOutSessions();
  // The kept sessions.
  std::size_t Count();
  std::size_t MaxSessionCount() const { return MaxSessions; }
  // The stretches of ids given out that the list remembers.
  std::size_t IssuedStretchCount();
  // The ids remembered one by one (those that passed).
  std::size_t RememberedIdCount();
  // The addresses whose failed log-ins are remembered.
  std::size_t FailingAddressCount() const { return FailedLogIns.AddressCount(); }

  // For tests: the id the next session's id follows (0 for 1, where the
  // list drew another), counting no wrap of the ids.
  void SetLastSessionIdForTesting(std::int32_t id);
  // For tests: a kept session with that nonce, as if it had passed from
  // peer; its id (0 when there was no room).
  std::int32_t AddSessionForTesting(std::string nonce, std::string_view peer = {});

private:
  using TKey = std::array<unsigned char, 16>;
  // Where a kept session stands: passed its log-in and nothing since, within
  // kLogInInUseMs (LoggedIn) or after it (Unused); used within kInUseMs
  // (Recent); used since its log-in and not in use (Idle); or found with a
  // stream open when room was sought (Streaming, looked at again by the
  // sweep, Idle once its stream has ended).
  enum class TUse : std::uint8_t { LoggedIn, Unused, Recent, Idle, Streaming };
  struct TEntry {
    std::unique_ptr<TPlatewiseAuthSessionData> Session;
    TKey Holder{};            // the key of the address it passed from
    std::uint64_t Used = 0;   // its place in the order of use
    TUse Use = TUse::LoggedIn;
  };
  using TEntries = std::map<std::int32_t, TEntry>;
  // A stretch of ids given out one after another, from the same moment (to
  // its length) and with the same time-out.
  struct TIssued {
    std::int32_t FirstId = 0;
    std::int32_t LastId = 0;
    std::uint64_t Round = 0;  // how often the ids had wrapped when it was given out
    std::uint32_t Made = 0;   // tick count of its first id
    std::uint32_t SessionTimeout = 0;
  };
  // An id as given out: {round, id}, in the order ids are given out.
  using TIssuedId = std::pair<std::uint64_t, std::int32_t>;
  // Sessions by their order of use: {Used, id}.
  using TByUse = std::map<std::uint64_t, std::int32_t>;
  // An address's place among those holding Unused sessions: {the largest
  // count less its count, its oldest's Used, the address}.
  using TUnusedRank = std::tuple<std::size_t, std::uint64_t, TKey>;
  // What one address keeps: all its sessions, and those that stand Idle,
  // LoggedIn and Unused.
  struct THolding {
    TByUse All;
    TByUse Idle;
    TByUse LoggedIn;
    TByUse Unused;
  };

  // The time-out of a session made now, from the settings as they are.
  static std::uint32_t ReadSessionTimeout();
  // How long one stretch of ids is given out for, with the time-out timeout.
  static std::uint32_t StretchOf(std::uint32_t timeout);
  std::int32_t NextSessionIdLocked() REQUIRES(FLock);
  // The stretch id was given out in while its time-out lasts; null when none.
  TIssued* IssuedLocked(std::int32_t id) REQUIRES(FLock);
  // Whether the id given out as issued may no longer pass: it has passed
  // before, or it is older than the ids remembered.
  bool SpentLocked(const TIssuedId& issued) REQUIRES(FLock);
  // The nonce of id given out in round.
  std::string IssuedNOnce(std::int32_t id, std::uint64_t round) const;
  void ForgetIssuedLocked() REQUIRES(FLock);
  // Keeps a session that has passed for the first time, after making room
  // for it; false (nothing kept) when no session may give room.
  bool KeepLocked(std::int32_t id, std::unique_ptr<TPlatewiseAuthSessionData> session, const TKey& holder)
      REQUIRES(FLock);
  bool MakeRoomLocked(const TKey& newcomer) REQUIRES(FLock);
  void RemoveSessionLocked(TEntries::iterator entry) REQUIRES(FLock);
  // Moves the sessions whose time in use has passed to those not in use
  // (LoggedIn to Unused, Recent to Idle).
  void AgeLocked() REQUIRES(FLock);
  // The order of the sessions that stand so (null for Streaming), and that
  // of entry's address (null but for Idle, LoggedIn and Unused).
  TByUse* OrderOfLocked(TUse use) REQUIRES(FLock);
  TByUse* HoldersOrderOfLocked(const TEntry& entry, TUse use) REQUIRES(FLock);
  // Adds or removes holder's place in UnusedByHolder, as unused (its
  // Unused sessions) ranks it.
  void IndexUnusedLocked(const TKey& holder, const TByUse& unused, bool add) REQUIRES(FLock);
  // Takes a session out of the order of its standing, and puts it into that
  // of use.
  void UnstandLocked(TEntry& entry) REQUIRES(FLock);
  void StandLocked(std::int32_t id, TEntry& entry, TUse use) REQUIRES(FLock);
  // Keeps ByCount in step with holder's count of sessions.
  void CountChangedLocked(const TKey& holder, std::size_t before, std::size_t after) REQUIRES(FLock);
  // The address that holds more than half of MaxSessions, else newcomer's
  // own when it would with one more; null when neither.
  THolding* OverHalfLocked(const TKey& newcomer) REQUIRES(FLock);
  // When every session is in use: the address that holds the most, when it
  // holds more than its share (newcomer's counted with the new one); null
  // when none does.
  THolding* BeyondShareLocked(const TKey& newcomer) REQUIRES(FLock);
  bool HasStreamLocked(std::int32_t id) REQUIRES(FLock);

  // Re-entrant: a caller holds it across LocateSession and the use of its result.
  platform::TRecursiveMutex FLock;
  std::int32_t SessionIDs GUARDED_BY(FLock) = 0;
  std::uint64_t IdRound GUARDED_BY(FLock) = 0;
  TEntries Sessions GUARDED_BY(FLock);
  std::deque<TIssued> Issued GUARDED_BY(FLock);  // oldest first
  // The ids that have passed, at most IdsRemembered; an id given out at or
  // before PassedFloor passes no more.
  std::set<TIssuedId> Passed GUARDED_BY(FLock);
  TIssuedId PassedFloor GUARDED_BY(FLock){0, 0};
  // The kept sessions by where they stand (Streaming aside), each by their
  // order of use.
  TByUse LoggedIn GUARDED_BY(FLock);
  // The addresses that hold sessions standing Unused, those that hold the
  // most first, then the one whose oldest is the oldest.
  std::set<TUnusedRank> UnusedByHolder GUARDED_BY(FLock);
  TByUse Recent GUARDED_BY(FLock);
  TByUse Idle GUARDED_BY(FLock);
  std::map<TKey, THolding> Holdings GUARDED_BY(FLock);
  // The addresses by how many sessions they hold: {count, address}.
  std::set<std::pair<std::size_t, TKey>> ByCount GUARDED_BY(FLock);
  std::uint64_t Uses GUARDED_BY(FLock) = 0;
  std::function<bool(std::int32_t)> StreamQuery GUARDED_BY(FLock);
  std::size_t MaxSessions = DefaultMaxSessions;  // read once, at creation
  std::size_t IdsRemembered = kMinIdsRemembered;
  TFailedLogIns FailedLogIns;
  // Drawn at creation; never leaves the process.
  std::array<unsigned char, 32> Secret{};
  bool HasSecret = false;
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
