#include "bridge/drivers/OAuth2Library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/peers/FakeHttpPeer.h"
#include "tests/support/ThreadCpuTime.h"

namespace sentrova::bridge {
namespace {

using namespace std::chrono_literals;
using sentrova::testing::FakeHttpPeer;
using sentrova::testing::PeerAnswer;
using sentrova::testing::TestCertificates;
using sentrova::testing::UnusedLoopbackPort;

TOAuthClient ClientFor(const std::string& url) {
  TOAuthClient client;
  client.SetAccessTokenURL(url);
  client.SetClientID("platewise");
  client.SetClientSecret("s3cr&t=1 x");
  client.SetGrantType(TOAuthGrantType::ClientCredentials);
  client.Transport.ResponseTimeout = 10s;
  return client;
}

TEST(OAuthClient, TheFormKeepsTheOrderItsFieldsWereFirstSetIn) {
  TOAuthClient client = ClientFor("http://127.0.0.1:1/token");
  EXPECT_EQ(client.FormData(), "client_id=platewise&client_secret=s3cr%26t%3D1+x&grant_type=client_credentials");
  client.SetClientID("other");  // set again: keeps its place
  EXPECT_EQ(client.FormData(), "client_id=other&client_secret=s3cr%26t%3D1+x&grant_type=client_credentials");
  client.SetClientID("");  // empty: the field goes
  EXPECT_EQ(client.FormData(), "client_secret=s3cr%26t%3D1+x&grant_type=client_credentials");
  client.SetClientID("again");  // now appended at the end
  EXPECT_EQ(client.FormData(), "client_secret=s3cr%26t%3D1+x&grant_type=client_credentials&client_id=again");
  EXPECT_EQ(OAuthGrantTypeText(TOAuthGrantType::Password), "password");
  EXPECT_EQ(OAuthGrantTypeText(TOAuthGrantType::AuthCode), "authorization_code");
}

TEST(OAuthClient, ReadsTheTokenOfEachAnswerWhateverItsStatus) {
  FakeHttpPeer peer;
  struct Case {
    const char* name;
    PeerAnswer answer;
    TOAuthAccessToken token;
  };
  const std::vector<Case> cases = {
      {"no expires_in", {.Body = R"({"access_token":"abc","token_type":"Bearer"})"}, {"abc", -1, "Bearer"}},
      {"expires_in as a number", {.Body = R"({"access_token":"abc","token_type":"Bearer","expires_in":3600})"},
       {"abc", 3600, "Bearer"}},
      {"expires_in as text", {.Body = R"({"access_token":"abc","token_type":"bearer","expires_in":"120"})"},
       {"abc", 120, "bearer"}},
      {"expires_in not a number", {.Body = R"({"access_token":"abc","token_type":"Bearer","expires_in":"soon"})"},
       {"abc", -1, "Bearer"}},
      {"401 with a page", {.Status = 401, .ContentType = "text/html", .Body = "<html>no</html>"}, {"", -1, ""}},
      {"JSON that is no object", {.Body = R"(["abc"])"}, {"", -1, ""}},
      {"error object", {.Status = 400, .Body = R"({"error":"invalid_client"})"}, {"", -1, ""}},
  };
  // One client asked again and again: each read sees only its own answer.
  const TOAuthClient client = ClientFor(peer.Url("/oauth/token"));
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ReplyOnce(testCase.answer);
    const TOAuthAccessToken token = client.AccessToken();
    EXPECT_EQ(token.AccessToken, testCase.token.AccessToken);
    EXPECT_EQ(token.Expires, testCase.token.Expires);
    EXPECT_EQ(token.TokenType, testCase.token.TokenType);
  }
  ASSERT_EQ(peer.RequestCount(), cases.size());
  const auto& request = peer.LastRequest();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/oauth/token");
  EXPECT_EQ(request.Headers.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.Body, "client_id=platewise&client_secret=s3cr%26t%3D1+x&grant_type=client_credentials");
}

// A token answer obeys the bounds of every answer of a service: at most
// [Requests] MaxAnswerValues values (10000 unless the driver sets another) and
// objects of at most 1000 members, counted before anything is built. An
// answer of 200,000 members (2.6 MB) used to hold the delivery's thread for
// about a minute while it was built.
TEST(OAuthClient, TokenAnswersBeyondTheBoundsOfEveryAnswerAreNotRead) {
  FakeHttpPeer peer;
  const std::string token = R"({"access_token":"abc","token_type":"Bearer")";
  std::string members = token;
  for (int i = 0; i < 200000; ++i) members += ",\"member" + std::to_string(i) + "\":0";
  members += "}";
  std::string values = token + R"(,"pad":[0)";
  for (int i = 0; i < 10000; ++i) values += ",0";
  values += "]}";
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"an object of many members", members, "The token answer was not read: it holds a JSON object of more than 1000 members"},
      {"more values than MaxAnswerValues", values, "The token answer was not read: it holds more than 10000 JSON values"},
  };
  const TOAuthClient client = ClientFor(peer.Url("/oauth/token"));
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    peer.ReplyOnce({.Body = testCase.body});
    // The transfer and the reading run on this thread: its CPU time, which a
    // busy machine does not stretch.
    const auto started = sentrova::testing::ThreadCpuTime();
    try {
      const auto read = client.AccessToken();
      ADD_FAILURE() << "read as a token: " << read.AccessToken;
    } catch (const EOAuthError& e) {
      EXPECT_EQ(std::string(e.what()), testCase.message);
    }
    EXPECT_LT(sentrova::testing::ThreadCpuTime() - started, 3s);
  }
  // Within them, the same answer is read.
  peer.ReplyOnce({.Body = token + R"(,"pad":[0,0,0]})"});
  EXPECT_EQ(client.AccessToken().AccessToken, "abc");
}

TEST(OAuthClient, AnEndpointThatCannotBeAskedRaisesWithoutTheSecret) {
  const TOAuthClient closed = ClientFor("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/token");
  try {
    closed.AccessToken();
    FAIL() << "no error raised";
  } catch (const EOAuthError& e) {
    EXPECT_NE(std::string(e.what()).find("Could not connect"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("s3cr"), std::string::npos);
  }

  // The endpoint's certificate is checked: unknown to the system's store, it is refused...
  FakeHttpPeer tls({.Tls = true});
  tls.Reply({.Body = R"({"access_token":"abc","token_type":"Bearer"})"});
  TOAuthClient client = ClientFor(tls.Url("/token"));
  EXPECT_THROW(client.AccessToken(), EOAuthError);
  EXPECT_EQ(tls.RequestCount(), 0u) << "nothing, secret least of all, went to an unverified server";
  // ...and trusted through the configured CA file.
  client.Transport.CaFile = TestCertificates::Shared().CaFile;
  EXPECT_EQ(client.AccessToken().AccessToken, "abc");
}

}  // namespace
}  // namespace sentrova::bridge
