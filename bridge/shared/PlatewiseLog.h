#pragma once
// The daily text log: one file per log source per day in the log folder, one
// line per message, each line appended by opening the file, writing and closing
// it again, so the files can be read or moved while the program runs.
//
// Everything is reached through static operations over one process-wide log,
// made by Create at start (after Platewise.ini exists) and freed by Free at the
// end. The [LOG] switches are read once, at Create. One lock serialises every
// line of every source, so lines never interleave. Any thread may log; until
// Create and after Free nothing is written.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/DateTime.h"

namespace sentrova::bridge {

struct TPlatewiseLogSettings {
  std::int32_t Activated = 0;      // lines are written only when exactly 1
  std::string LogPath;             // prefix of every file name; empty: the program folder
  std::int32_t LogImage = 0;       // 0: images are left out of logged bodies
  std::int32_t LogResultData = 0;  // result-data lines only when exactly 1
  // The local time of each line; tests substitute it.
  std::function<core::TDateTime()> Clock;
};

class TPlatewiseLog {
public:
  virtual ~TPlatewiseLog() = default;

  // Makes the process-wide log from the [LOG] section of Platewise.ini.
  static void Create();
  // Makes it from settings given directly.
  static void Create(TPlatewiseLogSettings settings);
  static void Free();

  // Writes msg as one line into the file of source serviceName, when activated.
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
  void WriteLine(std::string_view source, std::string_view msg) const;
  core::TDateTime CurrentTime() const;

  TPlatewiseLogSettings Settings;
};

}  // namespace sentrova::bridge
