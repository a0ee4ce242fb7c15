#include "bridge/shared/PlatewiseServerTypes.h"

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

std::atomic<std::int32_t> ServerHTTPPort{8632};
std::atomic<std::int32_t> ServerHTTPSPort{8432};
std::atomic<std::int32_t> RequestsTimeout{10000};

namespace {

struct DefaultEntry {
  const char* Section;
  const char* Key;
  std::string Value;
};

std::vector<DefaultEntry> DefaultEntries() {
  return {
      {"Server", "HTTPPort", std::to_string(ServerHTTPPort.load())},
      {"Server", "HTTPSPort", std::to_string(ServerHTTPSPort.load())},
      {"Requests", "Timeout", "10000"},
      {"Cortex", "ConnectionPort_HTTP", "8091"},
      {"Cortex", "ConnectionPort_HTTPS", "8090"},
      {"Cortex", "WaitTimeout", "15000"},
      {"MuralhaPaulista", "ConnectionPort_HTTP", "8091"},
      {"MuralhaPaulista", "ConnectionPort_HTTPS", "8090"},
      {"MuralhaPaulista", "WaitTimeout", "15000"},
      {"MuralhaPaulistaV1_3", "ConnectionPort_HTTP", "8091"},
      {"MuralhaPaulistaV1_3", "ConnectionPort_HTTPS", "8090"},
      {"MuralhaPaulistaV1_3", "WaitTimeout", "15000"},
      {"MuralhaPaulistaV1_3", "WebAPIConfigAddress", "127.0.0.1"},
      {"MuralhaPaulistaV1_3", "FileSizeMaxMB", "15000"},
      {"MuralhaPaulistaV1_3", "FileDeleteOnError", "1"},
      {"ReceitaFederal", "ConnectionPort_HTTP", "8091"},
      {"ReceitaFederal", "ConnectionPort_HTTPS", "8090"},
      {"ReceitaFederal", "WaitTimeout", "15000"},
      {"ONE", "WaitTimeout", "15000"},
      {"LOG", "LogActivated", "0"},
      {"LOG", "LogPath", ""},
      {"LOG", "LogImage", "0"},
      {"LOG", "LogResultData", "0"},
  };
}

platform::IniDocument DefaultDocument() {
  platform::IniDocument document;
  for (const auto& entry : DefaultEntries()) document.WriteString(entry.Section, entry.Key, entry.Value);
  return document;
}

// Set at start (SetSettingsLog); read by every thread that reads settings.
std::atomic<TSettingsLog> settingsLog{nullptr};

void LogSettings(const std::string& line) {
  if (const TSettingsLog log = settingsLog.load()) log(line);
}

// Guards which file the settings come from. The program folder is fixed in a
// running program; tests point it elsewhere, and a new folder gets a new cache.
platform::TMutex settingsFileLock;
std::shared_ptr<platform::CachedIniFile> settingsFile GUARDED_BY(settingsFileLock);

std::shared_ptr<platform::CachedIniFile> SharedSettingsFile() {
  std::string path = TConfig::FileName();
  platform::TMutexLock guard(settingsFileLock);
  if (!settingsFile || settingsFile->FileName() != path) {
    settingsFile = std::make_shared<platform::CachedIniFile>(std::move(path));
  }
  return settingsFile;
}

// Each thread keeps the file it was last given until the program folder
// changes: most reads of the settings (one or more per event) need neither
// the folder's path nor a lock to find it.
const std::shared_ptr<platform::CachedIniFile>& SettingsFile() {
  thread_local std::shared_ptr<platform::CachedIniFile> kept;
  thread_local std::uint64_t keptFor = 0;
  const std::uint64_t generation = platform::ProgramFolderGeneration();
  if (!kept || keptFor != generation) {
    kept = SharedSettingsFile();
    keptFor = generation;
  }
  return kept;
}

// Writes the fresh file, unless something took the name first (another
// thread doing the same, or an operator): then what is there stays and is read.
void WriteFreshFile(const std::string& path) {
  if (platform::CreateFileContents(path, TConfig::DefaultFileText(), 0600)) return;
  const int error = errno;
  if (error != EEXIST) {
    throw platform::EIniFileError("Cannot write ini file \"" + path + "\": " + std::strerror(error));
  }
}

// The settings now; see the header for what happens when the file is not
// there or not usable. Logs with nothing held: the log never reads settings
// after its start, so it cannot come back here.
// The reading pinned by a TConfigReadingScope of this thread; null when none.
thread_local const platform::CachedIniFile::Reading* pinnedReading = nullptr;

platform::CachedIniFile::Reading CurrentSettings() {
  if (pinnedReading != nullptr) return *pinnedReading;
  using FileState = platform::CachedIniFile::FileState;
  const std::shared_ptr<platform::CachedIniFile>& file = SettingsFile();
  platform::CachedIniFile::Reading reading = file->Read();
  if (!reading.Document) {
    if (reading.State == FileState::Missing) {
      WriteFreshFile(file->FileName());
      reading = file->Read();
    }
    if (!reading.Document) throw platform::EIniFileError(reading.Error);
  }
  if (reading.TroubleBegins) {
    LogSettings(reading.Error + "; the settings read last stay in force");
  } else if (reading.TroubleEnds) {
    LogSettings("Settings file \"" + file->FileName() + "\" reads again");
  }
  return reading;
}

std::int32_t KeyValue(const platform::IniDocument& document, const TConfigIntegerKey& key) {
  const std::int32_t value = document.ReadInteger(key.Section, key.Key, key.Default);
  return key.Clamped ? std::clamp(value, key.Min, key.Max) : value;
}

std::string KeyValue(const platform::IniDocument& document, const TConfigStringKey& key) {
  return document.ReadString(key.Section, key.Key, key.Default);
}

// A file a setting names, trimmed; a relative path is taken from the program folder.
std::string ProgramFolderPath(std::string_view setting) {
  std::string path = platform::TrimBlanksCopy(setting);
  if (!path.empty() && path.front() != '/') path = platform::GetProgramFolder() + path;
  return path;
}

}  // namespace

void SetSettingsLog(TSettingsLog log) { settingsLog = log; }

std::string TConfig::FileName() { return platform::GetProgramFolder() + "Platewise.ini"; }

std::string TConfig::DefaultFileText() { return DefaultDocument().ToText(); }

std::vector<std::string> TConfig::RetiredSettingWarnings() {
  struct Retired {
    std::string_view Section;
    std::string_view Key;
    std::string_view Instead;
  };
  static constexpr Retired kRetired[] = {
      {"Server", "MemoryCeilingMB",
       "the program's memory is bounded by its unit (MemoryMax) alone; it counts its allocations no more"},
      {"Requests", "DatabaseCallsPerSession",
       "[Requests] DatabaseConnections bounds the calls to one PlatewiseDatabase for every session together, "
       "shared fairly among the sessions that wait"},
  };
  std::vector<std::string> lines;
  for (const Retired& retired : kRetired) {
    std::string value;
    try {
      if (!ValueExists(retired.Section, retired.Key)) continue;
      value = ReadString(retired.Section, retired.Key, "");
    } catch (const std::exception&) {
      return lines;  // no settings to read: nothing to say of them
    }
    lines.push_back("[" + std::string(retired.Section) + "] " + std::string(retired.Key) + "=" + value + " in " +
                    FileName() + " is no longer read: " + std::string(retired.Instead));
  }
  return lines;
}

void TConfig::EnsureFile() {
  // Once, before anything reads the file: a file that is no settings at all
  // stops the start (while running, the settings read last stay instead).
  platform::CheckIniFileIsSettings(FileName());
  CurrentSettings();
}

std::uint64_t TConfig::Generation() { return CurrentSettings().Generation; }

std::int32_t TConfig::ReadInteger(std::string_view section, std::string_view param, std::int32_t defaultValue) {
  return CurrentSettings().Document->ReadInteger(section, param, defaultValue);
}

std::string TConfig::ReadString(std::string_view section, std::string_view param, std::string_view defaultValue) {
  return CurrentSettings().Document->ReadString(section, param, defaultValue);
}

std::int32_t TConfig::Read(const TConfigIntegerKey& key) { return KeyValue(*CurrentSettings().Document, key); }

std::string TConfig::Read(const TConfigStringKey& key) { return KeyValue(*CurrentSettings().Document, key); }

// What fails here is the file (platform::EIniFileError), or the log line about
// it; either way the reader goes on with the default.
std::int32_t TConfig::ReadIntegerOrDefault(std::string_view section, std::string_view param,
                                           std::int32_t defaultValue) {
  try {
    return ReadInteger(section, param, defaultValue);
  } catch (const std::exception&) {
    return defaultValue;
  }
}

std::int32_t TConfig::ReadOrDefault(const TConfigIntegerKey& key) {
  try {
    return Read(key);
  } catch (const std::exception&) {
    return key.Default;
  }
}

std::string TConfig::ReadOrDefault(const TConfigStringKey& key) {
  try {
    return Read(key);
  } catch (const std::exception&) {
    return std::string(key.Default);
  }
}

bool TConfig::ValueExists(std::string_view section, std::string_view param) {
  return CurrentSettings().Document->ValueExists(section, param);
}

void TConfig::ReadServerSettings() {
  RequestsTimeout = ReadInteger("Requests", "Timeout", RequestsTimeout.load());
  ServerHTTPPort = ReadInteger("Server", "HTTPPort", ServerHTTPPort.load());
  ServerHTTPSPort = ReadInteger("Server", "HTTPSPort", ServerHTTPSPort.load());
}

// ---------------------------------------------------------------------------
// TConfigReadingScope

namespace {
// The pinned reading itself, one per thread (scopes do not overlap but nest).
thread_local std::optional<platform::CachedIniFile::Reading> pinnedStorage;
}  // namespace

TConfigReadingScope::TConfigReadingScope() {
  if (pinnedReading != nullptr) return;  // an outer scope's reading holds
  try {
    pinnedStorage = CurrentSettings();
  } catch (const std::exception&) {
    return;  // no settings at all: every read tries the file again, and fails, as without a scope
  }
  // Its news about the file has been logged by the read that took it.
  pinnedStorage->TroubleBegins = false;
  pinnedStorage->TroubleEnds = false;
  pinnedReading = &*pinnedStorage;
  Pinned = true;
}

TConfigReadingScope::~TConfigReadingScope() {
  if (!Pinned) return;
  pinnedReading = nullptr;
  pinnedStorage.reset();
}

// ---------------------------------------------------------------------------
// TRequestsSettings

namespace {

TRequestsSettings RequestsSettingsFrom(const platform::IniDocument& document) {
  TRequestsSettings settings;
  settings.VerifyServerCertificate = KeyValue(document, ConfigKeys::RequestsVerifyServerCertificate) != 0;
  settings.CaFile = ProgramFolderPath(KeyValue(document, ConfigKeys::RequestsCaFile));
  settings.MaxAnswerBytes = static_cast<std::size_t>(KeyValue(document, ConfigKeys::RequestsMaxAnswerBytes));
  settings.MaxAnswerValues = static_cast<std::size_t>(KeyValue(document, ConfigKeys::RequestsMaxAnswerValues));
  settings.AbsherTimeoutMs = KeyValue(document, ConfigKeys::AbsherRequestsTimeout);
  settings.DatabaseClientCertificate =
      ProgramFolderPath(KeyValue(document, ConfigKeys::RequestsDatabaseClientCertificate));
  settings.DatabaseClientKey = ProgramFolderPath(KeyValue(document, ConfigKeys::RequestsDatabaseClientKey));
  settings.DatabaseConnections = static_cast<std::size_t>(KeyValue(document, ConfigKeys::RequestsDatabaseConnections));
  settings.DatabaseConnectionsPerName =
      static_cast<std::size_t>(KeyValue(document, ConfigKeys::RequestsDatabaseConnectionsPerName));
  return settings;
}

}  // namespace

TRequestsSettings TRequestsSettings::Read() {
  try {
    return RequestsSettingsFrom(*CurrentSettings().Document);
  } catch (const std::exception& e) {
    TRequestsSettings settings;
    settings.ReadError = e.what();
    return settings;
  }
}

std::shared_ptr<const TRequestsSettings> TRequestsSettings::Current() {
  // The last record this thread made, with the generation of the settings it
  // came from (generations never repeat, across files too).
  thread_local std::shared_ptr<const TRequestsSettings> kept;
  thread_local std::uint64_t keptGeneration = 0;
  platform::CachedIniFile::Reading reading;
  try {
    reading = CurrentSettings();
  } catch (const std::exception& e) {
    auto failed = std::make_shared<TRequestsSettings>();
    failed->ReadError = e.what();
    return failed;
  }
  if (!kept || reading.Generation != keptGeneration) {
    kept = std::make_shared<const TRequestsSettings>(RequestsSettingsFrom(*reading.Document));
    keptGeneration = reading.Generation;
  }
  return kept;
}

}  // namespace sentrova::bridge
