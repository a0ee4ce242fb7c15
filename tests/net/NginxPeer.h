#pragma once
// Debian's nginx as a real HTTP server for the client tests, on a free
// loopback port, with a prefix folder of its own (configuration, logs, temp
// folders, pid file) and a document root the test fills:
//   /small.txt        "hello, nginx" (12 bytes)
//   /1k.bin           1024 bytes
//   /large.bin        20 MiB
//   /text.txt         64 KiB of text, gzipped (and so chunked) when the
//                     request accepts gzip
//   /hop1 .. /hop4    each a 302 to the next, /hop4 to /small.txt
//   /absolute         a 301 to http://127.0.0.1:<port>/small.txt
//   /private/         Basic authentication against an htpasswd file
//                     (user "ana", password "s3cret"); /private/secret.txt
//   /whoami           answers the Authorization header it received
// The same is served with TLS on a second port (the test certificates: the
// server certificate for 127.0.0.1 and localhost). keepalive_timeout is 1 s,
// so an idle connection is closed quickly.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace sentrova::testing {

class NginxPeer {
public:
  NginxPeer(const std::string& certificateFile, const std::string& keyFile)
      : ListenPort(FreeTcpPort()), TlsPort(FreeTcpPort()) {
    namespace fs = std::filesystem;
    const fs::path root = Folder.Path / "html";
    fs::create_directories(root / "private");
    fs::create_directories(Folder.Path / "logs");
    Write(root / "small.txt", "hello, nginx");
    Write(root / "1k.bin", std::string(1024, 'k'));
    std::string large(20 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    Write(root / "large.bin", large);
    std::string text;
    while (text.size() < 65536) text += "plate ABC1D23 seen at gate " + std::to_string(text.size()) + "\n";
    Write(root / "text.txt", text);
    Write(root / "private" / "secret.txt", "the secret");
    Write(Folder.Path / "htpasswd", "ana:{PLAIN}s3cret\n");
    const std::string port = std::to_string(ListenPort);
    const std::string prefix = Folder.Path.string();
    Write(Folder.Path / "nginx.conf", "worker_processes 1;\n"
                                      "daemon off;\n"
                                      "pid " + prefix + "/nginx.pid;\n"
                                      "error_log " + prefix + "/logs/error.log warn;\n"
                                      "events { worker_connections 1024; }\n"
                                      "http {\n"
                                      "  access_log off;\n"
                                      "  default_type application/octet-stream;\n"
                                      "  types { text/plain txt; }\n"
                                      "  keepalive_timeout 1s;\n"
                                      "  client_body_temp_path " + prefix + "/body;\n"
                                      "  proxy_temp_path " + prefix + "/proxy;\n"
                                      "  fastcgi_temp_path " + prefix + "/fastcgi;\n"
                                      "  uwsgi_temp_path " + prefix + "/uwsgi;\n"
                                      "  scgi_temp_path " + prefix + "/scgi;\n"
                                      "  gzip on;\n"
                                      "  gzip_min_length 1;\n"
                                      "  gzip_types text/plain;\n"
                                      "  server {\n"
                                      "    listen 127.0.0.1:" + port + ";\n"
                                      "    listen 127.0.0.1:" + std::to_string(TlsPort) + " ssl;\n"
                                      "    ssl_certificate " + certificateFile + ";\n"
                                      "    ssl_certificate_key " + keyFile + ";\n"
                                      "    root " + root.string() + ";\n"
                                      "    location = /hop1 { return 302 /hop2; }\n"
                                      "    location = /hop2 { return 302 /hop3; }\n"
                                      "    location = /hop3 { return 302 /hop4; }\n"
                                      "    location = /hop4 { return 302 /small.txt; }\n"
                                      "    location = /absolute { return 301 http://127.0.0.1:" + port + "/small.txt; }\n"
                                      "    location = /whoami { return 200 \"auth=[$http_authorization]\"; }\n"
                                      "    location /private/ {\n"
                                      "      auth_basic \"Private\";\n"
                                      "      auth_basic_user_file " + prefix + "/htpasswd;\n"
                                      "    }\n"
                                      "  }\n"
                                      "}\n");
    // The workers may run as another user (nobody, when the tests run as
    // root): the folder and its files must be readable to them.
    for (const auto& entry : fs::recursive_directory_iterator(Folder.Path)) {
      fs::permissions(entry.path(),
                      entry.is_directory() ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec
                                           : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read);
    }
    fs::permissions(Folder.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> args = {"/usr/sbin/nginx", "-p", prefix, "-c", prefix + "/nginx.conf", "-e",
                                     prefix + "/logs/error.log"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&Child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      Child = -1;
      throw std::runtime_error("cannot start nginx (is it installed? scripts/install-deps.sh --for test)");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!Listening()) {
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        throw std::runtime_error("nginx did not start: " + ReadWholeFile(Folder.Path / "logs" / "error.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~NginxPeer() { Stop(); }
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  std::uint16_t Port() const { return ListenPort; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(ListenPort) + path; }
  std::string TlsUrl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(TlsPort) + path; }
  std::filesystem::path Root() const { return Folder.Path / "html"; }

private:
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  bool Listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(ListenPort);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }
  void Stop() {
    if (Child > 0) {
      ::kill(Child, SIGTERM);
      int status = 0;
      ::waitpid(Child, &status, 0);
      Child = -1;
    }
  }

  TempFolder Folder;
  std::uint16_t ListenPort;
  std::uint16_t TlsPort;
  pid_t Child = -1;
};

}  // namespace sentrova::testing
