#pragma once
// The statement watchdog of the companion: stops statements that run past
// their deadline, those of a request whose client has gone, and every running
// statement when the service stops.
//
// A driver's own query time-out cannot be relied on (the SQLite driver ignores
// it), and a handler thread held by a statement that never ends would also hold
// the service's stop, which waits for every handler. So each statement the
// companion runs is watched from the moment it is made: one thread of the
// watchdog ("Database watchdog") sleeps until the nearest deadline and then
// asks the driver to cancel (SQLCancel from another thread, which unixODBC and
// the PostgreSQL and SQLite drivers honour for a running statement). A
// statement that is still running after a cancel is cancelled again every
// RecancelInterval, which also catches a cancel that arrived just before the
// driver started the work.
//
// The cancel only reaches a statement while its owner is inside a call that
// may run for long (ExecDirect, Fetch: see TWatch::Run). Between those calls a
// driver may be handing out a row, and the SQLite driver closes the statement
// when it is cancelled, which must never happen under the owner's feet.
//
// A request's client that goes while its statement runs reads no answer, and
// the statement would hold a handler thread and a database connection until
// its deadline: the REST server holds a TRequestStatements around each
// request, and the server layer's word that the client has gone stops the
// statements of that request as a deadline does.
//
// Threads: the watchdog is owned by the connection manager; TWatch and
// TRequestStatements objects live on the thread that runs their statements;
// BeginStop and EndStop come from the thread that stops the REST server,
// TRequestStatements::ClientGone from any thread. No lock of the watchdog is
// held while it calls the driver.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Threads.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

class OdbcStatement;
struct OdbcSessionId;

// Why a watched statement was stopped.
enum class TStatementStop { None, Deadline, ServiceStop, ClientGone };

// Raised by TWatch::Run when the watchdog stopped the statement; what() says
// why, for the caller's answer.
class EStatementStopped : public std::runtime_error {
public:
  EStatementStopped(TStatementStop reason, const std::string& message) : std::runtime_error(message), FReason(reason) {}
  TStatementStop Reason() const { return FReason; }

private:
  TStatementStop FReason;
};

// How long a statement may run unless [Connection] StatementTimeout says
// otherwise; a time-out of 0 lets statements run until the service stops.
inline constexpr std::chrono::milliseconds kDefaultStatementTimeout{60000};
inline constexpr std::chrono::milliseconds kDefaultRecancelInterval{500};

class TStatementWatchdog {
public:
  // Starts the watchdog's thread. timeout: how long a statement may run, from
  // the moment it is watched; 0: no limit (a stop still cancels it).
  explicit TStatementWatchdog(std::chrono::milliseconds timeout = kDefaultStatementTimeout,
                              std::chrono::milliseconds recancelInterval = kDefaultRecancelInterval);
  // Ends and joins the thread. Every TWatch must be gone by then.
  ~TStatementWatchdog();
  TStatementWatchdog(const TStatementWatchdog&) = delete;
  TStatementWatchdog& operator=(const TStatementWatchdog&) = delete;

  std::chrono::milliseconds Timeout() const { return std::chrono::milliseconds(FTimeout.load()); }
  // The time-out of the statements watched from now on (those watched already
  // keep theirs). Any thread; the REST server sets it from its settings at
  // its start.
  void SetTimeout(std::chrono::milliseconds timeout);

  // From now until EndStop, every watched statement is stopped: those running
  // now are cancelled at once, and those watched later never start. Any
  // thread; the REST server calls it before it waits for its handlers.
  void BeginStop() EXCLUDES(FLock);
  void EndStop() EXCLUDES(FLock);
  bool Stopping() const EXCLUDES(FLock);

  // The stop of the request the calling thread handles (TRequestStatements):
  // requested when its client goes or the service stops (BeginStop). On a
  // thread without a request, the service's stop alone. For what a request
  // waits for besides its statements (a pooled connection).
  std::stop_token StopToken() const EXCLUDES(FLock);

  // Statements being watched; for tests and diagnostics.
  std::size_t WatchedCount() const EXCLUDES(FLock);

  // What to do when a stopped statement is still inside its call grace
  // after its stop: its cancels did not end it (a driver loop that no
  // cancel reaches), and it holds its thread, a core maybe, and its
  // connection for as long as it lives. action runs once, on the watchdog's
  // thread with no lock held; a database worker ends its process there
  // (DatabaseWorker.h), the only end such a statement has. Without one (the
  // default) the statement is cancelled again and again. Set before any
  // statement is watched.
  void SetOverdueAction(std::chrono::milliseconds grace, std::function<void()> action) EXCLUDES(FLock);

  // The statements of one request: made on the thread that handles the
  // request before its statements and ended after them (one at a time per
  // thread); every statement watched on that thread meanwhile is the
  // request's.
  class TRequestStatements {
  public:
    explicit TRequestStatements(TStatementWatchdog& watchdog);
    ~TRequestStatements();
    TRequestStatements(const TRequestStatements&) = delete;
    TRequestStatements& operator=(const TRequestStatements&) = delete;

    // The request's client has gone: its statement that runs is cancelled
    // at once (EStatementStopped with ClientGone), those watched later are
    // stopped before they start, and its stop (StopToken) is requested. Any
    // thread, while the object lives; does not wait for the cancel.
    void ClientGone() EXCLUDES(FWatchdog.FLock);
    // Requested by ClientGone and by the watchdog's BeginStop (also when the
    // request begins while the service stops).
    std::stop_token StopToken() const { return FStop.get_token(); }

    // Told the server's session of each statement of the request as the
    // statement is watched, on the request's thread with no lock held: a
    // database worker notes it where the main process finds it should the
    // worker end with the statement still running (DatabaseWorker.h). Set
    // before the request's first statement.
    void SetSessionSink(std::function<void(const OdbcSessionId&)> sink) { FSessionSink = std::move(sink); }

  private:
    friend class TStatementWatchdog;
    TStatementWatchdog& FWatchdog;
    const std::uint64_t FId;
    std::atomic<bool> FGone{false};  // set under the watchdog's lock
    std::stop_source FStop;
    std::function<void(const OdbcSessionId&)> FSessionSink;
  };

  // Watches one statement for as long as it lives; made after the statement
  // and ended before it, on the statement's thread.
  class TWatch {
  public:
    TWatch(TStatementWatchdog& watchdog, OdbcStatement& statement);
    // Waits for a cancel of this statement that is under way, then forgets it.
    ~TWatch();
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

    // Runs one call of the statement that may take long (ExecDirect, Fetch)
    // with the statement open to cancels, and closes it to them again before
    // returning. Throws EStatementStopped, instead of what the call did or
    // threw, once the statement has been stopped (also before the call: a
    // statement stopped already is not started).
    template <class TStep>
    auto Run(TStep&& step) -> decltype(step()) {
      using TResult = decltype(step());
      Open();
      if constexpr (std::is_void_v<TResult>) {
        try {
          step();
        } catch (...) {
          Close();
          throw;
        }
        Close();
      } else {
        std::optional<TResult> result;
        try {
          result.emplace(step());
        } catch (...) {
          Close();
          throw;
        }
        Close();
        return std::move(*result);
      }
    }

    TStatementStop Stopped() const;

  private:
    // Open throws EStatementStopped when the statement was stopped already;
    // Close waits for a cancel under way and throws EStatementStopped when the
    // statement was stopped while it was open.
    void Open();
    void Close();

    TStatementWatchdog& FWatchdog;
    std::uint64_t FId = 0;
  };

private:
  struct TEntry {
    OdbcStatement* Statement = nullptr;
    std::uint64_t Request = 0;  // the TRequestStatements it belongs to; 0: none
    std::chrono::steady_clock::time_point Deadline;
    std::chrono::milliseconds Timeout{0};  // what the deadline was made from, for the answer
    TStatementStop Stop = TStatementStop::None;
    bool Open = false;        // the owner is inside Run: cancels may reach it
    bool Cancelling = false;  // the watchdog's thread is calling Cancel on it
    std::chrono::steady_clock::time_point NextCancel;
    std::chrono::steady_clock::time_point StoppedAt;  // when the watchdog first saw its stop
  };

  void Execute();
  // Marks what is due and answers the statements to cancel now (marked
  // Cancelling) and when to look again; overdue is set when a stopped
  // statement has passed the overdue grace inside its call.
  std::chrono::steady_clock::time_point CollectDue(std::vector<std::pair<std::uint64_t, OdbcStatement*>>& due,
                                                   bool& overdue) REQUIRES(FLock);
  static std::string StopMessage(TStatementStop reason, std::chrono::milliseconds timeout);

  std::atomic<std::chrono::milliseconds::rep> FTimeout;
  const std::chrono::milliseconds FRecancelInterval;

  mutable platform::TMutex FLock;
  // Wakes the thread (a new deadline, a stop, the end) and the owners that
  // wait for a cancel under way.
  std::condition_variable FChanged;
  std::map<std::uint64_t, TEntry> FEntries GUARDED_BY(FLock);
  std::uint64_t FNextId GUARDED_BY(FLock) = 1;
  std::atomic<std::uint64_t> FNextRequestId{1};  // TRequestStatements' own, apart from the statements'
  // When the thread looks again unless woken; max while it waits for work.
  // A new statement wakes it only when its deadline comes before that.
  std::chrono::steady_clock::time_point FWakeAt GUARDED_BY(FLock) = std::chrono::steady_clock::time_point::max();
  bool FStopping GUARDED_BY(FLock) = false;
  bool FTerminated GUARDED_BY(FLock) = false;
  // The requests being handled, whose stops BeginStop requests; the stop of
  // what runs outside a request, made anew by EndStop.
  std::set<const TRequestStatements*> FRequests GUARDED_BY(FLock);
  std::stop_source FServiceStop GUARDED_BY(FLock);
  std::chrono::milliseconds FOverdueGrace GUARDED_BY(FLock){0};
  std::function<void()> FOverdueAction GUARDED_BY(FLock);
  // Last: started once everything above is built.
  core::TProcThread FThread;
};

}  // namespace sentrova::dbsvc
