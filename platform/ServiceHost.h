#pragma once
// Runs a program as a service in the foreground: the start handler, then the
// main thread's message queue until SIGTERM or SIGINT, then the stop handler.
// A systemd unit can run the program as it is.
//
// Construct the host first thing in main, before any thread exists: it blocks
// the stop signals in every thread (a watcher thread takes them instead, so no
// handler ever runs at an unsafe moment) and reads the command line:
//   --home DIR   use DIR as the program folder instead of the executable's folder
//   --version    print the program's name and version text and exit
//   --help       print the usage and exit

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::platform {

// Writes text (whole lines) to standard error in one write. Programs that share
// a terminal (scripts/run.sh runs the bridge and its companion in one) then
// never mix parts of their lines, as several writes of one line can when both
// print at once (a stop signal reaches both together). Any thread.
void WriteStandardError(std::string_view text);

struct ServiceDefinition {
  std::string Name;
  std::string DisplayName;
  // Runs on the main thread. An exception fails the start: its message goes to
  // stderr and Run returns a non-zero exit code without calling Stop.
  std::function<void()> Start;
  // Runs on the main thread after a stop signal, once the queue has stopped.
  std::function<void()> Stop;
};

class ServiceHost {
public:
  // versionText is what --version prints after the program's name.
  ServiceHost(std::string programName, std::string versionText, int argc, char** argv);
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Set when the command line ends the program before it starts: the exit code
  // (0 after --help or --version, 2 after a bad argument); the text was
  // already printed.
  std::optional<int> EarlyExit() const { return EarlyExitCode; }

  // Runs the service as described above and returns the program's exit code:
  // 0 after an orderly stop, 1 when the start failed or the stop handler threw.
  int Run(const ServiceDefinition& service);

  // Reports a start failure that happened outside the start handler (for
  // instance while the program prepared its settings) and returns the exit code.
  int FailStart(const std::string& reason) const;

  // Asks a running service to stop, as a stop signal does. Any thread may call it.
  void RequestStop();

  const std::string& ProgramName() const { return Program; }

private:
  void StartSignalWatcher();
  void StopSignalWatcher();

  std::string Program;
  std::optional<int> EarlyExitCode;
  struct Watcher;
  Watcher* SignalWatcher = nullptr;
};

}  // namespace sentrova::platform
