#pragma once
// A database worker of the companion: the process in which everything that
// loads or calls an ODBC driver runs (the connection manager and its pooled
// connections, the statement watchdog, SQLite's bounds). A driver runs a
// client's text in C code whose memory, loops and crashes the service's own
// process could not bound; in a worker the main process can (its side is
// DatabaseWorkers.h): the kernel holds the worker's memory to its share
// (RLIMIT_DATA, which counts what allocators keep as well as what they hand
// out), a statement that no cancel ends ends the worker, and whatever ends a
// worker costs only the requests it held.
//
// The worker is a program of its own, kDatabaseWorkerProgram beside the
// companion's, started by the main process with kDatabaseWorkerFlag, its
// control socket to the main process on kWorkerSocket. It is linked with the
// C library's allocator, not mimalloc (cmake/Allocator.cmake): mimalloc
// keeps the freed pages of each thread's blocks mapped for that thread
// (given back to the system, still counted by RLIMIT_DATA), so that rows of
// a few MB read on many threads, each answered and freed, would fill the
// share with memory nothing uses. The C library's allocator maps each block
// of kWorkerMappedBlockBytes and more by itself and unmaps it when it is
// freed. It dies with the main process (PR_SET_PDEATHSIG) and
// takes no stop signal of its own: the main process stops it (a Stop frame,
// the end of its control socket, or SIGKILL after the grace).
//
// Threads: the process's first thread reads the control socket (settings,
// channels, cancels, the stop); each channel the main process opens is
// served by a thread of its own ("Database worker"), one request at a time,
// as many as requests run at once (the main process's handler threads bound
// them).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sentrova::dbsvc {

inline constexpr std::string_view kDatabaseWorkerProgram = "platewise-database-worker";
inline constexpr std::string_view kDatabaseWorkerFlag = "--database-worker";
// The descriptor of the worker's socket to the main process, of the memory
// the workers share with it (TWorkerShare, a memfd it maps), and of its own
// program's file, which the main process opened and starts it from (the
// worker closes it).
inline constexpr int kWorkerSocket = 3;
inline constexpr int kWorkerShareFile = 4;
inline constexpr int kWorkerProgramFile = 5;
// The blocks the worker's allocator maps one by one (see above).
inline constexpr int kWorkerMappedBlockBytes = 128 * 1024;

// What the workers hold together, in memory that each maps: the count of
// what their SQLite statements take beyond their free bytes, held to the
// service's one bound (SQLiteBounds.h), and each worker's part of it, which
// the main process gives back when that worker ends; and the texts that made
// large rows. Lock-free atomics only.
inline constexpr std::size_t kMaxWorkerShareParts = 64;
inline constexpr std::size_t kSharedLargeTexts = 256;
struct TWorkerShare {
  std::atomic<std::int64_t> SQLiteTaken{0};
  std::atomic<std::int64_t> SQLiteParts[kMaxWorkerShareParts] = {};
  // The texts that made a large row lately (TAnswerBudget::ShareLargeTexts),
  // kept across the workers' ends.
  std::atomic<std::uint64_t> LargeTexts[kSharedLargeTexts] = {};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "shared between processes");

// The server session each request of a worker runs its statement on, noted
// by the worker in the memory it shares with the main process (after the
// TWorkerShare, a table of kMaxWorkerSessions entries for each worker, one
// entry for each of its channels), and read by the main process once the
// worker has ended: a statement that outlived its worker (a loop that no
// cancel reaches, in a session the worker's end does not interrupt) is ended
// on the server by another worker with the request's credentials
// (DatabaseWorkers.h). The entry of a channel holds its request from its
// start to its answer; Session 0: none known yet. Read and written through
// std::atomic_ref: the memory is zero until a worker writes it, and the main
// process reads it only once the writer has gone.
inline constexpr std::size_t kMaxWorkerSessions = 2048;  // the handler threads' most, spare ones included
struct TWorkerSessionEntry {
  std::uint64_t Request;
  std::int64_t Session;
  std::int64_t Started;
};
inline constexpr std::size_t WorkerShareBytes(std::size_t workers) {
  return sizeof(TWorkerShare) + workers * kMaxWorkerSessions * sizeof(TWorkerSessionEntry);
}
inline TWorkerSessionEntry* WorkerSessionTable(TWorkerShare* share, std::size_t part) {
  return reinterpret_cast<TWorkerSessionEntry*>(reinterpret_cast<char*>(share) + sizeof(TWorkerShare)) +
         part * kMaxWorkerSessions;
}

// How a worker ends, as the main process reads its exit status (a signal:
// it was killed, or it crashed).
inline constexpr int kWorkerExitDone = 0;      // its socket ended: the service stops
inline constexpr int kWorkerExitMemory = 86;   // an allocation past its memory share failed
inline constexpr int kWorkerExitOverdue = 87;  // a stopped statement did not end within the grace
inline constexpr int kWorkerExitBroken = 88;   // its stream broke, or its start was not one of a worker

// The stack of each thread of a worker: thread stacks count against its
// memory share in full, so they are sized for what the drivers need rather
// than the system's default of 8 MiB.
inline constexpr std::size_t kWorkerThreadStackBytes = 2u * 1024u * 1024u;

// The share of a worker's memory that each large row it reads and answers
// at once takes (TAnswerBudget::SetLargeRowTurns): a row of the most a query
// may answer with (16 MiB as written) is held by the client library, the
// driver, its conversion and the worker's answer several times over, about
// a hundred MiB at its worst. A worker reads one such row per this much of
// its share, at least one (two at the default 640 MiB), and leaves the rest
// to rows received before they are known to be large (a row in hand that
// finds no turn free is refused at once, its memory freed) and to the
// look-ups.
inline constexpr std::size_t kWorkerShareBytesPerLargeRow = 256u * 1024u * 1024u;

// The worker's whole life; main() calls it first thing when its first
// argument is kDatabaseWorkerFlag, and returns what it answers. Arguments:
// kDatabaseWorkerFlag --home <program folder> --parent <the main's pid>.
int RunDatabaseWorker(int argc, char** argv);

}  // namespace sentrova::dbsvc
