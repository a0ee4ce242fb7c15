#pragma once
// Runs the real programs for end-to-end tests: each in a temporary home of its
// own, on free ports, with a development certificate.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadCpuTime.h"

extern char** environ;

namespace sentrova::testing {


namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A build with a sanitizer: a program's peak memory then counts the
// sanitizer's shadow memory, and says nothing of the program's own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizedBuild = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitizedBuild = false;
#endif
using TempHome = TempFolder;

// The path of another program of the build: every program lands in the folder
// of platewise (CMAKE_RUNTIME_OUTPUT_DIRECTORY).
inline std::string SiblingProgram(const std::string& name) {
  return (fs::path(PLATEWISE_EXECUTABLE).parent_path() / name).string();
}

// One run of a program (platewise unless another executable is named) with
// stdout and stderr captured in files. The program inherits this process's
// environment.
class ProgramRun {
public:
  ProgramRun(const std::vector<std::string>& arguments, const fs::path& outputFolder,
             const std::string& executable = PLATEWISE_EXECUTABLE)
      : StdoutPath(outputFolder / "stdout.txt"), StderrPath(outputFolder / "stderr.txt") {
    std::vector<std::string> all = {executable};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, StderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) Pid = -1;
  }
  ~ProgramRun() { Kill(); }
  // Takes over other's run (a program started again in its place); this
  // one's own, if still running, is killed first.
  ProgramRun& operator=(ProgramRun&& other) noexcept {
    if (this != &other) {
      Kill();
      Pid = std::exchange(other.Pid, -1);
      Ended = other.Ended;
      StdoutPath = std::move(other.StdoutPath);
      StderrPath = std::move(other.StderrPath);
    }
    return *this;
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Started() const { return Pid > 0; }
  pid_t ProcessId() const { return Pid; }
  void Signal(int signal) { kill(Pid, signal); }

  // The exit code, or -1 when the program did not end in time or died of a signal.
  int WaitForExit(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  bool IsRunning() {
    int status = 0;
    return waitpid(Pid, &status, WNOHANG) == 0;
  }

  std::string Stdout() const { return ReadWholeFile(StdoutPath); }
  std::string Stderr() const { return ReadWholeFile(StderrPath); }

  // The most memory the running program has held so far (VmHWM, its peak
  // resident set), in bytes or KiB; 0 when it cannot be read.
  std::size_t PeakResidentBytes() const { return sentrova::testing::PeakResidentBytes(Pid); }
  std::size_t PeakResidentKiB() const { return PeakResidentBytes() / 1024; }

  // The CPU time the running program has used so far, all its threads
  // together: a bound on work done inside it that a busy machine does not
  // stretch as it stretches the wall clock.
  std::chrono::nanoseconds CpuTime() const { return sentrova::testing::ProcessCpuTime(Pid); }

private:
  void Kill() {
    if (Pid > 0 && !Ended) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }

  pid_t Pid = -1;
  bool Ended = false;
  fs::path StdoutPath;
  fs::path StderrPath;
};

// A program folder with free ports for every binding and a development
// certificate, so that the program can start beside other tests.
struct ProgramHome {
  // extraSettings follow the generated sections; serverSettings are lines of
  // the [Server] section itself (a second [Server] section would be ignored).
  // gatewaySettings holds further lines of the callback services' sections
  // (which this writes, so a later section of the same name would be ignored),
  // by section name.
  ProgramHome(const std::string& extraSettings = "", const std::string& serverSettings = "",
              const std::map<std::string, std::string>& gatewaySettings = {}) {
    HttpPort = sentrova::testing::FreeTcpPort();
    HttpsPort = sentrova::testing::FreeTcpPort();
    GatewayHttpPort = sentrova::testing::FreeTcpPort();
    GatewayHttpsPort = sentrova::testing::FreeTcpPort();
    std::string gateways;
    for (const char* section : {"Cortex", "MuralhaPaulista", "MuralhaPaulistaV1_3", "ReceitaFederal"}) {
      gateways += std::string("[") + section + "]\nConnectionPort_HTTP=" + std::to_string(GatewayHttpPort) +
                  "\nConnectionPort_HTTPS=" + std::to_string(GatewayHttpsPort) + "\n";
      if (const auto lines = gatewaySettings.find(section); lines != gatewaySettings.end()) gateways += lines->second;
    }
    std::ofstream(Folder.Path / "Platewise.ini")
        << "[Server]\nHTTPPort=" << HttpPort << "\nHTTPSPort=" << HttpsPort << "\n"
        << serverSettings << gateways << extraSettings;
    const std::string command = std::string("bash '") + PLATEWISE_SOURCE_DIR + "/scripts/dev-cert.sh' '" +
                                Folder.Path.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("dev-cert.sh failed");
  }
  std::vector<std::string> Arguments() const { return {"--home", Folder.Path.string()}; }

  TempHome Folder;
  std::uint16_t HttpPort, HttpsPort, GatewayHttpPort, GatewayHttpsPort;
};

inline bool Listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

}  // namespace sentrova::testing
