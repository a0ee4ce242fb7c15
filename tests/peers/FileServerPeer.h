#pragma once
// Real FTP and SFTP servers on loopback for the tests: the scripts
// ftp_peer.py (Debian's python3-pyftpdlib) and sftp_peer.py (python3-paramiko,
// keyboard-interactive and/or password login) beside this file, run by
// /usr/bin/python3 on a free port with a temporary folder of their own.
//
//   sentrova::testing::FileServerPeer ftp({.Kind = FileServerKind::Ftp});
//   ... upload to "ftp://127.0.0.1:" + std::to_string(ftp.Port()) ...
//   EXPECT_TRUE(std::filesystem::exists(ftp.Root() / "in" / "a.jpg"));
//
// The server ends with the object (its standard input closes, then SIGTERM).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"

namespace sentrova::testing {

enum class FileServerKind { Ftp, Sftp };

struct FileServerPeerOptions {
  FileServerKind Kind = FileServerKind::Ftp;
  std::string User = "spike";
  std::string Password = "Pw-0f:spike";
  // SFTP: the login methods offered, "keyboard-interactive", "password" or both
  // with a comma.
  std::string Auth = "keyboard-interactive";
  // SFTP: the file that keeps the server's host key (made when missing); empty
  // for a fresh key.
  std::string HostKeyFile{};
  // 0: a free port.
  std::uint16_t Port = 0;
};

class FileServerPeer {
public:
  // Starts the server and waits (up to 30 s) until it listens; throws
  // std::runtime_error when it does not.
  explicit FileServerPeer(FileServerPeerOptions options);
  ~FileServerPeer();
  FileServerPeer(const FileServerPeer&) = delete;
  FileServerPeer& operator=(const FileServerPeer&) = delete;

  std::uint16_t Port() const { return ListenPort; }
  // The folder the server serves; "/" on the server.
  const std::filesystem::path& Root() const { return Folder.Path; }
  const FileServerPeerOptions& Options() const { return Settings; }

private:
  void Stop();

  FileServerPeerOptions Settings;
  TempFolder Folder;
  pid_t Child = -1;
  int StdinFd = -1;
  std::uint16_t ListenPort = 0;
};

}  // namespace sentrova::testing
