/*
 * Runs the start-up and shutdown lists through one shared routine that writes each failing routine
 * to standard error and, when given, to a log callback. The start-up run stores its routine and
 * failure counts in a file-level struct, which StartReport later reads, so RunStartupList must
 * come first or the report reads zeros. Library entries register in the order given, and catalogue
 * folders are derived from the executable's path. StartReport builds one line about entries,
 * routines and command classes, then one about the catalogue's model counts or its absence.
 */
#include "programs/ProgramStart.h"

#include <filesystem>

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"
#include "model/AnalyticsEdgeServersData.h"
#include "model/DeviceModelsCatalogue.h"
#include "model/IODevicesData.h"
#include "model/MediaDevicesData.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceHost.h"
#include "recognition/records/LPREdgeServersData.h"

#ifndef PLATEWISE_DATA_FROM_BIN
// Path from the executable's folder to the installed data folder, unless the build defines
// another; for example, /opt/p/bin joined with it normalizes to /opt/p/share/platewise.
#define PLATEWISE_DATA_FROM_BIN "../share/platewise"
#endif

namespace sentrova::programs {

namespace {

// How long the report waits for a catalogue's loader (a few kB of text: it
// is long done when the server has started).
constexpr std::uint32_t kReportCatalogueWait = 10000;

// What the start-up list did; written by RunStartupList, read by StartReport,
// both on the main thread.
struct TStartCounts {
  std::size_t Routines = 0;
  std::size_t Failed = 0;
};
// Holds zeros until RunStartupList runs, so an earlier StartReport says "0 routines, none failed".
TStartCounts startCounts;

void RunList(bool startup, std::string_view programName, void (*logLine)(const std::string& line)) {
  const std::string phase = startup ? "Start-up" : "Shutdown";
  const std::string program(programName);
  // Captures phase and program by reference; both outlive the Run*Procs call that invokes the
  // lambda.
  const auto report = [&](const std::string& routine, const std::string& message) {
    const std::string line = phase + " routine \"" + routine + "\" failed: " + message;
    platform::WriteStandardError(program + ": " + line + "\n");
    if (logLine != nullptr) logLine(line);
  };
  if (startup) {
    // The list size is taken as the routine count, and the run's return value is stored as the
    // failure count.
    startCounts.Routines = core::InitializationProcs().size();
    startCounts.Failed = core::RunInitializationProcs(report);
  } else {
    core::RunFinalizationProcs(report);
  }
}

// "1 routine", "2 routines"; plural is what follows the noun for more than one.
std::string Counted(int count, std::string_view what, std::string_view plural = "s") {
  // Counted(1, "routine") gives "1 routine"; Counted(3, "command class", "es") gives "3 command
  // classes".
  return std::to_string(count) + " " + std::string(what) + std::string(count == 1 ? std::string_view() : plural);
}

// "N <what>s", or "<what>s still loading" when its loader has not ended in time.
template <typename TManager>
std::string ModelCount(TManager* manager, std::string_view what) {
  if (manager == nullptr) return "no " + std::string(what) + "s";
  // Each manager gets its own wait, so the four catalogues in StartReport can together delay the
  // report by up to four times kReportCatalogueWait.
  if (!manager->CheckReady(kReportCatalogueWait)) return std::string(what) + "s still loading";
  return Counted(manager->Models().Count(), what);
}

}  // namespace

void RegisterLibraryEntries(const std::vector<TLibraryEntry>& entries) {
  for (const TLibraryEntry& entry : entries) entry.Register();
}

void AddInstalledCatalogueFolders() {
  const std::filesystem::path executableFolder = std::filesystem::path(platform::GetProgramFile()).parent_path();
  // An empty parent path leaves both folders unadded, rather than adding "/" and a path relative
  // to the working directory.
  if (executableFolder.empty()) return;
  model::AddCatalogueFolder(executableFolder.string() + "/");
  // The executable's folder is added before the data folder.
  const std::filesystem::path data = (executableFolder / PLATEWISE_DATA_FROM_BIN).lexically_normal();
  model::AddCatalogueFolder(data.string() + "/");
}

void RunStartupList(std::string_view programName, void (*logLine)(const std::string& line)) {
  RunList(true, programName, logLine);
}

void RunShutdownList(std::string_view programName, void (*logLine)(const std::string& line)) {
  RunList(false, programName, logLine);
}

std::vector<std::string> StartReport(std::string_view programName, const std::vector<TLibraryEntry>& entries) {
  const std::string program(programName);
  std::vector<std::string> lines;

  std::string names;
  // The names are joined with ", ", so no entries gives an empty name list.
  for (const TLibraryEntry& entry : entries) names += (names.empty() ? "" : ", ") + std::string(entry.Name);
  lines.push_back(program + ": start-up entries " + names + ": " +
                  Counted(static_cast<int>(startCounts.Routines), "routine") + ", " +
                  (startCounts.Failed == 0 ? std::string("none failed")
                                           : std::to_string(startCounts.Failed) + " failed (see above)") +
                  "; " + Counted(core::CommandClassCount(), "command class", "es"));

  const std::string fileName = model::DefaultCatalogueFileName();
  // When the default catalogue file is missing, no manager is queried and the report ends with the
  // absence line.
  if (!std::filesystem::exists(fileName)) {
    lines.push_back(program + ": no device-model catalogue (" + std::string(model::kDeviceModelsCatalogueFileName) +
                    " in " + platform::GetProgramFolder() + " or the installed data folder): device models are unknown");
    return lines;
  }
  lines.push_back(program + ": device-model catalogue " + fileName + ": " +
                  ModelCount(model::MediaDeviceModelsManager(), "media device model") + ", " +
                  ModelCount(model::IODeviceModelsManager(), "IO device model") + ", " +
                  ModelCount(model::AnalyticsEdgeServerModelsManager(), "edge analytics server model") + ", " +
                  ModelCount(recognition::LPREdgeServerModels(), "edge plate-recognition server model"));
  return lines;
}

}  // namespace sentrova::programs
