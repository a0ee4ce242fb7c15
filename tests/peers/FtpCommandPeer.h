#pragma once
// A small FTP server on loopback that records every command line exactly as
// it arrived, for tests that must see what a client writes on the control
// connection (pyftpdlib, the real server of FileServerPeer.h, logs nothing
// of that). It logs anyone in, answers the commands of a login and of
// changing folders, and refuses the rest (no data connection, so no upload
// ever succeeds).
//
//   sentrova::testing::FtpCommandPeer ftp;
//   ... connect to "ftp://127.0.0.1:" + std::to_string(ftp.Port()) ...
//   EXPECT_EQ(ftp.Commands(), (std::vector<std::string>{"USER u", "PASS p", ...}));
//
// Connections are served one at a time, on a thread of the peer's own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sentrova::testing {

class FtpCommandPeer {
public:
  // Listens on 127.0.0.1 (a free port); throws std::runtime_error when it cannot.
  FtpCommandPeer();
  // Stops listening, ends the connection being served and waits for the thread.
  ~FtpCommandPeer();
  FtpCommandPeer(const FtpCommandPeer&) = delete;
  FtpCommandPeer& operator=(const FtpCommandPeer&) = delete;

  std::uint16_t Port() const;
  // Every command line so far, without its line end, in arrival order (a CR
  // or LF alone ends a line too). Any thread.
  std::vector<std::string> Commands() const;
  // How many connections were accepted so far. Any thread.
  std::size_t Connections() const;

private:
  struct Impl;
  std::unique_ptr<Impl> State;
};

}  // namespace sentrova::testing
