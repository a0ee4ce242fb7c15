// Every answer of the client tests, fed to the client's reader whole and then
// split in two at every byte offset: the deliveries must be the same. The
// answers are the Python peer's answer files and nginx's own answers, fetched
// raw from a running nginx. One thread feeds one reader, so these tests stay
// out of the ThreadSanitizer preset: there the nginx answers alone take minutes
// and show it nothing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/http/HTTPResponseReader.h"
#include "tests/net/NetTestPeers.h"
#include "tests/net/NginxPeer.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/support/TempFolder.h"

namespace sentrova::net {
namespace {

// Stands in for the client: records every delivery and marks the response
// finished as the client does.
class Recorder : public THTTPResponseReader::TOwner {
public:
  THTTPResponseReader* Reader = nullptr;
  std::vector<std::string> Log;

  bool HeaderParsed(const THTTPMessage&) override { return false; }
  void Deliver(const THTTPMessage& message, int kind, const std::uint8_t* data, std::size_t size) override {
    Reader->SetRequestFinished(true);
    Log.push_back(std::to_string(kind) + " " + std::to_string(message.StatusCode()) + " " + message.ReasonPhrase() +
                  " [" + message.GetHeaderValue(efContentType) + "] " +
                  std::string(reinterpret_cast<const char*>(data), size));
  }
  void Completed() override { Log.push_back("complete"); }
  void DisconnectDelayed() override { Log.push_back("disconnect later"); }
};

// Feeds the pieces as the client's reads would, then the connection's close.
std::vector<std::string> Feed(const std::string& answer, const std::vector<std::size_t>& cuts, bool keepAlive) {
  Recorder recorder;
  THTTPResponseReader reader(recorder);
  recorder.Reader = &reader;
  reader.Options().KeepAlive = keepAlive;
  // The bomb stops early: every offset runs in seconds, on a busy machine
  // too (at 128 KiB, inflating it again at each of its 2,151 offsets took
  // 19 s of CPU time and passed CTest's 120 s beside other work). Every other
  // answer is far below it.
  reader.Options().MaxBodySize = 16 * 1024;
  reader.RequestSent();
  std::size_t start = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(answer.size());
  for (const std::size_t end : ends) {
    if (reader.State() != hsRequestSent && reader.State() != hsReadingBody) break;  // nothing awaited
    reader.ReceiveBuffer().AppendBuffer(answer.data() + start, static_cast<int>(end - start));
    reader.Process(false);
    start = end;
    if (reader.State() == hsFailed) return recorder.Log;  // the client closes
  }
  if (!reader.RequestFinished()) reader.Process(true);
  return recorder.Log;
}

void ExpectSplitsAgree(const std::string& name, const std::string& answer) {
  for (const bool keepAlive : {false, true}) {
    const auto whole = Feed(answer, {}, keepAlive);
    ASSERT_FALSE(whole.empty()) << name;
    for (std::size_t cut = 1; cut < answer.size(); ++cut) {
      const auto split = Feed(answer, {cut}, keepAlive);
      ASSERT_EQ(split, whole) << name << " split at " << cut << (keepAlive ? " (Keep-Alive)" : "");
    }
  }
}

TEST(HTTPSplit, PeerAnswersReadTheSameAtEveryOffset) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::NetPeersDir() + "/answers")) {
    ExpectSplitsAgree(entry.path().filename().string(), testing::ReadWholeFile(entry.path()));
    ++files;
  }
  EXPECT_GE(files, 20);
}

// A raw exchange with nginx: the request as the client sends it (Connection:
// close), the answer to the end of the connection.
std::string Fetch(std::uint16_t port, const std::string& path, const std::string& extra = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Sentrova\r\nHost: 127.0.0.1\r\n" +
                              extra + "Connection: Close\r\nCache-Control: no-cache\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

TEST(HTTPSplit, NginxAnswersReadTheSameAtEveryOffset) {
  const auto& certificates = testing::TestCertificates::Shared();
  testing::NginxPeer nginx(certificates.ServerCertificateFile, certificates.ServerKeyFile);
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/small.txt", ""},
      {"/1k.bin", ""},
      {"/text.txt", "Accept-Encoding: gzip\r\n"},  // gzipped and chunked
      {"/hop1", ""},
      {"/private/secret.txt", ""},
      {"/private/secret.txt", "Authorization: Basic YW5hOnMzY3JldA==\r\n"},
      {"/whoami", ""},
      {"/missing", ""},
  };
  for (const auto& [path, extra] : requests) {
    const std::string answer = Fetch(nginx.Port(), path, extra);
    ASSERT_FALSE(answer.empty()) << path;
    ExpectSplitsAgree("nginx " + path, answer);
  }
}

}  // namespace
}  // namespace sentrova::net
