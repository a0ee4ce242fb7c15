#include "bridge/shared/PlatewiseLog.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "platform/AsciiText.h"
#include "platform/LogThrottle.h"
#include "platform/PosixFile.h"
#include "core/Threads.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceHost.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

namespace {

// What an operator must see while the log cannot show it goes to standard
// error (journald under the unit), each kind at most once per its interval.
class TStandardErrorRate {
public:
  explicit constexpr TStandardErrorRate(std::int64_t intervalMs) : IntervalMs(intervalMs) {}
  // Whether a line of this kind is due now (always: whatever the interval);
  // the caller that is told yes has taken the turn. Any thread.
  bool Due(bool always = false) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = Last.load();
    if (always) {
      Last = now;
      return true;
    }
    return now - last >= IntervalMs && Last.compare_exchange_strong(last, now);
  }

private:
  const std::int64_t IntervalMs;
  std::atomic<std::int64_t> Last{std::numeric_limits<std::int64_t>::min() / 2};
};

void TellOnStandardError(std::string_view text) {
  platform::WriteStandardError(std::string(program_invocation_short_name) + ": " + std::string(text) + "\n");
}

// Logging is switched on and cannot write: said at once when asked (at start),
// else at most once a minute, so that a mistyped LogPath is not a silent log.
TStandardErrorRate logProblemReports{60000};
void ReportLogProblem(const std::string& what, bool always) {
  if (logProblemReports.Due(always)) TellOnStandardError(what + "; check [LOG] LogPath in Platewise.ini");
}

// A refusal's reason while the log is off: at most one line every 10 s.
TStandardErrorRate refusalReports{10000};

using platform::TMutex;
using platform::TMutexLock;
using platform::TUniqueLock;

// What the queue may hold before lines are dropped: room for bursts of large
// bodies, small beside the server's memory. Each line counts with its file
// name and its bookkeeping. A line always fits into an empty queue, so one
// line larger than the bound is written, not dropped.
constexpr std::size_t kQueueLimitBytes = 8 * 1024 * 1024;
constexpr std::size_t kLineOverheadBytes = 64;

struct QueuedLine {
  std::string Path;          // the file, folder included
  std::string Text;          // the whole line, CR LF included
  std::size_t StampLength;   // of the time text ("dd/mm/yyyy - hh:nn:ss:zzz: ") at its start
  std::int32_t Day = 0;      // of its stamp, yyyymmdd
};

// What the log may write: TPlatewiseLogSettings' MaxMBPerDay and MinFreeMB
// in bytes (0: no bound), and how the free room is read.
struct LogBounds {
  std::uint64_t MaxBytesPerDay = 0;
  std::uint64_t MinFreeBytes = 0;
  std::int32_t MaxMBPerDay = 0;  // as configured, for the lines that name it
  std::int32_t MinFreeMB = 0;
  std::function<std::optional<std::uint64_t>(const std::string& folder)> FreeBytes;
};

std::optional<std::uint64_t> FileSystemFreeBytes(const std::string& folder) {
  struct statvfs room {};
  if (::statvfs(folder.c_str(), &room) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Keeps the bounds of LogBounds on the lines of each batch; the writer
// thread only. Lines past a bound are dropped and counted per file: the
// file of the first one dropped gets one line that says why, and each file
// that lost lines gets their count when the cause ends (the day turns, the
// file system has room again, another cause takes over) or the log ends.
// Those lines are not counted against the day: they are one per file.
class LogRoom {
public:
  // A line to add to a file ahead of the line being judged.
  struct Note {
    std::string Path;
    std::string Text;  // the whole line, CR LF included
  };

  // At the start of a batch of lines: the bounds, and how much room the
  // file system has (once a batch: a flood comes in large batches). Bounds
  // of a new log start its count afresh, once the losses before are told.
  void BeginBatch(std::shared_ptr<const LogBounds> bounds, const std::string& somePath, std::vector<Note>& notes) {
    if (bounds != Bounds) {
      End(notes);
      Bounds = std::move(bounds);
      Day = 0;
      DayBytes = 0;
      DayFull = false;
    }
    DiskLow = false;
    if (Bounds->MinFreeBytes == 0) return;
    const std::string folder = FolderOf(somePath);
    const auto free = Bounds->FreeBytes ? Bounds->FreeBytes(folder) : FileSystemFreeBytes(folder);
    DiskLow = free && *free < Bounds->MinFreeBytes;
  }

  // Whether line is written; notes gets the lines to write before it.
  bool Admit(const QueuedLine& line, std::vector<Note>& notes) {
    // A line stamped before midnight may come after one stamped after it:
    // it counts against the new day.
    if (line.Day > Day) {
      Day = line.Day;
      DayBytes = 0;
      DayFull = false;
    }
    const std::uint64_t size = line.Text.size();
    // Once a line did not fit, the day is over for the log: a shorter one
    // after it would not tell the story of the day any better.
    DayFull = DayFull || (Bounds->MaxBytesPerDay != 0 && DayBytes + size > Bounds->MaxBytesPerDay);
    Cause cause = Cause::None;
    if (DayFull) {
      cause = Cause::Day;
    } else if (DiskLow) {
      cause = Cause::Disk;
    }
    if (cause != Dropping) {
      End(notes);
      if (cause != Cause::None) {
        notes.push_back({line.Path, line.Text.substr(0, line.StampLength) + NoticeText(cause) + "\r\n"});
      }
      Dropping = cause;
    }
    if (cause == Cause::None) {
      DayBytes += size;
      return true;
    }
    Loss* loss = nullptr;
    for (auto& candidate : Losses) {
      if (candidate.Path == line.Path) loss = &candidate;
    }
    if (loss == nullptr) {
      loss = &Losses.emplace_back();
      loss->Path = line.Path;
      loss->Stamp = line.Text.substr(0, line.StampLength);
    }
    ++loss->Lines;
    loss->Bytes += size;
    return false;
  }

  // The counts of the lines lost, each into its file; the losses end.
  void End(std::vector<Note>& notes) {
    for (Loss& loss : Losses) {
      notes.push_back({std::move(loss.Path), loss.Stamp + platform::GroupedCount(loss.Lines) +
                                                  (loss.Lines == 1 ? " line (" : " lines (") +
                                                  platform::GroupedCount(loss.Bytes) +
                                                  " bytes) of this file dropped from here on: " +
                                                  CauseText(Dropping) + "\r\n"});
    }
    Losses.clear();
    Dropping = Cause::None;
  }

private:
  enum class Cause { None, Day, Disk };
  struct Loss {
    std::string Path;
    std::string Stamp;  // of the first line lost
    std::uint64_t Lines = 0;
    std::uint64_t Bytes = 0;
  };

  std::string CauseText(Cause cause) const {
    if (cause == Cause::Day) {
      return "the day's log files had reached [LOG] MaxMBPerDay (" + std::to_string(Bounds->MaxMBPerDay) + " MB)";
    }
    return "the log folder's file system had less than [LOG] MinFreeMB (" + std::to_string(Bounds->MinFreeMB) +
           " MB) free";
  }
  std::string NoticeText(Cause cause) const {
    if (cause == Cause::Day) {
      return "The day's log files have reached [LOG] MaxMBPerDay (" + std::to_string(Bounds->MaxMBPerDay) +
             " MB): the day's further lines are dropped, and each file gets the count of those it lost when the "
             "day turns";
    }
    return "The log folder's file system has less than [LOG] MinFreeMB (" + std::to_string(Bounds->MinFreeMB) +
           " MB) free: further lines are dropped, and each file gets the count of those it lost when room returns";
  }

  std::shared_ptr<const LogBounds> Bounds;  // of the last batch
  bool DiskLow = false;               // of the batch
  std::int32_t Day = 0;
  std::uint64_t DayBytes = 0;  // of the lines of Day written
  bool DayFull = false;        // a line of Day did not fit
  Cause Dropping = Cause::None;
  std::vector<Loss> Losses;  // per file, in the order of the first loss
};

// The lines one file lost to a full queue, told in the file once the writer
// has caught up, under the time of the first of them.
struct DroppedLines {
  std::string Path;
  std::string Stamp;
  std::uint64_t Count = 0;
};

// The one writer thread and its queue. Any thread may queue lines and flush;
// Start and Stop come from TPlatewiseLog's Create and Free (and from the exit
// handler when a program ends without Free). Never destroyed, so a thread that
// logs while the process exits still finds it.
class LogWriter {
public:
  static LogWriter& Instance() {
    static LogWriter* const writer = new LogWriter;
    return *writer;
  }

  // Starts the thread when it is not running.
  void Start() EXCLUDES(ControlLock, Lock);
  // Writes what is queued, then ends the thread; lines queued from then on are not written.
  void Stop() EXCLUDES(ControlLock, Lock);
  // Queues the line, or drops and counts it when the queue is full; ignores it when stopped.
  void Enqueue(QueuedLine line) EXCLUDES(Lock);
  // The bounds of the lines queued from now on.
  void SetBounds(std::shared_ptr<const LogBounds> bounds) EXCLUDES(Lock);  // never null
  // What the writer calls every second, on its thread, while the last call
  // (or HoldCounts) said that counts are held: it writes those due and
  // answers whether any are still held. It is a timer: lines that keep
  // coming (a busy program's) never put it off.
  void SetTicker(std::function<bool()> ticker) EXCLUDES(Lock);
  // Counts are held: the ticker is due within a second.
  void HoldCounts() EXCLUDES(Lock);
  void Flush() EXCLUDES(Lock);

private:
  LogWriter() = default;
  void Run() EXCLUDES(Lock);
  void WriteBatch(std::deque<QueuedLine>& lines, std::vector<DroppedLines>& dropped,
                  std::shared_ptr<const LogBounds> bounds);
  // The notes of the lines lost to the bounds, at the writer's end.
  void WriteLosses();
  static void StopAtExit() { Instance().Stop(); }

  TMutex ControlLock ACQUIRED_BEFORE(Lock);  // serialises Start and Stop; held while joining
  std::unique_ptr<core::TProcThread> Thread GUARDED_BY(ControlLock);  // null while stopped
  bool ExitHandlerSet GUARDED_BY(ControlLock) = false;

  TMutex Lock;
  std::condition_variable Wake;     // lines to write, or time to stop
  std::condition_variable Written;  // a batch is on disk
  bool Running GUARDED_BY(Lock) = false;   // lines are accepted
  bool Stopping GUARDED_BY(Lock) = false;  // the thread ends once the queue is empty
  std::deque<QueuedLine> Queue GUARDED_BY(Lock);
  std::size_t QueuedBytes GUARDED_BY(Lock) = 0;
  // Set when a line did not fit; until the writer takes the queue, every line
  // is dropped, so the note of the drops stands after every line queued before them.
  bool Overflowing GUARDED_BY(Lock) = false;
  std::vector<DroppedLines> Dropped GUARDED_BY(Lock);  // per file, in the order of the first loss
  std::uint64_t Sequence GUARDED_BY(Lock) = 0;  // lines taken so far, queued or dropped
  std::uint64_t Done GUARDED_BY(Lock) = 0;      // of those, the ones written (or told as dropped)
  std::shared_ptr<const LogBounds> Bounds GUARDED_BY(Lock) = std::make_shared<const LogBounds>();
  std::function<bool()> Ticker GUARDED_BY(Lock);
  bool CountsHeld GUARDED_BY(Lock) = false;
  std::chrono::steady_clock::time_point TickerDue GUARDED_BY(Lock);  // while CountsHeld
  LogRoom Room;  // the writer thread's
};

// How often the writer looks for counts whose minute is over.
constexpr std::chrono::seconds kTickerInterval{1};

void LogWriter::SetTicker(std::function<bool()> ticker) {
  TMutexLock guard(Lock);
  Ticker = std::move(ticker);
}

void LogWriter::HoldCounts() {
  {
    TMutexLock guard(Lock);
    if (CountsHeld) return;
    CountsHeld = true;
    TickerDue = std::chrono::steady_clock::now() + kTickerInterval;
  }
  Wake.notify_one();
}

void LogWriter::SetBounds(std::shared_ptr<const LogBounds> bounds) {
  TMutexLock guard(Lock);
  Bounds = std::move(bounds);
}

void LogWriter::Start() {
  TMutexLock control(ControlLock);
  if (Thread) return;
  {
    TMutexLock guard(Lock);
    Running = true;
    Stopping = false;
  }
  Thread = std::make_unique<core::TProcThread>("Log writer", [this] { Run(); });
  if (!ExitHandlerSet) {
    // A program that ends without Free (a failed start) still gets its lines written.
    ExitHandlerSet = true;
    std::atexit(&LogWriter::StopAtExit);
  }
}

void LogWriter::Stop() {
  TMutexLock control(ControlLock);
  if (!Thread) return;
  {
    TMutexLock guard(Lock);
    Running = false;
    Stopping = true;
  }
  Wake.notify_one();
  Thread.reset();  // waits for the thread
}

void LogWriter::Enqueue(QueuedLine line) {
  bool wake = false;
  {
    TMutexLock guard(Lock);
    if (!Running) return;
    ++Sequence;
    wake = Queue.empty() && Dropped.empty();
    const std::size_t cost = line.Path.size() + line.Text.size() + kLineOverheadBytes;
    if (Overflowing || (!Queue.empty() && QueuedBytes + cost > kQueueLimitBytes)) {
      Overflowing = true;
      DroppedLines* entry = nullptr;
      for (auto& candidate : Dropped) {
        if (candidate.Path == line.Path) entry = &candidate;
      }
      if (entry == nullptr) {
        entry = &Dropped.emplace_back();
        entry->Path = std::move(line.Path);
        entry->Stamp = line.Text.substr(0, line.StampLength);
      }
      ++entry->Count;
    } else {
      QueuedBytes += cost;
      Queue.push_back(std::move(line));
    }
  }
  if (wake) Wake.notify_one();
}

void LogWriter::Flush() {
  TUniqueLock lock(Lock);
  const std::uint64_t target = Sequence;
  Written.wait(lock.Native(), [&]() REQUIRES(Lock) { return Done >= target; });
}

void LogWriter::Run() {
  for (;;) {
    std::deque<QueuedLine> lines;
    std::vector<DroppedLines> dropped;
    std::shared_ptr<const LogBounds> bounds;
    std::uint64_t upTo = 0;
    bool stop = false;
    std::function<bool()> ticker;
    {
      TUniqueLock lock(Lock);
      const auto due = [this]() REQUIRES(Lock) { return !Queue.empty() || !Dropped.empty() || Stopping; };
      if (!CountsHeld) {
        Wake.wait(lock.Native(), due);
      } else {
        Wake.wait_until(lock.Native(), TickerDue, due);
        // Due whether lines wait or not: what is queued is taken on the next turn.
        if (std::chrono::steady_clock::now() >= TickerDue) {
          CountsHeld = false;  // until the ticker says so again
          ticker = Ticker;
        }
      }
      if (!ticker) {
        stop = Queue.empty() && Dropped.empty() && Stopping;  // everything is written
        lines.swap(Queue);
        dropped.swap(Dropped);
        QueuedBytes = 0;
        Overflowing = false;
        upTo = Sequence;
        bounds = Bounds;
      }
    }
    if (ticker) {
      // Lines the ticker writes are queued, and written on the next turn.
      bool held = true;
      try {
        held = ticker();
      } catch (...) {
      }
      if (held) HoldCounts();
      continue;
    }
    if (stop) {
      // What the bounds held back is told before the writer ends.
      try {
        WriteLosses();
      } catch (...) {
      }
      break;
    }
    // Nothing escapes the thread: a batch that fails (no memory) is lost, and
    // the writer goes on with the next.
    try {
      WriteBatch(lines, dropped, std::move(bounds));
    } catch (...) {
    }
    {
      TMutexLock guard(Lock);
      Done = upTo;
    }
    Written.notify_all();
  }
}

// Appends each file's text with one open, write and close, in the order
// given. A file that cannot be opened loses its lines: logging never fails
// the caller's work.
void AppendToFiles(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, text] : files) {
    // O_NOFOLLOW: a link planted under a log file's name is never written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
      ReportLogProblem("the log file " + path + " cannot be opened (" + std::strerror(errno) +
                           "): its lines are lost (said at most once a minute)",
                       false);
      continue;
    }
    platform::WriteAll(fd, text);
    ::close(fd);
  }
}

// Gathers each file's lines of the batch, within the bounds, in the order the
// files first appear in it, and appends them.
void LogWriter::WriteBatch(std::deque<QueuedLine>& lines, std::vector<DroppedLines>& dropped,
                           std::shared_ptr<const LogBounds> bounds) {
  std::vector<std::pair<std::string, std::string>> files;  // path, text
  std::unordered_map<std::string, std::size_t> indexOf;
  auto textOf = [&](std::string& path) -> std::string& {
    const auto [found, added] = indexOf.try_emplace(path, files.size());
    if (added) files.emplace_back(std::move(path), std::string());
    return files[found->second].second;
  };
  std::vector<LogRoom::Note> notes;
  if (!lines.empty()) Room.BeginBatch(std::move(bounds), lines.front().Path, notes);
  for (QueuedLine& line : lines) {
    const bool admitted = Room.Admit(line, notes);
    for (LogRoom::Note& note : notes) textOf(note.Path) += note.Text;
    notes.clear();
    if (!admitted) continue;
    std::string& text = textOf(line.Path);
    if (text.empty()) {
      text = std::move(line.Text);
    } else {
      text += line.Text;
    }
  }
  for (DroppedLines& loss : dropped) {
    std::string& text = textOf(loss.Path);
    text.append(loss.Stamp).append(std::to_string(loss.Count));
    text.append(loss.Count == 1 ? " line dropped" : " lines dropped").append(": the log could not keep up\r\n");
  }
  AppendToFiles(files);
}

void LogWriter::WriteLosses() {
  std::vector<LogRoom::Note> notes;
  Room.End(notes);
  std::vector<std::pair<std::string, std::string>> files;
  for (LogRoom::Note& note : notes) files.emplace_back(std::move(note.Path), std::move(note.Text));
  AppendToFiles(files);
}

// The process-wide log. Shared, so that a line being formatted keeps its log
// alive while Free or Create swaps it out.
TMutex logLock;
std::shared_ptr<const TPlatewiseLog> processLog GUARDED_BY(logLock);
// Whether processLog exists and is activated: read without the lock by every
// Log call, so that a log that is off costs one atomic load.
std::atomic<bool> logActive{false};

std::shared_ptr<const TPlatewiseLog> CurrentLog() {
  TMutexLock guard(logLock);
  return processLog;
}

// A file name may hold NAME_MAX bytes (255 on Linux file systems); the log's
// names are "Platewise_<source>_yyyy.mm.dd.txt" after LogPath's last part.
constexpr std::size_t kMaxFileNameBytes = NAME_MAX;
constexpr std::string_view kFileNamePrefix = "Platewise_";

std::string DateSuffix(int year, int month, int day) {
  char date[32];
  std::snprintf(date, sizeof date, "_%.4d.%.2d.%.2d.txt", year, month, day);
  return date;
}

// The length of the longest start of text within limit bytes that does not
// end inside a UTF-8 sequence. Steps back over at most three continuation
// bytes, the most a valid sequence has; text that is not UTF-8 is cut anyway.
std::size_t CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) --end;
  return end;
}

// The source as it may stand in a file name: path separators, ".." and
// control characters replaced (each by as many bytes), then cut to maxBytes.
std::string SafeSourceName(std::string_view source, std::size_t maxBytes) {
  // Replacing keeps every byte in its place, so only the bytes that can be
  // kept matter, with a few beyond them that decide the cut and a ".." across
  // it: a service's name may be megabytes long, and this runs for every line.
  source = source.substr(0, std::min(source.size(), maxBytes + 4));
  std::string safe;
  safe.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '.' && i + 1 < source.size() && source[i + 1] == '.') {
      safe += "__";
      ++i;
    } else if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      safe += '_';
    } else {
      safe += c;
    }
  }
  safe.resize(CutAtCharacter(safe, maxBytes));
  return safe;
}

// What remains of the file name's bytes for the source.
std::size_t SourceBudget(std::size_t prefixBytes, std::string_view dateSuffix) {
  const std::size_t fixed = prefixBytes + kFileNamePrefix.size() + dateSuffix.size();
  return fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0;
}

bool IsOwnSource(std::string_view name) {
  for (std::string_view own : {TPlatewiseLog::kServerSource, TPlatewiseLog::kDatabaseSource,
                               TPlatewiseLog::kDatabaseDriverSource, TPlatewiseLog::kOverflowSource}) {
    if (platform::SameTextAscii(name, own)) return true;
  }
  return false;
}

}  // namespace

// The safe names from outside that got a file of their own, for the last two
// days seen: a line stamped just before midnight may be queued after one
// stamped just after, and must not cost the new day its count.
class TPlatewiseLog::TDailyFiles {
public:
  explicit TDailyFiles(std::size_t maxFiles) : MaxFiles(maxFiles) {}

  // Whether source has, or now gets, a file of its own on day (yyyymmdd).
  bool Admit(std::int32_t day, const std::string& source) EXCLUDES(Lock) {
    TMutexLock guard(Lock);
    TDay* slot = nullptr;
    for (TDay& candidate : Days) {
      if (candidate.Day == day) slot = &candidate;
    }
    if (!slot) {
      // A new day takes the slot of the older one (an unused slot is day 0).
      slot = Days[0].Day <= Days[1].Day ? &Days[0] : &Days[1];
      slot->Day = day;
      slot->Sources.clear();
    }
    if (slot->Sources.contains(source)) return true;
    if (slot->Sources.size() >= MaxFiles) return false;
    slot->Sources.insert(source);
    return true;
  }

private:
  struct TDay {
    std::int32_t Day = 0;
    std::unordered_set<std::string> Sources;
  };

  const std::size_t MaxFiles;
  TMutex Lock;
  std::array<TDay, 2> Days GUARDED_BY(Lock);
};

TPlatewiseLog::TPlatewiseLog(TPlatewiseLogSettings settings) : Settings(std::move(settings)) {
  if (Settings.LogPath.empty()) Settings.LogPath = platform::GetProgramFolder();
  if (!Settings.Clock) Settings.Clock = &core::Now;
  const auto slash = Settings.LogPath.rfind('/');
  FileNamePrefixBytes = slash == std::string::npos ? Settings.LogPath.size() : Settings.LogPath.size() - slash - 1;
  DailyFiles = std::make_unique<TDailyFiles>(static_cast<std::size_t>(std::max(0, Settings.MaxFilesPerDay)));
  Throttles = std::make_unique<platform::LogThrottles>();
  Tallies = std::make_unique<platform::LogTallies>();
}

TPlatewiseLog::~TPlatewiseLog() = default;

void TPlatewiseLog::Create() {
  TPlatewiseLogSettings settings;
  settings.Activated = TConfig::Read(ConfigKeys::LogActivated);
  settings.LogPath = TConfig::Read(ConfigKeys::LogPath);
  settings.LogImage = TConfig::Read(ConfigKeys::LogImage);
  settings.LogResultData = TConfig::Read(ConfigKeys::LogResultData);
  settings.MaxFilesPerDay = TConfig::Read(ConfigKeys::LogMaxFilesPerDay);
  settings.MaxMBPerDay = TConfig::Read(ConfigKeys::LogMaxMBPerDay);
  settings.MinFreeMB = TConfig::Read(ConfigKeys::LogMinFreeMB);
  Create(std::move(settings));
}

void TPlatewiseLog::Create(TPlatewiseLogSettings settings) {
  auto log = std::make_shared<const TPlatewiseLog>(std::move(settings));
  const bool activated = log->Settings.Activated == 1;
  if (activated) {
    // LogPath is the start of every file's name: its folder must take files.
    const std::string folder = FolderOf(log->Settings.LogPath);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      ReportLogProblem("logging is on, but the log folder " + folder + " cannot take files (" +
                           std::strerror(errno) + "): nothing is logged until it can",
                       true);
    } else if (const std::uint64_t minFree = static_cast<std::uint64_t>(std::max(0, log->Settings.MinFreeMB)) << 20;
               minFree != 0) {
      const auto free = log->Settings.FreeBytes ? log->Settings.FreeBytes(folder) : FileSystemFreeBytes(folder);
      if (free && *free < minFree) {
        TellOnStandardError("logging is on, but the file system of the log folder " + folder + " has " +
                            std::to_string(*free >> 20) + " MB free, less than [LOG] MinFreeMB (" +
                            std::to_string(log->Settings.MinFreeMB) + " MB): nothing is logged until it has more");
      }
    }
  }
  // The writer runs before the log is published, so its first line finds it.
  if (activated) {
    auto bounds = std::make_shared<LogBounds>();
    bounds->MaxMBPerDay = std::max(0, log->Settings.MaxMBPerDay);
    bounds->MinFreeMB = std::max(0, log->Settings.MinFreeMB);
    bounds->MaxBytesPerDay = static_cast<std::uint64_t>(bounds->MaxMBPerDay) * 1024 * 1024;
    bounds->MinFreeBytes = static_cast<std::uint64_t>(bounds->MinFreeMB) * 1024 * 1024;
    bounds->FreeBytes = log->Settings.FreeBytes;
    LogWriter::Instance().SetBounds(std::move(bounds));
    LogWriter::Instance().SetTicker([] { return TellCounts(false); });
    LogWriter::Instance().Start();
  }
  TellCounts(true);  // of the log this one replaces
  TMutexLock guard(logLock);
  processLog = std::move(log);
  logActive = activated;
}

void TPlatewiseLog::Free() {
  TellCounts(true);
  std::shared_ptr<const TPlatewiseLog> log;
  {
    TMutexLock guard(logLock);
    log = std::move(processLog);
    logActive = false;
  }
  LogWriter::Instance().Stop();
}

bool TPlatewiseLog::Active() { return logActive.load(std::memory_order_acquire); }

void TPlatewiseLog::LogOrTell(std::string_view ownSource, std::string_view msg) {
  if (Active()) return Log(ownSource, msg);
  if (refusalReports.Due()) {
    TellOnStandardError(std::string(msg) + " (the log is off: at most one such line every 10 s here)");
  }
}

void TPlatewiseLog::Flush() {
  TellCounts(false);
  LogWriter::Instance().Flush();
}

bool TPlatewiseLog::TellCounts(bool all) {
  const auto log = CurrentLog();
  if (!log || log->Settings.Activated != 1) return false;
  std::vector<platform::LogTallyLine> lines;
  const bool open = log->Tallies->TakeCounts(lines, all);
  for (const auto& line : lines) log->Write({line.Tag, false}, {line.Text});
  return open;
}

core::TDateTime TPlatewiseLog::CurrentTime() const { return Settings.Clock(); }

std::string TPlatewiseLog::LogFileName(std::string_view source, int year, int month, int day) {
  const std::string date = DateSuffix(year, month, day);
  return std::string(kFileNamePrefix) + SafeSourceName(source, SourceBudget(0, date)) + date;
}

std::string TPlatewiseLog::ServiceLogSource(std::string_view serviceName) {
  if (IsOwnSource(serviceName)) return std::string(kServicePrefix) + std::string(serviceName);
  return std::string(serviceName);
}

std::string TPlatewiseLog::GetLogFileName(std::string_view source) const {
  const auto parts = core::DecodeDateTime(CurrentTime());
  return LogFileName(source, parts.Year, parts.Month, parts.Day);
}

void TPlatewiseLog::Write(TLogSource source, std::initializer_list<std::string_view> msg) const {
  // One reading of the clock names the file and stamps the line, so a line
  // written at midnight lands in the new day's file with the new day's date.
  const core::TDateTime now = CurrentTime();
  const auto parts = core::DecodeDateTime(now);
  const std::string date = DateSuffix(parts.Year, parts.Month, parts.Day);
  const std::size_t budget = SourceBudget(FileNamePrefixBytes, date);

  std::string fileSource;
  std::string shownSource;  // set when the line goes to the overflow file
  if (!source.FromOutside) {
    fileSource = SafeSourceName(source.Name, budget);
  } else {
    // The program's own names are short: only they are copied to get a prefix.
    const std::string prefixed = IsOwnSource(source.Name) ? ServiceLogSource(source.Name) : std::string();
    fileSource = SafeSourceName(prefixed.empty() ? source.Name : std::string_view(prefixed), budget);
    if (!DailyFiles->Admit(parts.Year * 10000 + parts.Month * 100 + parts.Day, fileSource)) {
      shownSource = std::move(fileSource);
      fileSource = std::string(kOverflowSource);
    }
  }

  QueuedLine line;
  line.Day = parts.Year * 10000 + parts.Month * 100 + parts.Day;
  line.Path.reserve(Settings.LogPath.size() + kFileNamePrefix.size() + fileSource.size() + date.size());
  line.Path.append(Settings.LogPath).append(kFileNamePrefix).append(fileSource).append(date);
  const std::string dateText = core::FormatDateTime(core::TFormatSettings::SystemDefault().ShortDateFormat, now,
                                                    core::TFormatSettings::SystemDefault());
  const std::string timeText = core::FormatDateTime("hh:nn:ss:zzz", now, PlatewiseFormatSettings());
  std::size_t length = dateText.size() + timeText.size() + 7 + (shownSource.empty() ? 0 : shownSource.size() + 3);
  for (std::string_view piece : msg) length += piece.size();
  line.Text.reserve(length);
  line.Text.append(dateText).append(" - ").append(timeText).append(": ");
  line.StampLength = line.Text.size();
  // The overflow file's lines say whose they are. The safe name holds no line break.
  if (!shownSource.empty()) line.Text.append("[").append(shownSource).append("] ");
  // A line break inside a message would let its text pass for lines of its own.
  for (std::string_view piece : msg) {
    for (const char c : piece) line.Text += c == '\r' || c == '\n' ? ' ' : c;
  }
  line.Text.append("\r\n");
  LogWriter::Instance().Enqueue(std::move(line));
}

void TPlatewiseLog::LogLine(TLogSource source, std::initializer_list<std::string_view> msg) {
  if (!Active()) return;
  if (const auto log = CurrentLog(); log && log->Settings.Activated == 1) log->Write(source, msg);
}

void TPlatewiseLog::LogResultLine(TLogSource source, std::string_view msg) {
  if (!Active()) return;
  if (const auto log = CurrentLog(); log && log->Settings.Activated == 1 && log->Settings.LogResultData == 1) {
    log->Write(source, {"Process input data: ", msg});
  }
}

void TPlatewiseLog::ThrottledLine(TLogSource source, std::string_view msg, bool resultData,
                                  platform::LogSite site) {
  if (!Active()) return;
  const auto log = CurrentLog();
  if (!log || log->Settings.Activated != 1 || (resultData && log->Settings.LogResultData != 1)) return;
  const auto line = log->Throttles->Pass(msg, site);
  if (!line) return;
  if (resultData) {
    log->Write(source, {"Process input data: ", *line});
  } else {
    log->Write(source, {*line});
  }
}

void TPlatewiseLog::LogPerAddress(std::string_view ownSource, std::string_view what, std::string_view address,
                                  std::string_view detail, platform::LogSite site) {
  if (!Active()) return;
  const auto log = CurrentLog();
  if (!log || log->Settings.Activated != 1) return;
  std::vector<platform::LogTallyLine> lines;
  // Counted and named by sender, as the failed log-ins' budget counts them
  // (an IPv6 address by its /64): a client that spreads over its /64 is
  // one sender here too.
  log->Tallies->Pass(ownSource, what, ClientSenderName(address), detail, lines, site);
  for (const auto& line : lines) log->Write({line.Tag, false}, {line.Text});
  // The count of this minute is told once it is over, whether more come or not.
  LogWriter::Instance().HoldCounts();
}

bool TPlatewiseLog::GetLogImageSettings() {
  // Without a log the default setting (0) holds.
  const auto log = CurrentLog();
  return !log || log->Settings.LogImage == 0;
}

}  // namespace sentrova::bridge
