#include "bridge/shared/PlatewiseLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "platform/PosixFile.h"
#include "platform/ProgramFolder.h"

namespace sentrova::bridge {

namespace {

// The one lock of the log: guards the process-wide instance and every write.
std::mutex logLock;
std::unique_ptr<TPlatewiseLog> processLog;

std::string SafeSourceName(std::string_view source) {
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
  return safe;
}

}  // namespace

TPlatewiseLog::TPlatewiseLog(TPlatewiseLogSettings settings) : Settings(std::move(settings)) {
  if (Settings.LogPath.empty()) Settings.LogPath = platform::GetProgramFolder();
  if (!Settings.Clock) Settings.Clock = &core::Now;
}

void TPlatewiseLog::Create() {
  TPlatewiseLogSettings settings;
  settings.Activated = TConfig::Read(ConfigKeys::LogActivated);
  settings.LogPath = TConfig::Read(ConfigKeys::LogPath);
  settings.LogImage = TConfig::Read(ConfigKeys::LogImage);
  settings.LogResultData = TConfig::Read(ConfigKeys::LogResultData);
  Create(std::move(settings));
}

void TPlatewiseLog::Create(TPlatewiseLogSettings settings) {
  auto log = std::make_unique<TPlatewiseLog>(std::move(settings));
  std::lock_guard guard(logLock);
  processLog = std::move(log);
}

void TPlatewiseLog::Free() {
  std::unique_ptr<TPlatewiseLog> log;
  std::lock_guard guard(logLock);
  log = std::move(processLog);
}

core::TDateTime TPlatewiseLog::CurrentTime() const { return Settings.Clock(); }

std::string TPlatewiseLog::LogFileName(std::string_view source, int year, int month, int day) {
  char date[32];
  std::snprintf(date, sizeof date, "_%.4d.%.2d.%.2d.txt", year, month, day);
  return "Platewise_" + SafeSourceName(source) + date;
}

std::string TPlatewiseLog::GetLogFileName(std::string_view source) const {
  const auto parts = core::DecodeDateTime(CurrentTime());
  return LogFileName(source, parts.Year, parts.Month, parts.Day);
}

// Called with the log lock held.
void TPlatewiseLog::WriteLine(std::string_view source, std::string_view msg) const {
  // One reading of the clock names the file and stamps the line, so a line
  // written at midnight lands in the new day's file with the new day's date.
  const core::TDateTime now = CurrentTime();
  const auto parts = core::DecodeDateTime(now);
  const std::string path = Settings.LogPath + LogFileName(source, parts.Year, parts.Month, parts.Day);

  const std::string dateText = core::FormatDateTime(core::TFormatSettings::SystemDefault().ShortDateFormat, now,
                                                    core::TFormatSettings::SystemDefault());
  const std::string timeText = core::FormatDateTime("hh:nn:ss:zzz", now, PlatewiseFormatSettings());
  std::string line;
  line.reserve(dateText.size() + timeText.size() + msg.size() + 8);
  line.append(dateText).append(" - ").append(timeText).append(": ").append(msg).append("\r\n");

  // A file that cannot be opened loses the line: logging never fails the caller's work.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;
  platform::WriteAll(fd, line);
  ::close(fd);
}

void TPlatewiseLog::Log(std::string_view serviceName, std::string_view msg) {
  std::lock_guard guard(logLock);
  if (!processLog || processLog->Settings.Activated != 1) return;
  processLog->WriteLine(serviceName, msg);
}

void TPlatewiseLog::LogSendingPlate(std::string_view service, std::string_view plate) {
  Log(service, "Sending plate " + std::string(plate));
}

void TPlatewiseLog::LogPlateSent(std::string_view service, std::string_view plate, std::string_view msg) {
  Log(service, "Plate " + std::string(plate) + " sent. " + std::string(msg));
}

void TPlatewiseLog::LogErrorSendingPlate(std::string_view service, std::string_view plate, std::string_view msg) {
  Log(service, "Error sending plate " + std::string(plate) + ": " + std::string(msg));
}

void TPlatewiseLog::LogResultData(std::string_view serviceName, std::string_view msg) {
  {
    std::lock_guard guard(logLock);
    if (!processLog || processLog->Settings.LogResultData != 1) return;
  }
  Log(serviceName, "Process input data: " + std::string(msg));
}

bool TPlatewiseLog::GetLogImageSettings() {
  std::lock_guard guard(logLock);
  // Without a log the default setting (0) holds.
  return !processLog || processLog->Settings.LogImage == 0;
}

}  // namespace sentrova::bridge
