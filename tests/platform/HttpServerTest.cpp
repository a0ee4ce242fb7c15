#include "platform/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/Waiting.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Certificates, made once for the whole run with the openssl tool.

struct ServerCertificates {
  ServerCertificates() {
    const auto path = [&](const char* name) { return (Folder.Path / name).string(); };
    Cert = path("cert.pem");
    Key = path("key.pem");
    OtherKey = path("other-key.pem");
    Garbage = path("garbage.pem");
    Make(Cert, Key);
    Make(path("other-cert.pem"), OtherKey);
    sentrova::testing::WriteWholeFile(Garbage, "this is not a certificate\n");
  }
  static void Make(const std::string& cert, const std::string& key) {
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }

  sentrova::testing::TempFolder Folder;
  std::string Cert;
  std::string Key;
  std::string OtherKey;  // the key of a second certificate
  std::string Garbage;   // a file that is no certificate
};

const ServerCertificates& ServerTestCertificates() {
  static const ServerCertificates certificates;
  return certificates;
}

// ---------------------------------------------------------------------------
// The blocking loopback client (tests/support/LoopbackClient.h).

using sentrova::testing::Client;
using sentrova::testing::MakeClientContext;

// Sends one request over a fresh connection and returns everything the server
// sent before closing.
std::string Exchange(std::uint16_t port, std::string_view request, SSL_CTX* tls = nullptr) {
  Client client(port);
  if (!client.Connected()) return "<no connection>";
  if (tls && !client.StartTls(tls)) return "<no TLS>";
  client.Send(request);
  return client.ReadToEnd();
}

std::string StatusLineOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Raises the descriptor limit so that the test's client connections and the
// server's ends of them fit (with room for the rest); false when the hard
// limit does not allow it.
bool HttpServerTestDescriptorsFor(int clients) {
  rlimit limits{};
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
    ADD_FAILURE() << "getrlimit(RLIMIT_NOFILE) failed";
    return false;
  }
  const auto wanted = static_cast<rlim_t>(2 * clients + 100);
  if (limits.rlim_cur < wanted) {
    limits.rlim_cur = std::min<rlim_t>(limits.rlim_max, wanted);
    setrlimit(RLIMIT_NOFILE, &limits);
  }
  return limits.rlim_cur >= wanted;
}

// Loopback bindings on free ports, one per flag, with the test certificate.
HttpServerConfig LoopbackConfig(std::vector<bool> tlsFlags = {false}) {
  HttpServerConfig config;
  for (const bool tls : tlsFlags) config.Bindings.push_back({.Port = 0, .Tls = tls, .Address = "127.0.0.1"});
  const auto& certificates = ServerTestCertificates();
  config.Tls.CertificateFile = certificates.Cert;
  config.Tls.PrivateKeyFile = certificates.Key;
  config.Tls.RootCertificateFile = certificates.Cert;
  return config;
}

std::unique_ptr<HttpServer> Started(HttpServerConfig config, HttpHandler handler) {
  auto server = std::make_unique<HttpServer>(std::move(config), std::move(handler));
  server->Start();
  return server;
}

// ---------------------------------------------------------------------------

TEST(HttpServer, AnswersCarryExactlyTheHandlersResponse) {
  struct Case {
    const char* name;
    std::string request;
    std::function<void(HttpResponse&)> fill;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty reason, no content type: the dispatcher's 404",
       "GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n",
       [](HttpResponse& response) {
         response.Status = 404;
         response.Reason = "";
       },
       "HTTP/1.1 404 \r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"standard reason; the layer owns length and connection; no header injection",
       "GET /x HTTP/1.1\r\nHost: a\r\n\r\n",
       [](HttpResponse& response) {
         response.ContentType = "application/json";
         response.Headers.Add("X-Trace", "a\r\nInjected: 1");
         response.Headers.Add("Connection", "keep-alive");
         response.Headers.Add("Content-Length", "99");
         response.Body = R"({"Response":"wrOk"})";
       },
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\nConnection: close\r\n"
       "X-Trace: a  Injected: 1\r\n\r\n{\"Response\":\"wrOk\"}"},
      {"content type taken from the headers",
       "GET /x HTTP/1.0\r\n\r\n",
       [](HttpResponse& response) {
         response.Headers.Add("content-type", "text/plain");
         response.Body = "hi";
       },
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"},
      {"HEAD gets the length without the body",
       "HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n",
       [](HttpResponse& response) { response.Body = "abc"; },
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto server = Started(LoopbackConfig(),
                          [&](const HttpRequest&, HttpResponse& response, HttpConnection&) { testCase.fill(response); });
    EXPECT_EQ(Exchange(server->BoundPorts()[0], testCase.request), testCase.expected);
  }
}

TEST(HttpServer, TheCloseAfterAnAnswerNeverCutsIt) {
  // A large answer is still on its way when the server closes. A request read
  // to its end with nothing after it is closed at once; bytes after it (a
  // second request, sent with it or while the handler ran) are read away
  // first, since closing on unread bytes would reset the connection and drop
  // the rest of the answer.
  const std::string body(2 << 20, 'x');
  auto server = Started(LoopbackConfig(), [&](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    std::this_thread::sleep_for(200ms);
    response.ContentType = "text/plain";
    response.Body = body;
  });
  const std::string request = "GET /big HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    std::string sent, sentWhileHandled;
  };
  for (const Case& c : {Case{request, ""}, Case{request + request, ""}, Case{request, request}}) {
    SCOPED_TRACE(c.sent.size() + c.sentWhileHandled.size());
    Client client(server->BoundPorts()[0]);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(c.sent));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client.Send(c.sentWhileHandled));
    std::this_thread::sleep_for(300ms);  // the server has written what the socket takes, and closes
    const std::string answer = client.ReadToEnd();
    EXPECT_TRUE(client.Closed());
    EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
    ASSERT_GE(answer.size(), body.size());
    EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
  }
}

TEST(HttpServer, HandsTheRequestOverUndecodedWithItsConnectionFacts) {
  std::mutex mutex;
  std::vector<HttpRequest> seen;
  auto server = Started(LoopbackConfig(), [&](const HttpRequest& request, HttpResponse&, HttpConnection&) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
  });
  const std::uint16_t port = server->BoundPorts()[0];
  ASSERT_NE(port, 0);

  ASSERT_EQ(StatusLineOf(Exchange(port,
                                  "POST /Interfaces/Event%2Fx/a%20b?AuthData=a%3Db&x=1 HTTP/1.1\r\n"
                                  "Host: h\r\nX-Mixed-Case: One\r\nx-mixed-case: Two\r\nContent-Length: 5\r\n\r\nhello")),
            "HTTP/1.1 200 OK");
  ASSERT_EQ(StatusLineOf(Exchange(port,
                                  "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")),
            "HTTP/1.1 200 OK");

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  const HttpRequest& post = seen[0];
  EXPECT_EQ(post.Method, "POST");
  EXPECT_EQ(post.Target, "/Interfaces/Event%2Fx/a%20b?AuthData=a%3Db&x=1");
  EXPECT_EQ(post.Document, "/Interfaces/Event%2Fx/a%20b");
  EXPECT_EQ(post.Query, "AuthData=a%3Db&x=1");
  EXPECT_EQ(post.Headers.Get("X-MIXED-CASE"), "One");  // first line of that name
  ASSERT_EQ(post.Headers.Items().size(), 4u);
  EXPECT_EQ(post.Headers.Items()[2], (HttpHeaders::Item{"x-mixed-case", "Two"}));
  EXPECT_EQ(post.Body, "hello");
  EXPECT_EQ(post.LocalPort, port);
  EXPECT_FALSE(post.Tls);
  EXPECT_EQ(post.PeerAddress, "127.0.0.1");
  EXPECT_NE(post.PeerPort, 0);
  EXPECT_EQ(seen[1].Method, "PUT");
  EXPECT_EQ(seen[1].Body, "hello world");
}

TEST(HttpServer, SplitsTheTargetIntoDocumentAndRawQuery) {
  struct Case {
    const char* target;
    const char* document;
    const char* query;
  };
  const Case cases[] = {
      {"/", "/", ""},
      {"/a?", "/a", ""},
      {"/a?b=1?c=2", "/a", "b=1?c=2"},
      {"/a%3Fb?c=%20", "/a%3Fb", "c=%20"},
      {"http://host:8632/Interfaces/x?q=1", "/Interfaces/x", "q=1"},
      {"http://host:8632", "/", ""},
  };
  std::mutex mutex;
  HttpRequest last;
  auto server = Started(LoopbackConfig(), [&](const HttpRequest& request, HttpResponse&, HttpConnection&) {
    std::lock_guard lock(mutex);
    last = request;
  });
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.target);
    Exchange(server->BoundPorts()[0], std::string("GET ") + testCase.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    std::lock_guard lock(mutex);
    EXPECT_EQ(last.Document, testCase.document);
    EXPECT_EQ(last.Query, testCase.query);
  }
}

TEST(HttpServer, TakesALargeBodyAfterConfirmingExpectContinue) {
  // Far above the HTTP library's own default limit of 1 MiB.
  std::string body(9 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  std::atomic<bool> same{false};
  auto server = Started(LoopbackConfig(), [&](const HttpRequest& request, HttpResponse&, HttpConnection&) {
    same = request.Body == body;
  });

  Client client(server->BoundPorts()[0]);
  ASSERT_TRUE(client.Connected());
  client.Send("POST /Interfaces/Event HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(client.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  std::thread sender([&] { client.Send(body); });
  const std::string answer = client.ReadToEnd();
  sender.join();
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(same);
}

TEST(HttpServer, RefusesMalformedAndOversizedRequestsWithoutTheHandler) {
  struct Case {
    const char* name;
    std::string request;
    std::string expectedStart;
  };
  const std::string badRequest =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  const std::vector<Case> cases = {
      {"no HTTP version", "NOT HTTP AT ALL\r\n\r\n", badRequest},
      {"header line without colon", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", badRequest},
      {"length that is no number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", badRequest},
      {"header block above the limit",
       "GET / HTTP/1.1\r\nX-Big: " + std::string(kHttpMaxHeaderBytes + 100, 'a') + "\r\n\r\n", badRequest},
      {"body above the limit",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kHttpMaxBodyBytes + 1) + "\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n"},
  };
  std::atomic<int> calls{0};
  auto server = Started(LoopbackConfig(), [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string answer = Exchange(server->BoundPorts()[0], testCase.request);
    EXPECT_EQ(answer.substr(0, testCase.expectedStart.size()), testCase.expectedStart);
  }
  EXPECT_EQ(calls, 0);
}

TEST(HttpServer, ChunkFramingThatNeverEndsIsRefusedAtItsBound) {
  std::atomic<int> calls{0};
  auto server = Started(LoopbackConfig({false, true}),
                        [&](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
                          ++calls;
                          response.Body = std::to_string(request.Body.size()) + " " +
                                          std::string(request.Headers.Get("X-Trailer").substr(0, 3));
                        });
  const auto tls = MakeClientContext();
  const std::string head = "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Real body first: the body's minimum rate is kept for a while.
  const std::string firstChunk = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  std::string trailers;
  while (trailers.size() < 4096) trailers += "X-Trailer: " + std::string(100, 't') + "\r\n";
  struct Case {
    const char* name;
    std::string start;
    std::string piece;  // sent again and again; the parser waits for the end of its line
  };
  // Without a bound each was read into the connection's buffer for as long as it came.
  const std::vector<Case> cases = {
      {"a chunk-size line", firstChunk + "1", std::string(4096, '0')},
      {"a chunk extension", firstChunk + "1;e=", std::string(4096, 'e')},
      {"trailer lines", firstChunk + "0\r\n", trailers},
  };
  for (const bool useTls : {false, true}) {
    for (const auto& testCase : cases) {
      SCOPED_TRACE(std::string(testCase.name) + (useTls ? ", TLS" : ", plain"));
      Client client(server->BoundPorts()[useTls ? 1 : 0]);
      ASSERT_TRUE(client.Connected());
      if (useTls) {
        ASSERT_TRUE(client.StartTls(tls.get()));
      }
      const std::string answer = client.SendUntilAnswered(head + testCase.start, testCase.piece, 64 * 1024 * 1024);
      EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 400 Bad Request");
      EXPECT_TRUE(client.Closed());
    }
  }
  EXPECT_EQ(calls, 0);
  // Framing within the bound is read as always: a long extension, trailer lines.
  const std::string framed = firstChunk + "3;" + std::string(4000, 'e') + "\r\nabc\r\n0\r\n" + trailers + "\r\n";
  const std::string answer = Exchange(server->BoundPorts()[0], head + framed);
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(answer.ends_with("\r\n\r\n65539 ttt")) << answer;
}

TEST(HttpServer, TransferCodingsOtherThanChunkedAreRefusedAndTheConnectionClosed) {
  auto config = LoopbackConfig();
  config.KeepAlive = true;
  std::mutex mutex;
  std::vector<std::string> served;
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
    std::lock_guard lock(mutex);
    served.push_back(request.Document + " " + request.Body);
    response.Body = request.Body;
  });
  const std::uint16_t port = server->BoundPorts()[0];
  // What follows each head: a body that also reads as a request of its own.
  // A coding the layer took for "no body" made its bytes the next request.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string chunks = "5\r\nabcde\r\n0\r\n\r\n" + smuggled;
  const auto post = [](const std::string& version, const std::string& lines) {
    return "POST /p HTTP/" + version + "\r\nHost: h\r\n" + lines + "\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a coding the layer does not read", post("1.1", "Transfer-Encoding: gzip\r\n") + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"chunked, not last", post("1.1", "Transfer-Encoding: chunked, gzip\r\n") + smuggled, "HTTP/1.1 400 Bad Request"},
      {"chunked twice", post("1.1", "Transfer-Encoding: chunked, chunked\r\n") + chunks, "HTTP/1.1 400 Bad Request"},
      {"no coding at all", post("1.1", "Transfer-Encoding: ,\r\n") + smuggled, "HTTP/1.1 400 Bad Request"},
      {"chunked after another coding", post("1.1", "Transfer-Encoding: gzip, chunked\r\n") + chunks,
       "HTTP/1.1 501 Not Implemented"},
      {"chunked after another coding, on two lines",
       post("1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + chunks, "HTTP/1.1 501 Not Implemented"},
      {"in HTTP/1.0", post("1.0", "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n") + chunks,
       "HTTP/1.1 400 Bad Request"},
      {"after a Content-Length", post("1.1", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + chunks,
       "HTTP/1.1 400 Bad Request"},
      {"before a Content-Length", post("1.1", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n") + chunks,
       "HTTP/1.1 400 Bad Request"},
      {"another coding before a Content-Length", post("1.1", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n") + chunks,
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Client client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(testCase.request));
    const std::string answer = client.ReadToEnd();
    EXPECT_EQ(StatusLineOf(answer), testCase.status);
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(client.Closed());
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(served.empty()) << served.front();
  }
  // chunked alone, in any case, is read, and the connection goes on.
  Client client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(post("1.1", "Transfer-Encoding: Chunked\r\n") + chunks));
  EXPECT_EQ(StatusLineOf(client.ReadAnswer()), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLineOf(client.ReadAnswer()), "HTTP/1.1 200 OK");
  std::lock_guard lock(mutex);
  EXPECT_EQ(served, (std::vector<std::string>{"/p abcde", "/smuggled "}));
}

TEST(HttpServer, AFunctionOfTheHeadLimitsEachRequestsBody) {
  std::atomic<int> calls{0};
  std::atomic<int> asked{0};
  HttpServerConfig config = LoopbackConfig();
  // Small bodies only under /small, from the request as far as it is read.
  config.BodyLimit = [&](const HttpRequest& head) {
    ++asked;
    EXPECT_TRUE(head.Body.empty());
    EXPECT_NE(head.LocalPort, 0);
    return head.Document == "/small" && head.Headers.Contains("X-Client") ? std::size_t{1024} : kHttpMaxBodyBytes * 2;
  };
  auto server = Started(std::move(config), [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  const std::uint16_t port = server->BoundPorts()[0];
  const auto post = [](const std::string& path, const std::string& framing) {
    return "POST " + path + "?q=1 HTTP/1.1\r\nHost: h\r\nX-Client: 1\r\n" + framing + "\r\n";
  };
  const auto chunked = [](std::size_t size) { return (std::ostringstream() << std::hex << size).str() + "\r\n" +
                                                    std::string(size, 'x') + "\r\n0\r\n\r\n"; };
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"at the limit", post("/small", "Content-Length: 1024\r\n") + std::string(1024, 'x'), "HTTP/1.1 200 OK"},
      {"declared beyond it", post("/small", "Content-Length: 1025\r\n"), "HTTP/1.1 413 Payload Too Large"},
      // Refused before the confirmation: the client never sends the body.
      {"beyond it, asking to continue", post("/small", "Expect: 100-continue\r\nContent-Length: 33554432\r\n"),
       "HTTP/1.1 413 Payload Too Large"},
      {"chunks within it", post("/small", "Transfer-Encoding: chunked\r\n") + chunked(1000), "HTTP/1.1 200 OK"},
      {"chunks beyond it", post("/small", "Transfer-Encoding: chunked\r\n") + chunked(2000),
       "HTTP/1.1 413 Payload Too Large"},
      {"elsewhere", post("/large", "Content-Length: 4096\r\n") + std::string(4096, 'x'), "HTTP/1.1 200 OK"},
      // An answer above the layer's own limit does not lift it.
      {"elsewhere, beyond the layer's limit", post("/large", "Content-Length: " + std::to_string(kHttpMaxBodyBytes + 1) + "\r\n"),
       "HTTP/1.1 413 Payload Too Large"},
  };
  int expectedCalls = 0;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(StatusLineOf(Exchange(port, testCase.request)), testCase.status);
    if (std::string_view(testCase.status).ends_with("OK")) ++expectedCalls;
  }
  EXPECT_EQ(calls, expectedCalls);
  // The last one is refused by the layer's own limit while its head is read.
  EXPECT_EQ(asked, static_cast<int>(cases.size()) - 1);
}

TEST(HttpServer, ABodyThatCannotChangeTheAnswerIsNeverRead) {
  std::atomic<int> calls{0};
  std::atomic<int> asked{0};
  HttpServerConfig config = LoopbackConfig();
  config.AnswerBeforeBody = [&](const HttpRequest& head) -> std::optional<HttpResponse> {
    ++asked;
    EXPECT_TRUE(head.Body.empty());
    if (head.Document != "/refused") return std::nullopt;
    HttpResponse answer;
    answer.Status = 404;
    answer.Body = "no such path";
    return answer;
  };
  auto server = Started(std::move(config), [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  const std::uint16_t port = server->BoundPorts()[0];
  // The answer comes with only the head sent, and before a "100 Continue".
  Client client(port);
  ASSERT_TRUE(client.Connected());
  client.Send("POST /refused HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 33554432\r\n\r\n");
  const std::string answer = client.ReadToEnd();
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(answer.ends_with("no such path")) << answer;
  // A request without a body is never asked about; others go on.
  EXPECT_EQ(StatusLineOf(Exchange(port, "GET /refused HTTP/1.1\r\nHost: h\r\n\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLineOf(Exchange(port, "POST /other HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc")),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(calls, 2);
}

TEST(HttpServer, BodiesInMemoryTogetherStayWithinTheirBound) {
  HttpServerConfig config = LoopbackConfig();
  config.MaxBodyBytesInFlight = 1024 * 1024;
  std::atomic<int> calls{0};
  auto server = Started(std::move(config), [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  const std::uint16_t port = server->BoundPorts()[0];
  const auto post = [](std::size_t length) {
    return "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const auto posted = [&](std::size_t length) {
    return StatusLineOf(Exchange(port, post(length) + std::string(length, 'z')));
  };
  // Heads alone hold nothing: four that declare the whole bound, confirmed
  // and then silent, took all of it until their read time-out, and every
  // other body was answered 503.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 4; ++i) {
    auto& client = silent.emplace_back(std::make_unique<Client>(port));
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(client->Send("POST /p HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1048576\r\n\r\n"));
    ASSERT_EQ(client->ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  EXPECT_EQ(posted(900 * 1024), "HTTP/1.1 200 OK");
  // A body holds its share as its bytes arrive: 700 KiB of one on its way...
  auto first = std::make_unique<Client>(port);
  ASSERT_TRUE(first->Connected());
  first->Send(post(900 * 1024) + std::string(700 * 1024, 'x'));
  // ...so that another does not fit: at once when its declared length does
  // not fit in what is left now (asked with heads alone, which take nothing
  // while the first one's bytes are still on their way)...
  const auto refusedAtOnce = [&](std::size_t length) {
    Client probe(port);
    return probe.Send(post(length)) && StatusLineOf(probe.ReadToEnd(200ms)) == "HTTP/1.1 503 Service Unavailable";
  };
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return refusedAtOnce(400 * 1024); }));
  // ...and as soon as its chunks pass it otherwise.
  std::string chunks = "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 8; ++i) chunks += "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  EXPECT_EQ(StatusLineOf(Exchange(port, chunks + "0\r\n\r\n")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(posted(100 * 1024), "HTTP/1.1 200 OK");
  // A body larger than the whole bound never fits.
  first.reset();
  EXPECT_EQ(StatusLineOf(Exchange(port, post(1024 * 1024 + 1))), "HTTP/1.1 503 Service Unavailable");
  // The share of the one on its way goes back when its connection ends.
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return posted(900 * 1024) == "HTTP/1.1 200 OK"; }));
  EXPECT_GE(calls, 3);
}

// Bodies whose head does not show their sender (HttpServerConfig::SenderKnown)
// hold their bytes within a share of the bound of their own, so that bodies
// anyone may send cannot take what the known senders need.
TEST(HttpServer, BodiesOfSendersNotKnownHoldOnlyTheirShareOfTheBound) {
  HttpServerConfig config = LoopbackConfig();
  config.MaxBodyBytesInFlight = 1024 * 1024;
  config.MaxUnknownSenderBodyBytes = 256 * 1024;
  config.SenderKnown = [](const HttpRequest& head) {
    EXPECT_TRUE(head.Body.empty());
    return head.Query == "known";
  };
  std::atomic<int> calls{0};
  auto server = Started(std::move(config), [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  const std::uint16_t port = server->BoundPorts()[0];
  const auto post = [](std::string_view target, std::size_t length) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  const auto posted = [&](std::string_view target, std::size_t length) {
    return StatusLineOf(Exchange(port, post(target, length) + std::string(length, 'z')));
  };
  // A body beyond the share never fits, from its head; within it, it is read.
  EXPECT_EQ(StatusLineOf(Exchange(port, post("/p", 256 * 1024 + 1))), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(posted("/p", 200 * 1024), "HTTP/1.1 200 OK");
  // 200 KiB of one on its way hold most of the share...
  auto holder = std::make_unique<Client>(port);
  ASSERT_TRUE(holder->Connected());
  holder->Send(post("/p", 250 * 1024) + std::string(200 * 1024, 'x'));
  // ...so that another body of a sender not known does not fit: from its
  // head once those bytes have been read, and as soon as its chunks pass
  // what is left...
  const auto refusedAtOnce = [&](std::string_view target, std::size_t length) {
    Client probe(port);
    return probe.Send(post(target, length)) && StatusLineOf(probe.ReadToEnd(200ms)) == "HTTP/1.1 503 Service Unavailable";
  };
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return refusedAtOnce("/p", 100 * 1024); }));
  std::string chunks = "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; ++i) chunks += "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
  EXPECT_EQ(StatusLineOf(Exchange(port, chunks + "0\r\n\r\n")), "HTTP/1.1 503 Service Unavailable");
  // ...while a known sender has the rest of the bound. With one bound for
  // all, four such holders took the whole of it.
  EXPECT_EQ(posted("/p?known", 700 * 1024), "HTTP/1.1 200 OK");
  EXPECT_FALSE(refusedAtOnce("/p?known", 700 * 1024));
  // The share goes back with the holder's connection.
  holder.reset();
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return posted("/p", 200 * 1024) == "HTTP/1.1 200 OK"; }));
  EXPECT_GE(calls, 3);
}

// The kept share (HttpServerConfig::KeptShare) is set apart from the bound:
// bodies outside it, of senders known or not, cannot fill it, and its own
// bodies hold only it.
TEST(HttpServer, TheKeptShareIsSetApartFromTheOtherBodies) {
  HttpServerConfig config = LoopbackConfig();
  config.MaxBodyBytesInFlight = 1024 * 1024;
  config.MaxUnknownSenderBodyBytes = 256 * 1024;
  config.MaxKeptBodyBytes = 128 * 1024;
  config.SenderKnown = [](const HttpRequest& head) { return head.Query == "known"; };
  config.KeptShare = [](const HttpRequest& head) {
    EXPECT_TRUE(head.Body.empty());
    return head.Document == "/kept";
  };
  auto server = Started(std::move(config), [](const HttpRequest&, HttpResponse&, HttpConnection&) {});
  const std::uint16_t port = server->BoundPorts()[0];
  const auto post = [](std::string_view target, std::size_t length) {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  const auto posted = [&](std::string_view target, std::size_t length) {
    return StatusLineOf(Exchange(port, post(target, length) + std::string(length, 'z')));
  };
  const auto refusedAtOnce = [&](std::string_view target, std::size_t length) {
    Client probe(port);
    return probe.Send(post(target, length)) && StatusLineOf(probe.ReadToEnd(200ms)) == "HTTP/1.1 503 Service Unavailable";
  };
  // The others have the bound less the kept part: a known sender's body of
  // all but 100 KiB of the bound no longer fits, one within what is left does.
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return refusedAtOnce("/p?known", 1024 * 1024 - 100 * 1024); }));
  EXPECT_EQ(posted("/p?known", 1024 * 1024 - 128 * 1024), "HTTP/1.1 200 OK");
  // A kept body beyond its share never fits; within it, it is read.
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return refusedAtOnce("/kept", 128 * 1024 + 1); }));
  EXPECT_EQ(posted("/kept", 100 * 1024), "HTTP/1.1 200 OK");
  // Bodies outside the share that hold all they may, sent but for a few
  // bytes: one of a sender not known (its whole share) and one of a known
  // sender (the rest of the bound)...
  std::vector<std::unique_ptr<Client>> holders;
  for (const auto& [target, length] : {std::pair{"/p", std::size_t{256 * 1024}}, {"/p?known", 640 * 1024}}) {
    auto& holder = holders.emplace_back(std::make_unique<Client>(port));
    ASSERT_TRUE(holder->Connected());
    holder->Send(post(target, length) + std::string(length - 10, 'x'));
  }
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return refusedAtOnce("/p?known", 4 * 1024); }));
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return refusedAtOnce("/p", 4 * 1024); }));
  // ...leave the kept bodies their share whole: with one bound for all, the
  // kept body was answered 503.
  EXPECT_EQ(posted("/kept", 120 * 1024), "HTTP/1.1 200 OK");
  // A kept body on its way holds only its own share.
  auto kept = std::make_unique<Client>(port);
  ASSERT_TRUE(kept->Connected());
  kept->Send(post("/kept", 128 * 1024) + std::string(100 * 1024, 'k'));
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return refusedAtOnce("/kept", 64 * 1024); }));
  holders.clear();
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return posted("/p?known", 800 * 1024) == "HTTP/1.1 200 OK"; }));
}

TEST(HttpServer, AHandlerThatThrowsGivesAnEmpty500) {
  const std::function<void(HttpResponse&)> throwers[] = {
      [](HttpResponse& response) {
        response.Status = 201;
        response.Body = "half done";
        throw std::runtime_error("secret detail of the failure");
      },
      [](HttpResponse&) { throw 42; },
  };
  for (const auto& thrower : throwers) {
    auto server = Started(LoopbackConfig(),
                          [&](const HttpRequest&, HttpResponse& response, HttpConnection&) { thrower(response); });
    EXPECT_EQ(Exchange(server->BoundPorts()[0], "GET / HTTP/1.1\r\nHost: h\r\n\r\n"),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

TEST(HttpServer, WithKeepAliveAConnectionServesTheNextRequests) {
  auto config = LoopbackConfig({false, true});
  config.KeepAlive = true;
  config.ReadTimeout = 400ms;
  std::mutex mutex;
  std::vector<std::uint16_t> peerPorts;  // one per request
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
    {
      std::lock_guard lock(mutex);
      peerPorts.push_back(request.PeerPort);
    }
    if (request.Document == "/throw") throw std::runtime_error("detail");
    response.ContentType = "text/plain";
    response.Body = request.Document;
  });
  const auto tls = MakeClientContext();
  const std::string get = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string kept = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n/a";
  for (const bool useTls : {false, true}) {
    SCOPED_TRACE(useTls ? "TLS" : "plain");
    const std::uint16_t port = server->BoundPorts()[useTls ? 1 : 0];
    const auto connect = [&](Client& client) {
      ASSERT_TRUE(client.Connected());
      if (useTls) {
        ASSERT_TRUE(client.StartTls(tls.get()));
      }
    };
    {
      // One request after the other, then two sent together, a failing
      // handler's 500 in between: every answer on the one connection, in order.
      peerPorts.clear();
      Client client(port);
      connect(client);
      ASSERT_TRUE(client.Send(get));
      EXPECT_EQ(client.ReadAnswer(), kept);
      ASSERT_TRUE(client.Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyzGET /throw HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n/b");
      EXPECT_EQ(client.ReadAnswer(),
                "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n\r\n");
      // Told to close: the answer says so and the connection ends after it.
      ASSERT_TRUE(client.Send("GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
      EXPECT_EQ(client.ReadToEnd(),
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n/c");
      EXPECT_TRUE(client.Closed());
      std::lock_guard lock(mutex);
      ASSERT_EQ(peerPorts.size(), 4u);
      EXPECT_EQ(std::count(peerPorts.begin(), peerPorts.end(), peerPorts[0]), 4) << "one connection";
    }
    {
      // HTTP/1.0 keeps the connection only when it asks to.
      Client client(port);
      connect(client);
      ASSERT_TRUE(client.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
      EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                     "Connection: keep-alive\r\n\r\n/a");
      ASSERT_TRUE(client.Send("GET /a HTTP/1.0\r\n\r\n"));
      EXPECT_EQ(client.ReadToEnd(),
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\n/a");
      EXPECT_TRUE(client.Closed());
    }
    {
      // A malformed next request gets the layer's 400 and the connection ends.
      Client client(port);
      connect(client);
      ASSERT_TRUE(client.Send(get));
      EXPECT_EQ(client.ReadAnswer(), kept);
      ASSERT_TRUE(client.Send("NOT HTTP\r\n\r\n"));
      EXPECT_EQ(StatusLineOf(client.ReadToEnd()), "HTTP/1.1 400 Bad Request");
      EXPECT_TRUE(client.Closed());
    }
    {
      // An idle connection ends at the read time-out.
      Client client(port);
      connect(client);
      ASSERT_TRUE(client.Send(get));
      EXPECT_EQ(client.ReadAnswer(), kept);
      const auto begin = Clock::now();
      EXPECT_EQ(client.ReadToEnd(), "");
      EXPECT_TRUE(client.Closed());
      EXPECT_GE(Clock::now() - begin, 300ms);
      EXPECT_LT(Clock::now() - begin, 5s);
    }
  }
  // Idle connections end with the server's stop, long before their time-out.
  auto lasting = LoopbackConfig();
  lasting.KeepAlive = true;
  auto other = Started(lasting, [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    response.ContentType = "text/plain";
    response.Body = "/a";
  });
  Client idle(other->BoundPorts()[0]);
  ASSERT_TRUE(idle.Connected());
  ASSERT_TRUE(idle.Send(get));
  EXPECT_EQ(idle.ReadAnswer(), kept);
  other->Stop();
  EXPECT_EQ(idle.ReadToEnd(5s), "");
  EXPECT_TRUE(idle.Closed());
}

TEST(HttpServer, AKeptConnectionReadsNoNextRequestWhileItsAnswersWaitUnread) {
  auto config = LoopbackConfig({false, true});
  config.KeepAlive = true;
  std::atomic<int> calls{0};
  const std::string large(4 * 1024 * 1024, 'a');
  const HttpHandler respond = [&](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
    ++calls;
    response.Body = request.Document + large;
  };
  // The client that reads has the default write time-out: a busy machine may
  // keep its thread (or the server's) from running for the short one that
  // ends the client that never reads, and its answer was then cut.
  auto reading = Started(config, respond);
  config.WriteTimeout = 1s;
  auto server = Started(config, respond);
  const auto tls = MakeClientContext();
  for (const bool useTls : {false, true}) {
    SCOPED_TRACE(useTls ? "TLS" : "plain");
    const std::uint16_t port = server->BoundPorts()[useTls ? 1 : 0];
    {
      // 50 requests sent together whose answers the client never reads: each
      // was made and queued (4 MB a request, 200 MB in all), until the write
      // time-out ended the connection.
      calls = 0;
      Client client(port);
      ASSERT_TRUE(client.Connected());
      if (useTls) {
        ASSERT_TRUE(client.StartTls(tls.get()));
      }
      std::string requests;
      for (int i = 0; i < 50; ++i) requests += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
      ASSERT_TRUE(client.Send(requests));
      ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return calls > 0; }));
      EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return server->OpenConnectionCount() == 0; }, 30s));
      // The first answers fill what the system buffers take; then nothing more is read.
      EXPECT_LE(calls, 4);
    }
    {
      // A client that reads gets every answer, in order.
      Client client(reading->BoundPorts()[useTls ? 1 : 0]);
      ASSERT_TRUE(client.Connected());
      if (useTls) {
        ASSERT_TRUE(client.StartTls(tls.get()));
      }
      ASSERT_TRUE(client.Send("GET /x HTTP/1.1\r\nHost: h\r\n\r\nGET /y HTTP/1.1\r\nHost: h\r\n\r\n"
                              "GET /z HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
      for (const char* path : {"/x", "/y", "/z"}) {
        const std::string answer = client.ReadAnswer();
        EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
        EXPECT_TRUE(answer.ends_with(std::string(path) + large)) << path;
      }
    }
  }
}

TEST(HttpServer, AnAnswersHoldingIsKeptUntilItsLastByteIsWrittenOrItsConnectionEnds) {
  auto config = LoopbackConfig({false, true});
  config.KeepAlive = true;
  const std::string large(16 * 1024 * 1024, 'a');
  std::mutex lock;
  std::weak_ptr<const void> holding;
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
    auto held = std::make_shared<int>(0);
    {
      std::lock_guard<std::mutex> guard(lock);
      holding = held;
    }
    response.Holding = std::move(held);
    response.Body = request.Document == "/small" ? std::string("small") : large;
  });
  const auto held = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return !holding.expired();
  };
  const auto tls = MakeClientContext();
  for (const bool useTls : {false, true}) {
    SCOPED_TRACE(useTls ? "TLS" : "plain");
    Client client(server->BoundPorts()[useTls ? 1 : 0]);
    ASSERT_TRUE(client.Connected());
    if (useTls) {
      ASSERT_TRUE(client.StartTls(tls.get()));
    }
    // Not read: more than the system buffers take waits, and the holding with it.
    ASSERT_TRUE(client.Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return client.Readable(); }));
    EXPECT_TRUE(held());
    // Read: let go once the last byte has gone; a small answer, written
    // with its head, likewise.
    EXPECT_TRUE(client.ReadAnswer().ends_with("\r\n\r\n" + large));
    EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return !held(); }));
    ASSERT_TRUE(client.Send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(client.ReadAnswer().ends_with("\r\n\r\nsmall"));
    EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return !held(); }));
    // The client goes before it has read: let go with the connection.
    ASSERT_TRUE(client.Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return client.Readable(); }));
    EXPECT_TRUE(held());
    client.CloseNow();
    EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return !held(); }));
  }
}

TEST(HttpServer, DropsASilentClientAtTheReadTimeout) {
  struct Case {
    const char* name;
    bool tls;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing at all", false, ""},
      {"half a request", false, "GET / HTTP/1.1\r\nHo"},
      {"no TLS handshake", true, ""},
  };
  auto config = LoopbackConfig({false, true});
  config.ReadTimeout = 300ms;
  std::atomic<int> calls{0};
  auto server = Started(config, [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Counted from before the connect: the server's time-out starts when it
    // accepts, which a busy machine may let come well before the connect returns here.
    const auto begin = Clock::now();
    Client client(server->BoundPorts()[testCase.tls ? 1 : 0]);
    ASSERT_TRUE(client.Connected());
    client.Send(testCase.sent);
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_TRUE(client.Closed());
    const auto waited = Clock::now() - begin;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
  }
  EXPECT_EQ(calls, 0);
}

TEST(HttpServer, TheReadTimeoutCountsSilenceNotTheWholeRequest) {
  auto config = LoopbackConfig();
  config.ReadTimeout = 2000ms;
  auto server = Started(config, [](const HttpRequest&, HttpResponse&, HttpConnection&) {});
  Client client(server->BoundPorts()[0]);
  ASSERT_TRUE(client.Connected());
  // Six fragments 500 ms apart: the request takes longer than the time-out, but
  // no pause reaches it (a busy machine may stretch a pause by most of a second).
  for (const char* fragment : {"GET /slow", " HTTP/1.1\r\n", "Host: h\r\n", "Content-Length: 4\r\n", "\r\nab", "cd"}) {
    client.Send(fragment);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(StatusLineOf(client.ReadToEnd()), "HTTP/1.1 200 OK");
}

TEST(HttpServer, ServesPlainAndTlsBindingsSideBySide) {
  auto server = Started(LoopbackConfig({false, true}), [](const HttpRequest& request, HttpResponse& response,
                                                          HttpConnection&) {
    response.Body = std::to_string(request.LocalPort) + (request.Tls ? " tls" : " plain");
  });
  const auto ports = server->BoundPorts();
  ASSERT_EQ(ports.size(), 2u);
  const auto tls = MakeClientContext();
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

  const std::string plainAnswer = Exchange(ports[0], request);
  EXPECT_EQ(StatusLineOf(plainAnswer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(plainAnswer.ends_with("\r\n\r\n" + std::to_string(ports[0]) + " plain")) << plainAnswer;
  const std::string tlsAnswer = Exchange(ports[1], request, tls.get());
  EXPECT_EQ(StatusLineOf(tlsAnswer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(tlsAnswer.ends_with("\r\n\r\n" + std::to_string(ports[1]) + " tls")) << tlsAnswer;

  // Each port speaks only its own way.
  EXPECT_FALSE(Exchange(ports[1], request).starts_with("HTTP/"));
  EXPECT_EQ(Exchange(ports[0], request, tls.get()), "<no TLS>");
}

TEST(HttpServer, RefusesClientsBelowTls12) {
  auto server = Started(LoopbackConfig({true}), [](const HttpRequest&, HttpResponse&, HttpConnection&) {});
  const std::uint16_t port = server->BoundPorts()[0];

  // The client allows TLS 1.1 only (which needs security level 0 in OpenSSL 3).
  const auto tls11 = MakeClientContext(TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0");
  Client old(port);
  ASSERT_TRUE(old.Connected());
  EXPECT_FALSE(old.StartTls(tls11.get()));
  // The server's protocol-version alert, not the client's own refusal to try.
  EXPECT_NE(std::find(old.TlsErrorReasons.begin(), old.TlsErrorReasons.end(), SSL_R_TLSV1_ALERT_PROTOCOL_VERSION),
            old.TlsErrorReasons.end());

  const auto tls12 = MakeClientContext(TLS1_2_VERSION, TLS1_2_VERSION);
  EXPECT_EQ(StatusLineOf(Exchange(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", tls12.get())), "HTTP/1.1 200 OK");
}

TEST(HttpServer, AppliesTheCipherListOrFallsBackWhenItSelectsNothing) {
  struct Case {
    std::string list;
    bool fallback;
    const char* negotiated;  // empty: any
  };
  const Case cases[] = {
      {std::string(kHttpDefaultCipherList), false, ""},
      {"ECDHE-RSA-AES128-GCM-SHA256", false, "ECDHE-RSA-AES128-GCM-SHA256"},
      {"NO-SUCH-CIPHER", true, ""},
  };
  const auto tls12 = MakeClientContext(TLS1_2_VERSION, TLS1_2_VERSION);
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.list);
    auto config = LoopbackConfig({true});
    config.Tls.CipherList = testCase.list;
    auto server = Started(config, [](const HttpRequest&, HttpResponse&, HttpConnection&) {});
    EXPECT_EQ(server->CipherListFallbackUsed(), testCase.fallback);
    Client client(server->BoundPorts()[0]);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.StartTls(tls12.get()));
    if (*testCase.negotiated) {
      EXPECT_EQ(client.CipherName(), testCase.negotiated);
    }
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(StatusLineOf(client.ReadToEnd()), "HTTP/1.1 200 OK");
  }
}

TEST(HttpServer, AFailedStartSaysWhyAndLeavesNothingListening) {
  const auto& certificates = ServerTestCertificates();
  auto blocker = Started(LoopbackConfig(), [](const HttpRequest&, HttpResponse&, HttpConnection&) {});
  const std::uint16_t busyPort = blocker->BoundPorts()[0];

  struct Case {
    const char* name;
    std::function<void(HttpServerConfig&)> spoil;
    std::string messagePart;
  };
  const std::vector<Case> cases = {
      {"port in use",
       [&](HttpServerConfig& config) { config.Bindings.push_back({.Port = busyPort, .Tls = false, .Address = "127.0.0.1"}); },
       "Address already in use"},
      {"certificate file missing",
       [&](HttpServerConfig& config) { config.Tls.CertificateFile = (certificates.Folder.Path / "missing.pem").string(); },
       "missing.pem"},
      {"certificate file that is no certificate",
       [&](HttpServerConfig& config) { config.Tls.CertificateFile = certificates.Garbage; }, "certificate file"},
      {"key of another certificate",
       [&](HttpServerConfig& config) { config.Tls.PrivateKeyFile = certificates.OtherKey; }, "private key"},
      {"root certificate file that is no certificate",
       [&](HttpServerConfig& config) { config.Tls.RootCertificateFile = certificates.Garbage; },
       "root certificate"},
      {"bad address", [&](HttpServerConfig& config) { config.Bindings.back().Address = "300.1.2.3"; }, "300.1.2.3"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A plain binding on a known port first, then a TLS one, then the spoiled part.
    const std::uint16_t firstPort = sentrova::testing::FreeTcpPort();
    auto config = LoopbackConfig({false, true});
    config.Bindings[0].Port = firstPort;
    testCase.spoil(config);
    HttpServer server(config, [](const HttpRequest&, HttpResponse&, HttpConnection&) {});
    try {
      server.Start();
      ADD_FAILURE() << "Start succeeded";
    } catch (const HttpServerError& error) {
      EXPECT_NE(std::string(error.what()).find(testCase.messagePart), std::string::npos) << error.what();
    }
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(server.BoundPorts().empty());
    EXPECT_FALSE(Client(firstPort).Connected());
  }
}

TEST(HttpServer, StopReleasesItsPortsAndAFailedServerCanStartLater) {
  auto first = Started(LoopbackConfig(), [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    response.Body = "first";
  });
  const std::uint16_t port = first->BoundPorts()[0];
  auto config = LoopbackConfig();
  config.Bindings[0].Port = port;
  HttpServer second(config, [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    response.Body = "second";
  });
  try {
    second.Start();
    ADD_FAILURE() << "Start succeeded on a port in use";
  } catch (const HttpServerError& error) {
    EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << error.what();
  }

  first->Stop();
  EXPECT_FALSE(first->Active());
  EXPECT_FALSE(Client(port).Connected());
  second.Start();
  EXPECT_EQ(second.BoundPorts(), std::vector<std::uint16_t>{port});
  EXPECT_TRUE(Exchange(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n").ends_with("\r\n\r\nsecond"));
}

// A multipart stream as the monitoring interface writes it.
const std::string kStreamHead =
    "HTTP/1.1 200 \r\nContent-Type: multipart/x-mixed-replace; boundary=--myBoundary\r\nConnection: Keep-alive\r\n\r\n";

std::string StreamPart(int number) {
  const std::string data = "{\"Data\": " + std::to_string(number) + "}";
  return "--myBoundary\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(data.size()) +
         "\r\n\r\n" + data;
}

bool WriteStreamHead(HttpConnection& connection) {
  HttpResponse head;
  head.Reason = "";
  head.ContentType = "multipart/x-mixed-replace; boundary=--myBoundary";
  head.Headers.Add("Connection", "Keep-alive");
  return connection.WriteHead(head);
}

TEST(HttpServer, StreamedPartsReachTheClientAndTheHandlerSeesItLeave) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    std::promise<int> handlerDone;
    auto server = Started(LoopbackConfig({tls}), [&](const HttpRequest&, HttpResponse& response,
                                                     HttpConnection& connection) {
      response.Body = "never sent";
      int parts = 0;
      if (WriteStreamHead(connection)) {
        while (connection.IsOpen()) {
          if (!connection.WriteRaw(StreamPart(parts))) break;
          ++parts;
          connection.WaitUntilClosed(20ms);
        }
      }
      handlerDone.set_value(parts);
    });
    const auto context = MakeClientContext();
    Client client(server->BoundPorts()[0]);
    ASSERT_TRUE(client.Connected());
    if (tls) {
      ASSERT_TRUE(client.StartTls(context.get()));
    }
    client.Send("GET /Interfaces/Event?AuthSession=1&AuthData=d HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string received = client.ReadUntil(StreamPart(2));
    EXPECT_EQ(received.substr(0, kStreamHead.size() + StreamPart(0).size() + StreamPart(1).size() + StreamPart(2).size()),
              kStreamHead + StreamPart(0) + StreamPart(1) + StreamPart(2));

    client.CloseNow();
    auto done = handlerDone.get_future();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << "the handler never learned the client left";
    EXPECT_GE(done.get(), 3);
  }
}

TEST(HttpServer, StopEndsEveryConnectionPromptly) {
  struct Case {
    const char* name;
    std::function<void(HttpConnection&)> serve;
    bool clientReads;
  };
  const std::vector<Case> cases = {
      {"stream waiting between parts",
       [](HttpConnection& connection) {
         WriteStreamHead(connection);
         while (!connection.WaitUntilClosed(60s)) connection.WriteRaw(StreamPart(0));
       },
       true},
      {"handler waiting on its own condition",
       [](HttpConnection& connection) {
         std::mutex mutex;
         std::condition_variable_any wake;
         std::unique_lock lock(mutex);
         wake.wait_for(lock, connection.StopToken(), 60s, [] { return false; });
       },
       true},
      {"stream blocked writing to a client that does not read",
       [](HttpConnection& connection) {
         const std::string chunk(1024 * 1024, 'x');
         WriteStreamHead(connection);
         while (connection.WriteRaw(chunk)) {
         }
       },
       false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    auto server = Started(LoopbackConfig(), [&](const HttpRequest&, HttpResponse&, HttpConnection& connection) {
      entered = true;
      testCase.serve(connection);
      left = true;
    });
    const std::uint16_t port = server->BoundPorts()[0];
    Client client(port);
    ASSERT_TRUE(client.Connected());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto entering = Clock::now();
    while (!entered && Clock::now() - entering < 5s) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(entered);
    std::this_thread::sleep_for(100ms);  // let the handler settle into its wait or write

    const auto stopping = Clock::now();
    server->Stop();
    EXPECT_LT(Clock::now() - stopping, 5s);
    EXPECT_TRUE(left);  // Stop waited for the handler
    EXPECT_FALSE(Client(port).Connected());
    if (testCase.clientReads) {
      client.ReadToEnd(5s);
      EXPECT_TRUE(client.Closed());
    }
  }
}

TEST(HttpServer, FinishingAnswersEveryRequestTakenBeforeTheConnectionsClose) {
  // Two requests are handled and a third waits for a handler thread when the
  // server is told to finish what it has taken: it takes no new connection,
  // waits until each of the three is answered once its handler returns (the
  // kept-alive connections closing after it), and no longer than its limit
  // while a handler runs on.
  HttpServerConfig config = LoopbackConfig();
  config.KeepAlive = true;
  config.HandlerThreads = 2;
  config.SpareHandlerThreads = 0;
  std::mutex mutex;
  std::condition_variable_any changed;
  int inside = 0;
  bool release = false;
  const HttpHandler handler = [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait(lock, connection.StopToken(), [&] { return release; });
    response.Body = "answered " + request.Document;
  };
  auto server = Started(config, handler);
  std::uint16_t port = server->BoundPorts()[0];
  std::vector<std::unique_ptr<Client>> clients;
  for (const char* document : {"/a", "/b", "/c"}) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->Send(std::string("GET ") + document + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  const auto handling = [&] {
    std::lock_guard lock(mutex);
    return inside;
  };
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return handling() == 2 && server->WaitingRequestCount() == 1; }));
  auto finished = std::async(std::launch::async, [&] { return server->FinishRequests(Clock::now() + 60s); });
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return !Client(port).Connected(); })) << "a new connection was taken";
  EXPECT_EQ(finished.wait_for(0s), std::future_status::timeout) << "it ended before the requests were answered";
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  EXPECT_TRUE(finished.get());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const std::string answer = clients[i]->ReadToEnd(5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(std::string("answered /") + "abc"[i])) << answer;
    EXPECT_TRUE(clients[i]->Closed());
  }
  server->Stop();

  // A handler that runs on until the stop: the wait ends at its limit.
  {
    std::lock_guard lock(mutex);
    release = false;
    inside = 0;
  }
  server = Started(config, handler);
  port = server->BoundPorts()[0];
  Client held(port);
  ASSERT_TRUE(held.Send("GET /d HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] { return handling() == 1; }));
  EXPECT_FALSE(server->FinishRequests(Clock::now() + 200ms));
  server->Stop();
}

TEST(HttpServer, BlockingHandlersRunSideBySideOnThePool) {
  // Every handler waits until all of them run at once: with fewer handler
  // threads than connections they would time out and answer 503.
  constexpr int kClients = 8;
  std::mutex mutex;
  std::condition_variable allInside;
  int inside = 0;
  auto server = Started(LoopbackConfig(), [&](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    std::unique_lock lock(mutex);
    ++inside;
    allInside.notify_all();
    if (!allInside.wait_for(lock, 5s, [&] { return inside >= kClients; })) response.Status = 503;
  });
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kClients; ++i) {
    answers.push_back(std::async(std::launch::async, [port = server->BoundPorts()[0]] {
      return StatusLineOf(Exchange(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), "HTTP/1.1 200 OK");
  const auto waiting = Clock::now();
  while (server->OpenConnectionCount() != 0 && Clock::now() - waiting < 5s) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server->OpenConnectionCount(), 0u);
}

// HTTP/1.1 lets a client close its sending side after its request
// (shutdown(SHUT_WR)) and still read the answer: neither a request being
// handled nor one waiting for the thread is taken for a gone client's, over
// plain TCP and TLS, on kept-alive connections; only a reset connection's is
// dropped. (Before, the watch for gone clients took the half-close for a
// close: the handler was told to stop, the waiting request was dropped, and
// neither client had an answer.)
TEST(HttpServer, AClientThatHalfClosesAfterItsRequestIsAnswered) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    auto config = LoopbackConfig({tls});
    config.KeepAlive = true;
    config.IoThreads = 1;  // one loop: the half-closes are seen before the reset that follows them
    config.HandlerThreads = 1;
    config.SpareHandlerThreads = 0;
    std::mutex mutex;
    std::condition_variable_any released;  // a stop wakes it too, should the test fail
    bool release = false;
    std::atomic<int> started{0};
    std::atomic<int> told{0};
    std::atomic<int> ranGone{0};
    auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
      if (request.Document == "/hold") {
        ++started;
        std::unique_lock lock(mutex);
        released.wait(lock, connection.StopToken(), [&] { return release; });
        if (connection.StopToken().stop_requested()) ++told;
      }
      if (request.Document == "/gone") ++ranGone;
      response.Body = "served " + request.Document;
    });
    const std::uint16_t port = server->BoundPorts()[0];
    const auto context = MakeClientContext();
    const auto ask = [&](const char* path) {
      auto client = std::make_unique<Client>(port);
      EXPECT_TRUE(client->Connected());
      if (tls) {
        EXPECT_TRUE(client->StartTls(context.get()));
      }
      EXPECT_TRUE(client->Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
      return client;
    };
    auto running = ask("/hold");
    ASSERT_TRUE(running->ShutdownSending());
    ASSERT_TRUE(testing::WaitUntil([&] { return started == 1; }, 10s));
    auto waiting = ask("/queued");
    ASSERT_TRUE(waiting->ShutdownSending());
    auto gone = ask("/gone");
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == 3; }, 10s));
    gone->ResetNow();
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == 2; }, 10s));
    {
      std::lock_guard guard(mutex);
      release = true;
    }
    released.notify_all();
    for (auto* client : {running.get(), waiting.get()}) {
      const std::string answer = client->ReadToEnd();
      EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK") << answer;
      EXPECT_TRUE(answer.ends_with(client == running.get() ? "served /hold" : "served /queued")) << answer;
      EXPECT_TRUE(client->Closed());
    }
    EXPECT_EQ(told, 0);
    EXPECT_EQ(ranGone, 0);
  }
}


// ---------------------------------------------------------------------------
// Resources: deadlines, the connection cap, descriptor exhaustion, streams

using sentrova::testing::ProcessThreads;

// A sink for the layer's own log lines.
struct LayerLog {
  void Add(const std::string& line) {
    std::lock_guard guard(Mutex);
    Lines.push_back(line);
  }
  bool Contains(std::string_view text) {
    std::lock_guard guard(Mutex);
    for (const auto& line : Lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex Mutex;
  std::vector<std::string> Lines;
};

TEST(HttpServer, ASlowHeadIsCutAtItsDeadlineAndASlowBodyAtItsRate) {
  auto config = LoopbackConfig();
  config.ReadTimeout = 5s;  // no single pause below reaches it
  config.HeadTimeout = 600ms;
  config.MinBodyBytesPerSecond = 1000;
  config.BodyGracePeriod = 300ms;
  std::atomic<int> calls{0};
  auto server = Started(config, [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  const std::uint16_t port = server->BoundPorts()[0];

  struct Case {
    const char* name;
    std::string head;
    std::string trickle;  // sent 150 ms apart, one piece after another
  };
  const Case cases[] = {
      {"one header line at a time", "GET / HTTP/1.1\r\n", "X-A: 1\r\n"},
      {"a body far below the rate", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n", "0123456789"},
      // Cut by the rate, not by the read time-out: the rate is looked at
      // whether or not bytes come.
      {"a body that never comes", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n", ""},
      {"a body that stops", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" + std::string(400, 'b'), ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    Client client(port);
    ASSERT_TRUE(client.Connected());
    const auto begin = Clock::now();
    ASSERT_TRUE(client.Send(testCase.head));
    // The client keeps sending: each pause is short, only the total is slow.
    while (client.Send(testCase.trickle) && Clock::now() - begin < 5s) {
      std::string ignored = client.ReadToEnd(150ms);
      if (client.Closed()) break;
    }
    EXPECT_TRUE(client.Closed());
    EXPECT_LT(Clock::now() - begin, 3s);
  }
  EXPECT_EQ(calls, 0);
  // A request that keeps to both is served.
  EXPECT_EQ(StatusLineOf(Exchange(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n")), "HTTP/1.1 200 OK");
}

// The rate is judged over a recent window, not since the head: bytes sent at
// first buy at most the window's worth of the rate. A body that sent 900 KB
// at once and then 10 bytes every 150 ms kept the average since its head at
// this rate for 15 minutes (with the programs' rate and body size, a body of
// 64 MiB sent at once and then one byte every 30 s: 18 hours).
TEST(HttpServer, BytesSentAtFirstBuyNoLongTrickleLater) {
  auto config = LoopbackConfig();
  config.ReadTimeout = 5s;  // no single pause below reaches it
  config.MinBodyBytesPerSecond = 1000;
  config.BodyGracePeriod = 300ms;
  config.BodyRateWindow = 1s;
  std::atomic<int> calls{0};
  auto server = Started(config, [&](const HttpRequest&, HttpResponse&, HttpConnection&) { ++calls; });
  const std::uint16_t port = server->BoundPorts()[0];

  Client banked(port);
  ASSERT_TRUE(banked.Connected());
  ASSERT_TRUE(banked.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n" + std::string(900000, 'b')));
  const auto fastPartSent = Clock::now();
  while (banked.Send("0123456789") && Clock::now() - fastPartSent < 8s) {
    std::string ignored = banked.ReadToEnd(150ms);
    if (banked.Closed()) break;
  }
  const auto cut = Clock::now();
  if (!banked.Closed()) std::string ignored = banked.ReadToEnd(500ms);  // a send that failed first
  EXPECT_TRUE(banked.Closed());
  std::printf("a body sent fast, then trickled: cut after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(cut - fastPartSent).count()));
  // The grace period and the window's credit, and room for a busy machine.
  EXPECT_LT(cut - fastPartSent, 4s);
  EXPECT_EQ(calls, 0);

  // A slow client that keeps the rate over the window is served, a pause
  // within the credit its faster bytes bought included: twice the rate, in
  // pieces 150 ms apart, with a pause of 600 ms half way.
  Client slow(port);
  ASSERT_TRUE(slow.Connected());
  ASSERT_TRUE(slow.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6000\r\n\r\n"));
  for (int piece = 0; piece < 20 && !slow.Closed(); ++piece) {
    std::string ignored = slow.ReadToEnd(piece == 10 ? 600ms : 150ms);
    slow.Send(std::string(300, 's'));
  }
  EXPECT_EQ(StatusLineOf(slow.ReadToEnd()), "HTTP/1.1 200 OK");
  EXPECT_EQ(calls, 1);
}

// A hostile client fills the server with connections that wait on it: parts
// of heads over plain TCP, silent TLS connections, a kept-alive connection
// between two requests, and it goes on making more. Each new connection
// closes the one of that address that has waited longest, the kept-alive one
// first (the connections just accepted are not spared here, FirstReadGrace
// 0); a stream and a request being handled keep their slots; and clients at
// another address are served at once. (Before, a new connection waited in
// the backlog until a head deadline cut the hostile ones.)
TEST(HttpServer, AtTheCapConnectionsStillWaitingForAHeadMakeRoom) {
  constexpr std::size_t kCap = 12;
  constexpr const char* kHostile = "127.0.0.2";
  auto config = LoopbackConfig({false, true});
  config.MaxConnections = kCap;
  config.KeepAlive = true;
  config.IoThreads = 3;  // the waiting connections spread over several loops
  // Nothing is cut by a time-out while the test runs: only the cap decides.
  config.HeadTimeout = 120s;
  config.ReadTimeout = 120s;
  config.FirstReadGrace = 0ms;
  LayerLog log;
  config.Log = [&](const std::string& line) { log.Add(line); };
  std::mutex mutex;
  std::condition_variable_any released;  // a stop wakes it too, should the test fail
  bool release = false;
  std::atomic<int> busy{0};
  std::shared_ptr<HttpStream> stream;
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
    if (request.Document == "/stream") {
      HttpResponse head;
      head.ContentType = "multipart/x-mixed-replace; boundary=--myBoundary";
      std::lock_guard guard(mutex);
      stream = connection.OpenStream(head);
      return;
    }
    if (request.Document == "/busy") {
      ++busy;
      std::unique_lock lock(mutex);
      released.wait(lock, connection.StopToken(), [&] { return release; });
    }
    response.Body = "served " + request.Document;
  });
  const std::uint16_t plain = server->BoundPorts()[0];
  const std::uint16_t tls = server->BoundPorts()[1];
  const auto context = MakeClientContext();
  const std::string partialHead = "POST /Interfaces/Event?AuthData=x HTTP/1.1\r\nHost: x\r\nX-Pad: a";

  // What must keep its slot, though its address holds the most: a stream, a
  // request being handled.
  Client streaming(plain, kHostile);
  ASSERT_TRUE(streaming.Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_NE(streaming.ReadUntil("\r\n\r\n").find("200"), std::string::npos);
  Client handled(tls, kHostile);
  ASSERT_TRUE(handled.StartTls(context.get()));
  ASSERT_TRUE(handled.Send("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(testing::WaitUntil([&] { return busy == 1; }, 5s));
  // A kept-alive connection between two requests waits for a head.
  Client kept(plain, kHostile);
  ASSERT_TRUE(kept.Send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(kept.ReadAnswer().ends_with("served /first"));

  // The attack: every other slot, each taken before the next comes, so that
  // they are in age order...
  const auto open = [&](std::size_t i) {
    const bool silentTls = i % 3 == 2;
    auto client = std::make_unique<Client>(silentTls ? tls : plain, kHostile);
    EXPECT_TRUE(client->Connected());
    if (!silentTls) {
      EXPECT_TRUE(client->Send(partialHead));
    }
    return client;
  };
  std::vector<std::unique_ptr<Client>> hostile;
  for (std::size_t i = 0; hostile.size() + 3 < kCap; ++i) {
    hostile.push_back(open(i));
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() >= 3 + hostile.size(); }, 5s));
  }
  // ...and then as many again: each takes the slot of the one that has
  // waited longest, the kept-alive one first.
  std::vector<Client*> oldestFirst{&kept};
  for (auto& client : hostile) oldestFirst.push_back(client.get());
  for (std::size_t i = 0; i < oldestFirst.size(); ++i) {
    hostile.push_back(open(kCap + i));
    oldestFirst[i]->ReadToEnd(5s);
    ASSERT_TRUE(oldestFirst[i]->Closed()) << i;
  }
  // The newest still wait.
  for (std::size_t i = kCap - 3; i < hostile.size(); ++i) EXPECT_FALSE(hostile[i]->Readable()) << i;

  // Clients at another address are served, over both bindings.
  // (A TLS client would wait for its handshake without end, were the plain one not served.)
  ASSERT_TRUE(Exchange(plain, "GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").ends_with("served /fresh"));
  EXPECT_TRUE(Exchange(tls, "GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", context.get())
                  .ends_with("served /fresh"));
  EXPECT_TRUE(log.Contains("Connection limit of 12 reached; closed"));

  // The stream and the handled request kept theirs.
  {
    std::lock_guard guard(mutex);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Write(StreamPart(1)), HttpStream::WriteResult::Queued);
  }
  EXPECT_NE(streaming.ReadUntil(StreamPart(1), 5s).find(StreamPart(1)), std::string::npos);
  {
    std::lock_guard guard(mutex);
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(handled.ReadAnswer().ends_with("served /busy"));
  {
    std::lock_guard guard(mutex);
    stream.reset();
  }
}

// A hostile client at one address that keeps twice the cap of connections
// open, a new one for each the server closes (the rest wait in the backlog).
// Each sends head first, and nothing more; the test's thread waits for the
// server's closes.
class FloodFromOneAddress {
public:
  FloodFromOneAddress(std::uint16_t port, const char* from, std::string head, std::size_t cap)
      : Flood([this, port, from, head = std::move(head), cap] {
          std::vector<std::unique_ptr<Client>> open;
          while (!Stop) {
            std::erase_if(open, [&](const std::unique_ptr<Client>& client) {
              if (!client->Readable()) return false;  // an end (or an answer) is readable
              ++ClosedByServer;
              return true;
            });
            if (open.size() >= 2 * cap) {
              std::this_thread::sleep_for(1ms);  // the pace of the server's closes
              continue;
            }
            auto client = std::make_unique<Client>(port, from);
            if (client->Connected()) client->Send(head);
            open.push_back(std::move(client));
          }
        }) {}
  ~FloodFromOneAddress() {
    Stop = true;
    Flood.join();
  }
  std::atomic<std::size_t> ClosedByServer{0};

private:
  std::atomic<bool> Stop{false};
  std::thread Flood;
};

// A flood from one address of heads that announce a body and never send it
// (of a sender the head does not show) takes every slot and goes on. A client
// at another address is served all the same, over plain HTTP and TLS, and
// its kept-alive connection, idle longer than any of the flood's, stays
// open: room is made from the address that holds the most. (Before, such
// heads kept their slots for the body's grace: the listeners stopped at the
// cap, and a new connection that got in was the only one the next accept
// could close.)
TEST(HttpServer, AtTheCapAFloodFromOneAddressMakesRoomFromItsOwnConnections) {
  constexpr std::size_t kCap = 16;
  auto config = LoopbackConfig({false, true});
  config.MaxConnections = kCap;
  config.KeepAlive = true;
  config.IoThreads = 2;
  // Nothing is cut by a time-out while the test runs: only the cap decides.
  config.HeadTimeout = 120s;
  config.ReadTimeout = 120s;
  config.BodyGracePeriod = 120s;
  config.SenderKnown = [](const HttpRequest& head) { return head.Query == "known"; };
  auto server = Started(config, [](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
    response.Body = "served " + request.Document;
  });
  const std::uint16_t plain = server->BoundPorts()[0];
  const std::uint16_t tls = server->BoundPorts()[1];
  const auto context = MakeClientContext();
  Client kept(plain);
  ASSERT_TRUE(kept.Send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(kept.ReadAnswer().ends_with("served /first"));

  FloodFromOneAddress flood(plain, "127.0.0.2", "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n",
                            kCap);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // The flood has taken the whole cap since the last round.
    const std::size_t closed = flood.ClosedByServer;
    ASSERT_TRUE(testing::WaitUntil([&] { return flood.ClosedByServer >= closed + kCap; }, 20s));
    const std::string fresh = "GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(Exchange(plain, fresh).ends_with("served /fresh"));
    ASSERT_TRUE(Exchange(tls, fresh, context.get()).ends_with("served /fresh"));
  }
  ASSERT_TRUE(kept.Send("GET /second HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(kept.ReadAnswer().ends_with("served /second"));
}

// A connection just accepted is not closed to make room before its first
// read (a TLS one: its handshake) within FirstReadGrace, even when its
// address holds the most: a client's new connection gets the time to send.
// The others of its address go in its place, younger ones too.
TEST(HttpServer, AtTheCapAConnectionJustAcceptedIsSparedUntilItsFirstRead) {
  constexpr std::size_t kCap = 8;
  constexpr const char* kAddress = "127.0.0.2";
  auto config = LoopbackConfig({false, true});
  config.MaxConnections = kCap;
  config.IoThreads = 2;
  config.HeadTimeout = 120s;
  config.ReadTimeout = 120s;
  config.FirstReadGrace = 120s;  // longer than the test, whatever the machine's pace
  auto server = Started(config, [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    response.Body = "served";
  });
  const std::uint16_t plain = server->BoundPorts()[0];
  const std::uint16_t tls = server->BoundPorts()[1];
  const auto context = MakeClientContext();
  std::vector<std::unique_ptr<Client>> partial;
  const auto closedCount = [&] {
    return std::count_if(partial.begin(), partial.end(), [](const auto& client) { return client->Readable(); });
  };
  const auto openPartial = [&] {
    partial.push_back(std::make_unique<Client>(plain, kAddress));
    EXPECT_TRUE(partial.back()->Send("GET / HTTP/1.1\r\nHost: h\r\nX-Pad: a"));
  };
  // Every slot but one held by part of a head, each taken before the next.
  while (partial.size() + 1 < kCap) {
    openPartial();
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == partial.size(); }, 5s));
  }
  // The last slot: a TLS client that has not begun its handshake.
  Client late(tls, kAddress);
  ASSERT_TRUE(late.Connected());
  ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kCap; }, 5s));
  // Each new connection closes one: the older ones first, then younger than
  // the late one, which is the oldest of its address by then.
  for (std::size_t opened = 1; opened <= 2 * kCap; ++opened) {
    openPartial();
    ASSERT_TRUE(testing::WaitUntil([&] { return static_cast<std::size_t>(closedCount()) == opened; }, 10s)) << opened;
  }
  EXPECT_FALSE(late.Readable());
  ASSERT_TRUE(late.StartTls(context.get()));
  ASSERT_TRUE(late.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(late.ReadToEnd().ends_with("served"));
}

// Connections spared for their first read are few: silent connections
// opened faster than the grace lets them go, from one address or from many,
// are closed for room by age all the same, so a client at another address is
// served at once. (With every one of them spared, it waited for the grace.)
TEST(HttpServer, AtTheCapSilentConnectionsFromOneAddressOrManyAreSparedOnlyAFew) {
  struct Case {
    const char* name;
    std::size_t cap;
    std::size_t addresses;  // the silent ones come from 127.0.1.1 onwards, in turn
  };
  const Case cases[] = {{"one address", 16, 1}, {"one each from many addresses", 40, 40}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    auto config = LoopbackConfig({false, true});
    config.MaxConnections = testCase.cap;
    config.IoThreads = 1;
    config.HeadTimeout = 120s;
    config.ReadTimeout = 120s;
    config.FirstReadGrace = 120s;
    auto server = Started(config, [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
      response.Body = "served";
    });
    const std::uint16_t plain = server->BoundPorts()[0];
    const std::uint16_t tls = server->BoundPorts()[1];
    const auto context = MakeClientContext();
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < testCase.addresses; ++i) addresses.push_back("127.0.1." + std::to_string(1 + i));
    // Every slot, and as many again waiting in the backlog.
    std::vector<std::unique_ptr<Client>> silent;
    for (std::size_t i = 0; i < 2 * testCase.cap; ++i) {
      silent.push_back(std::make_unique<Client>(i % 2 ? tls : plain, addresses[i % addresses.size()].c_str()));
      ASSERT_TRUE(silent.back()->Connected());
    }
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() >= testCase.cap; }, 5s));
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    // (A TLS client would wait for its handshake as long as the grace, were the plain one not served.)
    ASSERT_TRUE(Exchange(plain, request).ends_with("served"));
    EXPECT_TRUE(Exchange(tls, request, context.get()).ends_with("served"));
  }
}

// An answered connection waits for its client's close before closing itself
// (the linger); one whose client sent a byte more and never closes, and any
// TLS one, waits so for the whole linger time. At the cap such connections
// make room as the others that wait on their client do. (Before, they were
// in no list: a flood of them kept every slot, and a new client waited in
// the backlog until the linger ended.)
TEST(HttpServer, AtTheCapAnsweredConnectionsWhoseClientNeverClosesMakeRoom) {
  constexpr std::size_t kCap = 8;
  auto config = LoopbackConfig({false, true});
  config.MaxConnections = kCap;
  config.IoThreads = 2;
  // Nothing ends by a time-out while the test runs: only the cap decides.
  config.HeadTimeout = 120s;
  config.ReadTimeout = 120s;
  config.LingerTime = 120s;
  auto server = Started(config, [](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
    response.Body = "served " + request.Document;
  });
  const std::uint16_t plain = server->BoundPorts()[0];
  const std::uint16_t tls = server->BoundPorts()[1];
  const auto context = MakeClientContext();
  // Every slot: answered, and neither read nor closed by its client.
  std::vector<std::unique_ptr<Client>> lingering;
  for (std::size_t i = 0; i < kCap; ++i) {
    const bool overTls = i % 2 == 1;
    lingering.push_back(std::make_unique<Client>(overTls ? tls : plain, "127.0.0.2"));
    ASSERT_TRUE(lingering.back()->Connected());
    if (overTls) {
      ASSERT_TRUE(lingering.back()->StartTls(context.get()));
    }
    ASSERT_TRUE(lingering.back()->Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\nX"));
    ASSERT_TRUE(testing::WaitUntil([&] { return lingering.back()->Readable(); }, 10s)) << i;
  }
  ASSERT_EQ(server->OpenConnectionCount(), kCap);
  const std::string request = "GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Exchange(plain, request).ends_with("served /fresh"));
    EXPECT_TRUE(Exchange(tls, request, context.get()).ends_with("served /fresh"));
  }
}

// Room at the cap comes from the address with the most connections waiting
// on their client; its streams and the requests it has handled weigh
// nothing. A site behind one address with many streams keeps its idle
// kept-alive connection while silent connections from two other addresses,
// two each, make room. (Before, every open connection of an address counted,
// and the site's one waiting connection was the first closed.)
TEST(HttpServer, AtTheCapAnAddressIsWeighedByItsConnectionsThatWaitOnTheirClientOnly) {
  constexpr std::size_t kStreams = 6;
  constexpr std::size_t kCap = kStreams + 6;
  constexpr const char* kSite = "127.0.0.3";
  auto config = LoopbackConfig();
  config.MaxConnections = kCap;
  config.KeepAlive = true;
  config.IoThreads = 2;
  config.HeadTimeout = 120s;
  config.ReadTimeout = 120s;
  config.FirstReadGrace = 0ms;
  std::mutex mutex;
  std::vector<std::shared_ptr<HttpStream>> streams;
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
    if (request.Document == "/stream") {
      HttpResponse head;
      head.ContentType = "multipart/x-mixed-replace; boundary=--myBoundary";
      std::lock_guard guard(mutex);
      streams.push_back(connection.OpenStream(head));
      return;
    }
    response.Body = "served " + request.Document;
  });
  const std::uint16_t port = server->BoundPorts()[0];
  std::vector<std::unique_ptr<Client>> watching;
  for (std::size_t i = 0; i < kStreams; ++i) {
    watching.push_back(std::make_unique<Client>(port, kSite));
    ASSERT_TRUE(watching.back()->Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_NE(watching.back()->ReadUntil("\r\n\r\n").find("200"), std::string::npos);
  }
  // The site's kept-alive connection, idle longer than any silent one.
  Client kept(port, kSite);
  ASSERT_TRUE(kept.Send("GET /first HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(kept.ReadAnswer().ends_with("served /first"));
  // The other slots: part of a head, two from each of two addresses, and
  // one of a third.
  std::vector<std::unique_ptr<Client>> silent;
  for (const char* from : {"127.0.1.1", "127.0.1.1", "127.0.1.2", "127.0.1.2", "127.0.1.3"}) {
    silent.push_back(std::make_unique<Client>(port, from));
    ASSERT_TRUE(silent.back()->Send("GET / HTTP/1.1\r\nHost: h\r\nX-Pad: a"));
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kStreams + 1 + silent.size(); }, 5s));
  }
  ASSERT_EQ(server->OpenConnectionCount(), kCap);
  // A newcomer closes the oldest of the addresses with the most waiting.
  EXPECT_TRUE(Exchange(port, "GET /fresh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").ends_with("served /fresh"));
  EXPECT_TRUE(testing::WaitUntil([&] { return silent[0]->Readable(); }, 5s));
  ASSERT_TRUE(kept.Send("GET /second HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(kept.ReadAnswer().ends_with("served /second"));
  std::lock_guard guard(mutex);
  for (auto& stream : streams) EXPECT_TRUE(stream->IsOpen());
  streams.clear();
}

// At the cap, when the connections that wait are all spared for their first
// read, the listeners pause until one may go (its grace, its first read, a
// close): they are not re-posted at once to fail again, turning the loops
// without pause (two cores for the grace, before).
TEST(HttpServer, AtTheCapListenersWaitQuietlyForConnectionsSparedForTheirFirstRead) {
  constexpr std::size_t kCap = 4;
  auto config = LoopbackConfig();
  config.MaxConnections = kCap;
  config.IoThreads = 2;
  config.HeadTimeout = 120s;
  config.ReadTimeout = 120s;
  config.FirstReadGrace = 120s;
  auto server = Started(config, [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    response.Body = "served";
  });
  const std::uint16_t port = server->BoundPorts()[0];
  std::vector<std::unique_ptr<Client>> silent;
  for (std::size_t i = 0; i < kCap; ++i) {
    silent.push_back(std::make_unique<Client>(port, "127.0.0.2"));
    ASSERT_TRUE(silent.back()->Connected());
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kCap; }, 5s));
  // Newcomers beyond the cap: each listener takes one and holds it.
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<Client>(port, "127.0.0.3"));
    ASSERT_TRUE(waiting.back()->Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  }
  EXPECT_TRUE(testing::StaysIdle(::getpid())) << "the listeners turn while they wait for room";
  // A silent one that speaks is no longer spared: the newcomers get its
  // room and the others' in turn.
  for (auto& client : silent) ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: h\r\nX-Pad: a"));
  for (auto& client : waiting) EXPECT_TRUE(client->ReadToEnd().ends_with("served"));
}

// Requests that wait for a handler hold their connections past their heads:
// one address that keeps every slot so, its handlers blocked, would keep
// every other address in the backlog. At the cap the address with the most
// waiting gives up its newest: answered 503 with Retry-After and the reason,
// and closed. A client at another address is answered at once, three times
// of three, though the holder sends a new request as soon as one of its own
// is refused and the client sends its body apart from its head (a
// connection that has just begun to wait on its client is not closed for
// room while requests wait); the requests that run are never refused.
// (Before, the client waited in the backlog until a handler returned.)
TEST(HttpServer, AtTheCapTheAddressWithTheMostRequestsWaitingForAHandlerGivesUpItsNewest) {
  constexpr std::size_t kCap = 64;
  constexpr const char* kHolder = "127.0.0.2";
  ASSERT_TRUE(HttpServerTestDescriptorsFor(2 * static_cast<int>(kCap)));
  // A write to a connection the server has closed fails instead of ending the test.
  const auto brokenPipes = ::signal(SIGPIPE, SIG_IGN);
  const std::shared_ptr<void> restoreBrokenPipes(nullptr, [&](void*) { ::signal(SIGPIPE, brokenPipes); });
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    auto config = LoopbackConfig({tls});
    config.MaxConnections = kCap;
    config.KeepAlive = true;
    config.IoThreads = 2;
    config.HandlerThreads = 2;
    config.SpareHandlerThreads = 1;
    // Nothing ends by a time-out while the test runs, a connection is spared
    // until its first read, and one whose body is on its way is not closed
    // for room however long a busy machine takes to bring the holder's next
    // connection (past RoomAfterWaiting the body's connection went first):
    // only the cap decides.
    config.HeadTimeout = 120s;
    config.ReadTimeout = 120s;
    config.FirstReadGrace = 120s;
    config.RoomAfterWaiting = 120s;
    // A body waits on its client, as every body does on PlatewiseDatabase.
    config.SenderKnown = [](const HttpRequest&) { return false; };
    LayerLog log;
    config.Log = [&](const std::string& line) { log.Add(line); };
    std::mutex mutex;
    std::condition_variable_any released;  // a stop wakes it too, should the test fail
    bool release = false;
    std::atomic<int> held{0};
    auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
      if (request.Document == "/hold") {
        ++held;
        std::unique_lock lock(mutex);
        released.wait(lock, connection.StopToken(), [&] { return release; });
      }
      response.Body = "served " + request.Document + " " + request.Body;
    });
    const std::uint16_t port = server->BoundPorts()[0];
    const auto context = MakeClientContext();
    const auto open = [&](const char* from) {
      auto client = std::make_unique<Client>(port, from);
      EXPECT_TRUE(client->Connected());
      if (tls) {
        EXPECT_TRUE(client->StartTls(context.get()));
      }
      return client;
    };
    // The holder's clients whose requests were sent; one is refused when it
    // can read.
    std::vector<std::unique_ptr<Client>> holding;
    // A client of the holder and the sending of its request, on a thread of
    // its own (over TLS the handshake waits for room); it joins holding once
    // sent.
    struct Sending {
      std::unique_ptr<Client> client;
      std::future<bool> sent;
    };
    const auto sendHold = [&] {
      Sending next{std::make_unique<Client>(port, kHolder), {}};
      EXPECT_TRUE(next.client->Connected());
      next.sent = std::async(std::launch::async, [&, client = next.client.get()] {
        if (tls && !client->StartTls(context.get())) return false;
        return client->Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
      });
      return next;
    };
    const auto joinHolding = [&](Sending& next) {
      const bool sent = next.sent.get();
      holding.push_back(std::move(next.client));
      return sent;
    };
    const auto hold = [&] {
      Sending next = sendHold();
      return joinHolding(next);
    };
    const auto refusedCount = [&] {
      return static_cast<std::size_t>(
          std::count_if(holding.begin(), holding.end(), [](const auto& client) { return client->Readable(); }));
    };
    // Two run, the rest wait for them.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(hold());
    ASSERT_TRUE(testing::WaitUntil([&] { return held == 2; }, 10s));
    const std::vector<Client*> running{holding[0].get(), holding[1].get()};
    for (std::size_t round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // The holder takes every slot again.
      while (holding.size() - refusedCount() < kCap) ASSERT_TRUE(hold());
      ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kCap; }, 20s));
      const auto start = Clock::now();
      auto other = open("127.0.0.1");
      ASSERT_TRUE(other->Send("POST /look HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"));
      // The holder's next request comes while the body is on its way: it
      // takes the slot of another of its own. Over plain connections the two
      // listeners may take the two connections in either order; when the
      // holder's is placed first, its request is the holder's newest when the
      // other client's arrives, and the one refused for it: two of the
      // holder's are refused either way, counted once the next has joined.
      Sending next = sendHold();
      ASSERT_EQ(next.sent.wait_for(10s), std::future_status::ready);
      ASSERT_TRUE(joinHolding(next));
      ASSERT_TRUE(testing::WaitUntil([&] { return refusedCount() == 2 * (round + 1); }, 5s)) << refusedCount();
      ASSERT_TRUE(other->Send("body"));
      const std::string answer = other->ReadToEnd(5s);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
      EXPECT_TRUE(answer.ends_with("served /look body")) << answer;
      EXPECT_LT(Clock::now() - start, 5s);
      // Its slot is the holder's next.
      other.reset();
      ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kCap - 1; }, 10s));
    }
    // Each refused request was told why, whole, and its connection closed.
    for (auto& client : holding) {
      if (!client->Readable()) continue;
      const std::string answer = client->ReadToEnd(5s);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
      EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
      EXPECT_TRUE(answer.ends_with("The server is at its limit of 64 connections and your address holds the most "
                                   "requests waiting for a handler: this one was refused to make room for another "
                                   "client; try again later.\n"))
          << answer;
      EXPECT_TRUE(client->Closed());
    }
    EXPECT_EQ(held, 2) << "a refused request ran";
    EXPECT_TRUE(log.Contains("Connection limit of 64 reached; answered 503 to"));
    {
      std::lock_guard guard(mutex);
      release = true;
    }
    released.notify_all();
    // The others, the two that ran first among them, are served in turn.
    for (auto& client : holding) {
      if (client->Closed()) continue;
      EXPECT_TRUE(client->ReadAnswer(20s).ends_with("served /hold "));
    }
    EXPECT_EQ(static_cast<std::size_t>(held), holding.size() - 6);
    for (Client* first : running) EXPECT_FALSE(first->Closed());
  }
}

// When every slot is held by a connection past its head (requests being
// handled), a new connection waits in the system's backlog until one closes.
TEST(HttpServer, TheConnectionCapHoldsAndNewConnectionsWaitForRoom) {
  auto config = LoopbackConfig();
  config.MaxConnections = 3;
  LayerLog log;
  config.Log = [&](const std::string& line) { log.Add(line); };
  std::mutex mutex;
  std::condition_variable_any released;  // a stop wakes it too, should the test fail
  int releases = 0;
  std::atomic<int> busy{0};
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
    if (request.Document == "/busy") {
      ++busy;
      std::unique_lock lock(mutex);
      if (released.wait(lock, connection.StopToken(), [&] { return releases > 0; })) --releases;
    }
    response.Body = "served";
  });
  const std::uint16_t port = server->BoundPorts()[0];
  std::vector<std::unique_ptr<Client>> handled;
  for (int i = 0; i < 3; ++i) {
    handled.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(handled.back()->Send("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return busy == 3; }, 5s));
  ASSERT_EQ(server->OpenConnectionCount(), 3u);

  // The fourth is taken by the system's backlog, not by the server.
  Client fourth(port);
  ASSERT_TRUE(fourth.Connected());
  ASSERT_TRUE(fourth.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(fourth.ReadToEnd(500ms), "");
  EXPECT_EQ(server->OpenConnectionCount(), 3u);
  EXPECT_TRUE(log.Contains("Connection limit of 3 reached"));

  {
    std::lock_guard guard(mutex);
    releases = 3;
  }
  released.notify_all();
  // Room for more: the waiting connection is served.
  const std::string answer = fourth.ReadToEnd(5s);
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(answer.ends_with("served"));
}

// At the cap with every slot held by streams and requests being handled, a
// stream that its owner gives up (StreamForRoom) ends and a new connection
// takes its slot; the owner is asked again once a stream's handler has
// returned, so a connection that came while none could be given up is served
// as soon as one can.
TEST(HttpServer, AtTheCapAStreamItsOwnerGivesUpMakesRoom) {
  auto config = LoopbackConfig();
  config.MaxConnections = 4;
  config.IoThreads = 2;
  // The stream given up writes what is queued on it within this, however
  // slowly the test's client reads it.
  config.LingerTime = 120s;
  config.ReadTimeout = 120s;
  LayerLog log;
  config.Log = [&](const std::string& line) { log.Add(line); };
  std::mutex mutex;
  std::condition_variable_any released;  // a stop wakes it too, should the test fail
  bool release = false;
  std::atomic<int> holding{0};
  // The owner gives up its oldest stream only while it holds four.
  std::deque<std::shared_ptr<HttpStream>> streams;
  config.StreamsMayMakeRoom = [&] {
    std::lock_guard guard(mutex);
    return streams.size() >= 4;
  };
  config.StreamForRoom = [&]() -> std::shared_ptr<HttpStream> {
    std::lock_guard guard(mutex);
    if (streams.size() < 4) return nullptr;
    auto oldest = std::move(streams.front());
    streams.pop_front();
    return oldest;
  };
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
    if (request.Document == "/ping") {
      response.Body = "served";
      return;
    }
    std::unique_lock lock(mutex);
    if (request.Document == "/hold-then-stream") {
      ++holding;
      released.wait(lock, connection.StopToken(), [&] { return release; });
    }
    HttpResponse head;
    head.Body = "open\n";
    streams.push_back(connection.OpenStream(head));
  });
  const std::uint16_t port = server->BoundPorts()[0];
  std::vector<std::unique_ptr<Client>> streamClients;
  for (int i = 0; i < 3; ++i) {
    streamClients.push_back(std::make_unique<Client>(port, "127.0.0.2"));
    ASSERT_TRUE(streamClients.back()->Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(streamClients.back()->ReadUntil("open\n").ends_with("open\n")) << i;
  }
  streamClients.push_back(std::make_unique<Client>(port, "127.0.0.2"));
  ASSERT_TRUE(streamClients.back()->Send("GET /hold-then-stream HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(testing::WaitUntil([&] { return holding == 1; }, 10s));
  ASSERT_EQ(server->OpenConnectionCount(), 4u);
  // An answer queued on the oldest stream, more than the sockets between
  // the two ends hold: its client reads nothing of it yet.
  const std::string queued = std::string(32u << 20, 'q') + "end of the queued answer\n";
  {
    std::lock_guard guard(mutex);
    ASSERT_EQ(streams.front()->Write(queued), HttpStream::WriteResult::Queued);
  }

  // Nothing may give up its slot yet: the new client waits in the backlog
  // until the fourth stream's handler has returned.
  Client other(port, "127.0.0.1");
  ASSERT_TRUE(other.Send("GET /ping HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(testing::WaitUntil([&] { return log.Contains("new connections wait until one closes"); }, 10s));
  {
    std::lock_guard guard(mutex);
    release = true;
  }
  released.notify_all();
  const std::string answer = other.ReadToEnd(20s);
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_TRUE(answer.ends_with("served")) << answer;
  // The oldest stream ended for it, once what was queued on it had gone;
  // the others live on.
  ASSERT_TRUE(streamClients.back()->ReadUntil("open\n").ends_with("open\n"));
  const std::string ended = streamClients.front()->ReadToEnd(60s);
  EXPECT_TRUE(streamClients.front()->Closed());
  EXPECT_TRUE(ended.ends_with(queued)) << ended.size() << " bytes, " << queued.size() << " queued";
  for (std::size_t i = 1; i < streamClients.size(); ++i) EXPECT_FALSE(streamClients[i]->Readable()) << i;
  EXPECT_TRUE(log.Contains("Connection limit of 4 reached; ended 1 stream(s) that their owner gave up to make room"));
}

// A TLS connection that has sent nothing, or only part of its first record,
// holds no TLS state: its stream and its buffers (some 90 KB) are made when
// its hello has come whole.
TEST(HttpServer, ASilentTlsConnectionCostsLittle) {
  constexpr int kSilent = 1000;
  if (!HttpServerTestDescriptorsFor(kSilent)) GTEST_SKIP() << "not enough descriptors for the clients and the server";
  auto config = LoopbackConfig({true});
  config.IoThreads = 2;
  auto server = Started(config, [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    response.Body = "served";
  });
  const std::uint16_t port = server->BoundPorts()[0];
  const auto context = MakeClientContext();
  // One served before, so that what every TLS connection shares is made.
  ASSERT_TRUE(Exchange(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", context.get()).ends_with("served"));

  std::vector<std::unique_ptr<Client>> silent;
  silent.reserve(kSilent);
  const std::size_t growth = testing::PeakGrowthHere([&] {
    for (int i = 0; i < kSilent; ++i) {
      silent.push_back(std::make_unique<Client>(port));
      ASSERT_TRUE(silent.back()->Connected());
      // Every other one sends the first bytes of a handshake record of 512
      // bytes, or only a byte of its header, and stops.
      if (i % 4 == 1) {
        ASSERT_TRUE(silent.back()->Send(std::string("\x16\x03\x01\x02\x00", 5) + std::string(100, 'h')));
      }
      if (i % 4 == 3) {
        ASSERT_TRUE(silent.back()->Send("\x16"));
      }
    }
    ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kSilent; }, 10s));
  });
  std::printf("%d TLS connections silent or with part of a record: %zu KB\n", kSilent, growth / 1024);
  // Before the TLS state was put off, about 89 KB each (89 MB here).
  EXPECT_LT(growth, kSilent * std::size_t{16 * 1024} * testing::kSanitizerMemoryScale);
  // Nor do their parts of records, left unread in their sockets, turn the
  // loops that wait for the rest (each such connection took a core before).
  EXPECT_TRUE(testing::StaysIdle(::getpid())) << "the server spins on parts of first records";
  // They still get their TLS when they speak.
  Client late(port);
  ASSERT_TRUE(late.StartTls(context.get()));
  ASSERT_TRUE(late.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(late.ReadToEnd().ends_with("served"));
  ASSERT_TRUE(silent.front()->StartTls(context.get()));
  ASSERT_TRUE(silent.front()->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(silent.front()->ReadToEnd().ends_with("served"));
  // One that closes with part of a record is let go at once, not at its
  // head's deadline: counted from the silent ones alone, once the two served
  // have gone.
  late.CloseNow();
  silent.front()->CloseNow();
  ASSERT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kSilent - 1; }, 10s));
  silent[1]->CloseNow();
  EXPECT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kSilent - 2; }, 5s));
  // So is one whose part is shorter than a record's header.
  silent[3]->CloseNow();
  EXPECT_TRUE(testing::WaitUntil([&] { return server->OpenConnectionCount() == kSilent - 3; }, 5s));
}

TEST(HttpServer, AcceptingSurvivesRunningOutOfDescriptors) {
  auto config = LoopbackConfig();
  config.IoThreads = 1;
  LayerLog log;
  config.Log = [&](const std::string& line) { log.Add(line); };
  auto server = Started(config, [](const HttpRequest&, HttpResponse& response, HttpConnection&) {
    response.Body = "still here";
  });
  const std::uint16_t port = server->BoundPorts()[0];

  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  {
    // Room for a few dozen more descriptors, then clients until none is left:
    // the server's accepts then fail for want of descriptors.
    int used = 0;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) used = fd + 1;
    }
    rlimit lowered = original;
    lowered.rlim_cur = static_cast<rlim_t>(used + 40);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 200; ++i) {
      auto client = std::make_unique<Client>(port);
      if (!client->Connected()) break;
      clients.push_back(std::move(client));
    }
    const auto waiting = Clock::now();
    while (!log.Contains("failed") && Clock::now() - waiting < 5s) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(log.Contains("Accepting on port " + std::to_string(port) + " failed"));
    std::this_thread::sleep_for(300ms);  // several failed attempts in a row
  }  // the clients go
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

  const std::string answer = Exchange(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(StatusLineOf(answer), "HTTP/1.1 200 OK");
  EXPECT_TRUE(answer.ends_with("still here"));
  const auto waiting = Clock::now();
  while (!log.Contains("works again") && Clock::now() - waiting < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.Contains("works again"));
}

TEST(HttpServer, AThousandStreamsNeedNoThreadEach) {
  constexpr int kStreams = 1000;
  if (!HttpServerTestDescriptorsFor(kStreams)) GTEST_SKIP() << "not enough descriptors for the clients and the server";

  auto config = LoopbackConfig();
  config.IoThreads = 2;
  config.HandlerThreads = 4;
  std::mutex mutex;
  std::vector<std::shared_ptr<HttpStream>> streams;
  std::atomic<int> closed{0};
  auto server = Started(config, [&](const HttpRequest&, HttpResponse&, HttpConnection& connection) {
    HttpResponse head;
    head.Reason = "";
    head.ContentType = "multipart/x-mixed-replace; boundary=--myBoundary";
    auto stream = connection.OpenStream(head);
    ASSERT_NE(stream, nullptr);
    stream->SetOnClosed([&] { ++closed; });
    std::lock_guard guard(mutex);
    streams.push_back(std::move(stream));
  });
  const int threadsBefore = ProcessThreads();
  const std::uint16_t port = server->BoundPorts()[0];
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->Connected()) << i;
    ASSERT_TRUE(clients.back()->Send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  for (auto& client : clients) ASSERT_NE(client->ReadUntil("\r\n\r\n", 10s).find("200"), std::string::npos);
  // A head can reach its client before its handler has kept the stream.
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::lock_guard guard(mutex);
    return streams.size() == static_cast<std::size_t>(kStreams);
  }, 10s));
  EXPECT_EQ(server->OpenConnectionCount(), static_cast<std::size_t>(kStreams));
  // The pool's threads at most: nothing grew with the streams.
  EXPECT_LE(ProcessThreads(), threadsBefore + 4);

  // One writer reaches every stream without blocking.
  {
    std::lock_guard guard(mutex);
    for (auto& stream : streams) EXPECT_EQ(stream->Write(StreamPart(7)), HttpStream::WriteResult::Queued);
  }
  for (auto& client : clients) EXPECT_NE(client->ReadUntil(StreamPart(7), 10s).find(StreamPart(7)), std::string::npos);

  // Clients that leave end their streams; streams let go end their connections.
  for (int i = 0; i < kStreams / 2; ++i) clients[i]->CloseNow();
  const auto waiting = Clock::now();
  while (closed < kStreams / 2 && Clock::now() - waiting < 10s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed, kStreams / 2);
  {
    std::lock_guard guard(mutex);
    streams.clear();
  }
  for (int i = kStreams / 2; i < kStreams; ++i) {
    clients[i]->ReadToEnd(10s);
    EXPECT_TRUE(clients[i]->Closed()) << i;
  }
  while (server->OpenConnectionCount() != 0 && Clock::now() - waiting < 20s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server->OpenConnectionCount(), 0u);
}

TEST(HttpServer, AStreamWhoseClientStopsReadingFillsUpInsteadOfBlocking) {
  auto config = LoopbackConfig();
  config.StreamQueueBytes = 256 * 1024;
  std::promise<std::shared_ptr<HttpStream>> opened;
  auto server = Started(config, [&](const HttpRequest&, HttpResponse&, HttpConnection& connection) {
    opened.set_value(connection.OpenStream(HttpResponse{}));
  });
  Client client(server->BoundPorts()[0]);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto stream = opened.get_future().get();
  ASSERT_NE(stream, nullptr);
  const std::string chunk(64 * 1024, 'x');
  HttpStream::WriteResult result = HttpStream::WriteResult::Queued;
  const auto begin = Clock::now();
  int written = 0;
  while (result == HttpStream::WriteResult::Queued && written < 10000) {
    result = stream->Write(chunk);
    ++written;
  }
  EXPECT_EQ(result, HttpStream::WriteResult::Full);  // the socket buffers filled, then the queue
  EXPECT_LT(Clock::now() - begin, 2s);
  EXPECT_LE(stream->QueuedBytes(), config.StreamQueueBytes + chunk.size()) << "the bound and one write at most";

  std::promise<void> ended;
  stream->SetOnClosed([&] { ended.set_value(); });
  client.CloseNow();
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(stream->IsOpen());
  EXPECT_EQ(stream->Write("late"), HttpStream::WriteResult::Closed);
}

// The bound is on what waits, not on one write: a client that reads gets a
// write many times the bound whole.
TEST(HttpServer, AStreamTakesAWriteLargerThanItsBoundWhenLittleWaits) {
  auto config = LoopbackConfig();
  config.StreamQueueBytes = 64 * 1024;
  std::promise<std::shared_ptr<HttpStream>> opened;
  auto server = Started(config, [&](const HttpRequest&, HttpResponse&, HttpConnection& connection) {
    opened.set_value(connection.OpenStream(HttpResponse{}));
  });
  Client client(server->BoundPorts()[0]);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto stream = opened.get_future().get();
  ASSERT_NE(stream, nullptr);
  const std::string large(1024 * 1024, 'y');
  EXPECT_EQ(stream->Write(large), HttpStream::WriteResult::Queued);
  stream->Close();
  const std::string received = client.ReadToEnd(10s);
  EXPECT_NE(received.find(large), std::string::npos) << received.size() << " bytes";
}

// With a gather time, a write to a quiet stream leaves at once and the writes
// that follow within the time leave together at its end: none early, none
// lost, each writer's in its order, and a close waits for them.
TEST(HttpServer, AStreamsWritesWithinItsGatherTimeLeaveTogetherAtItsEnd) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    auto config = LoopbackConfig({tls});
    constexpr auto gather = 800ms;
    config.StreamGatherTime = gather;
    std::promise<std::shared_ptr<HttpStream>> opened;
    auto server = Started(config, [&](const HttpRequest&, HttpResponse&, HttpConnection& connection) {
      opened.set_value(connection.OpenStream(HttpResponse{}));
    });
    const auto context = MakeClientContext();
    Client client(server->BoundPorts()[0]);
    ASSERT_TRUE(client.Connected());
    if (tls) {
      ASSERT_TRUE(client.StartTls(context.get()));
    }
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto stream = opened.get_future().get();
    ASSERT_NE(stream, nullptr);

    const auto begin = Clock::now();
    ASSERT_EQ(stream->Write("<first>"), HttpStream::WriteResult::Queued);
    std::string received = client.ReadUntil("<first>");
    ASSERT_NE(received.find("<first>"), std::string::npos);
    EXPECT_LT(Clock::now() - begin, gather) << "a quiet stream waited";
    ASSERT_EQ(stream->Write("<second>"), HttpStream::WriteResult::Queued);
    ASSERT_EQ(stream->Write("<third>"), HttpStream::WriteResult::Queued);
    received += client.ReadUntil("<third>");
    EXPECT_GE(Clock::now() - begin, gather - 50ms) << "writes within the gather time left early";
    EXPECT_NE(received.find("<first><second><third>"), std::string::npos) << received;

    // Four writers at once, across several gather times, then a close while
    // the last ones are gathered.
    constexpr int kWriters = 4;
    constexpr int kWrites = 200;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&stream, writer] {
        for (int i = 0; i < kWrites; ++i) {
          stream->Write("<" + std::to_string(writer) + ":" + std::to_string(i) + ">");
          if (i % 50 == 49) std::this_thread::sleep_for(300ms);
        }
      });
    }
    for (auto& writer : writers) writer.join();
    stream->Close();
    received += client.ReadToEnd(10s);
    for (int writer = 0; writer < kWriters; ++writer) {
      std::size_t at = 0;
      for (int i = 0; i < kWrites; ++i) {
        const std::string mark = "<" + std::to_string(writer) + ":" + std::to_string(i) + ">";
        const std::size_t found = received.find(mark, at);
        ASSERT_NE(found, std::string::npos) << mark << " lost or out of order";
        at = found + mark.size();
      }
    }
  }
}

TEST(HttpServer, HandlersThatNeverWaitRunOnTheirIoThread) {
  auto config = LoopbackConfig();
  config.IoThreads = 2;
  config.RunInline = [](const HttpRequest& request) { return request.Document.starts_with("/inline"); };
  std::mutex mutex;
  std::vector<std::string> threads;
  auto server = Started(config, [&](const HttpRequest& request, HttpResponse& response, HttpConnection& connection) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard guard(mutex);
      threads.emplace_back(name);
    }
    if (request.Document == "/inline/stream") {
      // Its writes queue on the thread that runs it, and nothing waits.
      ASSERT_TRUE(WriteStreamHead(connection));
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(connection.WriteRaw(StreamPart(i)));
      EXPECT_FALSE(connection.WaitUntilClosed(10s));
      return;
    }
    response.Body = request.Document;
  });
  const std::uint16_t port = server->BoundPorts()[0];
  EXPECT_TRUE(Exchange(port, "GET /inline HTTP/1.1\r\nHost: h\r\n\r\n").ends_with("/inline"));
  EXPECT_TRUE(Exchange(port, "GET /pool HTTP/1.1\r\nHost: h\r\n\r\n").ends_with("/pool"));
  const auto begin = Clock::now();
  const std::string streamed = Exchange(port, "GET /inline/stream HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_LT(Clock::now() - begin, 5s);
  EXPECT_EQ(streamed, kStreamHead + StreamPart(0) + StreamPart(1) + StreamPart(2));
  std::lock_guard guard(mutex);
  EXPECT_EQ(threads, (std::vector<std::string>{"HTTP I/O", "HTTP handler", "HTTP I/O"}));
}

}  // namespace
}  // namespace sentrova::platform
