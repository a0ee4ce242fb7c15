#include "platform/ServiceHost.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ExceptionText.h"
#include "platform/MessageQueue.h"
#include "platform/ProgramFolder.h"

namespace sentrova::platform {

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to report it
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// A server holds a descriptor per open connection and per outside request; the
// usual soft limit of 1024 would end accepting long before the connection cap.
// The hard limit is the administrator's word, so the soft one rises to it.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}
}  // namespace

struct ServiceHost::Watcher {
  std::shared_ptr<ThreadMessageQueue> MainQueue;
  std::atomic<bool> Ending{false};
  std::thread Thread;
};

ServiceHost::ServiceHost(std::string programName, std::string versionText, int argc, char** argv)
    : Program(std::move(programName)) {
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A shell starts background commands with SIGINT ignored, and an ignored
  // signal never reaches sigwait: the stop signals get their default action
  // back (blocked, it never runs).
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  // A peer that closes its socket must give an error on write, not end the process.
  signal(SIGPIPE, SIG_IGN);

  const std::string usage = "Usage: " + Program + " [--home DIR] [--version] [--help]\n"
                            "Runs in the foreground until SIGTERM or SIGINT.\n"
                            "  --home DIR  keep settings, logs and certificates in DIR\n"
                            "              instead of the program's own folder\n"
                            "  --version   print the version and exit\n"
                            "  --help      print this text and exit\n";
  const auto refuse = [&](const std::string& why) {
    WriteStandardError(Program + ": " + why + "\n" + usage);
    EarlyExitCode = 2;
  };
  std::string home;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << usage;
      EarlyExitCode = 0;
      return;
    }
    if (argument == "--version") {
      if (i + 1 < argc) {
        refuse("unexpected argument \"" + std::string(argv[i + 1]) + "\" after --version");
        return;
      }
      std::cout << Program << " " << versionText << "\n";
      EarlyExitCode = 0;
      return;
    }
    if (argument == "--home") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        refuse("--home needs a folder: --home DIR");
        return;
      }
      home = argv[++i];
    } else if (argument.starts_with("--home=")) {
      home = std::string(argument.substr(7));
      if (home.empty()) {
        refuse("--home needs a folder: --home=DIR");
        return;
      }
    } else {
      refuse("unknown argument \"" + std::string(argument) + "\"");
      return;
    }
  }
  if (!home.empty()) {
    try {
      SetProgramFolder(home);
    } catch (const std::exception& e) {
      WriteStandardError(Program + ": " + e.what() + "\n");
      EarlyExitCode = 2;
    }
  }
}

ServiceHost::~ServiceHost() { StopSignalWatcher(); }

void ServiceHost::StartSignalWatcher() {
  SignalWatcher = new Watcher;
  SignalWatcher->MainQueue = ThreadMessageQueue::Current();
  SignalWatcher->Thread = std::thread([watcher = SignalWatcher, program = Program] {
    const sigset_t stopSignals = StopSignals();
    int signalNumber = 0;
    while (sigwait(&stopSignals, &signalNumber) == 0) {
      if (watcher->Ending.load()) return;
      WriteStandardError(program + ": SIG" + sigabbrev_np(signalNumber) + " received, stopping\n");
      watcher->MainQueue->Quit();
    }
  });
}

void ServiceHost::StopSignalWatcher() {
  if (!SignalWatcher) return;
  SignalWatcher->Ending.store(true);
  // The watcher sleeps in sigwait; a stop signal aimed at its thread wakes it.
  pthread_kill(SignalWatcher->Thread.native_handle(), SIGTERM);
  SignalWatcher->Thread.join();
  delete SignalWatcher;
  SignalWatcher = nullptr;
}

int ServiceHost::FailStart(const std::string& reason) const {
  WriteStandardError(Program + ": start failed: " + reason + "\n");
  return 1;
}

// Goes through the same road as an outside stop signal, so it is safe from any
// thread and, sent before Run, stops the service as soon as it has started.
void ServiceHost::RequestStop() { kill(getpid(), SIGTERM); }

int ServiceHost::Run(const ServiceDefinition& service) {
  auto mainQueue = ThreadMessageQueue::Current();
  mainQueue->ResetQuit();
  RaiseDescriptorLimit();
  StartSignalWatcher();
  try {
    if (service.Start) service.Start();
  } catch (...) {
    StopSignalWatcher();
    return FailStart(ExceptionText(std::current_exception(), "unknown error"));
  }

  mainQueue->Run();

  int exitCode = 0;
  try {
    if (service.Stop) service.Stop();
  } catch (...) {
    WriteStandardError(Program + ": stop failed: " + ExceptionText(std::current_exception(), "unknown error") + "\n");
    exitCode = 1;
  }
  StopSignalWatcher();
  return exitCode;
}

}  // namespace sentrova::platform
