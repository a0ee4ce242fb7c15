/*
 * These tests check how requests are routed to command processors by port, and which commands run
 * on the I/O thread. A list of command interfaces routes a path of interface name, command name
 * and any further items to the processor class registered under that command. It does so only when
 * the request's local port is one that class accepts. Each test subclass records a tag in the
 * shared served vector when its ProcessRequest runs, so a case can tell which class handled it.
 * The classes cover the three port rules: a custom port list, the base rule, and a declared port
 * list with custom ports switched off.
 */
#include "bridge/PlatewiseCommandProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/PlatewiseCommandInterfaceGateway.h"
#include "bridge/PlatewiseCommandInterfaceServicesData.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "platform/HttpServer.h"
#include "tests/support/NullHttpConnection.h"

namespace sentrova::bridge {
namespace {

// Cleared before each dispatch, so afterwards it holds exactly one tag for the processor that ran,
// or nothing when the request went unserved.
std::vector<std::string> served;

using NullConnection = sentrova::testing::NullHttpConnection;

// Served on its own two ports, as the callback endpoints are.
class CustomPortProcessor : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override { served.push_back("custom"); }
  // Two entries: 9443 with SSL and 9080 without. The case table expects Cortex on both of these
  // ports and not on the main port 8632.
  static std::vector<PlatewiseCommandPortAttribute> Ports() { return {{9443, true, {}}, {9080, false, {}}}; }
};

// Keeps the base rule: the current HTTPS and HTTP ports.
class MainPortProcessor : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override { served.push_back("main"); }
};

// No custom ports: only the ports it declares itself.
class DeclaredPortProcessor : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override { served.push_back("declared"); }
};

// Ports stays empty and CustomPortData is set, so this class's ports come only from
// CustomPortProcessor::Ports.
const TPlatewiseCommandProcessorClass customClass{.ClassName = "Custom",
                                                  .Commands = {{"Cortex"}},
                                                  .Ports = {},
                                                  .CustomPortData = &CustomPortProcessor::Ports,
                                                  .Create = &CreateProcessor<CustomPortProcessor>};
// This class has neither CustomPortData nor UseCustomPort, so it keeps the base rule. By default
// that rule accepts 8432 and 8632 and rejects 9080, as the cases show.
const TPlatewiseCommandProcessorClass mainClass{.ClassName = "Main",
                                                .Commands = {{"SupportedServices"}},
                                                .Ports = {},
                                                .Create = &CreateProcessor<MainPortProcessor>};
// Because this returns false, a class that uses it is served only on its own Ports list.
bool NoCustomPorts() { return false; }
// Both names reach the same processor. Only port 7000 is listed, so "Declared" on 8632 goes
// unserved.
const TPlatewiseCommandProcessorClass declaredClass{.ClassName = "Declared",
                                                    .Commands = {{"Declared"}, {"Alias"}},
                                                    .Ports = {{7000, false, {}}},
                                                    .UseCustomPort = &NoCustomPorts,
                                                    .Create = &CreateProcessor<DeclaredPortProcessor>};

TEST(CommandDispatch, CommandsAreServedOnlyOnTheirPorts) {
  TPlatewiseCommandInterfaceList interfaces;
  interfaces.push_back(std::make_unique<TPlatewiseCommandInterface>("Gateway"));
  interfaces.back()->AddCommand(customClass);
  interfaces.push_back(std::make_unique<TPlatewiseCommandInterface>("ServicesData"));
  interfaces.back()->AddCommand(mainClass);
  interfaces.back()->AddCommand(declaredClass);

  struct Case {
    std::vector<std::string> path;
    std::uint16_t port;
    const char* servedBy;  // nullptr: not served (404)
  };
  // Names match without regard to case, for example "gateway"/"cortex". Extra path items after the
  // command do not stop a match. An interface with no command, an unknown interface, or an empty
  // path gives false.
  const std::vector<Case> cases = {
      {{"gateway", "cortex"}, 9080, "custom"},
      {{"Gateway", "Cortex", "more", "items"}, 9443, "custom"},
      {{"Gateway", "Cortex"}, 8632, nullptr},  // the main port does not serve it
      {{"ServicesData", "SupportedServices"}, 8632, "main"},
      {{"ServicesData", "SupportedServices"}, 8432, "main"},
      {{"ServicesData", "SupportedServices"}, 9080, nullptr},
      {{"ServicesData", "alias"}, 7000, "declared"},
      {{"ServicesData", "Declared"}, 8632, nullptr},
      {{"ServicesData"}, 8632, nullptr},
      {{"Event"}, 8632, nullptr},
      {{}, 8632, nullptr},
  };
  for (const auto& c : cases) {
    served.clear();
    platform::HttpRequest request;
    request.LocalPort = c.port;
    platform::HttpResponse response;
    NullConnection connection;
    TPlatewiseRequestContext context{request, response, connection};
    TPathItems items(c.path.begin(), c.path.end());
    // A false return means no processor ran, so served must stay empty.
    const bool handled = ProcessInterfaceListRequest(interfaces, items, context);
    // The empty path has no last item, so its trace starts with an empty string.
    const std::string trace = (c.path.empty() ? "" : c.path.back()) + " on " + std::to_string(c.port);
    EXPECT_EQ(handled, c.servedBy != nullptr) << trace;
    if (c.servedBy) {
      EXPECT_EQ(served, std::vector<std::string>{c.servedBy}) << trace;
    }
  }
}

TEST(CommandDispatch, TheBaseRuleFollowsTheCurrentMainPorts) {
  ServerHTTPPort = 9632;
  EXPECT_TRUE(mainClass.ValidateContextPort(9632));
  EXPECT_FALSE(mainClass.ValidateContextPort(8632));
  ServerHTTPPort = 8632;
  // The base rule's data lists the HTTPS port first, then the HTTP port.
  const auto ports = TPlatewiseCommandProcessor::CustomPortData();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].ConnectionPort, 8432);
  EXPECT_TRUE(ports[0].SSLEnabled);
  EXPECT_EQ(ports[1].ConnectionPort, 8632);
  EXPECT_FALSE(ports[1].SSLEnabled);
}

// Whether a request may be served on the I/O thread that read it is what its
// command declares; a request no command serves (answered 404) runs there too.
TEST(CommandDispatch, ACommandDeclaresWhetherItRunsOnTheIoThread) {
  // This class has the same port rule as declaredClass, but RunsInline is false.
  const TPlatewiseCommandProcessorClass waitingClass{.ClassName = "Waiting",
                                                     .Commands = {{"Waits"}},
                                                     .Ports = {{7000, false, {}}},
                                                     .UseCustomPort = &NoCustomPorts,
                                                     .Create = &CreateProcessor<DeclaredPortProcessor>,
                                                     .RunsInline = false};
  TPlatewiseCommandInterface commands("ServicesData");
  commands.AddCommand(waitingClass);
  commands.AddCommand(declaredClass);
  struct Case {
    const char* command;
    std::uint16_t port;
    bool runsInline;
  };
  // "waits" on 7000 is false, which shows the lookup ignores case. "Waits" on 8632 is true because
  // no command accepts that port, so the 404 answer runs inline. The same holds for "Unknown".
  for (const Case& c : {Case{"waits", 7000, false}, Case{"Declared", 7000, true}, Case{"Waits", 8632, true},
                        Case{"Unknown", 7000, true}}) {
    platform::HttpRequest head;
    head.LocalPort = c.port;
    // Only LocalPort is set on the request head, so the result can depend only on the command name
    // and the port.
    EXPECT_EQ(commands.RunsInline({c.command}, head), c.runsInline) << c.command << " on " << c.port;
  }

  // The server's commands that wait: the gateway's callbacks write to their
  // own connection, the connection test waits for the companion.
  EXPECT_FALSE(TPlatewiseCommandProcessorCortex::Class().RunsInline);
  EXPECT_FALSE(TPlatewiseCommandProcessorMuralhaPaulista::Class().RunsInline);
  EXPECT_FALSE(TPlatewiseCommandProcessorMuralhaPaulistaV13::Class().RunsInline);
  EXPECT_FALSE(TPlatewiseCommandProcessorReceitaFederal::Class().RunsInline);
  EXPECT_FALSE(TPlatewiseCommandProcessorTestDatabaseConnection::Class().RunsInline);
  // SupportedServices runs inline, unlike the commands checked above it.
  EXPECT_TRUE(TPlatewiseCommandProcessorSupportedServices::Class().RunsInline);
}

}  // namespace
}  // namespace sentrova::bridge
