#include "database_service/DatabaseWorkers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "bridge/shared/PlatewiseLog.h"
#include "core/Threads.h"
#include "database_service/AnswerBudget.h"
#include "database_service/DatabaseLog.h"
#include "database_service/DatabaseWorker.h"
#include "database_service/DatabaseWorkerFrames.h"
#include "database_service/SQLiteBounds.h"
#include "database_service/WorkerDriverSettings.h"
#include "platform/AsciiText.h"
#include "platform/HttpPeerKey.h"
#include "platform/ServiceHost.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker has to take its settings and say it is ready, and to
// exit once its socket has ended, before it is killed.
constexpr std::chrono::seconds kWorkerStartLimit{20};
constexpr std::chrono::seconds kWorkerExitLimit{3};
// A worker that ends within this of its start is started again only after a
// pause that doubles each time (up to the most), so that a worker that
// cannot run does not spin.
constexpr std::chrono::seconds kWorkerShortLife{2};
constexpr std::chrono::milliseconds kWorkerFirstPause{100};
constexpr std::chrono::milliseconds kWorkerMostPause{5000};
// How many times the sessions an ended worker left are handed to a worker to
// end, and how long the service's end waits for those owed (a fresh
// worker's start, a connection, one statement).
constexpr int kSessionsEndAttempts = 3;
constexpr std::chrono::seconds kSessionsEndLimit{10};
// How long a request whose worker could not take it waits for that worker's
// end to be seen (its control thread reaps it at once) before it tries
// another.
constexpr std::chrono::seconds kWorkerGoneWait{2};

// A descriptor moved well above those a worker is given its own as (Start),
// so that the child's dup2 to one of those never meets itself (which would
// keep it close-on-exec); the original is closed. -1, with errno, when the
// descriptor was -1 or could not be moved.
int AboveWorkerDescriptors(int descriptor) {
  if (descriptor < 0) return -1;
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return moved;
}

std::string MiBText(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

std::string SignalText(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? "signal " + std::to_string(signal) + ", SIG" + name : "signal " + std::to_string(signal);
}

}  // namespace

// A request whose handler still writes the worker's lines for it: lines that
// come on the control socket meanwhile (after its answer) wait here, so that
// they follow those of its channel. On its handler's stack; Params too, for
// the end of its session should its worker end while it runs.
struct TWorkersPending {
  std::vector<TWorkerLogLine> Lines;
  const TDatabaseConnectionParams* Params = nullptr;
};

// Sessions of the database server that an ended worker's statements ran in,
// owed their end (TDatabaseWorkers::TState::EndOwedSessions): those of one
// connection name and credentials, ended together by another worker.
struct TOwedSessions {
  TDatabaseConnectionParams Params;  // its Query empty
  std::vector<TWorkerSessionId> Sessions;
  std::size_t Worker = 0;  // the ended worker's slot and process, for the log
  pid_t Pid = -1;
  int Attempts = 0;
};

// A channel to a worker: one request at a time, its frames read through a
// buffer of its own. Closed when it goes.
struct TWorkerChannel {
  explicit TWorkerChannel(int socket) : Socket(socket), Reader(socket) {
    // Its handler waits for its answer in slices, between which it looks
    // at the request's deadline and the service's stop.
    const timeval slice{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
  }
  ~TWorkerChannel() { ::close(Socket); }
  TWorkerChannel(const TWorkerChannel&) = delete;
  TWorkerChannel& operator=(const TWorkerChannel&) = delete;
  int Socket;
  TWorkerFrameReader Reader;
};

// One worker process, from its start to its reaping; shared by its control
// thread and the handlers whose requests it runs, so that its sockets are
// closed only once none of them holds it.
struct TWorkerProcess {
  ~TWorkerProcess() {
    if (Socket >= 0) ::close(Socket);
  }
  pid_t Pid = -1;
  int Socket = -1;  // the control socket
  Clock::time_point Started;
  platform::TMutex WriteLock;  // a frame on the control socket is written whole
  // Under the workers' lock:
  bool Ready = false;
  bool ReadyOnce = false;
  bool Reaped = false;    // its pid may be another process's now: no kill
  bool Ended = false;     // reaped; Reason says why it ended
  std::string EndReason;  // why it was killed, by who killed it
  std::string Reason;
  std::size_t InFlight = 0;
  std::vector<std::unique_ptr<TWorkerChannel>> FreeChannels;
  std::map<std::uint64_t, TWorkersPending*> Pending;

  bool Write(std::string_view bytes) {
    platform::TMutexLock guard(WriteLock);
    return WriteWorkerBytes(Socket, bytes);
  }
};

struct TDatabaseWorkers::TState {
  ~TState() {
    if (Share != nullptr) ::munmap(Share, ShareBytes);
    if (ShareFile >= 0) ::close(ShareFile);
    if (ProgramFile >= 0) ::close(ProgramFile);
  }
  TDatabaseWorkerSettings Settings;
  // The workers' program, opened as the service started: a worker started
  // later runs the same image even once an update has replaced the file (a
  // worker of another build would not speak this one's frames). -1 when
  // Settings.Executable names another program, run from its path.
  int ProgramFile = -1;
  std::string ProgramName;  // as ps shows the workers
  // The drivers' settings the workers read, and their environment.
  std::unique_ptr<TWorkerDriverSettings> DriverSettings;
  std::shared_ptr<TAnswerBudget> Answers;
  std::uint64_t LoginTimeoutMs = 0;
  // What the workers hold together (DatabaseWorker.h), mapped here too.
  int ShareFile = -1;
  TWorkerShare* Share = nullptr;
  // StopKillAt, for the handlers that wait for their answers (read without
  // the lock between their slices).
  std::atomic<Clock::rep> StopKillAtTicks{Clock::time_point::max().time_since_epoch().count()};
  std::size_t ShareBytes = 0;

  mutable platform::TMutex Lock;
  std::condition_variable ReadyChanged;  // a worker became ready, or a start failed, or the end came
  std::condition_variable EndedChanged;  // a worker was reaped
  struct TSlot {
    std::shared_ptr<TWorkerProcess> Current;  // null while it starts again
    std::string StartFailure;                 // its first start's failure
    bool EverReady = false;
    std::unique_ptr<core::TProcThread> Thread;
  };
  std::vector<TSlot> Slots;
  // The requests of each connection name (in ASCII lower case, as the pools
  // compare names) in flight, by slot; a name with none is not here.
  struct TNameInFlight {
    std::size_t Total = 0;
    std::vector<std::size_t> BySlot;
  };
  std::unordered_map<std::string, TNameInFlight> InFlightByName;
  std::uint64_t NextId = 1;
  bool Stopping = false;
  Clock::time_point StopKillAt = Clock::time_point::max();
  bool Ending = false;
  std::condition_variable EndingChanged;
  // The sessions owed their end, and how many of them are being ended now;
  // one thread ends them (EndOwedSessions), through the workers that run.
  std::vector<TOwedSessions> Owed;
  std::size_t OwedEnding = 0;
  std::condition_variable OwedChanged;
  std::unique_ptr<core::TProcThread> OwedThread;

  // Sets Ending and wakes every thread that waits; each control thread ends
  // its worker and returns.
  void End();
  // --- the control thread of slot index
  void Serve(std::size_t index);
  std::shared_ptr<TWorkerProcess> Start(std::size_t index, std::string& failure);
  void Read(TWorkerProcess& process);
  std::string Reap(TWorkerProcess& process);
  void WriteLine(const TWorkerLogLine& line);
  // Takes the sessions that the ended worker of slot index noted for the
  // requests it held, and owes them their end. Under the lock, before the
  // requests' handlers are told of the end (their Params are needed).
  void OweSessions(std::size_t index, const TWorkerProcess& process) REQUIRES(Lock);
  bool AnyReady() const REQUIRES(Lock);
  // --- the thread that ends owed sessions, until the end
  void EndOwedSessions();

  // --- the handlers
  std::unique_ptr<TWorkerChannel> OpenChannel(TWorkerProcess& process);
  // sessions: an EndSessions's.
  std::optional<TWorkerAnswer> Submit(TWorkerFrameKind kind, const TDatabaseConnectionParams& params,
                                      const std::string& peer, std::stop_token stop, std::string& failure,
                                      std::vector<TWorkerSessionId> sessions = {});
};

std::shared_ptr<TWorkerProcess> TDatabaseWorkers::TState::Start(std::size_t index, std::string& failure) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    failure = std::string("no socket for a worker: ") + std::strerror(errno);
    return nullptr;
  }
  const int childEnd = AboveWorkerDescriptors(pair[1]);
  const int moveError = errno;
  auto process = std::make_shared<TWorkerProcess>();
  process->Socket = pair[0];
  if (childEnd < 0) {
    failure = std::string("no socket for a worker: ") + std::strerror(moveError);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childEnd, kWorkerSocket);
  posix_spawn_file_actions_adddup2(&actions, ShareFile, kWorkerShareFile);
  // The program's own file, for its path below.
  if (ProgramFile >= 0) posix_spawn_file_actions_adddup2(&actions, ProgramFile, kWorkerProgramFile);
  // Nothing else of the main process (its listener, its clients'
  // connections) reaches the worker.
  posix_spawn_file_actions_addclosefrom_np(&actions, (ProgramFile >= 0 ? kWorkerProgramFile : kWorkerShareFile) + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const std::string parent = std::to_string(::getpid());
  // Named as the program is (ps shows it so), run from the file opened at
  // the start (the child's copy of its descriptor: the path is the child's).
  const std::string path =
      ProgramFile >= 0 ? "/proc/self/fd/" + std::to_string(kWorkerProgramFile) : Settings.Executable;
  std::vector<std::string> arguments{ProgramName, std::string(kDatabaseWorkerFlag), "--home", Settings.ProgramFolder,
                                     "--parent", parent};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : DriverSettings->Environment()) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(childEnd);
  if (error != 0) {
    failure = "the worker " + ProgramName + " could not be started: " + std::strerror(error);
    return nullptr;
  }
  process->Pid = pid;
  process->Started = Clock::now();
  TWorkerSetup setup;
  setup.StatementTimeoutMs = static_cast<std::uint64_t>(Settings.StatementTimeout.count());
  setup.GraceMs = static_cast<std::uint64_t>(Settings.Grace.count());
  setup.MemoryShareBytes = Settings.MemoryShareBytes;
  setup.MaxAnswerBytes = Settings.MaxAnswerBytes;
  const std::size_t workers = std::max<std::size_t>(1, Settings.Workers);
  // One bound for the statements of every worker, counted where they all
  // see it (Share).
  setup.MaxSQLiteStatementBytes = Settings.MaxSQLiteStatementBytes;
  setup.MaxQueryBytes = Settings.MaxQueryBytes;
  setup.SharePart = static_cast<std::uint32_t>(index);
  setup.MaxConnectionsPerDefinition =
      static_cast<std::uint32_t>(std::max<std::size_t>(1, (Settings.MaxConnectionsPerDefinition + workers - 1) / workers));
  setup.MaxIdleConnections =
      static_cast<std::uint32_t>(std::max<std::size_t>(1, (Settings.MaxIdleConnections + workers - 1) / workers));
  setup.LogActive = bridge::TPlatewiseLog::Active();
  process->Write(FrameBytes(TWorkerFrameKind::Setup, 0, EncodeSetup(setup)));
  return process;
}

std::string TDatabaseWorkers::TState::Reap(TWorkerProcess& process) {
  // Waited for without reaping it, so that its pid stays its own (no kill
  // can reach another process) until Reaped is set under the lock.
  const auto exited = [&](int options) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(process.Pid), &info, WEXITED | WNOWAIT | options) == 0 &&
           info.si_pid == process.Pid;
  };
  const auto limit = Clock::now() + kWorkerExitLimit;
  bool gone = exited(WNOHANG);
  while (!gone && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gone = exited(WNOHANG);
  }
  if (!gone) {
    {
      platform::TMutexLock guard(Lock);
      if (process.EndReason.empty()) process.EndReason = "it did not exit once its socket had ended";
    }
    ::kill(process.Pid, SIGKILL);
    exited(0);
  }
  {
    platform::TMutexLock guard(Lock);
    process.Reaped = true;
  }
  int status = 0;
  const pid_t reaped = ::waitpid(process.Pid, &status, 0);
  platform::TMutexLock guard(Lock);
  if (!process.EndReason.empty()) return process.EndReason;
  if (reaped != process.Pid) return "it could not be reaped";
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case kWorkerExitDone:
        return "it was stopped with the service";
      case kWorkerExitMemory:
        return "its memory passed its share ([Connection] WorkerMemoryMB, " + MiBText(Settings.MemoryShareBytes) + ")";
      case kWorkerExitOverdue:
        return "a statement it ran was stopped (its deadline, its client's end or the service's stop) and did not "
               "end within " +
               std::to_string(Settings.Grace.count()) + " ms, as no cancel reached it";
      case kWorkerExitBroken:
        return "its stream to the service broke";
      default:
        return "it exited with code " + std::to_string(WEXITSTATUS(status));
    }
  }
  if (WIFSIGNALED(status)) return "it crashed (" + SignalText(WTERMSIG(status)) + ")";
  return "it ended";
}

void TDatabaseWorkers::TState::WriteLine(const TWorkerLogLine& line) {
  DatabaseLog(line.Text);
}

void TDatabaseWorkers::TState::Read(TWorkerProcess& process) {
  TWorkerFrameReader reader(process.Socket);
  TWorkerFrame frame;
  bool broken = false;
  while (!broken && reader.Read(frame)) {
    if (frame.Kind == TWorkerFrameKind::Log) {
      auto line = DecodeLogLine(frame.Payload);
      if (!line) {
        broken = true;
        continue;
      }
      {
        // Its request's handler writes it, after the lines of its channel.
        platform::TMutexLock guard(Lock);
        const auto found = process.Pending.find(frame.Request);
        if (frame.Request != 0 && found != process.Pending.end()) {
          found->second->Lines.push_back(std::move(*line));
          continue;
        }
      }
      WriteLine(*line);
    } else if (frame.Kind == TWorkerFrameKind::Ready) {
      platform::TMutexLock guard(Lock);
      process.Ready = true;
      process.ReadyOnce = true;
      ReadyChanged.notify_all();
    } else {
      broken = true;
    }
  }
  // The stream ended (the worker exited or was killed) or broke (a frame
  // that no worker writes): no request more for it.
  platform::TMutexLock guard(Lock);
  process.Ready = false;
  EndingChanged.notify_all();
  if (broken && process.EndReason.empty()) {
    process.EndReason = "its stream to the service broke";
    ::kill(process.Pid, SIGKILL);
  }
}

void TDatabaseWorkers::TState::Serve(std::size_t index) {
  std::chrono::milliseconds pause = kWorkerFirstPause;
  while (true) {
    std::string failure;
    std::shared_ptr<TWorkerProcess> process;
    {
      platform::TMutexLock guard(Lock);
      if (Ending) return;
    }
    process = Start(index, failure);
    if (process) {
      {
        platform::TMutexLock guard(Lock);
        Slots[index].Current = process;
      }
      Read(*process);
      const std::string reason = Reap(*process);
      std::size_t failed = 0;
      bool wasReady = false;
      {
        platform::TMutexLock guard(Lock);
        if (Slots[index].Current == process) Slots[index].Current = nullptr;
        if (process->ReadyOnce) Slots[index].EverReady = true;
        wasReady = Slots[index].EverReady;
        // What its SQLite statements held of the service's bound goes back
        // before another takes its place.
        Share->SQLiteTaken.fetch_sub(Share->SQLiteParts[index].exchange(0));
        // What its statements left running on the database servers is ended
        // there, by another worker.
        OweSessions(index, *process);
        // Its handlers, whose channels have ended, answer with the reason.
        process->Ended = true;
        process->Reason = reason;
        process->FreeChannels.clear();
        failed = process->InFlight;
        EndedChanged.notify_all();
        if (!Slots[index].EverReady && !Ending) {
          Slots[index].StartFailure = "the worker " + ProgramName + " ended before it took requests: " + reason;
          ReadyChanged.notify_all();
        }
      }
      if (wasReady && !((Stopping || Ending) && reason.starts_with("it was stopped"))) {
        // An operator hears of it whether the log is on or not.
        const std::string text = "Database worker " + std::to_string(index + 1) + " (process " +
                                 std::to_string(process->Pid) + ") ended: " + reason + "; " + std::to_string(failed) +
                                 " request(s) it held were answered with an error" +
                                 (Ending ? "" : "; a fresh one takes its place");
        DatabaseLog(text);
        platform::WriteStandardError("platewise-database: " + text + "\n");
      }
      if (Clock::now() - process->Started >= kWorkerShortLife) pause = kWorkerFirstPause;
    } else {
      DatabaseLog("Database worker " + std::to_string(index + 1) + ": " + failure);
      platform::WriteStandardError("platewise-database: database worker " + std::to_string(index + 1) + ": " +
                                   failure + "\n");
      platform::TMutexLock guard(Lock);
      if (!Slots[index].EverReady) {
        Slots[index].StartFailure = failure;
        ReadyChanged.notify_all();
      }
    }
    process.reset();
    platform::TUniqueLock guard(Lock);
    if (EndingChanged.wait_for(guard.Native(), pause, [&]() REQUIRES(Lock) { return Ending; })) return;
    // A service that stops starts no worker again, but one to end the
    // sessions its ended workers left, when no worker runs to do it.
    if (Stopping) {
      EndingChanged.wait(guard.Native(), [&]() REQUIRES(Lock) {
        return Ending || (!Owed.empty() && !AnyReady());
      });
      if (Ending) return;
    }
    pause = std::min(pause * 2, kWorkerMostPause);
  }
}

bool TDatabaseWorkers::TState::AnyReady() const {
  return std::any_of(Slots.begin(), Slots.end(), [](const TSlot& slot) { return slot.Current && slot.Current->Ready; });
}

void TDatabaseWorkers::TState::OweSessions(std::size_t index, const TWorkerProcess& process) {
  TWorkerSessionEntry* const table = WorkerSessionTable(Share, index);
  std::size_t owed = 0;
  for (std::size_t i = 0; i < kMaxWorkerSessions; ++i) {
    TWorkerSessionEntry& entry = table[i];
    const std::uint64_t request = std::atomic_ref<std::uint64_t>(entry.Request).load(std::memory_order_acquire);
    const std::int64_t session = std::atomic_ref<std::int64_t>(entry.Session).load(std::memory_order_acquire);
    const std::int64_t started = std::atomic_ref<std::int64_t>(entry.Started).load(std::memory_order_acquire);
    // The next worker of the slot starts with a table of nothing.
    std::atomic_ref<std::uint64_t>(entry.Request).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::int64_t>(entry.Session).store(0, std::memory_order_relaxed);
    std::atomic_ref<std::int64_t>(entry.Started).store(0, std::memory_order_relaxed);
    if (request == 0 || session == 0) continue;
    // Only a request still waiting for its answer: one answered ran its
    // statement to its end.
    const auto pending = process.Pending.find(request);
    if (pending == process.Pending.end() || pending->second->Params == nullptr) continue;
    const TDatabaseConnectionParams& params = *pending->second->Params;
    const auto same = [&](const TOwedSessions& owedSessions) {
      const TDatabaseConnectionParams& other = owedSessions.Params;
      return owedSessions.Pid == process.Pid && other.DatabaseType == params.DatabaseType &&
             other.ConnectionName == params.ConnectionName && other.SourceName == params.SourceName &&
             other.Advanced == params.Advanced && other.Username == params.Username &&
             other.Password == params.Password;
    };
    auto group = std::find_if(Owed.begin(), Owed.end(), same);
    if (group == Owed.end()) {
      TOwedSessions fresh;
      fresh.Params = params;
      fresh.Params.Query.clear();
      fresh.Worker = index;
      fresh.Pid = process.Pid;
      group = Owed.insert(Owed.end(), std::move(fresh));
    }
    group->Sessions.push_back({session, started});
    ++owed;
  }
  if (owed > 0) {
    OwedChanged.notify_all();
    EndingChanged.notify_all();
  }
}

void TDatabaseWorkers::TState::EndOwedSessions() {
  platform::TUniqueLock guard(Lock);
  while (true) {
    OwedChanged.wait(guard.Native(), [&]() REQUIRES(Lock) { return Ending || !Owed.empty(); });
    if (Ending) return;
    TOwedSessions owed = std::move(Owed.front());
    Owed.erase(Owed.begin());
    ++OwedEnding;
    guard.Native().unlock();
    const std::string who = "Database worker " + std::to_string(owed.Worker + 1) + " (process " +
                            std::to_string(owed.Pid) + ")";
    const std::string what = std::to_string(owed.Sessions.size()) + " session(s) of connection \"" +
                             owed.Params.ConnectionName + "\" in which it was running statements";
    std::string failure;
    const auto answer = Submit(TWorkerFrameKind::EndSessions, owed.Params, {}, {}, failure, owed.Sessions);
    std::string text;
    bool again = false;
    if (answer && answer->Result == lrSuccess) {
      text = who + " had ended; the database server was told to end the " + what + ": " + answer->Motive;
    } else {
      const std::string why = answer ? answer->Motive : failure;
      // A worker that ended while it ended them, or none that could take
      // them yet: tried again, a few times.
      again = ++owed.Attempts < kSessionsEndAttempts;
      text = who + " had ended; the " + what + " could not be ended on the database server" +
             (again ? " yet" : "") + ": " + why;
    }
    DatabaseLog(text);
    platform::WriteStandardError("platewise-database: " + text + "\n");
    guard.Native().lock();
    --OwedEnding;
    if (again && !Ending) Owed.push_back(std::move(owed));
    OwedChanged.notify_all();
    EndingChanged.notify_all();
  }
}

std::unique_ptr<TWorkerChannel> TDatabaseWorkers::TState::OpenChannel(TWorkerProcess& process) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  auto channel = std::make_unique<TWorkerChannel>(pair[0]);
  bool sent = false;
  {
    platform::TMutexLock guard(process.WriteLock);
    sent = WriteWorkerDescriptor(process.Socket, FrameBytes(TWorkerFrameKind::Channel, 0, {}), pair[1]);
  }
  ::close(pair[1]);
  // A worker that has gone: the channel ends at once, as the worker's other
  // channels do.
  if (!sent) ::shutdown(channel->Socket, SHUT_RDWR);
  return channel;
}

std::optional<TWorkerAnswer> TDatabaseWorkers::TState::Submit(TWorkerFrameKind kind,
                                                              const TDatabaseConnectionParams& params,
                                                              const std::string& peer, std::stop_token stop,
                                                              std::string& failure,
                                                              std::vector<TWorkerSessionId> sessions) {
  TWorkerRequest request;
  request.Params = params;
  request.Peer = peer;
  request.Sessions = std::move(sessions);
  {
    unsigned char address[16];
    if (::inet_pton(AF_INET, peer.c_str(), address) == 1) {
      request.PeerKey = platform::MakeHttpPeerKey(std::span<const unsigned char>(address, 4)).Bytes;
    } else if (::inet_pton(AF_INET6, peer.c_str(), address) == 1) {
      request.PeerKey = platform::MakeHttpPeerKey(std::span<const unsigned char>(address, 16)).Bytes;
    }
  }
  const std::chrono::milliseconds statementTimeout = Settings.StatementTimeout;
  // A request may wait its turn for a connection as long as a statement may
  // run; then it connects and runs its statement.
  request.DeadlineMs = static_cast<std::uint64_t>(statementTimeout.count());
  request.LogActive = bridge::TPlatewiseLog::Active();

  // A query uses its name's pooled connections in its worker.
  const std::string name = kind == TWorkerFrameKind::Query ? platform::ToLowerAscii(params.ConnectionName) : "";
  std::size_t slot = 0;
  const auto leaveName = [&]() REQUIRES(Lock) {
    if (name.empty()) return;
    const auto found = InFlightByName.find(name);
    --found->second.BySlot[slot];
    if (--found->second.Total == 0) InFlightByName.erase(found);
  };

  TWorkersPending pending;
  pending.Params = &params;
  std::shared_ptr<TWorkerProcess> process;
  std::unique_ptr<TWorkerChannel> channel;
  std::uint64_t id = 0;
  auto killAt = Clock::time_point::max();
  const auto arrived = Clock::now();
  // A worker that starts again is waited for as long as the request may
  // wait for its turn.
  const auto waitUntil =
      arrived + (statementTimeout.count() > 0 ? statementTimeout + std::chrono::milliseconds(LoginTimeoutMs)
                                              : std::chrono::milliseconds(kWorkerStartLimit));
  if (statementTimeout.count() > 0) {
    killAt = arrived + 2 * statementTimeout + std::chrono::milliseconds(LoginTimeoutMs) + Settings.Grace;
  }
  // Ending sessions takes a connection and one statement; it is not the
  // service's stop to cut short (it runs while the service stops).
  const bool endsSessions = kind == TWorkerFrameKind::EndSessions;
  if (endsSessions) killAt = arrived + 2 * kEndSessionsLoginTimeout + Settings.Grace;
  // A request that could not be handed to its worker whole (the worker had
  // ended before its channel took the frame) never ran there: once the
  // worker's end has been seen, it goes to another worker, or to the one
  // started in its place. Once the frame has gone, the request is the
  // worker's, and the worker's end is the request's.
  bool ended = true;
  while (ended) {
    process.reset();
    {
      platform::TUniqueLock guard(Lock);
      while (true) {
        // The sessions of ended workers are still ended while the service
        // stops.
        if (Ending || (Stopping && kind != TWorkerFrameKind::EndSessions)) {
          failure = std::string(kServiceStoppingMotive);
          return std::nullopt;
        }
        // The fewest requests of its name in flight, then the fewest in
        // flight; the first on a tie.
        const auto named = name.empty() ? InFlightByName.end() : InFlightByName.find(name);
        const auto ofName = [&](std::size_t index) {
          return named == InFlightByName.end() ? std::size_t{0} : named->second.BySlot[index];
        };
        for (std::size_t index = 0; index < Slots.size(); ++index) {
          const auto& candidate = Slots[index].Current;
          if (!candidate || !candidate->Ready) continue;
          if (!process || ofName(index) < ofName(slot) ||
              (ofName(index) == ofName(slot) && candidate->InFlight < process->InFlight)) {
            process = candidate;
            slot = index;
          }
        }
        if (process) break;
        if (ReadyChanged.wait_until(guard.Native(), waitUntil) == std::cv_status::timeout) {
          failure = std::string(kWorkerEndedMotive) + "no worker could be started in time to take the request";
          return std::nullopt;
        }
      }
      id = NextId++;
      ++process->InFlight;
      if (!name.empty()) {
        TNameInFlight& counts = InFlightByName[name];
        if (counts.BySlot.empty()) counts.BySlot.assign(Slots.size(), 0);
        ++counts.Total;
        ++counts.BySlot[slot];
      }
      process->Pending.emplace(id, &pending);
      if (!process->FreeChannels.empty()) {
        channel = std::move(process->FreeChannels.back());
        process->FreeChannels.pop_back();
      }
    }
    if (!channel) channel = OpenChannel(*process);
    if (channel) ended = !WriteWorkerBytes(channel->Socket, FrameBytes(kind, id, EncodeRequest(request)));
    if (!ended) break;
    const int error = errno;
    channel.reset();
    platform::TUniqueLock guard(Lock);
    process->Pending.erase(id);
    --process->InFlight;
    leaveName();
    const bool gone = error == EPIPE || error == ECONNRESET;
    if (gone && EndedChanged.wait_until(guard.Native(), std::min(waitUntil, Clock::now() + kWorkerGoneWait),
                                        [&] { return process->Ended; })) {
      continue;
    }
    failure = std::string("No channel to a database worker could be made: ") + std::strerror(error);
    return std::nullopt;
  }
  request = TWorkerRequest{};  // the password and the text are not kept longer than needed
  // Its client has gone: the worker stops its statement (on the control
  // socket, which the worker reads while the request runs; a worker that
  // has gone does not read it). On the thread that saw the client go.
  const std::stop_callback clientGone(stop, [&process, id] {
    process->Write(FrameBytes(TWorkerFrameKind::Cancel, id, {}));
  });
  std::optional<TWorkerAnswer> answer;
  TWorkerFrame frame;
  while (!ended) {
    if (!channel->Reader.Read(frame)) {
      if (!channel->Reader.TimedOut()) {
        ended = true;
        break;
      }
      const auto stopKillAt =
          endsSessions ? Clock::time_point::max()
                       : Clock::time_point(Clock::duration(StopKillAtTicks.load(std::memory_order_relaxed)));
      if (Clock::now() < std::min(killAt, stopKillAt)) continue;
      // No answer within the request's whole deadline (or the service's
      // stop) and the grace: its worker's own watchdog could not end it.
      // Killed once; its channels end, and its reason comes with its reaping.
      platform::TMutexLock guard(Lock);
      if (process->EndReason.empty() && !process->Reaped) {
        process->EndReason =
            stopKillAt <= killAt
                ? "it was ended as the service stopped, a statement of it still running"
                : "it did not answer a request within its deadline and the grace (" +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - arrived).count()) +
                      " ms)";
        ::kill(process->Pid, SIGKILL);
      }
      killAt = Clock::time_point::max();
      continue;
    }
    if (frame.Kind == TWorkerFrameKind::Log) {
      // The lines of the worker for its request, in their order, on this
      // thread, before its answer.
      if (auto line = DecodeLogLine(frame.Payload)) DatabaseLog(line->Text);
      continue;
    }
    if (frame.Kind == TWorkerFrameKind::Answer && frame.Request == id) answer = DecodeAnswer(frame.Payload);
    if (answer && answer->WorkerEnds) {
      // Before its client hears of it: its next request goes elsewhere.
      platform::TMutexLock guard(Lock);
      process->Ready = false;
    }
    if (!answer) {
      // Not a frame this channel carries: the worker is not to be trusted.
      platform::TMutexLock guard(Lock);
      if (process->EndReason.empty() && !process->Reaped) {
        process->EndReason = "its stream to the service broke";
        ::kill(process->Pid, SIGKILL);
      }
      ended = true;
    }
    break;
  }

  std::vector<TWorkerLogLine> lines;
  platform::TUniqueLock guard(Lock);
  if (ended) {
    channel.reset();
    EndedChanged.wait(guard.Native(), [&] { return process->Ended; });
    // Its statement may have run whole (a server finishes an autocommit
    // statement after its client has gone): nothing may tell the client to
    // send it again.
    failure = std::string(kWorkerEndedMotive) + process->Reason + std::string(kWorkerEndedOutcome);
  } else if (!process->Ended) {
    process->FreeChannels.push_back(std::move(channel));
  }
  // The lines the worker wrote for it after its answer, then no more here.
  while (true) {
    lines.swap(pending.Lines);
    if (lines.empty()) {
      process->Pending.erase(id);
      break;
    }
    guard.Native().unlock();
    for (const auto& line : lines) DatabaseLog(line.Text);
    lines.clear();
    guard.Native().lock();
  }
  --process->InFlight;
  leaveName();
  return answer;
}

// ---------------------------------------------------------------------------

TDatabaseWorkers::TDatabaseWorkers(TDatabaseWorkerSettings settings) : FState(std::make_unique<TState>()) {
  TState& state = *FState;
  state.Settings = std::move(settings);
  state.Settings.Workers = std::max<std::size_t>(1, state.Settings.Workers);
  state.Answers = std::make_shared<TAnswerBudget>(state.Settings.MaxAnswerBytes);
  static_assert(kMaxDatabaseWorkers <= static_cast<std::int32_t>(kMaxWorkerShareParts));
  state.Settings.Workers = std::min<std::size_t>(state.Settings.Workers, kMaxWorkerShareParts);
  state.ShareFile = AboveWorkerDescriptors(::memfd_create("platewise-database-workers", MFD_CLOEXEC));
  // The counts, then each worker's table of the sessions its requests run
  // in (DatabaseWorker.h): zero until written.
  state.ShareBytes = WorkerShareBytes(state.Settings.Workers);
  if (state.ShareFile < 0 || ::ftruncate(state.ShareFile, static_cast<off_t>(state.ShareBytes)) != 0) {
    throw std::runtime_error(std::string("no memory for the database workers to share: ") + std::strerror(errno));
  }
  void* shared = ::mmap(nullptr, state.ShareBytes, PROT_READ | PROT_WRITE, MAP_SHARED, state.ShareFile, 0);
  if (shared == MAP_FAILED) {
    throw std::runtime_error(std::string("no memory for the database workers to share: ") + std::strerror(errno));
  }
  state.Share = new (shared) TWorkerShare();
  // The workers' program: beside the running one unless another is named.
  if (state.Settings.Executable.empty()) {
    std::error_code error;
    const std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("the running program's path cannot be read: " + error.message());
    state.ProgramName = (running.parent_path() / kDatabaseWorkerProgram).string();
    state.ProgramFile = AboveWorkerDescriptors(::open(state.ProgramName.c_str(), O_RDONLY | O_CLOEXEC));
    if (state.ProgramFile < 0) {
      throw std::runtime_error("the database workers' program " + state.ProgramName +
                               " cannot be opened: " + std::strerror(errno));
    }
  } else {
    state.ProgramName = state.Settings.Executable;
  }
  state.DriverSettings = std::make_unique<TWorkerDriverSettings>(state.Settings.ProgramFolder);
  state.LoginTimeoutMs =
      static_cast<std::uint64_t>(std::chrono::milliseconds(kOdbcDefaultLoginTimeout).count());
  state.Slots.resize(state.Settings.Workers);
  state.OwedThread = std::make_unique<core::TProcThread>("Database workers", [&state] { state.EndOwedSessions(); });
  for (std::size_t index = 0; index < state.Slots.size(); ++index) {
    state.Slots[index].Thread =
        std::make_unique<core::TProcThread>("Database workers", [&state, index] { state.Serve(index); });
  }
  std::string failure;
  {
    platform::TUniqueLock guard(state.Lock);
    const auto limit = Clock::now() + kWorkerStartLimit;
    while (true) {
      bool allReady = true;
      for (auto& slot : state.Slots) {
        if (slot.Current && slot.Current->Ready) slot.EverReady = true;
        if (!slot.StartFailure.empty() && failure.empty()) failure = slot.StartFailure;
        allReady = allReady && slot.EverReady;
      }
      if (allReady || !failure.empty()) break;
      if (state.ReadyChanged.wait_until(guard.Native(), limit) == std::cv_status::timeout) {
        failure = "the database workers did not start within " + std::to_string(kWorkerStartLimit.count()) + " s";
        break;
      }
    }
  }
  if (!failure.empty()) {
    state.End();
    FState.reset();
    throw std::runtime_error(failure);
  }
}

void TDatabaseWorkers::TState::End() {
  std::vector<std::shared_ptr<TWorkerProcess>> processes;
  {
    platform::TUniqueLock guard(Lock);
    // The sessions that ended workers left are ended first (a worker is
    // started for them if none runs), within a bound.
    OwedChanged.wait_for(guard.Native(), kSessionsEndLimit,
                         [&]() REQUIRES(Lock) { return Owed.empty() && OwedEnding == 0; });
    Ending = true;
    OwedChanged.notify_all();
    EndingChanged.notify_all();
    ReadyChanged.notify_all();
    for (auto& slot : Slots) {
      if (slot.Current) processes.push_back(slot.Current);
    }
  }
  // The end of its socket ends each worker; its reader reaps it.
  for (const auto& process : processes) ::shutdown(process->Socket, SHUT_RDWR);
  for (auto& slot : Slots) slot.Thread.reset();
  OwedThread.reset();
}

TDatabaseWorkers::~TDatabaseWorkers() {
  if (FState) FState->End();
}

void TDatabaseWorkers::QueryLPR(const TDatabaseConnectionParams& params, const std::string& peer,
                                const TQueryLPRProc& proc, std::string* diagnostic, std::stop_token stop) {
  std::string failure;
  auto answer = FState->Submit(TWorkerFrameKind::Query, params, peer, std::move(stop), failure);
  if (!answer) {
    DatabaseLog(failure);
    proc(nullptr, failure, lrError);
    return;
  }
  if (diagnostic != nullptr) *diagnostic = std::move(answer->Diagnostic);
  const auto result = static_cast<TQueryLPRResult>(answer->Result);
  if (!answer->HasRow) {
    proc(nullptr, answer->Motive, result);
    return;
  }
  TQueryLPRDataSet row;
  row.WrittenBytes = static_cast<std::size_t>(answer->WrittenBytes);
  row.Fields.reserve(answer->Fields.size());
  for (auto& field : answer->Fields) {
    row.Fields.push_back({std::move(field.Name), std::move(field.Value), field.Readable});
  }
  // The row holds its share of the main process's bound from here until its
  // answer has been written (the writer keeps the reservation).
  row.Reservation = std::make_shared<TAnswerReservation>(FState->Answers);
  if (row.Reservation->HoldUpTo(row.WrittenBytes) < row.WrittenBytes) {
    row = TQueryLPRDataSet{};
    const std::string motive = AnswersPastBoundText(*FState->Answers);
    DatabaseLog(motive);
    proc(nullptr, motive, lrError);
    return;
  }
  proc(&row, answer->Motive, result);
}

bool TDatabaseWorkers::TestConnection(const TDatabaseConnectionParams& params, std::string& motive,
                                      std::stop_token stop) {
  std::string failure;
  const auto answer = FState->Submit(TWorkerFrameKind::Test, params, {}, std::move(stop), failure);
  if (!answer) {
    motive = failure;
    DatabaseLog(motive);
    return false;
  }
  motive = answer->Motive;
  return answer->Connected;
}

void TDatabaseWorkers::BeginStop() {
  TState& state = *FState;
  std::vector<std::shared_ptr<TWorkerProcess>> processes;
  {
    platform::TMutexLock guard(state.Lock);
    if (state.Stopping) return;
    state.Stopping = true;
    // A little after the workers' own watchdogs end those whose statements
    // do not stop.
    state.StopKillAt = Clock::now() + state.Settings.Grace + std::chrono::seconds(1);
    state.StopKillAtTicks = state.StopKillAt.time_since_epoch().count();
    for (auto& slot : state.Slots) {
      if (slot.Current) processes.push_back(slot.Current);
    }
    state.ReadyChanged.notify_all();
  }
  for (const auto& process : processes) process->Write(FrameBytes(TWorkerFrameKind::Stop, 0, {}));
}

TDatabaseWorkers::TNameConnections TDatabaseWorkers::ConnectionsPerName() const {
  // As each worker's pool counts its part (Start's setup, TConnectionDef).
  const std::size_t workers = FState->Slots.size();
  const auto connections = static_cast<std::size_t>(std::max(1, FState->Settings.MaxConnectionsPerDefinition));
  const std::size_t part = std::max<std::size_t>(1, (connections + workers - 1) / workers);
  return {workers * part, workers * std::max<std::size_t>(part / kPoolSpareDivisor, 1)};
}

const std::shared_ptr<TAnswerBudget>& TDatabaseWorkers::Answers() const { return FState->Answers; }

std::vector<pid_t> TDatabaseWorkers::ProcessIds() const {
  std::vector<pid_t> ids;
  platform::TMutexLock guard(FState->Lock);
  for (const auto& slot : FState->Slots) {
    if (slot.Current) ids.push_back(slot.Current->Pid);
  }
  return ids;
}

std::size_t TDatabaseWorkers::Count() const { return FState->Slots.size(); }

}  // namespace sentrova::dbsvc
