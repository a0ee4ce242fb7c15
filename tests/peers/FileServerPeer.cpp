/*
 * Runs an FTP or SFTP Python script as a child process serving a fresh TempFolder. The constructor
 * builds the command line from the options, spawns the child with pipes on its standard input and
 * output, and reads its first output line to learn the port. Stop ends the child by closing its
 * standard input, sending SIGTERM and reaping it. Stop also runs when start-up fails and again
 * from the destructor.
 */
#include "tests/peers/FileServerPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

// The child inherits this process's environment.
extern char** environ;

namespace sentrova::testing {

namespace {

std::string ScriptPath(FileServerKind kind) {
  return std::string(PLATEWISE_PEERS_DIR) + (kind == FileServerKind::Ftp ? "/ftp_peer.py" : "/sftp_peer.py");
}

}  // namespace

FileServerPeer::FileServerPeer(FileServerPeerOptions options) : Settings(std::move(options)) {
  // Folder is a member already constructed, so its path exists before the child starts.
  std::vector<std::string> args = {"/usr/bin/python3",  ScriptPath(Settings.Kind), "--root", Folder.Path.string(),
                                   "--user",            Settings.User,              "--password", Settings.Password};
  if (Settings.Port != 0) args.insert(args.end(), {"--port", std::to_string(Settings.Port)});
  if (Settings.Kind == FileServerKind::Sftp) {
    args.insert(args.end(), {"--auth", Settings.Auth});
    if (!Settings.HostKeyFile.empty()) args.insert(args.end(), {"--host-key", Settings.HostKeyFile});
  }
  std::vector<char*> argv;
  // The argv pointers point into args, which must stay alive until posix_spawn returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the other pipe ends out of the child. dup2 gives the two it needs as
  // descriptors 0 and 1 without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int spawned = posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  StdinFd = in[1];
  if (spawned != 0) {
    ::close(out[0]);
    ::close(StdinFd);
    // Setting this to -1 keeps Stop from signalling or waiting on a process that never started.
    Child = -1;
    throw std::runtime_error("cannot start " + args[1]);
  }

  // The script prints "port N" once it listens.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    // Polling every 200 ms re-checks the 30 s deadline.
    if (::poll(&ready, 1, 200) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // std::stoi stops at the newline, so "port 2121\n" gives 2121.
  if (line.rfind("port ", 0) == 0) ListenPort = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  if (ListenPort == 0) {
    // The destructor does not run when the constructor throws, so the child is stopped here.
    Stop();
    throw std::runtime_error(args[1] + " did not start (is its Debian package installed?)");
  }
}

FileServerPeer::~FileServerPeer() { Stop(); }

// Resetting both descriptors to -1 makes repeated calls harmless.
void FileServerPeer::Stop() {
  if (StdinFd >= 0) {
    ::close(StdinFd);
    StdinFd = -1;
  }
  if (Child > 0) {
    ::kill(Child, SIGTERM);
    int status = 0;
    ::waitpid(Child, &status, 0);
    Child = -1;
  }
}

}  // namespace sentrova::testing
