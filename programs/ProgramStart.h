#pragma once
// What both programs do around their start-up lists: register the entries of
// the libraries they link, in layer order, and tell the operator what the
// start made (the entries and routines that ran, the command classes, the
// device-model catalogues). Main thread, at start and at stop.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::programs {

// One library's start-up entry: the name it is reported by and its
// registration call.
struct TLibraryEntry {
  std::string_view Name;
  void (*Register)();
};

// Registers each entry, in the order given (lowest layer first).
void RegisterLibraryEntries(const std::vector<TLibraryEntry>& entries);

// Makes the catalogue start-up routines look beside the executable and in its
// installed data folder when the program folder holds no catalogue file.
void AddInstalledCatalogueFolders();

// Runs the start-up list, reporting each routine that fails on standard error
// and through logLine; remembers the counts for StartReport.
void RunStartupList(std::string_view programName, void (*logLine)(const std::string& line));
// Runs the shutdown list the same way.
void RunShutdownList(std::string_view programName, void (*logLine)(const std::string& line));

// The lines printed on standard output once the program serves:
//   "<program>: start-up entries core, net, ...: N routines, none failed; M command classes"
//   "<program>: device-model catalogue FILE: ..." (the catalogues' model counts,
//   once their loaders are done) or "<program>: no device-model catalogue ...".
std::vector<std::string> StartReport(std::string_view programName, const std::vector<TLibraryEntry>& entries);

}  // namespace sentrova::programs
