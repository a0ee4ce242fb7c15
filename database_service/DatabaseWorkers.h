#pragma once
// The companion's database workers, as the main process holds them: a fixed
// number of worker processes (DatabaseWorker.h), each a child of the main
// process, in which every ODBC driver of the service is loaded and called.
// The HTTPS front, admission, the answers' writing and the log stay in the
// main process.
//
// A request reaches a worker as one frame and comes back as one
// (DatabaseWorkerFrames.h): the handler thread that serves it picks the
// worker with the fewest requests of its connection name in flight, of
// those the fewest requests in flight (the lowest on a tie, so that light
// load stays on one worker and reuses its pooled connections): a query
// goes to a worker whose part of its name's connections is free whenever
// one is, rather than waiting there for one with its handler thread, takes
// a channel of that worker (a socket pair, kept for the next request once
// its answer has come; a new one when none is free, its worker end passed
// over the worker's control socket), writes its request and reads its answer
// there itself: the thread that waits is the one woken, on either side. Each
// worker keeps its own connection manager, whose share of a connection
// name's connections is the service's divided among the workers; their
// SQLite statements are held to the service's one bound together.
//
// A worker is ended, and every request it held answered with an error that
// says why, when
//   - a statement of it was stopped (its deadline, its client's end, the
//     service's stop) and did not end within the grace: the worker ends
//     itself (its watchdog), and the main process kills it when a request of
//     it passes its whole deadline plus the grace (a worker that could not);
//   - its memory passed its share: the kernel refuses the allocation
//     (RLIMIT_DATA), and the worker answers that request and ends, or
//     crashes in a driver near its share;
//   - it crashes.
// A fresh worker takes its place at once; the next request is answered.
// The server sessions in which the ended worker's requests ran their
// statements (noted in the memory the workers share with the main process,
// DatabaseWorker.h) are then ended on their servers by another worker, or
// the fresh one, with each request's credentials: a statement that catches
// every cancel runs on there after its client has gone. One thread ("Database
// workers") hands them over, also while the service stops (a worker is
// started for them then if none runs); the end waits for it a bounded while.
//
// Threads: the handler threads call QueryLPR and TestConnection; one thread
// per worker ("Database workers") starts its process, reads its control
// socket (the worker's lines not written before a request's answer) and
// reaps it; BeginStop and the destructor come from the thread that stops the
// REST server. No lock is held while a frame is written or read, nor while
// the log is written.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "database_service/DatabaseCommunication.h"

namespace sentrova::dbsvc {

class TAnswerBudget;

// [Connection] Workers and WorkerMemoryMB: how many worker processes, and
// what data each may hold (its RLIMIT_DATA), with their ranges. The
// defaults leave 1024 MiB of the packaged unit's MemoryMax=2304M to the main
// process beside 2 x 640 MiB, which its bodies, answers and connections at
// the defaults take at most (942 MiB: MemoryRoom.h; the start warns when
// they may not fit).
inline constexpr std::int32_t kDefaultDatabaseWorkers = 2;
inline constexpr std::int32_t kMaxDatabaseWorkers = 64;
inline constexpr std::int32_t kDefaultWorkerMemoryMB = 640;
inline constexpr std::int32_t kMinWorkerMemoryMB = 128;
inline constexpr std::int32_t kMaxWorkerMemoryMB = 1024 * 1024;
// How long a stopped statement has to end before its worker is ended.
inline constexpr std::chrono::milliseconds kWorkerGrace{5000};

// The beginning of the motive of every request whose worker ended while it
// held it; the reason follows.
inline constexpr std::string_view kWorkerEndedMotive = "The database worker running this request ended: ";
// What follows the reason: the request's statement may have been carried out
// before the worker ended (a server finishes an autocommit statement whose
// client has gone), so whether it was is not known, and a client must look
// before it sends a change again.
inline constexpr std::string_view kWorkerEndedOutcome =
    "; whether the request was carried out is not known: its statement may have run before the worker ended";

struct TDatabaseWorkerSettings {
  std::size_t Workers = kDefaultDatabaseWorkers;
  std::size_t MemoryShareBytes = static_cast<std::size_t>(kDefaultWorkerMemoryMB) * 1024 * 1024;  // 0: none
  std::chrono::milliseconds StatementTimeout = kDefaultStatementTimeout;                        // 0: none
  std::chrono::milliseconds Grace = kWorkerGrace;
  // The answers' bound of the main process, and what each worker's answers
  // being built may hold.
  std::size_t MaxAnswerBytes = 0;
  // The service's bound on SQLite statements; each worker gets its part of
  // it, at least the least the setting takes.
  std::size_t MaxSQLiteStatementBytes = 0;
  // The longest text of a query ([Connection] MaxQueryBytes), which a
  // PostgreSQL text's translation may not pass either; 0: the default.
  std::size_t MaxQueryBytes = 0;
  // Each worker's share of a connection name's connections (and of the
  // idle ones kept) is the service's divided among the workers.
  int MaxConnectionsPerDefinition = kPoolMaximumItems;
  std::size_t MaxIdleConnections = kMaxIdleConnections;
  // The executable started as a worker (with kDatabaseWorkerFlag); empty,
  // the default: kDatabaseWorkerProgram beside the running program.
  std::string Executable;
  std::string ProgramFolder;  // handed to each worker as --home
};

class TDatabaseWorkers {
public:
  // Starts the workers and waits until each takes requests. Throws
  // std::runtime_error, with the reason, when one cannot start (no worker is
  // left running then).
  explicit TDatabaseWorkers(TDatabaseWorkerSettings settings);
  // Ends every worker (its socket closed: it closes its connections and
  // exits; killed when it has not within a few seconds) and reaps it. No
  // request may be in flight: the REST server has stopped first.
  ~TDatabaseWorkers();
  TDatabaseWorkers(const TDatabaseWorkers&) = delete;
  TDatabaseWorkers& operator=(const TDatabaseWorkers&) = delete;

  // Runs the request in a worker and answers through proc, exactly once,
  // before returning, on the calling thread, as
  // TD_DatabaseCommunication::QueryLPR does; the row holds its share of
  // Answers() (a row that does not fit what is left is answered with an
  // error). The worker's log lines for it are written before proc is
  // called, on this thread. When stop is requested (its client has gone)
  // the worker is told to stop its statement. peer: the sender's address.
  void QueryLPR(const TDatabaseConnectionParams& params, const std::string& peer, const TQueryLPRProc& proc,
                std::string* diagnostic, std::stop_token stop);
  // As TD_DatabaseCommunication::TestConnection, in a worker.
  bool TestConnection(const TDatabaseConnectionParams& params, std::string& motive, std::stop_token stop);

  // The service stops: every worker stops its statements and starts none,
  // requests that come are answered so, and a worker that still holds a
  // request a grace later is killed. Any thread.
  void BeginStop();

  // The connections of one connection name that the workers' pools hand
  // out at once, every worker's together (each has its part of the
  // service's number), and the spare ones beyond for senders that hold
  // none: the handler threads admit that many queries of one name at once,
  // so that a query beyond waits for its turn without a thread (the server
  // layer's HandlerClass), and QueryLPR hands each to a worker whose part
  // of its name is free.
  struct TNameConnections {
    std::size_t InUse = 0;
    std::size_t Spare = 0;
  };
  TNameConnections ConnectionsPerName() const;

  // The bound on the answers the main process builds and sends.
  const std::shared_ptr<TAnswerBudget>& Answers() const;
  // The workers' process ids now (one may be starting again); for tests
  // and the start report.
  std::vector<pid_t> ProcessIds() const;
  std::size_t Count() const;

  struct TState;

private:
  std::unique_ptr<TState> FState;
};

}  // namespace sentrova::dbsvc
