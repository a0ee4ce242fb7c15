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

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/DateTime.h"

namespace sentrova::bridge {

struct TPlatewiseLogSettings {
  std::int32_t Activated = 0;      // lines are written only when exactly 1
  std::string LogPath;             // prefix of every file name; empty: the program folder
  std::int32_t LogImage = 0;       // 0: images are left out of logged bodies
  std::int32_t LogResultData = 0;  // result-data lines only when exactly 1
  // The local time of each line, called on the logging thread (any thread at
  // once); tests substitute it.
  std::function<core::TDateTime()> Clock;
};

class TPlatewiseLog {
public:
  virtual ~TPlatewiseLog() = default;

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
  // file that cannot be opened). For tests and orderly ends; any thread but
  // the writer's may call it.
  static void Flush();

  // Writes msg as one line into the file of source serviceName, when activated.
  // CR and LF in msg become blanks, so one message is always one line.
  static void Log(std::string_view serviceName, std::string_view msg);
  static void LogSendingPlate(std::string_view service, std::string_view plate);
  static void LogPlateSent(std::string_view service, std::string_view plate, std::string_view msg);
  static void LogErrorSendingPlate(std::string_view service, std::string_view plate, std::string_view msg);
  // "Process input data: " + msg, only when LogResultData is exactly 1.
  static void LogResultData(std::string_view serviceName, std::string_view msg);
  // True when [LOG] LogImage is 0: logged bodies then carry a marker instead of images.
  static bool GetLogImageSettings();

  // The file name, without folder, that a line of source would go to now.
  virtual std::string GetLogFileName(std::string_view source) const;

  // The file name for source on a given date. A source comes from outside (the
  // configured name of a service), so path separators, ".." and control
  // characters are replaced: every log file stays inside the log folder.
  static std::string LogFileName(std::string_view source, int year, int month, int day);

  explicit TPlatewiseLog(TPlatewiseLogSettings settings);

private:
  // Formats the line of msg and queues it for the writer; on the caller's thread.
  void Write(std::string_view source, std::initializer_list<std::string_view> msg) const;
  core::TDateTime CurrentTime() const;

  TPlatewiseLogSettings Settings;
};

}  // namespace sentrova::bridge
