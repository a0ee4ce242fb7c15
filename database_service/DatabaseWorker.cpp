#include "database_service/DatabaseWorker.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Threads.h"
#include "database_service/AnswerBudget.h"
#include "database_service/DatabaseCommunication.h"
#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/DatabaseLog.h"
#include "database_service/DatabaseWorkerFrames.h"
#include "database_service/Odbc.h"
#include "database_service/SQLiteBounds.h"
#include "database_service/StatementWatchdog.h"
#include "platform/ProgramFolder.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kWorkerSanitized = true;
#elif defined(__has_feature)
constexpr bool kWorkerSanitized = __has_feature(thread_sanitizer) || __has_feature(address_sanitizer);
#else
constexpr bool kWorkerSanitized = false;
#endif

// Set before the worker's second thread starts, read after: the crash
// handler and the log sink reach them without a lock.
std::uint64_t workerMemoryShare = 0;
long workerPageBytes = 4096;
std::atomic<bool> workerLogActive{false};

// Every frame on the control socket is written whole under this lock; a
// channel is written by the one thread that serves it.
platform::TMutex workerWriteLock;

// The request the calling thread runs, for the log lines it writes: on its
// channel until its answer has gone, on the control socket after it.
struct TWorkerRequestContext {
  std::uint64_t Id = 0;
  int Channel = -1;
  bool LogActive = false;
  bool Answered = false;
};
thread_local TWorkerRequestContext* workerContext = nullptr;

[[noreturn]] void EndWorker(int code) {
  // No destructor, no exit handler: a driver's thread may hold anything.
  ::_exit(code);
}

void SendToMain(TWorkerFrameKind kind, std::uint64_t request, std::string_view payload) {
  const std::string bytes = FrameBytes(kind, request, payload);
  platform::TMutexLock guard(workerWriteLock);
  // The main process has gone or broke the stream: nothing is left to serve.
  if (!WriteWorkerBytes(kWorkerSocket, bytes)) EndWorker(kWorkerExitBroken);
}

// A frame on the request's channel; a channel that broke ends only its
// thread's request (the main process is gone, or ended it).
bool SendOnChannel(int channel, TWorkerFrameKind kind, std::uint64_t request, std::string_view payload) {
  return WriteWorkerBytes(channel, FrameBytes(kind, request, payload));
}

void WorkerLogSink(std::string_view message) {
  const TWorkerRequestContext* context = workerContext;
  const bool active = context != nullptr ? context->LogActive : workerLogActive.load(std::memory_order_relaxed);
  if (!active) return;
  TWorkerLogLine line;
  line.Text = std::string(message);
  if (context != nullptr && !context->Answered) {
    SendOnChannel(context->Channel, TWorkerFrameKind::Log, context->Id, EncodeLogLine(line));
  } else {
    SendToMain(TWorkerFrameKind::Log, context != nullptr ? context->Id : 0, EncodeLogLine(line));
  }
}

// Whether the process's data (what RLIMIT_DATA counts, read as /proc gives
// it, with its stacks) has come within a quarter of its share: a crash then
// is most likely a driver that met a failed allocation. Only calls that a
// signal handler may make.
bool NearMemoryShare() {
  if (workerMemoryShare == 0) return false;
  const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char text[160];
  const ssize_t got = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (got <= 0) return false;
  // size resident shared text lib data dt: the sixth, in pages.
  std::uint64_t value = 0;
  int field = 0;
  for (ssize_t i = 0; i < got && field < 6; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    } else {
      if (++field < 6) value = 0;
    }
  }
  return value * static_cast<std::uint64_t>(workerPageBytes) >= workerMemoryShare / 4 * 3;
}

extern "C" void OnWorkerCrash(int signal) {
  if (NearMemoryShare()) ::_exit(kWorkerExitMemory);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallWorkerSignals() {
  // The main process stops the worker; the stop signals a service manager
  // or a terminal sends to the whole group are the main's to act on.
  for (const int ignored : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(ignored, SIG_IGN);
  struct sigaction crash {};
  crash.sa_handler = OnWorkerCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  for (const int fatal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::sigaction(fatal, &crash, nullptr);
  // The main process's stop signals are blocked in every thread of it, and
  // the worker inherited that mask.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

// The requests running now, by their number, for the cancels of those whose
// client has gone.
class TWorkerRequests {
public:
  struct TRunning {
    bool Gone = false;
    TStatementWatchdog::TRequestStatements* Statements = nullptr;
  };

  std::shared_ptr<TRunning> Add(std::uint64_t id) EXCLUDES(Lock) {
    auto running = std::make_shared<TRunning>();
    platform::TMutexLock guard(Lock);
    running->Gone = Early.erase(id) > 0;
    Running[id] = running;
    return running;
  }
  void Remove(std::uint64_t id) EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    Running.erase(id);
  }
  std::size_t Count() const EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    return Running.size();
  }
  void Cancel(std::uint64_t id) EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    const auto found = Running.find(id);
    if (found == Running.end()) {
      // Its channel's thread has not read it yet (or it has ended: such
      // cancels are dropped oldest first).
      Early.insert(id);
      if (Early.size() > kMaxEarlyCancels) Early.erase(Early.begin());
      return;
    }
    found->second->Gone = true;
    if (found->second->Statements != nullptr) found->second->Statements->ClientGone();
  }
  // The statements of a running request, open to its cancel from now on (or
  // until Attach(nullptr)); a cancel that came first stops them at once.
  void Attach(TRunning& running, TStatementWatchdog::TRequestStatements* statements) EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    running.Statements = statements;
    if (statements != nullptr && running.Gone) statements->ClientGone();
  }

private:
  mutable platform::TMutex Lock;
  std::map<std::uint64_t, std::shared_ptr<TRunning>> Running GUARDED_BY(Lock);
  static constexpr std::size_t kMaxEarlyCancels = 4096;
  std::set<std::uint64_t> Early GUARDED_BY(Lock);
};

// The answer of a query but its row, which goes out from where the data set
// holds it (RowOf).
// An allocation that failed ends its own request: its connection, and what
// its driver held for it, closed before it is answered. The worker goes on
// while other requests run (rows of several MB that came at once, of a size
// the service sees only once the driver holds them, then fail one by one
// rather than taking every request of the worker with them), or when what
// it holds is out of reach of its share. A worker still near its share with
// nothing else running keeps what a driver left after its failure, or pages
// its allocator cannot give back (the arenas of the C library's small
// blocks, which a result built whole of millions of values fills): it ends
// once the answer has gone, and a fresh one takes its place. The look reads
// what the share counts (NearMemoryShare); what the allocator keeps free in
// its arenas counts there whether or not its pages are handed back to the
// system (malloc_trim does so with MADV_DONTNEED, which leaves them mapped
// and counted, and walks every arena under its lock to do it), so the
// worker asks nothing of the allocator first. A failure on any other motive may have left as
// much (a text whose result passed the answer bound, a connection the
// driver could not make): the worker looks when the last of its requests
// not yet answered is answered after any failure, whatever that answer (one
// request only, however many are answered at once).
std::atomic<bool> workerFailedSinceLook{false};
std::atomic<std::size_t> workerUnanswered{0};

TWorkerAnswer AnswerOf(const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result,
                       const std::string& diagnostic) {
  TWorkerAnswer answer;
  answer.Result = static_cast<std::uint8_t>(result);
  answer.Motive = motive;
  answer.Diagnostic = diagnostic;
  if (dataSet != nullptr) {
    answer.HasRow = true;
    answer.WrittenBytes = dataSet->WrittenBytes;
  }
  return answer;
}

// The entry of the shared table (DatabaseWorker.h) that a channel's requests
// note their sessions in, from their start to their answer; the main process
// reads it only once this process has gone.
class TNotedSession {
public:
  TNotedSession(TWorkerSessionEntry* entry, std::uint64_t request) : Entry(entry) {
    if (Entry == nullptr) return;
    Store(Entry->Session, 0);
    Store(Entry->Started, 0);
    std::atomic_ref<std::uint64_t>(Entry->Request).store(request, std::memory_order_release);
  }
  ~TNotedSession() {
    if (Entry == nullptr) return;
    Store(Entry->Session, 0);
    std::atomic_ref<std::uint64_t>(Entry->Request).store(0, std::memory_order_release);
  }
  TNotedSession(const TNotedSession&) = delete;
  TNotedSession& operator=(const TNotedSession&) = delete;

  void Note(const OdbcSessionId& session) {
    if (Entry == nullptr) return;
    Store(Entry->Started, session.Started);
    Store(Entry->Session, session.Process);
  }

private:
  static void Store(std::int64_t& value, std::int64_t to) {
    std::atomic_ref<std::int64_t>(value).store(to, std::memory_order_release);
  }
  TWorkerSessionEntry* Entry;
};

// Ends sessions of an ended worker's statements on the database server
// (TWorkerFrameKind::EndSessions): the answer's motive says what was done.
TWorkerAnswer EndSessionsAnswer(const TWorkerRequest& request) {
  std::vector<OdbcSessionId> sessions;
  sessions.reserve(request.Sessions.size());
  for (const auto& session : request.Sessions) sessions.push_back({session.Process, session.Started});
  TWorkerAnswer value;
  std::string motive;
  const auto ended = TD_DatabaseCommunication::EndSessions(request.Params, sessions, motive);
  value.Result = static_cast<std::uint8_t>(ended ? lrSuccess : lrError);
  value.Motive = ended ? std::to_string(*ended) + " of " + std::to_string(sessions.size()) + " ended" : motive;
  return value;
}

std::vector<TWorkerFieldView> RowOf(const TQueryLPRDataSet* dataSet) {
  std::vector<TWorkerFieldView> row;
  if (dataSet == nullptr) return row;
  row.reserve(dataSet->Fields.size());
  for (const auto& field : dataSet->Fields) row.push_back({field.Name, field.Value, field.Readable});
  return row;
}

void RunWorkerRequest(TWorkerRequests& requests, int channel, std::uint64_t id, TWorkerFrameKind kind,
                      const TWorkerRequest& request, const std::shared_ptr<TWorkerRequests::TRunning>& running,
                      TWorkerSessionEntry* sessionEntry) {
  TNotedSession noted(kind == TWorkerFrameKind::EndSessions ? nullptr : sessionEntry, id);
  TWorkerRequestContext context{id, channel, request.LogActive, false};
  workerContext = &context;
  bool answered = false;
  bool workerEnds = false;
  workerUnanswered.fetch_add(1, std::memory_order_acq_rel);
  const auto answer = [&](TWorkerAnswer value, const std::vector<TWorkerFieldView>& row = {}) {
    const bool first = !answered;
    answered = true;
    if (value.Result == lrError) workerFailedSinceLook.store(true, std::memory_order_relaxed);
    if (first && workerUnanswered.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        workerFailedSinceLook.exchange(false, std::memory_order_acq_rel)) {
      workerEnds = NearMemoryShare();
    }
    value.WorkerEnds = workerEnds;
    WriteAnswerFrame(channel, id, value, row);
    context.Answered = true;
  };
  try {
    TDatabasePhysics& physics = DatabasePhysics();
    TStatementWatchdog::TRequestStatements statements(physics.Watchdog());
    statements.SetSessionSink([&noted](const OdbcSessionId& session) { noted.Note(session); });
    requests.Attach(*running, &statements);
    try {
      if (kind == TWorkerFrameKind::EndSessions) {
        answer(EndSessionsAnswer(request));
      } else if (kind == TWorkerFrameKind::Test) {
        std::string motive;
        TWorkerAnswer value;
        value.Connected = TD_DatabaseCommunication::TestConnection(request.Params, motive);
        value.Result = static_cast<std::uint8_t>(value.Connected ? lrSuccess : lrError);
        value.Motive = motive;
        answer(value);
      } else {
        std::string diagnostic;
        TD_DatabaseCommunication::QueryLPR(
            request.Params, request.Params.Query,
            [&](const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result) {
              answer(AnswerOf(dataSet, motive, result, diagnostic), RowOf(dataSet));
            },
            &diagnostic, request.Peer);
      }
    } catch (...) {
      requests.Attach(*running, nullptr);
      throw;
    }
    requests.Attach(*running, nullptr);
  } catch (const std::bad_alloc&) {
    if (!answered) {
      TWorkerAnswer value;
      value.Motive = std::string(kOutOfMemoryMotive);
      answer(value);
    }
  } catch (const std::exception& e) {
    if (!answered) {
      TWorkerAnswer value;
      value.Motive = e.what();
      answer(value);
    }
  }
  requests.Remove(id);
  workerContext = nullptr;
  // Told in its answer, so that the next request goes to another worker.
  if (workerEnds) EndWorker(kWorkerExitMemory);
}

// One channel's thread: its requests, one at a time, until the main process
// closes it.
void ServeWorkerChannel(TWorkerRequests& requests, int channel, TWorkerSessionEntry* sessionEntry) {
  TWorkerFrameReader reader(channel);
  TWorkerFrame frame;
  while (reader.Read(frame)) {
    if (frame.Kind != TWorkerFrameKind::Query && frame.Kind != TWorkerFrameKind::Test &&
        frame.Kind != TWorkerFrameKind::EndSessions) {
      break;
    }
    const auto request = DecodeRequest(frame.Payload);
    if (!request) break;
    workerLogActive.store(request->LogActive, std::memory_order_relaxed);
    // Registered before its cancel can come: the main process sends it on
    // the control socket once the request is written.
    auto running = requests.Add(frame.Request);
    RunWorkerRequest(requests, channel, frame.Request, frame.Kind, *request, running, sessionEntry);
  }
  ::close(channel);
}

// The thread of a new channel. Its stack counts against the worker's share,
// which rows of several MB may fill for a moment: it is tried again while
// they go, and a worker that cannot start one within kThreadStartWait
// cannot serve, and ends.
std::unique_ptr<core::TProcThread> StartChannelThread(TWorkerRequests& requests, int channel,
                                                  TWorkerSessionEntry* sessionEntry) {
  constexpr std::chrono::seconds kThreadStartWait{2};
  const auto until = std::chrono::steady_clock::now() + kThreadStartWait;
  while (true) {
    try {
      return std::make_unique<core::TProcThread>("Database worker",
                                                 [&requests, channel, sessionEntry] {
                                                   ServeWorkerChannel(requests, channel, sessionEntry);
                                                 });
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() >= until) EndWorker(kWorkerExitMemory);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace

int RunDatabaseWorker(int argc, char** argv) {
#if defined(__GLIBC__)
  // A fixed threshold: the C library's otherwise raises it as mapped blocks
  // are freed, and keeps the larger blocks after that in its arenas.
  ::mallopt(M_MMAP_THRESHOLD, kWorkerMappedBlockBytes);
#endif
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::close(kWorkerProgramFile);
  std::string home;
  long parent = -1;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--home") home = argv[i + 1];
    if (name == "--parent") parent = std::strtol(argv[i + 1], nullptr, 10);
  }
  // Started by anything but a main process of the service that still lives:
  // nothing to do.
  if (parent <= 1 || ::getppid() != parent || ::fcntl(kWorkerSocket, F_GETFD) < 0) return kWorkerExitBroken;
  InstallWorkerSignals();
  if (!home.empty()) platform::SetProgramFolder(home);

  TWorkerFrame frame;
  if (!ReadWorkerFrame(kWorkerSocket, frame) || frame.Kind != TWorkerFrameKind::Setup) return kWorkerExitBroken;
  const auto setup = DecodeSetup(frame.Payload);
  if (!setup) return kWorkerExitBroken;
  workerPageBytes = ::sysconf(_SC_PAGESIZE);
  workerMemoryShare = kWorkerSanitized ? 0 : setup->MemoryShareBytes;
  workerLogActive = setup->LogActive;
  // Before the second thread: every thread, the drivers' among them, gets
  // a stack of this size.
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    ::pthread_attr_setstacksize(&attributes, kWorkerThreadStackBytes);
    ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
  }
  // A sanitizer's shadow memory counts as data many times over: its builds
  // hold no share.
  if (workerMemoryShare > 0) {
    const rlimit limit{workerMemoryShare, workerMemoryShare};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) return kWorkerExitBroken;
  }
  SetDatabaseLogSink(&WorkerLogSink);
  // The count of the SQLite statements of every worker, one bound for all.
  if (setup->SharePart >= kMaxWorkerShareParts) return kWorkerExitBroken;
  // The share holds a table of sessions for each worker after the counts.
  struct stat shareFile {};
  if (::fstat(kWorkerShareFile, &shareFile) != 0 ||
      static_cast<std::size_t>(shareFile.st_size) < WorkerShareBytes(setup->SharePart + 1)) {
    return kWorkerExitBroken;
  }
  void* shared = ::mmap(nullptr, static_cast<std::size_t>(shareFile.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                        kWorkerShareFile, 0);
  if (shared == MAP_FAILED) return kWorkerExitBroken;
  ::close(kWorkerShareFile);
  auto* share = static_cast<TWorkerShare*>(shared);
  TWorkerSessionEntry* const sessionTable = WorkerSessionTable(share, setup->SharePart);
  ShareSQLiteStatementsCount(&share->SQLiteTaken, &share->SQLiteParts[setup->SharePart]);

  TDatabaseLimits limits;
  limits.StatementTimeout = std::chrono::milliseconds(setup->StatementTimeoutMs);
  limits.MaxAnswerBytes = setup->MaxAnswerBytes;
  limits.MaxSQLiteStatementBytes = setup->MaxSQLiteStatementBytes;
  if (setup->MaxQueryBytes > 0) limits.MaxQueryBytes = setup->MaxQueryBytes;
  if (setup->MaxConnectionsPerDefinition > 0) {
    limits.MaxConnectionsPerDefinition = static_cast<int>(setup->MaxConnectionsPerDefinition);
  }
  if (setup->MaxIdleConnections > 0) limits.MaxIdleConnections = setup->MaxIdleConnections;
  CreateDatabasePhysics(limits);
  // Large rows take turns within the worker's memory share (a sanitizer
  // build's workers hold none, and count none).
  static_assert(kSharedLargeTexts == TAnswerBudget::kLargeTextsKept);
  DatabasePhysics().Answers()->ShareLargeTexts(share->LargeTexts);
  if (workerMemoryShare > 0) {
    DatabasePhysics().Answers()->SetLargeRowTurns(
        std::max<std::size_t>(1, workerMemoryShare / kWorkerShareBytesPerLargeRow));
  }
  DatabasePhysics().Watchdog().SetOverdueAction(std::chrono::milliseconds(setup->GraceMs),
                                                [] { EndWorker(kWorkerExitOverdue); });

  TWorkerRequests requests;
  // Never joined: the worker ends with _exit.
  std::vector<std::unique_ptr<core::TProcThread>> channels;
  // A channel each entry of the session table; a channel beyond them (more
  // requests at once than the handler threads can run) notes none.
  std::size_t channelCount = 0;
  SendToMain(TWorkerFrameKind::Ready, 0, {});
  TWorkerFrameReader control(kWorkerSocket, true);
  while (control.Read(frame)) {
    switch (frame.Kind) {
      case TWorkerFrameKind::Channel: {
        const int channel = control.TakeDescriptor();
        if (channel < 0) EndWorker(kWorkerExitBroken);
        TWorkerSessionEntry* const entry = channelCount < kMaxWorkerSessions ? sessionTable + channelCount : nullptr;
        ++channelCount;
        channels.push_back(StartChannelThread(requests, channel, entry));
        break;
      }
      case TWorkerFrameKind::Cancel:
        requests.Cancel(frame.Request);
        break;
      case TWorkerFrameKind::Stop:
        DatabasePhysics().BeginStop();
        break;
      default:
        EndWorker(kWorkerExitBroken);
    }
  }
  // The main process closed the socket: the service stops. Once nothing
  // runs (the main waits for its requests first) the pooled connections end
  // their sessions as they close; a request still running ends with the
  // process.
  DatabasePhysics().BeginStop();
  if (requests.Count() == 0) FreeDatabasePhysics();
  EndWorker(kWorkerExitDone);
}

}  // namespace sentrova::dbsvc
