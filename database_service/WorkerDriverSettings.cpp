/*
 * Reads the host's odbcinst.ini and, only when WithoutDriverLogging finds a logging switch turned
 * on, writes the filtered copy into a private folder beside links to the host's odbc.ini and
 * ODBCDataSources. It then points ODBCSYSINI in the copied environment at that folder.
 * FEnvironment is filled first, so it holds this process's variables even when nothing is written.
 * FFolder stays empty in that case, and the destructor removes the folder only when FFolder is
 * set.
 */
#include "database_service/WorkerDriverSettings.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/AsciiText.h"

extern char** environ;

// unixODBC's own: the folder of its system files (ODBCSYSINI, or the one it
// was built with) and the name of its drivers' file there (ODBCINSTINI, or
// odbcinst.ini), each written into a buffer of FILENAME_MAX + 1 bytes.
extern "C" char* odbcinst_system_file_path(char* buffer);
extern "C" char* odbcinst_system_file_name(char* buffer);

namespace sentrova::dbsvc {

std::optional<std::string> WithoutDriverLogging(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool turnedOn = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Each line keeps its '\n' and a last line without one is taken whole, so kept lines come out
    // byte for byte as they went in.
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    const auto equals = line.find('=');
    // A line without '=' gets an empty key and is always kept.
    const std::string key =
        equals == std::string_view::npos ? std::string() : platform::ToLowerAscii(platform::TrimBlanks(line.substr(0, equals)));
    if (key == "commlog" || key == "debug") {
      const std::string_view value = platform::TrimBlanks(line.substr(equals + 1));
      // Both switches are dropped whatever their value, but only a non-empty value other than 0
      // counts: "CommLog = 0" is removed without turning anything on, while "Debug=1" turns it on.
      turnedOn = turnedOn || (!value.empty() && value != "0");
      continue;
    }
    kept += line;
  }
  if (!turnedOn) return std::nullopt;
  return kept;
}

TWorkerDriverSettings::TWorkerDriverSettings(const std::string& programFolder) {
  for (char** variable = environ; *variable != nullptr; ++variable) FEnvironment.emplace_back(*variable);
  // Where the driver manager reads its drivers and system data sources.
  char pathBuffer[FILENAME_MAX + 1] = {};
  char nameBuffer[FILENAME_MAX + 1] = {};
  const std::filesystem::path system = odbcinst_system_file_path(pathBuffer);
  const std::string drivers = odbcinst_system_file_name(nameBuffer);
  std::ifstream file(system / drivers, std::ios::binary);
  // An unreadable file, or one with no switch turned on, leaves FFolder empty and the environment
  // as it was.
  if (!file) return;
  std::stringstream text;
  text << file.rdbuf();
  const std::optional<std::string> filtered = WithoutDriverLogging(text.str());
  if (!filtered) return;

  std::error_code error;
  if (!programFolder.empty()) {
    // One of its own in the program folder, made again at each start (what a
    // service that was killed left is gone then).
    const std::filesystem::path folder = std::filesystem::path(programFolder) / "worker-drivers";
    // Leftovers from an earlier run are removed first, because create_directory answers false for
    // a folder that already exists.
    std::filesystem::remove_all(folder, error);
    if (!std::filesystem::create_directory(folder, error) || ::chmod(folder.c_str(), 0700) != 0) {
      throw std::runtime_error("no folder for the database workers' driver settings at " + folder.string() + ": " +
                               (error ? error.message() : std::string(std::strerror(errno))));
    }
    FFolder = folder.string();
  } else {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    std::string pattern =
        ((error ? std::filesystem::path("/tmp") : temporary) / "platewise-database-drivers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no folder for the database workers' driver settings in " + pattern + ": " +
                               std::strerror(errno));
    }
    FFolder = pattern;
  }
  const std::filesystem::path folder = FFolder;
  std::ofstream copy(folder / "odbcinst.ini", std::ios::binary | std::ios::trunc);
  copy << *filtered;
  copy.close();
  std::error_code linked;
  std::filesystem::create_symlink(system / "odbc.ini", folder / "odbc.ini", linked);
  // ODBCDataSources is linked only after the first link succeeded, so linked carries the first
  // error.
  if (!linked) std::filesystem::create_symlink(system / "ODBCDataSources", folder / "ODBCDataSources", linked);
  if (!copy || linked) {
    std::filesystem::remove_all(folder, error);
    throw std::runtime_error("the database workers' driver settings could not be written in " + FFolder);
  }
  // Dropping ODBCINSTINI makes the driver manager look for its default name, odbcinst.ini, which
  // is the name of the copy.
  std::erase_if(FEnvironment, [](const std::string& variable) {
    return variable.starts_with("ODBCSYSINI=") || variable.starts_with("ODBCINSTINI=");
  });
  FEnvironment.push_back("ODBCSYSINI=" + FFolder);
}

TWorkerDriverSettings::~TWorkerDriverSettings() {
  if (FFolder.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(FFolder, error);
}

}  // namespace sentrova::dbsvc
