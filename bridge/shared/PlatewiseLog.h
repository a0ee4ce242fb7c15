#pragma once
// The daily text log: one file per log source per day in the log folder, one
// line per message.
//
// Everything is reached through static operations over one process-wide log,
// made by Create at start (after Platewise.ini exists) and freed by Free at the
// end. The [LOG] switches are read once, at Create. Any thread may log; until
// Create and after Free nothing is written.
//
// Logging never waits for the disk. The calling thread stamps and formats its
// line (only when the log is active) and hands it to one writer thread through
// a bounded queue. The writer appends each batch of lines file by file, opening
// and closing the file each time, so the files can be read or moved while the
// program runs; being one thread, it keeps every source's lines in the order
// they were logged, and lines never interleave. When the disk falls so far
// behind that the queue is full, further lines are dropped until the writer
// has caught up, and each file that lost lines gets "N lines dropped" in their
// place: a slow disk must not stall the threads that serve requests, and no
// line is lost without a trace. Free writes everything queued before it returns.
//
// A line's source names its file, so who chose the name matters. The
// program's own sources ("Server", "Database", "ServerDB") are constants in
// the code; a service's name is chosen by whoever configured the service, a
// client among them. Such a name never selects one of the program's own files
// (ServiceLogSource), and because every new name would add a file, only
// MaxFilesPerDay of them get a file of their own each day: lines of further
// names go to the overflow file "Other", each with its source in front.
//
// What the log writes at most. Whatever a flood makes the program log, the
// writer bounds it by bytes: a day's lines, all files together, at most
// MaxMBPerDay, and nothing while the log folder's file system has less than
// MinFreeMB free. Past either, lines are dropped and counted per file: the
// file of the first one dropped gets one line that says so, and every file
// that lost lines gets their count (lines and bytes) once the day turns, room
// returns or the log ends. The figures sit far above what a deployment
// writes, so that only a flood meets them.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/DateTime.h"
#include "platform/LogSite.h"

namespace sentrova::platform {
class LogThrottles;
class LogTallies;
}  // namespace sentrova::platform

namespace sentrova::bridge {

struct TPlatewiseLogSettings {
  std::int32_t Activated = 0;      // lines are written only when exactly 1
  std::string LogPath;             // prefix of every file name; empty: the program folder
  std::int32_t LogImage = 0;       // see GetLogImageSettings
  std::int32_t LogResultData = 0;  // result-data lines only when exactly 1
  // Files a day for names from outside; 0 sends all their lines to the overflow file.
  std::int32_t MaxFilesPerDay = 100;
  // What the log may write, whoever makes it write (see "What the log
  // writes at most" below): the bytes of a day's lines, all files together,
  // in MiB; and the room, in MiB, it leaves free on its folder's file
  // system. 0: no bound.
  std::int32_t MaxMBPerDay = 32768;
  std::int32_t MinFreeMB = 256;
  // The bytes free to the program on the file system of a folder, nullopt
  // when it cannot be told; called on the writer's thread. Empty: statvfs.
  // Tests substitute it.
  std::function<std::optional<std::uint64_t>(const std::string& folder)> FreeBytes;
  // The local time of each line, called on the logging thread (any thread at
  // once); tests substitute it.
  std::function<core::TDateTime()> Clock;
};

class TPlatewiseLog {
public:
  // Sources of the program's own that a service's name may not take, compared
  // without regard to case: the bridge's, the companion's (the two programs
  // may share a log folder), the database driver's and the overflow file.
  static constexpr std::string_view kServerSource = "Server";
  static constexpr std::string_view kDatabaseSource = "Database";
  static constexpr std::string_view kDatabaseDriverSource = "ServerDB";
  static constexpr std::string_view kOverflowSource = "Other";
  // What a service whose name is one of those logs under instead.
  static constexpr std::string_view kServicePrefix = "Service_";

  virtual ~TPlatewiseLog();

  // Makes the process-wide log from the [LOG] section of Platewise.ini.
  static void Create();
  // Makes it from settings given directly. Replacing a log keeps what the
  // old one queued.
  static void Create(TPlatewiseLogSettings settings);
  // Ends the log: returns once every line queued before it is on disk and the
  // writer thread has ended. Lines logged from then on are not written.
  static void Free();

  // Whether lines are written now (a log exists and is activated). Callers
  // check it before building costly texts (masked bodies, dumps) for the log;
  // the Log operations check it themselves.
  static bool Active();
  // Returns once every line queued before the call is written (or lost to a
  // file that cannot be opened), the counts of LogPerAddress whose minute is
  // over among them. For tests and orderly ends; any thread but the
  // writer's may call it.
  static void Flush();

  // For what an operator must be able to see without switching the log on
  // and restarting (why a post was refused): logged into the file of the
  // program's own source when the log is on; while it is off, written to
  // standard error (journald under the unit) instead, at most one line every
  // ten seconds. Any thread.
  static void LogOrTell(std::string_view ownSource, std::string_view msg);

  // Writes msg as one line into the file of source, when activated. CR and LF
  // in msg become blanks, so one message is always one line.
  //
  // The type of source tells whose name it is. A string literal, a const char*
  // or a std::string_view is one of the program's own sources (a constant in
  // the code): it always gets its own file. A std::string is a name from
  // outside, a service's configured name: it is filed under
  // ServiceLogSource(source) and counts against MaxFilesPerDay. Pass a
  // service's name as the std::string it is held in, never as its c_str().
  template <class TSource>
  static void Log(const TSource& source, std::string_view msg) {
    LogLine(SourceOf(source), {msg});
  }
  // The same for a message in parts, joined only when the line is written: a
  // line that the log does not write costs nothing to put together.
  template <class TSource>
  static void Log(const TSource& source, std::initializer_list<std::string_view> parts) {
    LogLine(SourceOf(source), parts);
  }
  // For a line that a client without credentials can make the program write
  // at its own rate and that names no one an operator must find (a body that
  // does not read): written as Log writes it, but at most once a minute for
  // each place in the code that logs it, with the count of the lines it
  // stands for (platform/LogThrottle.h). The counts start again with each
  // Create. A logged-in client's own lines go through Log.
  template <class TSource>
  static void LogThrottled(const TSource& source, std::string_view msg,
                           platform::LogSite site = platform::LogSite::Here()) {
    ThrottledLine(SourceOf(source), msg, false, site);
  }
  // For a line that an operator needs to find a client by, which a client
  // can still repeat at its own rate (credentials that do not pass): "<what>
  // from <sender>: <detail>" into the file of one of the program's own
  // sources, the sender being the address as the failed log-ins' budget
  // counts it (an IPv4 address whole, an IPv6 one by its /64, named
  // "2001:db8:1:2::/64": ClientSenderName). In each minute the first line of
  // each of the minute's first senders is written at once and the others are
  // counted; once the
  // minute is over, each address named that sent more gets a line with its
  // count, the further addresses with the most lines one each, and the rest
  // one line together (platform::LogTally), so that a flood from many
  // addresses writes at most some thousand lines a minute and the addresses
  // that fail most are named however many fail first. The writer tells a
  // minute's counts within a second of its end, however busy the log is;
  // Flush and Free tell them too.
  static void LogPerAddress(std::string_view ownSource, std::string_view what, std::string_view address,
                            std::string_view detail, platform::LogSite site = platform::LogSite::Here());
  // The same for LogResultData.
  template <class TSource>
  static void LogResultDataThrottled(const TSource& source, std::string_view msg,
                                     platform::LogSite site = platform::LogSite::Here()) {
    ThrottledLine(SourceOf(source), msg, true, site);
  }
  template <class TSource>
  static void LogSendingPlate(const TSource& service, std::string_view plate) {
    LogLine(SourceOf(service), {"Sending plate ", plate});
  }
  template <class TSource>
  static void LogPlateSent(const TSource& service, std::string_view plate, std::string_view msg) {
    LogLine(SourceOf(service), {"Plate ", plate, " sent. ", msg});
  }
  template <class TSource>
  static void LogErrorSendingPlate(const TSource& service, std::string_view plate, std::string_view msg) {
    LogLine(SourceOf(service), {"Error sending plate ", plate, ": ", msg});
  }
  // "Process input data: " + msg, only when LogResultData is exactly 1.
  template <class TSource>
  static void LogResultData(const TSource& serviceName, std::string_view msg) {
    LogResultLine(SourceOf(serviceName), msg);
  }
  // True when [LOG] LogImage is 0. The drivers that log their delivery bodies
  // put "<---IMAGE-DATA--->" in place of the images when this is false, so at
  // 0 the images are logged in full.
  static bool GetLogImageSettings();

  // The file name, without folder, that a line of source would go to now.
  virtual std::string GetLogFileName(std::string_view source) const;

  // The file name for source on a given date. A source may come from outside
  // (the configured name of a service), so path separators, ".." and control
  // characters are replaced, so that every log file stays inside the log folder,
  // and a long source is cut (at a character) so that the name stays within
  // the file system's 255 bytes.
  static std::string LogFileName(std::string_view source, int year, int month, int day);
  // The source a service of that name logs under: its name, or "Service_"
  // before it when the name is one of the program's own sources above.
  static std::string ServiceLogSource(std::string_view serviceName);

  explicit TPlatewiseLog(TPlatewiseLogSettings settings);

private:
  struct TLogSource {
    std::string_view Name;
    bool FromOutside;  // a service's name, not one of the program's own
  };
  static TLogSource SourceOf(const char* name) { return {name, false}; }
  static TLogSource SourceOf(std::string_view name) { return {name, false}; }
  static TLogSource SourceOf(const std::string& name) { return {name, true}; }

  static void LogLine(TLogSource source, std::initializer_list<std::string_view> msg);
  static void LogResultLine(TLogSource source, std::string_view msg);
  static void ThrottledLine(TLogSource source, std::string_view msg, bool resultData, platform::LogSite site);
  // Writes the counts of LogPerAddress whose minute is over (all of them
  // with all); answers whether a minute is still open.
  static bool TellCounts(bool all);

  // Formats the line of msg and queues it for the writer; on the caller's thread.
  void Write(TLogSource source, std::initializer_list<std::string_view> msg) const;
  core::TDateTime CurrentTime() const;

  // The names from outside that have a file of their own, per day; any thread.
  class TDailyFiles;

  TPlatewiseLogSettings Settings;
  // Bytes of LogPath after its last "/": they are part of every file's name.
  std::size_t FileNamePrefixBytes = 0;
  std::unique_ptr<TDailyFiles> DailyFiles;
  // The throttles of LogThrottled and the tallies of LogPerAddress; any thread.
  std::unique_ptr<platform::LogThrottles> Throttles;
  std::unique_ptr<platform::LogTallies> Tallies;
};

}  // namespace sentrova::bridge
