// What the session list remembers of ids one by one (those that passed, and
// with them the oldest id that may still pass) is never fewer than a floor,
// however few sessions MaxSessions keeps: a client whose check comes a while
// after its session was given out logs in while others log in meanwhile.
// Sessions are made and checked through the two handlers, each from the
// address of its client, as the server calls them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>

#include "bridge/PlatewiseAuthSessionList.h"
#include "core/FuncoesCrypt.h"
#include "platform/ProgramFolder.h"
#include "platform/TickCount.h"
#include "tests/support/NullHttpConnection.h"
#include "tests/support/TempFolder.h"

namespace sentrova::bridge {
namespace {

std::atomic<std::uint32_t> idsRememberedTicks{1000};
std::uint32_t IdsRememberedTicks() { return idsRememberedTicks.load(); }

struct TGivenSession {
  std::int32_t Id = 0;
  std::string NOnce;
};

// CreateAuthSession from peer.
TGivenSession CreateFrom(TPlatewiseAuthSessionList& sessions, const std::string& peer) {
  platform::HttpRequest request;
  request.PeerAddress = peer;
  platform::HttpResponse response;
  sentrova::testing::NullHttpConnection connection;
  TPlatewiseRequestContext context{request, response, connection};
  ProcessCreateAuthSession(context, sessions);
  const auto answer = nlohmann::ordered_json::parse(response.Body, nullptr, false);
  if (response.Status != 200 || !answer.is_object()) return {};
  return {answer.value("id", 0), answer.value("nOnce", "")};
}

// UpdateAuthSession of session from peer with the built-in account's
// digest; true when it passed.
bool LogInFrom(TPlatewiseAuthSessionList& sessions, const TGivenSession& session, const std::string& peer) {
  const auto md5 = [](const std::string& text) { return core::TCrypt::Hash(text, core::chMD5, core::teUTF8); };
  platform::HttpRequest request;
  request.PeerAddress = peer;
  request.Query = "AuthSession=" + std::to_string(session.Id) + "&AuthData=" + md5(session.NOnce + ":XPAAE:" + md5("xpaae"));
  platform::HttpResponse response;
  sentrova::testing::NullHttpConnection connection;
  TPlatewiseRequestContext context{request, response, connection};
  ProcessUpdateAuthSession(context, sessions);
  return response.Status == 200 && response.Body == R"({"Response":"wrOK"})";
}

TEST(AuthSessionIdsRemembered, ASessionGivenOutBeforeOthersLoggedInStillPassesWithOnePlace) {
  sentrova::testing::TempFolder home;
  platform::SetProgramFolder(home.Path.string());
  sentrova::testing::WriteWholeFile(home.Path / "Platewise.ini", "[Authentication]\nMaxSessions=1\n");
  const platform::ScopedTickSource clock{&IdsRememberedTicks};
  {
    TPlatewiseAuthSessionList sessions;
    ASSERT_EQ(sessions.MaxSessionCount(), 1u);
    // A client is given its session and checks it later; meanwhile another
    // client logs in three times, each once the one before is out of use
    // and may give its place.
    const TGivenSession late = CreateFrom(sessions, "10.0.0.2");
    ASSERT_NE(late.NOnce, "");
    for (int i = 0; i < 3; ++i) {
      idsRememberedTicks += TPlatewiseAuthSessionList::kInUseMs + 1;
      const TGivenSession other = CreateFrom(sessions, "10.0.0.1");
      ASSERT_TRUE(LogInFrom(sessions, other, "10.0.0.1")) << i;
    }
    // Within its time-out, and the one kept out of use: it passes. Were no
    // more ids remembered than places, the passes after it would have left
    // its id below the oldest remembered, never to pass.
    idsRememberedTicks += TPlatewiseAuthSessionList::kInUseMs + 1;
    EXPECT_TRUE(LogInFrom(sessions, late, "10.0.0.2"));
  }
  platform::ResetProgramFolder();
}

}  // namespace
}  // namespace sentrova::bridge
