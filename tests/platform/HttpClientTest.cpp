/*
 * Tests the HTTP client's three ways of sending: SendHttpRequest, which blocks,
 * SendHttpRequestAsync from a plain thread, and SendHttpRequestAsync posted onto a test I/O loop.
 * Most cases run through all three and expect the same results. Requests go to loopback peers:
 * FakeHttpPeer answers as set up and records what it received, RawHttpPeer scripts raw bytes and
 * records them, and SilentPeer holds connections without answering. Send turns the asynchronous
 * ways into a blocking call by waiting on a promise that the completion fulfils, and it notes
 * which thread ran the completion. Later sections compare the loop client with libcurl byte for
 * byte and result for result, and check upload failures and refused FTP values.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/AsyncHttpClient.h"
#include "platform/FileUpload.h"
#include "platform/HttpServer.h"
#include "platform/IoContexts.h"
#include "platform/LoopHttpClient.h"
#include "platform/ThreadName.h"
#include "tests/peers/FakeHttpPeer.h"
#include "tests/peers/FtpCommandPeer.h"
#include "tests/peers/RawHttpPeer.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ProcessThreads.h"

namespace sentrova::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeHttpPeer;
using testing::PeerAnswer;
using testing::PeerAuthScheme;
using testing::PeerClientCertificates;
using testing::RecordedRequest;
using testing::TestCertificates;

// One set of test certificates for all tests here.
const TestCertificates& Certificates() { return TestCertificates::Shared(); }

// A request to the peer; an HTTPS peer is verified against the test CA.
HttpClientRequest To(const FakeHttpPeer& peer, std::string_view path = "/") {
  HttpClientRequest request;
  request.Url = peer.Url(path);
  // HTTPS URLs get the test CA, so verification passes without being turned off.
  if (request.Url.starts_with("https:")) request.CaFile = Certificates().CaFile;
  return request;
}

std::string Describe(const HttpClientResult& result) {
  // The error kind's name and the message together, for failure output.
  return std::string(TransferErrorName(result.ErrorKind)) + ": " + result.Error;
}

// The lines named X-..., as (name, value), in order.
std::vector<HttpHeaders::Item> CustomLines(const HttpHeaders& headers) {
  std::vector<HttpHeaders::Item> lines;
  for (const auto& line : headers.Items()) {
    // The name must be longer than two characters and start with X- or x-, so a bare "X-" is left
    // out. Order and duplicates are kept for comparison.
    if (line.first.size() > 2 && (line.first[0] == 'X' || line.first[0] == 'x') && line.first[1] == '-') {
      lines.push_back(line);
    }
  }
  return lines;
}

// The ways to send: each case below runs through all of them, as their
// options and results must be the same. SendHttpRequestAsync from an I/O loop
// runs plain HTTP to an address on that loop (the loop client), and the rest
// through libcurl like a call from any other thread.
enum class Way { Blocking, Async, OnLoop };
// Tests that index kWays rely on this order.
constexpr Way kWays[] = {Way::Blocking, Way::Async, Way::OnLoop};

const char* Name(Way way) {
  switch (way) {
    case Way::Blocking:
      return "SendHttpRequest";
    case Way::Async:
      return "SendHttpRequestAsync";
    case Way::OnLoop:
      return "SendHttpRequestAsync on an I/O loop";
  }
  return "";
}

// An I/O loop of the tests' own, started on first use.
constexpr const char* kTestLoopName = "Test loop";
IoContexts& TestLoop() {
  // Function-local statics build one loop with one thread on the first call. The comma expression
  // runs Start once, because a static's initialiser runs once even when threads race to it.
  static IoContexts loops(kTestLoopName, 1);
  static const bool started = (loops.Start(), true);
  (void)started;
  return loops;
}

// The outcome of the request, sent the given way; for the asynchronous ways
// this thread waits for the completion. thread receives the name of the
// thread that ran it.
HttpClientResult Send(const HttpClientRequest& request, Way way, std::string* thread = nullptr) {
  // The blocking way returns at once; no thread name is recorded for it.
  if (way == Way::Blocking) return SendHttpRequest(request);
  // Shared ownership keeps the promise alive for the completion even if this thread has given up
  // waiting and returned.
  auto outcome = std::make_shared<std::promise<std::pair<HttpClientResult, std::string>>>();
  auto pending = outcome->get_future();
  HttpClientDone done = [outcome](HttpClientResult result) {
    // The name is taken inside the completion, so it names the thread that ran it, such as "HTTP
    // client" or kTestLoopName.
    outcome->set_value({std::move(result), GetCurrentThreadName()});
  };
  if (way == Way::Async) {
    SendHttpRequestAsync(request, std::move(done));
  } else {
    // Posted so that SendHttpRequestAsync is called on the loop's own thread, which is what lets
    // plain HTTP go through the loop client.
    boost::asio::post(TestLoop().At(0), [request, done = std::move(done)]() mutable {
      SendHttpRequestAsync(std::move(request), std::move(done));
    });
  }
  // A completion that never comes fails the test after 30 s and yields an empty result instead of
  // hanging.
  if (pending.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the completion never came";
    return {};
  }
  auto [result, name] = pending.get();
  if (thread != nullptr) *thread = name;
  return result;
}

using sentrova::testing::ProcessThreads;

template <class F>
std::chrono::milliseconds Timed(F&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// ---------------------------------------------------------------------------
// Requests as sent, answers as received

TEST(HttpClient, MethodsArriveWithTheirBodyAndOrderedHeaders) {
  struct Case {
    std::string method;
    std::string body;
    std::string contentType;
    std::string expectedContentType;  // as the peer records it; empty: no line
  };
  // The explicit length keeps the NUL and what follows it; the literal alone would stop at the
  // NUL, giving one byte.
  const std::string binary("a\0b\r\n{\"x\":1}", 12);
  const std::vector<Case> cases = {
      {"GET", "", "", ""},
      {"GET", "query in a body", "text/plain", "text/plain"},
      {"POST", binary, "application/json", "application/json"},
      {"POST", "", "", ""},
      {"PATCH", binary, "", ""},  // no form content type of the library's own
      {"PUT", "put", "text/plain", "text/plain"},
      {"DELETE", "", "", ""},
      {"PROPFIND", "<x/>", "text/xml", "text/xml"},
  };
  // Every way over plain HTTP and over TLS, each pair with a fresh peer.
  for (const Way way : kWays) for (const bool tls : {false, true}) {
    FakeHttpPeer peer({.Tls = tls});
    // Reply serves this answer to every request that follows.
    peer.Reply(PeerAnswer{.ContentType = "text/plain", .Body = "answer"}.Header("X-Answer", "1"));
    for (const auto& testCase : cases) {
      SCOPED_TRACE(testCase.method + (tls ? " over https" : " over http") + " body " + testCase.body + " " + Name(way));
      HttpClientRequest request = To(peer, "/path/a%20b?q=1&r=%2F");
      request.Method = testCase.method;
      request.Body = testCase.body;
      request.ContentType = testCase.contentType;
      // Two lines differing only in case, an empty value and a value holding a colon must each
      // arrive as a line of its own, in this order.
      request.Headers.Add("X-First", "1");
      request.Headers.Add("X-Dup", "a");
      request.Headers.Add("x-dup", "b");
      request.Headers.Add("X-Empty", "");
      request.Headers.Add("X-Spaced", "value with: colon");
      // The caller's Connection line goes out as given.
      request.Headers.Add("Connection", "Close");

      const HttpClientResult result = Send(request, way);
      ASSERT_TRUE(result.Ok()) << Describe(result);
      EXPECT_EQ(result.Status, 200);
      EXPECT_EQ(result.Body, "answer");
      EXPECT_EQ(result.Headers.Get("x-answer"), "1");

      const RecordedRequest seen = peer.LastRequest();
      EXPECT_EQ(seen.Method, testCase.method);
      EXPECT_EQ(seen.Target, "/path/a%20b?q=1&r=%2F");
      EXPECT_EQ(seen.Body, testCase.body);
      EXPECT_EQ(seen.Version, 11);
      EXPECT_EQ(seen.Tls, tls);
      const std::vector<HttpHeaders::Item> expectedLines = {
          {"X-First", "1"}, {"X-Dup", "a"}, {"x-dup", "b"}, {"X-Empty", ""}, {"X-Spaced", "value with: colon"}};
      // Only the X- lines are compared, so lines the client adds itself do not matter here.
      EXPECT_EQ(CustomLines(seen.Headers), expectedLines);
      EXPECT_EQ(seen.Headers.Get("Connection"), "Close");
      EXPECT_EQ(seen.Headers.Get("Content-Type"), testCase.expectedContentType);
      // A Content-Type line appears only when the request set one; PATCH with a body gets none of
      // the library's own.
      EXPECT_EQ(seen.Headers.Contains("Content-Type"), !testCase.expectedContentType.empty());
      // No Expect line, whatever the body.
      EXPECT_FALSE(seen.Headers.Contains("Expect"));
      // The length is only checked where there is a body or the method is POST or PATCH; an empty
      // POST must carry Content-Length: 0.
      if (!testCase.body.empty() || testCase.method == "POST" || testCase.method == "PATCH") {
        EXPECT_EQ(seen.Headers.Get("Content-Length"), std::to_string(testCase.body.size()));
      }
    }
    peer.ClearRequests();
  }
}

TEST(HttpClient, SendsTheChosenHttpVersion) {
  FakeHttpPeer peer;
  // Each HttpVersion with the number the peer records for it.
  const auto versions = {std::pair{HttpVersion::Http10, 10}, std::pair{HttpVersion::Http11, 11}};
  for (const Way way : kWays) for (const auto& [version, expected] : versions) {
    SCOPED_TRACE(std::to_string(expected) + " " + Name(way));
    HttpClientRequest request = To(peer);
    request.Method = "POST";
    request.Version = version;
    request.Body = std::string(100000, 'v');  // a 1.0 body must come with its length
    const HttpClientResult result = Send(request, way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(peer.LastRequest().Version, expected);
    EXPECT_EQ(peer.LastRequest().Body, request.Body);
    EXPECT_EQ(result.Version, 11);  // the peer always answers 1.1
  }
}

TEST(HttpClient, AnswersOfAnyStatusAreResultsWithTheirHeadersInOrder) {
  FakeHttpPeer peer;
  for (const Way way : kWays) {
    SCOPED_TRACE(Name(way));
    // Three answers are queued with ReplyOnce and taken in order by the three sends below.
    peer.ReplyOnce(PeerAnswer{.Status = 404, .Reason = "Nothing Here", .ContentType = "application/json; charset=utf-8",
                              .Body = R"({"error":"none"})"}
                       .Header("Set-Cookie", "SID=1; path=/")
                       .Header("X-B", "2")
                       .Header("x-b", "3"));
    // The reason is given as empty and must arrive empty.
    peer.ReplyOnce({.Status = 500, .Reason = ""});
    peer.ReplyOnce({.Status = 204});

    HttpClientResult result = Send(To(peer), way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Status, 404);
    EXPECT_EQ(result.Reason, "Nothing Here");
    EXPECT_EQ(result.ContentType, "application/json; charset=utf-8");
    EXPECT_EQ(result.Body, R"({"error":"none"})");
    // Lookup ignores case: SET-COOKIE finds Set-Cookie.
    EXPECT_EQ(result.Headers.Get("SET-COOKIE"), "SID=1; path=/");
    const std::vector<HttpHeaders::Item> expectedLines = {{"X-B", "2"}, {"x-b", "3"}};
    EXPECT_EQ(CustomLines(result.Headers), expectedLines);

    result = Send(To(peer), way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Status, 500);
    EXPECT_EQ(result.Reason, "");

    result = Send(To(peer), way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Status, 204);
    // No reason was given to the peer for the 204, yet the result carries "No Content".
    EXPECT_EQ(result.Reason, "No Content");
    EXPECT_EQ(result.Body, "");
  }
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAskedAndReportsTheFinalAnswer) {
  FakeHttpPeer peer;
  // /old answers 302 pointing at /new, and every other document answers 200.
  peer.Respond([](const RecordedRequest& request) {
    if (request.Document == "/old") return PeerAnswer{.Status = 302, .Body = "see /new"}.Header("Location", "/new");
    return PeerAnswer{.Body = "moved here"}.Header("X-Final", "1");
  });
  for (const Way way : kWays) {
    SCOPED_TRACE(Name(way));
    HttpClientRequest request = To(peer, "/old");
    HttpClientResult result = Send(request, way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    // Without FollowRedirects the 302 itself is the result, body and Location included.
    EXPECT_EQ(result.Status, 302);
    EXPECT_EQ(result.Headers.Get("Location"), "/new");
    EXPECT_EQ(result.Body, "see /new");

    request.FollowRedirects = true;
    result = Send(request, way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Status, 200);
    EXPECT_EQ(result.Body, "moved here");
    EXPECT_TRUE(result.Headers.Contains("X-Final"));
    EXPECT_FALSE(result.Headers.Contains("Location")) << "only the final answer's lines";
    // The peer's last request was the redirected one.
    EXPECT_EQ(peer.LastRequest().Document, "/new");
  }
}

// ---------------------------------------------------------------------------
// Time-outs and failures

TEST(HttpClient, TimeOutsEndTheRequestInTime) {
  testing::SilentPeer silent;
  // The silent peer behind an https URL: TCP connects, but no TLS handshake follows.
  const std::string silentHttps = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  // Each limit must end the request before what would end it without the
  // limit: the peer's own pause, or for a silent peer (which holds it for
  // ever) a bound far beyond the limit. A trickle that completes has none:
  // its parts take longer in all than the idle limit, so a limit that counted
  // from the start instead of from the last byte would end it.
  constexpr auto kSilentBound = 5000ms;
  struct Case {
    const char* name;
    PeerAnswer answer;
    std::function<void(HttpClientRequest&)> limit;
    TransferError expected;
    std::string expectedBody;
    // nullopt for the case that completes; that one must take more than 1000 ms instead.
    std::optional<std::chrono::milliseconds> endsBefore;
  };
  // The idle case allows 800 ms against a 3000 ms pause, so "first" is kept and the idle limit
  // ends the wait well before the second part.
  const std::vector<Case> cases = {
      {"an answer later than the response time-out",
       {.Body = "late", .Delay = 3000ms},
       [](HttpClientRequest& request) { request.ResponseTimeout = 300ms; },
       TransferError::ResponseTimeout, "", 3000ms},
      {"a body that stalls longer than the idle time-out",
       {.Body = "first", .BodyParts = {"second"}, .PartPause = 3000ms},
       // Long enough that a busy machine has read "first" before it strikes.
       [](HttpClientRequest& request) { request.IdleTimeout = 800ms; },
       TransferError::IdleTimeout, "first", 3000ms},
      {"a trickle never idle that long completes, though it takes longer",
       {.BodyParts = {"a", "b", "c", "d", "e", "f"}, .PartPause = 250ms},
       [](HttpClientRequest& request) { request.IdleTimeout = 1000ms; },
       TransferError::None, "abcdef", std::nullopt},
      {"a TLS handshake that never comes hits the connect time-out",
       {},
       [&](HttpClientRequest& request) {
         request.Url = silentHttps;
         request.ConnectTimeout = 300ms;
       },
       TransferError::ConnectTimeout, "", kSilentBound},
      {"without a connect limit, the idle limit ends a silent handshake",
       {},
       [&](HttpClientRequest& request) {
         request.Url = silentHttps;
         request.IdleTimeout = 300ms;
       },
       TransferError::IdleTimeout, "", kSilentBound},
  };
  for (const Way way : kWays) {
    // Each way gets a fresh peer, so queued answers from the previous way are gone.
    FakeHttpPeer peer;  // the answers queued for the silent cases are never taken
    for (const auto& testCase : cases) {
      SCOPED_TRACE(std::string(testCase.name) + " " + Name(way));
      // Each case queues its own answer before its request, so the next request takes it.
      peer.ReplyOnce(testCase.answer);
      HttpClientRequest request = To(peer);
      // limit sets only the limit under test, and for the silent cases the URL too.
      testCase.limit(request);
      HttpClientResult result;
      const auto took = Timed([&] { result = Send(request, way); });
      EXPECT_EQ(result.ErrorKind, testCase.expected) << Describe(result);
      EXPECT_EQ(result.Body, testCase.expectedBody);
      if (testCase.endsBefore) {
        EXPECT_LT(took, *testCase.endsBefore);
      } else {
        // Six parts with five 250 ms pauses take at least 1250 ms, more than the 1000 ms idle
        // limit in all, while no single gap comes near it.
        EXPECT_GT(took, 1000ms) << "longer in all than the idle limit";
      }
      if (testCase.expected != TransferError::None) {
        // A time-out's message names the address and the limit in ms.
        EXPECT_NE(result.Error.find("127.0.0.1:"), std::string::npos) << result.Error;
        EXPECT_NE(result.Error.find("ms"), std::string::npos) << result.Error;
      }
    }
  }
}

TEST(HttpClient, ReportsTransportFailuresAsResults) {
  FakeHttpPeer peer;
  // A loopback port with no listener, so connecting is refused.
  const std::uint16_t closedPort = testing::UnusedLoopbackPort();
  struct Case {
    const char* name;
    std::function<void(HttpClientRequest&)> change;
    TransferError expected;
    std::string expectedError;  // exact when set
  };
  // The refused URL carries a token in its query; the exact message expected names only host and
  // port, so the query cannot appear.
  const std::vector<Case> cases = {
      {"connection refused",
       [&](HttpClientRequest& request) { request.Url = "http://127.0.0.1:" + std::to_string(closedPort) + "/x?token=secret"; },
       TransferError::Connect, "Could not connect to 127.0.0.1:" + std::to_string(closedPort) + ": Connection refused"},
      {"a URL without scheme is not guessed",
       [](HttpClientRequest& request) { request.Url = "example.invalid/path"; }, TransferError::InvalidRequest, ""},
      {"another protocol", [](HttpClientRequest& request) { request.Url = "ftp://127.0.0.1/x"; },
       TransferError::InvalidRequest, ""},
      {"a header name with a colon", [](HttpClientRequest& request) { request.Headers.Add("X-A:b", "c"); },
       TransferError::InvalidRequest, "Invalid header name \"X-A:b\""},
      {"a method with a blank", [](HttpClientRequest& request) { request.Method = "GET X"; },
       TransferError::InvalidRequest, ""},
      {"the peer hangs up without answering",
       [&](HttpClientRequest&) { peer.ReplyOnce({.CloseWithoutAnswer = true}); }, TransferError::ConnectionLost, ""},
      {"an answer larger than allowed",
       [&](HttpClientRequest& request) {
         // 5000 bytes against a limit of 4999: one byte over is enough for TooLarge.
         peer.ReplyOnce({.Body = std::string(5000, 'b')});
         request.MaxBodyBytes = 4999;
       },
       TransferError::TooLarge, ""},
  };
  for (const Way way : kWays) for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.name) + " " + Name(way));
    HttpClientRequest request = To(peer);
    // change may queue an answer on the shared peer, and the next request takes it.
    testCase.change(request);
    const HttpClientResult result = Send(request, way);
    EXPECT_EQ(result.ErrorKind, testCase.expected) << Describe(result);
    // Every failure carries a message, even where its text is not pinned.
    EXPECT_FALSE(result.Error.empty());
    if (!testCase.expectedError.empty()) {
      EXPECT_EQ(result.Error, testCase.expectedError);
    }
    EXPECT_EQ(result.Error.find("secret"), std::string::npos) << "the URL's query must not reach a log";
  }
}

// A stop token ends a request that waits for its answer, well before the answer comes; a token
// stopped before the call ends it without sending.
TEST(HttpClient, AStopRequestCancelsAWaitingRequestPromptly) {
  // Ended before the answer that a request not cancelled would wait for.
  constexpr auto kAnswerDelay = 5000ms;
  FakeHttpPeer peer;
  // Every request waits 5000 ms for its answer unless it is cancelled.
  peer.Reply({.Delay = kAnswerDelay});
  for (const Way way : kWays) {
    SCOPED_TRACE(Name(way));
    // Cleared so that WaitForRequests below counts this way's request only.
    peer.ClearRequests();
    std::stop_source stop;
    HttpClientRequest request = To(peer);
    request.Cancel = stop.get_token();
    // Stops after the peer has the request (or after 2 s) and 100 ms more, so the cancel lands
    // while the answer is awaited.
    std::jthread stopper([&] {
      peer.WaitForRequests(1, 2000ms);
      std::this_thread::sleep_for(100ms);
      stop.request_stop();
    });
    HttpClientResult result;
    const auto took = Timed([&] { result = Send(request, way); });
    EXPECT_EQ(result.ErrorKind, TransferError::Cancelled) << Describe(result);
    // Well before the peer's 5000 ms delay.
    EXPECT_LT(took, kAnswerDelay);
  }
  // A token stopped before the call ends it before anything is sent.
  for (const Way way : kWays) {
    SCOPED_TRACE(Name(way));
    peer.ClearRequests();
    std::stop_source stop;
    // Stopped before Send, so the request must end without reaching the peer.
    stop.request_stop();
    HttpClientRequest request = To(peer);
    request.Cancel = stop.get_token();
    EXPECT_EQ(Send(request, way).ErrorKind, TransferError::Cancelled);
    // No request recorded proves nothing was sent.
    EXPECT_EQ(peer.RequestCount(), 0u);
  }
}

// ---------------------------------------------------------------------------
// TLS

TEST(HttpClient, VerifiesServerCertificatesUnlessTurnedOff) {
  FakeHttpPeer peer({.Tls = true});
  struct Case {
    const char* name;
    bool verify;
    std::string caFile;
    TransferError expected;
  };
  // The system store lacks the test CA, so without a CA file the test server is not trusted; a CA
  // file that is not there is an invalid request rather than a distrust.
  const std::vector<Case> cases = {
      {"the system store does not know the test CA", true, "", TransferError::ServerNotTrusted},
      {"verification turned off accepts it", false, "", TransferError::None},
      {"the CA file that signed it", true, Certificates().CaFile, TransferError::None},
      {"a CA file that did not sign it", true, Certificates().OtherCaFile, TransferError::ServerNotTrusted},
      {"a CA file that is not there", true, (Certificates().Folder() / "missing.pem").string(),
       TransferError::InvalidRequest},
  };
  for (const Way way : kWays) for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.name) + " " + Name(way));
    // One peer serves every case, so its count is cleared first.
    peer.ClearRequests();
    HttpClientRequest request;
    request.Url = peer.Url("/secure");
    request.VerifyServerCertificate = testCase.verify;
    request.CaFile = testCase.caFile;
    const HttpClientResult result = Send(request, way);
    EXPECT_EQ(result.ErrorKind, testCase.expected) << Describe(result);
    // A request is recorded only when the handshake passed: one for None, none for any failure.
    EXPECT_EQ(peer.RequestCount(), testCase.expected == TransferError::None ? 1u : 0u)
        << "nothing may be sent to a server that is not trusted";
  }
}

TEST(HttpClient, PresentsTheClientCertificateTheServerDemands) {
  const auto& certificates = Certificates();
  // Required rejects a handshake without a certificate; Optional asks for one but accepts none.
  FakeHttpPeer required({.Tls = true, .ClientCertificates = PeerClientCertificates::Required});
  FakeHttpPeer optional({.Tls = true, .ClientCertificates = PeerClientCertificates::Optional});
  using Format = ClientCertificateFormat;
  struct Case {
    const char* name;
    FakeHttpPeer& peer;
    std::optional<HttpClientCertificate> certificate;
    TransferError expected;
    std::string expectedSubject;
  };
  // A wrong pass phrase or a missing file is ClientCertificate, found on the client's side; a
  // missing certificate or one of another CA is refused in the handshake as Tls.
  const std::vector<Case> cases = {
      {"PEM certificate with a separate encrypted key", required,
       HttpClientCertificate{Format::Pem, certificates.ClientCertificateFile, certificates.ClientKeyFile,
                             certificates.ClientPassphrase},
       TransferError::None, certificates.ClientSubject},
      {"PEM file holding certificate and key", required,
       HttpClientCertificate{Format::Pem, certificates.ClientCombinedFile, "", certificates.ClientPassphrase},
       TransferError::None, certificates.ClientSubject},
      {"PKCS#12 bundle", required,
       HttpClientCertificate{Format::Pkcs12, certificates.ClientPkcs12File, "", certificates.ClientPassphrase},
       TransferError::None, certificates.ClientSubject},
      {"no certificate where one is required", required, std::nullopt, TransferError::Tls, ""},
      {"a certificate of another CA", required,
       HttpClientCertificate{Format::Pem, certificates.StrangerCertificateFile, certificates.StrangerKeyFile, ""},
       TransferError::Tls, ""},
      {"a wrong pass phrase", required,
       HttpClientCertificate{Format::Pem, certificates.ClientCombinedFile, "", "wrong"},
       TransferError::ClientCertificate, ""},
      {"a PKCS#12 bundle with a wrong pass phrase", required,
       HttpClientCertificate{Format::Pkcs12, certificates.ClientPkcs12File, "", "wrong"},
       TransferError::ClientCertificate, ""},
      {"a certificate file that is not there", required,
       HttpClientCertificate{Format::Pem, (certificates.Folder() / "missing.pem").string(), "", ""},
       TransferError::ClientCertificate, ""},
      {"no certificate where one is only asked for", optional, std::nullopt, TransferError::None, ""},
      {"a certificate where one is only asked for", optional,
       HttpClientCertificate{Format::Pkcs12, certificates.ClientPkcs12File, "", certificates.ClientPassphrase},
       TransferError::None, certificates.ClientSubject},
  };
  for (const Way way : kWays) for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.name) + " " + Name(way));
    // Both peers serve many cases, so counts are cleared per case.
    testCase.peer.ClearRequests();
    HttpClientRequest request = To(testCase.peer);
    request.Method = "POST";
    request.Body = "{}";
    // nullopt sends no certificate.
    request.ClientCertificate = testCase.certificate;
    const HttpClientResult result = Send(request, way);
    // ASSERT, since a wrong kind makes the peer checks below meaningless.
    ASSERT_EQ(result.ErrorKind, testCase.expected) << Describe(result);
    if (testCase.expected == TransferError::None) {
      ASSERT_EQ(testCase.peer.RequestCount(), 1u);
      // The peer records the subject of the certificate it received, or nothing.
      EXPECT_EQ(testCase.peer.LastRequest().ClientCertificateSubject, testCase.expectedSubject);
      EXPECT_EQ(testCase.peer.LastRequest().Body, "{}");
    } else {
      EXPECT_EQ(testCase.peer.RequestCount(), 0u);
    }
  }
  // Pins the subject that the expected values above compare against.
  EXPECT_EQ(certificates.ClientSubject, "CN=Platewise Test Client,O=Platewise Test");
}

TEST(HttpServer, ClientCertificateSettingsAreCheckedAtStart) {
  const auto& certificates = Certificates();
  // Each call builds a TLS server on a free loopback port with the given client CA file and
  // requirement, and starts it; Start is where the settings are checked.
  const auto start = [&](const std::string& caFile, bool required) {
    HttpServerConfig config;
    config.Bindings.push_back({.Port = 0, .Tls = true, .Address = "127.0.0.1"});
    config.Tls.CertificateFile = certificates.ServerCertificateFile;
    config.Tls.PrivateKeyFile = certificates.ServerKeyFile;
    config.Tls.ClientCaFile = caFile;
    config.Tls.RequireClientCertificate = required;
    HttpServer server(config, [](const HttpRequest&, HttpResponse&, HttpConnection&) {});
    server.Start();
  };
  // Requiring client certificates with no CA file to check them against fails.
  EXPECT_THROW(start("", true), HttpServerError);
  // A CA file that is not there fails too.
  EXPECT_THROW(start((certificates.Folder() / "missing.pem").string(), true), HttpServerError);
  EXPECT_THROW(start(certificates.ServerKeyFile, false), HttpServerError);  // no certificate in it
  // A real CA file with the requirement starts.
  EXPECT_NO_THROW(start(certificates.CaFile, true));
}

// ---------------------------------------------------------------------------
// Server authentication

TEST(HttpClient, AnswersTheServersAuthenticationChallenge) {
  struct Case {
    const char* name;
    PeerAuthScheme peerScheme;
    std::optional<HttpServerCredentials> credentials;
    int expectedStatus;
    std::size_t expectedRequests;  // the challenged request included
    std::string expectedScheme;    // of the last Authorization line
  };
  // Basic is sent with the first request, so one request suffices. Any and Digest wait for the 401
  // challenge and then retry, so two.
  const std::vector<Case> cases = {
      {"Basic is sent at once", PeerAuthScheme::Basic, HttpServerCredentials{"user", "pa:ss", HttpAuthScheme::Basic},
       200, 1, "Basic"},
      {"Any answers a Basic challenge", PeerAuthScheme::Basic, HttpServerCredentials{"user", "pa:ss", HttpAuthScheme::Any},
       200, 2, "Basic"},
      {"Digest answers a Digest challenge", PeerAuthScheme::Digest,
       HttpServerCredentials{"user", "pa:ss", HttpAuthScheme::Digest}, 200, 2, "Digest"},
      {"Any answers a Digest challenge", PeerAuthScheme::Digest,
       HttpServerCredentials{"user", "pa:ss", HttpAuthScheme::Any}, 200, 2, "Digest"},
      {"a wrong Digest password ends with the 401", PeerAuthScheme::Digest,
       HttpServerCredentials{"user", "wrong", HttpAuthScheme::Digest}, 401, 2, "Digest"},
      {"a wrong Basic password ends with the 401", PeerAuthScheme::Basic,
       HttpServerCredentials{"user", "wrong", HttpAuthScheme::Basic}, 401, 1, "Basic"},
      {"no credentials: the challenge is the answer", PeerAuthScheme::Digest, std::nullopt, 401, 1, ""},
  };
  for (const Way way : kWays) for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.name) + " " + Name(way));
    // A fresh peer per case keeps the request count to this case.
    FakeHttpPeer peer;
    peer.RequireAuthentication({.Scheme = testCase.peerScheme, .User = "user", .Password = "pa:ss"});
    peer.Reply({.Body = "welcome"});
    HttpClientRequest request = To(peer, "/guarded?x=1");
    request.Method = "POST";
    request.Body = "payload";
    request.ServerCredentials = testCase.credentials;
    const HttpClientResult result = Send(request, way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Status, testCase.expectedStatus);
    // Without valid credentials the peer's own 401 body is the result's body.
    EXPECT_EQ(result.Body, testCase.expectedStatus == 200 ? "welcome" : "authentication required");
    if (testCase.expectedStatus == 401) {
      EXPECT_TRUE(result.Headers.Contains("WWW-Authenticate"));
    }
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), testCase.expectedRequests);
    // The retry sends the body again.
    EXPECT_EQ(requests.back().Body, "payload");
    const std::string authorization = requests.back().Headers.Get("Authorization");
    // Compares the start of the last Authorization line with the expected scheme. An empty
    // expected scheme matches anything, including no line.
    EXPECT_EQ(authorization.substr(0, testCase.expectedScheme.size()), testCase.expectedScheme);
    if (testCase.expectedRequests == 2) {
      // The first request of a challenged pair went out without credentials.
      EXPECT_FALSE(requests.front().Headers.Contains("Authorization"));
    }
  }
}

// ---------------------------------------------------------------------------
// Callbacks

TEST(HttpClient, CallbacksSeeOnlyTheFinalAnswerInOrder) {
  FakeHttpPeer peer;
  // Every first request is challenged with a 401, which the callbacks must not see.
  peer.RequireAuthentication({.Scheme = PeerAuthScheme::Digest, .User = "u", .Password = "p"});
  // The body comes in three parts 30 ms apart; the test joins whatever chunks arrive rather than
  // counting them.
  peer.Reply({.ContentType = "image/jpeg", .BodyParts = {"one", "two", "three"}, .PartPause = 30ms});

  for (const Way way : kWays) for (const bool keepBody : {true, false}) {
    SCOPED_TRACE(std::string(keepBody ? "kept body " : "body only in the callback ") + Name(way));
    std::vector<std::string> events;
    HttpClientRequest request = To(peer);
    request.ServerCredentials = HttpServerCredentials{"u", "p", HttpAuthScheme::Digest};
    request.KeepBody = keepBody;
    request.OnHeaders = [&](const HttpClientResult& answer) {
      events.push_back("headers " + std::to_string(answer.Status) + " " + answer.ContentType);
      return true;
    };
    std::string seenBefore;
    request.OnBodyChunk = [&](const HttpClientResult& answer, std::string_view chunk) {
      events.push_back(std::string(chunk));
      // answer.Body is what was kept before this chunk: with KeepBody it grows chunk by chunk, and
      // without it, it stays empty.
      seenBefore = answer.Body;
      return true;
    };
    const HttpClientResult result = Send(request, way);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "headers 200 image/jpeg") << "the 401 before it is no answer of the caller's";
    std::string joined;
    for (std::size_t i = 1; i < events.size(); ++i) joined += events[i];
    EXPECT_EQ(joined, "onetwothree");
    EXPECT_EQ(result.Body, keepBody ? "onetwothree" : "");
    // The body seen before the last chunk plus that chunk is the whole body when kept, and just
    // the last chunk when not.
    EXPECT_EQ(seenBefore + events.back(), keepBody ? "onetwothree" : events.back());
  }

  // An answer without body still reaches the headers callback, once.
  for (const Way way : kWays) {
    SCOPED_TRACE(Name(way));
    // A 204 with no body: OnHeaders must still run, once, with its status.
    peer.ReplyOnce({.Status = 204});
    int calls = 0;
    HttpClientRequest request = To(peer);
    request.ServerCredentials = HttpServerCredentials{"u", "p", HttpAuthScheme::Digest};
    request.OnHeaders = [&](const HttpClientResult& answer) {
      ++calls;
      EXPECT_EQ(answer.Status, 204);
      return true;
    };
    EXPECT_TRUE(Send(request, way).Ok());
    EXPECT_EQ(calls, 1);
  }
}

TEST(HttpClient, CallbacksCanStopTheTransfer) {
  // Ended before the rest of the answer, which comes only after this pause.
  constexpr auto kRestAfter = 3000ms;
  FakeHttpPeer peer;
  // The rest comes 3000 ms after "first", so a stop that worked ends well before it.
  peer.Reply({.Body = "first", .BodyParts = {"second"}, .PartPause = kRestAfter});
  struct Case {
    const char* name;
    std::function<void(HttpClientRequest&)> hook;
    std::string expectedBody;
  };
  const std::vector<Case> cases = {
      {"the headers callback declines",
       [](HttpClientRequest& request) { request.OnHeaders = [](const HttpClientResult&) { return false; }; }, ""},
      {"the body callback has seen enough",
       [](HttpClientRequest& request) {
         request.OnBodyChunk = [](const HttpClientResult&, std::string_view) { return false; };
       },
       ""},
  };
  for (const Way way : kWays) for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.name) + " " + Name(way));
    HttpClientRequest request = To(peer);
    testCase.hook(request);
    HttpClientResult result;
    const auto took = Timed([&] { result = Send(request, way); });
    // A callback returning false ends with Aborted, keeping the status already read.
    EXPECT_EQ(result.ErrorKind, TransferError::Aborted) << Describe(result);
    EXPECT_EQ(result.Status, 200);
    // Empty in both cases: the headers callback stops before any body, and the chunk that the body
    // callback declined is not kept.
    EXPECT_EQ(result.Body, testCase.expectedBody);
    EXPECT_LT(took, kRestAfter) << "the rest of the answer is not waited for";
  }

  // A callback that throws: the caller of SendHttpRequest gets the exception;
  // the asynchronous client, with nobody to throw to, ends the transfer.
  HttpClientRequest throwing = To(peer);
  throwing.OnBodyChunk = [](const HttpClientResult&, std::string_view) -> bool { throw std::runtime_error("mine"); };
  // On the blocking way the exception reaches the caller of SendHttpRequest.
  EXPECT_THROW(SendHttpRequest(throwing), std::runtime_error);
  for (const Way way : {Way::Async, Way::OnLoop}) {
    SCOPED_TRACE(Name(way));
    const HttpClientResult result = Send(throwing, way);
    EXPECT_EQ(result.ErrorKind, TransferError::Aborted) << Describe(result);
    // On the asynchronous ways the exception's message goes into the error.
    EXPECT_NE(result.Error.find("mine"), std::string::npos) << result.Error;
  }
}

// ---------------------------------------------------------------------------
// Threads

TEST(HttpClient, ConcurrentCallsOfBothWaysShareNothing) {
  FakeHttpPeer plain;
  FakeHttpPeer secure({.Tls = true});
  for (FakeHttpPeer* peer : {&plain, &secure}) {
    peer->Respond([](const RecordedRequest& request) { return PeerAnswer{.Body = "echo " + request.Body}; });
  }
  constexpr int kThreads = 8;
  constexpr int kRequests = 5;
  // Counters per thread, each written only by its own thread and read after all have joined.
  std::vector<int> good(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        for (int i = 0; i < kRequests; ++i) {
          // The peer alternates with i, starting from the thread's parity, and the way alternates
          // with i, so across threads every pairing of plain or TLS with blocking or async occurs.
          HttpClientRequest request = To((thread + i) % 2 ? secure : plain);
          request.Method = "POST";
          request.Body = std::to_string(thread) + "/" + std::to_string(i);
          const HttpClientResult result = Send(request, i % 2 ? Way::Async : Way::Blocking);
          // Each body is unique to its thread and request, so an answer that crossed between calls
          // fails the echo check.
          if (result.Ok() && result.Body == "echo " + request.Body) ++good[thread];
        }
      });
    }
  }
  // The jthreads joined when the inner scope ended, so every count is final here.
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_EQ(good[thread], kRequests) << "thread " << thread;
}

// ---------------------------------------------------------------------------
// The asynchronous client

TEST(HttpClient, AsyncTransfersWaitSideBySideOnTheClientThreads) {
  // Transfers to a peer that never answers hold sockets, not threads, and each
  // ends with its own time-out; the completions come from the client's threads.
  constexpr int kTransfers = 200;
  testing::SilentPeer silent;
  // Counts taken before, so the checks below measure only this test's transfers.
  const int threadsBefore = ProcessThreads();
  const std::size_t inFlightBefore = HttpClientTransfersInFlight();
  std::mutex lock;
  std::vector<HttpClientResult> results;
  std::vector<std::string> threadNames;
  std::condition_variable allDone;
  const auto started = Clock::now();
  for (int i = 0; i < kTransfers; ++i) {
    HttpClientRequest request;
    request.Url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/" + std::to_string(i);
    request.ConnectTimeout = 1000ms;
    request.ResponseTimeout = 1000ms;
    SendHttpRequestAsync(request, [&](HttpClientResult result) {
      // Notified under the lock: the test may return (and the variable go)
      // as soon as it sees the last result.
      std::lock_guard guard(lock);
      results.push_back(std::move(result));
      threadNames.push_back(GetCurrentThreadName());
      allDone.notify_all();
    });
  }
  // All 200 are counted in flight as soon as SendHttpRequestAsync returns, before any completes.
  EXPECT_EQ(HttpClientTransfersInFlight(), inFlightBefore + kTransfers);
  // At most the client's own threads (four at most), when this is their first
  // use, and a sanitizer's helper thread: nothing near one per transfer.
  EXPECT_LE(ProcessThreads() - threadsBefore, 6);
  {
    std::unique_lock guard(lock);
    // Waits up to 30 s for all 200 completions; the predicate is checked under the lock.
    ASSERT_TRUE(allDone.wait_for(guard, 30s, [&] { return results.size() == kTransfers; })) << results.size();
  }
  // Side by side they all end about one time-out after the start; even ten
  // at a time they would take twenty.
  EXPECT_LT(Clock::now() - started, 10s) << "side by side, not in turn";
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(results[i].ErrorKind == TransferError::ConnectTimeout ||
                results[i].ErrorKind == TransferError::ResponseTimeout)
        << Describe(results[i]);
    // Both time-outs were 1000 ms, and the message names that.
    EXPECT_NE(results[i].Error.find("within 1000 ms"), std::string::npos) << results[i].Error;
    // Completions run on the client's threads, named "HTTP client".
    EXPECT_EQ(threadNames[i], "HTTP client");
  }
  // The in-flight count may drop a little after the completion ran, so it is polled for up to 2 s.
  EXPECT_TRUE([&] {
    const auto until = Clock::now() + 2s;  // the last completion may still be returning
    while (HttpClientTransfersInFlight() != inFlightBefore && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return HttpClientTransfersInFlight() == inFlightBefore;
  }());
}

TEST(HttpClient, KeptAliveAsyncTransfersSendOnTheConnectionTheLastOneLeftOpen) {
  // A server that keeps its connections open, over TLS: the transfers that
  // ask for it one after another use one connection (one client port, one
  // handshake); the others each open one of their own and close it.
  const auto& certificates = Certificates();
  HttpServerConfig config;
  config.Bindings.push_back({.Port = 0, .Tls = true, .Address = "127.0.0.1"});
  config.Tls.CertificateFile = certificates.ServerCertificateFile;
  config.Tls.PrivateKeyFile = certificates.ServerKeyFile;
  config.KeepAlive = true;
  // The server answers with the client's port, so equal bodies mean one connection.
  HttpServer server(config, [](const HttpRequest& request, HttpResponse& response, HttpConnection&) {
    response.Body = std::to_string(request.PeerPort);
  });
  server.Start();
  HttpClientRequest request;
  request.Method = "POST";
  request.Body = "{}";
  // The server was bound to port 0, so BoundPorts gives the port it actually took.
  request.Url = "https://127.0.0.1:" + std::to_string(server.BoundPorts()[0]) + "/query";
  request.CaFile = certificates.CaFile;
  // Each call sends the same request four times in turn, the next only after the last completed.
  const auto portsOf = [&](bool keepAlive) {
    request.KeepAlive = keepAlive;
    std::vector<std::string> ports;
    for (int i = 0; i < 4; ++i) {
      const HttpClientResult answer = Send(request, Way::Async);
      EXPECT_TRUE(answer.Ok()) << Describe(answer);
      EXPECT_EQ(answer.Headers.Find("Connection"), nullptr) << "left open by the server";
      ports.push_back(answer.Body);
    }
    return ports;
  };
  const auto kept = portsOf(true);
  // All four kept-alive requests came from the same port.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), kept.front()), 4) << "one connection for all four";
  const auto fresh = portsOf(false);
  std::vector<std::string> distinct = fresh;
  std::sort(distinct.begin(), distinct.end());
  // After sorting, unique returning the end means no port repeats among the four.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "a connection each";
  // No fresh connection came from the kept one's port.
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), kept.front()), 0);
}

TEST(HttpClient, AsyncTransfersBeyondTheBoundWaitForAPlace) {
  // More transfers to a silent peer than may run at once: the rest wait
  // without a socket and start as places free up; one cancelled while it
  // waits ends at once.
  constexpr std::size_t kTransfers = kHttpClientMaxRunningTransfers + 50;
  testing::SilentPeer silent;
  // Counts this process's open descriptors by listing /proc/self/fd. The listing's own descriptor
  // is counted both times, so it drops out of the difference.
  const auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto filesBefore = openFiles();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Clock::duration> took;
  std::optional<Clock::duration> cancelledAfter;
  const auto started = Clock::now();
  HttpClientRequest request;
  request.Url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  // Far longer than the pause before the cancel below, however late this
  // thread wakes from it.
  constexpr auto kTimeout = 1500ms;
  request.ConnectTimeout = kTimeout;
  request.ResponseTimeout = kTimeout;
  for (std::size_t i = 0; i < kTransfers; ++i) {
    // Each completion records its time since the start, under the lock.
    SendHttpRequestAsync(request, [&](HttpClientResult) {
      std::lock_guard guard(lock);  // notified under it, as above
      took.push_back(Clock::now() - started);
      changed.notify_all();
    });
  }
  std::stop_source stop;
  HttpClientRequest last = request;
  last.Cancel = stop.get_token();
  // One transfer beyond those already waiting; its token is stopped after 200 ms, while it still
  // waits for a place.
  SendHttpRequestAsync(last, [&](HttpClientResult result) {
    std::lock_guard guard(lock);
    EXPECT_EQ(result.ErrorKind, TransferError::Cancelled) << Describe(result);
    cancelledAfter = Clock::now() - started;
    changed.notify_all();
  });
  // Lets the running transfers open their sockets before descriptors are counted.
  std::this_thread::sleep_for(200ms);
  // Beyond the sockets, each client thread holds a few descriptors of its own
  // (epoll, eventfd, libcurl's wake-up pair) when first used.
  EXPECT_LE(openFiles() - filesBefore, static_cast<long>(kHttpClientMaxRunningTransfers) + 24);
  stop.request_stop();
  std::unique_lock guard(lock);
  // Within 10 s every transfer completed and the cancelled one reported.
  ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return took.size() == kTransfers && cancelledAfter; }));
  std::sort(took.begin(), took.end());
  EXPECT_LT(*cancelledAfter, took.front()) << "cancelled while it waited, before any running transfer timed out";
  // Transfers that waited ran only once a running one timed out, so the last ended at least one
  // time-out after the first, less 100 ms of slack.
  EXPECT_GE(took.back() - took.front(), kTimeout - 100ms)
      << "the last ones waited for a place, then ran their own time-out";
}

TEST(HttpClient, AsyncTransfersReadLongAnswersWholeAndSurvivePeersThatBreakOff) {
  // Long answers arrive in parts, each faster than the client's small reads
  // take it and with pauses between them longer than any timer of libcurl's
  // own, so the client must both go on reading what waits in the socket and
  // wait on it again once it is drained;
  // peers that break off mid-answer take their sockets away while other
  // transfers wait on the same threads. All of them at once, interleaved.
  HttpServerConfig config;
  config.Bindings.push_back({.Port = 0, .Tls = false, .Address = "127.0.0.1"});
  // Each request to this server gets a head promising 1,000,000 bytes, and only 3000 of them.
  HttpServer breaking(config, [](const HttpRequest&, HttpResponse&, HttpConnection& connection) {
    connection.WriteRaw("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    connection.WriteRaw(std::string(3000, 'p'));  // and closes: 997,000 bytes short
  });
  breaking.Start();
  const std::string brokenUrl = "http://127.0.0.1:" + std::to_string(breaking.BoundPorts()[0]) + "/";
  FakeHttpPeer whole;
  const std::string part(256 * 1024, 'w');
  // "first" plus two parts of 256 KiB each, 400 ms apart.
  const std::string longBody = "first" + part + part;
  whole.Reply({.Body = "first", .BodyParts = {part, part}, .PartPause = 400ms});

  constexpr std::size_t kEach = 20;
  struct Collected {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<bool, HttpClientResult>> Results;  // (from the breaking peer, result)
  };
  // Shared with the completions: a stalled transfer may still complete after
  // a failed wait below.
  auto collected = std::make_shared<Collected>();
  const auto started = Clock::now();
  for (std::size_t i = 0; i < 2 * kEach; ++i) {
    // Even i goes to the breaking server and odd i to the whole one, so the two kinds interleave
    // on the client's threads.
    const bool broken = i % 2 == 0;
    HttpClientRequest request = broken ? HttpClientRequest{.Url = brokenUrl} : To(whole);
    request.IdleTimeout = 20s;  // a stalled transfer fails the test below instead of hanging it
    SendHttpRequestAsync(request, [collected, broken](HttpClientResult result) {
      std::lock_guard guard(collected->Lock);
      collected->Results.emplace_back(broken, std::move(result));
      collected->Changed.notify_all();
    });
  }
  std::unique_lock guard(collected->Lock);
  // 15 s is far below the 20 s idle limit, so a stalled transfer fails this wait rather than
  // completing.
  ASSERT_TRUE(collected->Changed.wait_for(guard, 15s, [&] { return collected->Results.size() == 2 * kEach; }))
      << collected->Results.size() << " of " << 2 * kEach << " completed: a transfer stalled on a drained socket";
  // A stalled transfer would wait for its 20 s idle limit.
  EXPECT_LT(Clock::now() - started, 10s) << "no transfer may stall on a drained socket";
  for (const auto& [broken, result] : collected->Results) {
    if (broken) {
      EXPECT_EQ(result.ErrorKind, TransferError::ConnectionLost) << Describe(result);
      EXPECT_EQ(result.Status, 200);
      EXPECT_EQ(result.Body.size(), 3000u) << "what arrived is kept";
    } else {
      ASSERT_TRUE(result.Ok()) << Describe(result);
      // EXPECT_TRUE rather than EXPECT_EQ keeps a half-megabyte body out of the failure message;
      // only its size is shown.
      EXPECT_TRUE(result.Body == longBody) << result.Body.size() << " bytes";
    }
  }
}

TEST(HttpClient, AsyncReusedHandlesCarryNothingFromOneRequestToTheNext) {
  // Easy handles are reset and reused: a plain request after a loaded one
  // sends none of its method, body, headers, credentials or certificate, and
  // a GET after a HEAD reads its body again.
  const auto& certificates = Certificates();
  FakeHttpPeer peer({.Tls = true, .ClientCertificates = PeerClientCertificates::Optional});
  peer.Reply({.Body = "answer"});
  HttpClientRequest loaded = To(peer, "/loaded");
  loaded.Method = "PUT";
  loaded.Body = "payload";
  loaded.ContentType = "text/plain";
  // HTTP/1.0 here, so the plain request's 11 shows the version did not carry over.
  loaded.Version = HttpVersion::Http10;
  loaded.Headers.Add("X-Carried", "1");
  loaded.ServerCredentials = HttpServerCredentials{"user", "secret", HttpAuthScheme::Basic};
  loaded.ClientCertificate = HttpClientCertificate{ClientCertificateFormat::Pkcs12, certificates.ClientPkcs12File,
                                                   "", certificates.ClientPassphrase};
  HttpClientRequest head = To(peer, "/head");
  head.Method = "HEAD";
  const HttpClientRequest plain = To(peer, "/plain");

  // The second round runs on handles the first round already used.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    peer.ClearRequests();
    ASSERT_TRUE(Send(loaded, Way::Async).Ok());
    // The loaded request did present its certificate, so its absence later means something.
    EXPECT_EQ(peer.LastRequest().ClientCertificateSubject, certificates.ClientSubject);
    // A HEAD reads no body; the plain GET after it must read its body again.
    ASSERT_TRUE(Send(head, Way::Async).Ok());
    const HttpClientResult result = Send(plain, Way::Async);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Body, "answer");
    const RecordedRequest seen = peer.LastRequest();
    EXPECT_EQ(seen.Method, "GET");
    EXPECT_EQ(seen.Target, "/plain");
    EXPECT_EQ(seen.Version, 11);
    EXPECT_EQ(seen.Body, "");
    EXPECT_FALSE(seen.Headers.Contains("X-Carried"));
    EXPECT_FALSE(seen.Headers.Contains("Authorization"));
    EXPECT_FALSE(seen.Headers.Contains("Content-Type"));
    EXPECT_EQ(seen.ClientCertificateSubject, "") << "no certificate, and no session resumed with one";
  }
}

// Addresses the caller found for a host name take the place of the name
// server's answer, every way: a name no name server resolves (under
// .invalid) reaches the peer at them, and is still what the Host line says
// and what the peer's certificate (for localhost) is verified against.
// Without them the name is looked up as usual.
TEST(HttpClient, AddressesTheCallerFoundStandInForTheNameServers) {
  FakeHttpPeer plain;
  FakeHttpPeer secure({.Tls = true});
  plain.Reply({.Body = "plain"});
  secure.Reply({.Body = "secure"});
  const AddressBytes loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  int next = 0;
  for (const Way way : kWays) {
    SCOPED_TRACE(Name(way));
    // A name of its own each time: an answer handed over stays in libcurl's
    // cache of answers for a while, as its own answers do.
    const std::string name = "db" + std::to_string(next++) + ".platewise.invalid";
    HttpClientRequest request;
    request.Url = "http://" + name + ":" + std::to_string(plain.Port()) + "/x";
    // Without addresses the .invalid name does not resolve.
    const HttpClientResult unresolved = Send(request, way);
    EXPECT_EQ(TransferErrorName(unresolved.ErrorKind), "Resolve") << Describe(unresolved);

    // With the address given, the same request reaches the plain peer.
    request.ResolvedAddresses = {loopback};
    const HttpClientResult reached = Send(request, way);
    ASSERT_TRUE(reached.Ok()) << Describe(reached);
    EXPECT_EQ(reached.Body, "plain");
    // The Host line keeps the name and port from the URL, not the address.
    EXPECT_EQ(plain.LastRequest().Headers.Get("Host"), name + ":" + std::to_string(plain.Port()));

    HttpClientRequest verified;
    verified.Url = "https://" + name + ":" + std::to_string(secure.Port()) + "/x";
    verified.CaFile = Certificates().CaFile;
    verified.ResolvedAddresses = {loopback};
    // Verification is against the name in the URL, not the address, so the test certificate is
    // refused.
    const HttpClientResult refused = Send(verified, way);
    EXPECT_EQ(TransferErrorName(refused.ErrorKind), "ServerNotTrusted") << Describe(refused);
    // Only with verification off does the same request get through.
    verified.VerifyServerCertificate = false;
    const HttpClientResult trusted = Send(verified, way);
    ASSERT_TRUE(trusted.Ok()) << Describe(trusted);
    EXPECT_EQ(trusted.Body, "secure");
  }
}

// ---------------------------------------------------------------------------
// The loop client: the same bytes and the same results as libcurl

// Both asynchronous ways, one after the other, to the same peer: libcurl from
// this thread, the loop client from the test loop (which must have carried
// it: its completion ran there).
std::pair<HttpClientResult, HttpClientResult> SendBothWays(const HttpClientRequest& request) {
  HttpClientResult byLibcurl = Send(request, Way::Async);
  std::string thread;
  // The loop way goes second to the same peer, so a RawHttpPeer records libcurl's request first.
  HttpClientResult onLoop = Send(request, Way::OnLoop, &thread);
  EXPECT_EQ(thread, kTestLoopName) << "the loop client carried it";
  return {std::move(byLibcurl), std::move(onLoop)};
}

void ExpectSameResult(const HttpClientResult& expected, const HttpClientResult& actual) {
  EXPECT_EQ(TransferErrorName(actual.ErrorKind), TransferErrorName(expected.ErrorKind));
  EXPECT_EQ(actual.Error, expected.Error);
  EXPECT_EQ(actual.Status, expected.Status);
  EXPECT_EQ(actual.Reason, expected.Reason);
  EXPECT_EQ(actual.Version, expected.Version);
  EXPECT_EQ(actual.Headers.Items().size(), expected.Headers.Items().size());
  // Headers are compared in order, duplicates included.
  EXPECT_TRUE(actual.Headers.Items() == expected.Headers.Items());
  EXPECT_EQ(actual.ContentType, expected.ContentType);
  // What arrived of a body that grew too large depends on the parts it came
  // in; both keep only whole parts within the limit.
  if (expected.ErrorKind != TransferError::TooLarge) {
    EXPECT_EQ(actual.Body, expected.Body);
  }
}

// The loop client's requests must match libcurl's byte for byte, across methods, bodies, caller's
// lines and URL forms, and their results must match too.
TEST(HttpClient, TheLoopClientSendsTheBytesLibcurlSends) {
  testing::RawHttpPeer peer;
  // One fixed answer for every request; only the requests' bytes matter here.
  peer.Answer({testing::RawStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  const std::string port = std::to_string(peer.Port());
  struct Case {
    const char* name;
    std::function<void(HttpClientRequest&)> change;
  };
  const std::string binary("a\0b\r\n{\"x\":1}", 12);
  const std::vector<Case> cases = {
      {"a delivery's GET", [](HttpClientRequest& r) { r.Headers.Set("Connection", "Close"); }},
      {"a POST with a type and a body",
       [&](HttpClientRequest& r) {
         r.Method = "POST";
         r.ContentType = "application/json";
         r.Body = binary;
         r.Headers.Set("Connection", "Close");
       }},
      {"a POST without body", [](HttpClientRequest& r) { r.Method = "POST"; }},
      {"PUT and PATCH without body", [](HttpClientRequest& r) { r.Method = "PATCH"; }},
      {"a GET with a body", [](HttpClientRequest& r) { r.Body = "query"; }},
      {"DELETE", [](HttpClientRequest& r) { r.Method = "DELETE"; }},
      {"a method of its own, in lower case", [](HttpClientRequest& r) {
         r.Method = "propfind";
         r.Body = "<x/>";
         r.ContentType = "text/xml";
       }},
      {"HEAD", [](HttpClientRequest& r) { r.Method = "HEAD"; }},
      {"HTTP/1.0 POST", [](HttpClientRequest& r) {
         r.Version = HttpVersion::Http10;
         r.Method = "POST";
         r.Body = std::string(70000, 'b');  // more than libcurl puts beside the head
       }},
      {"lines of the caller's, empty, duplicated, blank and odd",
       [](HttpClientRequest& r) {
         r.Headers.Add("X-First", "1");
         r.Headers.Add("X-Dup", "a");
         r.Headers.Add("x-dup", "b");
         r.Headers.Add("X-Empty", "");
         r.Headers.Add("X-Blank", "   ");
         // A value holding CR LF and a name holding a semicolon: whatever libcurl sends for them,
         // the loop client must send the same.
         r.Headers.Add("X-Broken", "a\r\nInjected: 1");
         r.Headers.Add("X-Semi;colon", "");
         r.Headers.Add("X-Semi;colon", "v");
         r.Headers.Add("X-Spaced", "value with: colon");
         r.Headers.Add("User-Agent", "Sentrova Platewise");
       }},
      {"the caller's own Accept, Content-Type and Content-Length",
       [](HttpClientRequest& r) {
         r.Method = "POST";
         r.Body = "abc";
         r.Headers.Add("accept", "application/json");
         r.Headers.Add("Content-Type", "text/plain");
         r.Headers.Add("Content-Length", "3");
       }},
      {"the caller's own Host", [](HttpClientRequest& r) { r.Headers.Add("host", "elsewhere.example:8080"); }},
      {"an empty Host", [](HttpClientRequest& r) { r.Headers.Add("Host", ""); }},
      {"a content type with both", [](HttpClientRequest& r) {
         r.ContentType = "application/json";
         r.Headers.Add("Content-Type", "text/plain");
       }},
      {"a path to encode and a query", [&](HttpClientRequest& r) { r.Url = peer.Url("/a%20b/c?q=1&r=%2F"); }},
      {"dot segments and a fragment", [&](HttpClientRequest& r) { r.Url = peer.Url("/a/./b/../c#part"); }},
      {"an empty query", [&](HttpClientRequest& r) { r.Url = peer.Url("/p?"); }},
      {"no path", [&](HttpClientRequest& r) { r.Url = "http://127.0.0.1:" + port; }},
      {"a short address", [&](HttpClientRequest& r) { r.Url = "http://127.1:" + port + "/short"; }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    HttpClientRequest request;
    request.Url = peer.Url("/path");
    testCase.change(request);
    // Cleared per case, so the two requests seen are this case's: libcurl's first, then the loop
    // client's.
    peer.ClearRequests();
    const auto [byLibcurl, onLoop] = SendBothWays(request);
    ExpectSameResult(byLibcurl, onLoop);
    const std::vector<std::string> seen = peer.Requests();
    ASSERT_EQ(seen.size(), 2u);
    // Byte for byte what libcurl sent.
    EXPECT_EQ(seen[1], seen[0]);
  }
}

// Every answer below, well formed or not, must give the loop client the result libcurl gives:
// framing, interim heads, missing bodies, breaks, resets and bounds.
TEST(HttpClient, TheLoopClientReadsAnswersAsLibcurlDoes) {
  using testing::RawStep;
  struct Case {
    const char* name;
    std::vector<RawStep> answer;
    // By default the request stays as built below.
    std::function<void(HttpClientRequest&)> change = [](HttpClientRequest&) {};
  };
  // Most cases are one Send step, after which the peer closes.
  const auto sent = [](std::string bytes) { return std::vector<RawStep>{RawStep::Send(std::move(bytes))}; };
  std::string manyLines = "HTTP/1.1 200 OK\r\n";
  // Each line "X-H: 123456789\r\n" is 16 bytes, so 20000 of them make 320000, beyond a 300 KiB
  // head of 307200 bytes.
  for (int i = 0; i < 20000; ++i) manyLines += "X-H: 123456789\r\n";
  const std::vector<Case> cases = {
      {"a length", sent("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\nok")},
      {"bytes after the length are not read", sent("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA")},
      {"until the close, 1.1 and 1.0", sent("HTTP/1.0 200 OK\r\n\r\nuntil close")},
      {"chunks, an extension and a trailer",
       sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n3;x=y\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n")},
      {"chunks of a size with blanks", sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2  \r\nok\r\n0\r\n\r\n")},
      {"chunks beat a length", sent("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")},
      {"identity coding", sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nokok")},
      {"an interim answer first",
       sent("HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-B: 2\r\n\r\nok")},
      {"101 is a final answer, read to the close",
       sent("HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
      {"204 and 304 have no body", sent("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello")},
      {"a HEAD answer has no body", sent("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n"),
       [](HttpClientRequest& r) { r.Method = "HEAD"; }},
      {"bare LFs, no reason, a folded line, two lengths",
       sent("HTTP/1.1 200\nX-A: one\n  two\nContent-Length: 2\nContent-Length: 3\n\nokX")},
      {"a reason with blanks", sent("HTTP/1.1 200   Very   OK  \r\nContent-Length: 2x\r\n\r\nok")},
      {"HTTP/2 on the wire", sent("HTTP/2 200 OK\r\nContent-Length: 2\r\n\r\nok")},
      {"nothing at all", {}},
      {"a reset at once", {RawStep::Reset()}},
      {"a status line broken off", sent("HTTP/1.1 2")},
      {"a head broken off", sent("HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Le")},
      {"only an interim answer", sent("HTTP/1.1 102 Processing\r\n\r\n")},
      {"a body shorter than its length", sent("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok")},
      {"a reset in the body",
       {RawStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok"), RawStep::Pause(50ms), RawStep::Reset()}},
      {"chunks broken off", sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n5\r\nab")},
      {"the last chunk without its end", sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n")},
      {"a chunk size that is no number", sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nok\r\n0\r\n\r\n")},
      {"a chunk size too long", sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n")},
      {"a chunk without its line end", sent("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX3\r\nabc\r\n")},
      {"HTTP/0.9", sent("hello there\r\n")},
      {"HTTP/1.2", sent("HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok")},
      {"HTTP/3", sent("HTTP/3 200 OK\r\n\r\n")},
      {"a status of two digits", sent("HTTP/1.1 20 OK\r\n\r\n")},
      {"a status below 100", sent("HTTP/1.1 099 OK\r\n\r\n")},
      {"a tab after the version", sent("HTTP/1.1\t200\tOK\r\n\r\n")},
      {"a length that is no number", sent("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nok")},
      {"a negative length", sent("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nok")},
      {"a line without colon", sent("HTTP/1.1 200 OK\r\nX-A: 1\r\nnocolon\r\nContent-Length: 2\r\n\r\nok")},
      {"a NUL in a line", sent(std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok", 46))},
      {"a head beyond 300 KiB", sent(manyLines + "Content-Length: 2\r\n\r\nok")},
      {"a line beyond 100 KiB", sent("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200000, 'a') + "\r\n\r\n")},
      {"a body beyond the limit", sent("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b')),
       [](HttpClientRequest& r) { r.MaxBodyBytes = 4999; }},
  };
  testing::RawHttpPeer peer;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.Answer(testCase.answer);
    HttpClientRequest request;
    request.Url = peer.Url("/x");
    // Bounds any case that neither client would otherwise end.
    request.IdleTimeout = 5s;
    testCase.change(request);
    const auto [byLibcurl, onLoop] = SendBothWays(request);
    // Whatever libcurl makes of the answer, error kind and message included, the loop client must
    // make the same.
    ExpectSameResult(byLibcurl, onLoop);
  }
}

TEST(HttpClient, TrailersSentForEverAreCutWithTheHeadsBound) {
  // A service that ends its chunked body and then sends trailers for ever.
  // Each trailer was kept among the answer's headers, on either road (libcurl
  // bounds the head but not the trailers), until the response time-out: one
  // such answer held well over a gigabyte. Counted with the head, they end
  // the answer as a head that long would, on every way, at once.
  using testing::RawStep;
  std::string trailers;
  // Each trailer line is about a kilobyte, so each repeat sends 64 of them; the Repeat step goes
  // on until the client leaves.
  for (int i = 0; i < 64; ++i) trailers += "X-" + std::to_string(i) + ": " + std::string(1000, 't') + "\r\n";
  testing::RawHttpPeer peer;
  peer.Answer({RawStep::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n"),
               RawStep::Repeat(trailers)});
  HttpClientRequest request;
  request.Url = peer.Url("/endless");
  request.ResponseTimeout = 5s;  // far beyond what reading the bound takes
  std::vector<HttpClientResult> results;
  // The growth of the process's peak memory while the three sends run.
  const std::size_t growth = testing::PeakGrowthHere([&] {
    for (const Way way : kWays) results.push_back(Send(request, way));
  });
  // Under 32 MiB for all three ways together, far below what keeping the trailers would take.
  EXPECT_LT(growth, 32u * 1024 * 1024) << "the process's peak grew by " << growth / 1024 << " KiB";
  const std::string expected =
      "Connection to 127.0.0.1:" + std::to_string(peer.Port()) + " lost: Too large response headers: ";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const HttpClientResult& result = results[i];
    SCOPED_TRACE(Name(kWays[i]));
    EXPECT_EQ(result.ErrorKind, TransferError::ConnectionLost) << Describe(result);
    // The message ends with the bound, 307200 bytes (300 KiB), after the count reached.
    EXPECT_TRUE(result.Error.starts_with(expected) && result.Error.ends_with(" > 307200")) << result.Error;
    EXPECT_EQ(result.Status, 200);
    EXPECT_EQ(result.Body, "{}");
    // The trailers are not kept: nothing reads them, and they are no headers.
    EXPECT_EQ(result.Headers.Items().size(), 1u);
    // Every way must match the first, the blocking way's result.
    ExpectSameResult(results[0], result);
  }
}

TEST(HttpClient, AHeadOfManyFoldedLinesIsReadAtOnce) {
  // Within the head's 300 KiB: 30,000 lines, then as many folded
  // continuations as fit. Each fold rebuilt the list of lines, so the head
  // held the reading thread for five minutes (an I/O loop, on the loop road),
  // where no time-out could end it.
  using testing::RawStep;
  // The first Content-Type is folded onto a second line.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/\r\n plain\r\n";
  for (int i = 0; i < 30000; ++i) head += "A:b\r\n";
  // Each " x" line continues the last A:b line, so that line grows by 38000 folds.
  for (int i = 0; i < 38000; ++i) head += " x\r\n";
  head += "Content-Type: other\r\nContent-Length: 2\r\n\r\nok";
  // Under the 300 KiB bound, so the head must be read whole, not refused.
  ASSERT_LT(head.size(), 300u * 1024);
  testing::RawHttpPeer peer;
  peer.Answer({RawStep::Send(head)});
  HttpClientRequest request;
  request.Url = peer.Url("/folded");
  request.ResponseTimeout = 20s;
  std::vector<HttpClientResult> results;
  for (const Way way : kWays) {
    SCOPED_TRACE(Name(way));
    results.push_back(Send(request, way));
    const HttpClientResult& result = results.back();
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Body, "ok");
    EXPECT_EQ(result.ContentType, "text/ plain") << "the first Content-Type line, folded";
    // 30003 lines: the folded Content-Type, 30000 A lines, the second Content-Type and
    // Content-Length.
    ASSERT_EQ(result.Headers.Items().size(), 30003u);
    // The last A line's value is "b" followed by each fold's " x": 1 + 2 × 38000 = 76001
    // characters.
    EXPECT_EQ(result.Headers.Items()[30000].second.size(), 1 + 2 * 38000u);
    ExpectSameResult(results.front(), result);
  }
}

// PlainTarget reads only the simplest URLs itself, and for each one it reads, libcurl's parser
// must give the same parts.
TEST(HttpClient, ThePlainestUrlsAreReadAsLibcurlReadsThem) {
  // Read without libcurl's parser, or left to it: never read otherwise.
  const std::vector<std::pair<std::string, bool>> urls = {
      {"http://127.0.0.1:8080/peer/load/1", true},
      {"http://10.0.0.255/", true},
      {"http://192.168.1.2:80/a-b_c.d~e/f?x=1&y=a+b:c,d;e/f", true},
      {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1//double//slashes", true},
      {"HTTP://127.0.0.1/", false},
      {"https://127.0.0.1/", false},
      {"http://127.0.0.01/", false},
      {"http://127.1/", false},
      {"http://256.0.0.1/", false},
      {"http://127.0.0.1:080/", false},
      {"http://127.0.0.1:0/", false},
      {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1/a/../b", false},
      {"http://127.0.0.1/a/./b", false},
      {"http://127.0.0.1/a/..", false},
      {"http://127.0.0.1/p?", false},
      {"http://127.0.0.1/%41", false},
      {"http://127.0.0.1/a b", false},
      {"http://127.0.0.1/p#part", false},
      {"http://u:p@127.0.0.1/", false},
      {"http://[::1]:8080/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1?q=1", true},
  };
  for (const auto& [url, plain] : urls) {
    SCOPED_TRACE(url);
    // nullopt for anything outside the forms marked true, such as an upper-case scheme, https,
    // 127.1, a port of 0 or 65536, dot segments, %41 or credentials.
    const auto read = loop_http::PlainTarget(url);
    EXPECT_EQ(read.has_value(), plain);
    if (!read) continue;
    std::string whyNot;
    // Every URL PlainTarget reads must be read the same by libcurl's parser, part by part.
    const auto byLibcurl = curl::ParseTarget(url, whyNot);
    ASSERT_TRUE(byLibcurl) << whyNot;
    EXPECT_EQ(read->Scheme, byLibcurl->Scheme);
    EXPECT_EQ(read->Host, byLibcurl->Host);
    EXPECT_EQ(read->Port, byLibcurl->Port);
    EXPECT_EQ(read->Path, byLibcurl->Path);
    EXPECT_EQ(read->HasQuery, byLibcurl->HasQuery);
    EXPECT_EQ(read->Query, byLibcurl->Query);
    EXPECT_EQ(read->HasUser, byLibcurl->HasUser);
  }
}

// Requests the loop client does not carry must still succeed, with the completion coming from the
// client's threads.
TEST(HttpClient, TheLoopClientLeavesToLibcurlWhatItDoesNotCarry) {
  FakeHttpPeer plain;
  FakeHttpPeer secure({.Tls = true});
  // /old answers 302 to /new; anything else answers "here".
  plain.Respond([](const RecordedRequest& request) {
    if (request.Document == "/old") return PeerAnswer{.Status = 302}.Header("Location", "/new");
    return PeerAnswer{.Body = "here"};
  });
  secure.Reply({.Body = "here"});
  const std::string port = std::to_string(plain.Port());
  struct Case {
    const char* name;
    std::function<void(HttpClientRequest&)> change;
  };
  const std::vector<Case> cases = {
      {"https", [&](HttpClientRequest& r) { r.Url = secure.Url("/"); r.CaFile = Certificates().CaFile; }},
      {"a host name", [&](HttpClientRequest& r) { r.Url = "http://localhost:" + port + "/"; }},
      {"credentials", [](HttpClientRequest& r) { r.ServerCredentials = HttpServerCredentials{"u", "p"}; }},
      {"credentials in the URL", [&](HttpClientRequest& r) { r.Url = "http://u:p@127.0.0.1:" + port + "/"; }},
      {"redirects followed", [&](HttpClientRequest& r) { r.Url = plain.Url("/old"); r.FollowRedirects = true; }},
      {"an Expect line", [](HttpClientRequest& r) { r.Headers.Add("Expect", "100-continue"); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    HttpClientRequest request = To(plain);
    testCase.change(request);
    std::string thread;
    const HttpClientResult result = Send(request, Way::OnLoop, &thread);
    ASSERT_TRUE(result.Ok()) << Describe(result);
    EXPECT_EQ(result.Body, "here");
    // The completion ran on the client's threads, not on the test loop: libcurl carried it.
    EXPECT_EQ(thread, "HTTP client");
  }
  // A proxy in the environment is libcurl's to use.
  ::setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
  std::string thread;
  // The peer itself is named as the proxy, so the request still reaches it, and the thread shows
  // that libcurl carried it.
  const HttpClientResult proxied = Send(To(plain), Way::OnLoop, &thread);
  ::unsetenv("http_proxy");
  EXPECT_TRUE(proxied.Ok()) << Describe(proxied);
  EXPECT_EQ(thread, "HTTP client");
}

// The origin is read as the client reads the URL: scheme and host in lower
// case, the scheme's port filled in.
TEST(HttpClientOrigin, IsSchemeHostAndPortAsTheClientReadsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://Example.ORG/passagens?x=1", "https://example.org:443"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
      {"http://127.0.0.1/a", "http://127.0.0.1:80"},
      {"https://user:pw@[::1]:9443/", "https://[::1]:9443"},
      {"ftp://example.org/", ""},
      {"example.org/passagens", ""},
      {"https://exa mple.org/", ""},
  };
  // Not http or https, no scheme, or a blank in the host gives an empty origin; user info is
  // dropped and IPv6 keeps its brackets.
  for (const auto& [url, origin] : cases) EXPECT_EQ(HttpOrigin(url), origin) << url;
}

// ---------------------------------------------------------------------------
// Uploads (error paths; real FTP and SFTP servers come with the driver)

TEST(HttpClientUpload, ReportsServersThatCannotBeReached) {
  // A loopback port with no listener, for refused connections.
  const std::string closed = std::to_string(testing::UnusedLoopbackPort());
  testing::SilentPeer silent;
  const std::string quiet = std::to_string(silent.Port());
  struct Case {
    const char* name;
    FileServerSettings server;
    TransferError expected;
    std::string expectedError;  // exact when set
  };
  const std::vector<Case> cases = {
      {"FTP, connection refused", {.Url = "ftp://127.0.0.1:" + closed, .User = "u", .Password = "p", .Folder = "/in"},
       TransferError::Connect, "Could not connect to 127.0.0.1:" + closed + ": Connection refused"},
      {"SFTP, connection refused", {.Url = "sftp://127.0.0.1:" + closed, .User = "u", .Password = "p", .Folder = "in"},
       TransferError::Connect, "Could not connect to 127.0.0.1:" + closed + ": Connection refused"},
      {"FTP, no greeting within the connect time-out",
       {.Url = "ftp://127.0.0.1:" + quiet, .User = "u", .Password = "p", .ConnectTimeout = 300ms},
       TransferError::ConnectTimeout, "Could not connect to 127.0.0.1:" + quiet + " within 300 ms"},
      {"SFTP, no banner within the idle time-out",
       {.Url = "sftp://127.0.0.1:" + quiet, .User = "u", .Password = "p", .IdleTimeout = 300ms},
       TransferError::IdleTimeout, "Connection to 127.0.0.1:" + quiet + " idle for 300 ms"},
      {"not a file-transfer scheme", {.Url = "http://127.0.0.1:" + closed}, TransferError::InvalidRequest, ""},
      {"a path in the URL", {.Url = "ftp://127.0.0.1:" + closed + "/in"}, TransferError::InvalidRequest, ""},
      {"a host-key check without known-hosts file",
       {.Url = "sftp://127.0.0.1:" + closed, .HostKeyPolicy = SshHostKeyPolicy::KnownHostsOnly},
       TransferError::InvalidRequest, ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    FileUploadResult result;
    // The remote name holds a folder, a blank and a comma.
    const auto took = Timed([&] { result = UploadFile(testCase.server, "cam1/a b,95.jpg", "bytes"); });
    EXPECT_EQ(result.ErrorKind, testCase.expected) << TransferErrorName(result.ErrorKind) << ": " << result.Error;
    EXPECT_FALSE(result.Error.empty());
    if (!testCase.expectedError.empty()) {
      EXPECT_EQ(result.Error, testCase.expectedError);
    }
    // Nothing was sent in any failure.
    EXPECT_EQ(result.BytesSent, 0u);
    // Each case ends within 2000 ms, the 300 ms time-outs included.
    EXPECT_LT(took, 2000ms);
  }

  // One session for three calls: a failed call does not keep the next from trying.
  FileUploadSession session({.Url = "ftp://127.0.0.1:" + closed});
  EXPECT_EQ(session.Upload("", "x").ErrorKind, TransferError::InvalidRequest) << "no file name";
  EXPECT_EQ(session.Upload("a.txt", "x").ErrorKind, TransferError::Connect);
  EXPECT_EQ(session.Upload("a.txt", "x").ErrorKind, TransferError::Connect) << "a session outlives a failure";
}

// A user name, password, folder or remote name with CR, LF or NUL would end
// its FTP command and send the rest as commands of its own ("PASS pw", then
// "DELE victim.txt" as a command of the logged-in user): refused, for FTP and
// SFTP alike, before any connection, naming the value but never showing it.
TEST(HttpClientUpload, ValuesThatWouldEndAnFTPCommandAreRefusedBeforeConnecting) {
  testing::FtpCommandPeer ftp;
  const std::string port = std::to_string(ftp.Port());
  {
    // The peer records what a clean login sends.
    FileUploadSession clean({.Url = "ftp://127.0.0.1:" + port, .User = "u", .Password = "pw", .Folder = "/in"});
    // A clean session logs in, so the peer records USER and PASS; the braces end the session
    // before the counts are taken.
    EXPECT_TRUE(clean.Connect().Ok());
  }
  ASSERT_GE(ftp.Commands().size(), 2u);
  EXPECT_EQ(ftp.Commands()[0], "USER u");
  EXPECT_EQ(ftp.Commands()[1], "PASS pw");
  // The commands and connections so far; the refused cases below must add to neither.
  const std::vector<std::string> before = ftp.Commands();
  const std::size_t connections = ftp.Connections();

  // CR LF followed by commands: sent as is, each would reach the server as a command of its own.
  const std::string injected = "\r\nDELE victim.txt\r\nSITE CHMOD 777 x";
  struct Case {
    const char* name;
    FileServerSettings settings;
    std::string remoteName;
    const char* what;  // the value the error names
  };
  const std::vector<Case> cases = {
      {"password with CR LF", {.User = "u", .Password = "pw" + injected}, "a.txt", "password"},
      {"user name with CR LF", {.User = "u" + injected, .Password = "pw"}, "a.txt", "user name"},
      {"password with LF alone", {.User = "u", .Password = "pw\nDELE victim.txt"}, "a.txt", "password"},
      {"password with CR alone", {.User = "u", .Password = "pw\rDELE victim.txt"}, "a.txt", "password"},
      {"password with NUL", {.User = "u", .Password = std::string("pw\0more", 7)}, "a.txt", "password"},
      {"folder with CR LF", {.User = "u", .Password = "pw", .Folder = "/in" + injected}, "a.txt", "folder"},
      {"remote name with CR LF", {.User = "u", .Password = "pw"}, "cam/a.txt" + injected, "remote file name"},
  };
  for (const char* scheme : {"ftp://", "sftp://"}) {
    for (const auto& testCase : cases) {
      SCOPED_TRACE(std::string(scheme) + testCase.name);
      FileServerSettings settings = testCase.settings;
      settings.Url = scheme + std::string("127.0.0.1:") + port;
      settings.ConnectTimeout = 2s;  // bounds the test where a value would go through
      FileUploadSession session(settings);
      const FileUploadResult uploaded = session.Upload(testCase.remoteName, "bytes");
      EXPECT_EQ(uploaded.ErrorKind, TransferError::InvalidRequest) << uploaded.Error;
      // The message names which value was refused, never its text.
      EXPECT_EQ(uploaded.Error, std::string("The ") + testCase.what +
                                    " holds a line break or NUL character; it is refused, as it would end a command "
                                    "to the server");
      EXPECT_EQ(uploaded.Error.find("DELE"), std::string::npos) << "the value is never shown";
      // A bad remote name only concerns an upload; the other values are refused by Connect and by
      // the one-shot UploadFile too.
      if (std::string_view(testCase.what) != "remote file name") {
        EXPECT_EQ(session.Connect().ErrorKind, TransferError::InvalidRequest) << "every call of the session";
        EXPECT_EQ(UploadFile(settings, "a.txt", "bytes").ErrorKind, TransferError::InvalidRequest);
      }
    }
  }
  const std::vector<std::string> commands = ftp.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE victim.txt"), 0) << "no command of its own";
  EXPECT_EQ(ftp.Connections(), connections) << "nothing connected";
  // Not one command more than the clean login sent.
  EXPECT_EQ(commands, before);
}

}  // namespace
}  // namespace sentrova::platform
