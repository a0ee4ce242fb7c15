/*
 * Registers the "Gateway" interface's four processor classes, each served on its own HTTPS and
 * HTTP ports taken from one settings section. The three callback processors set a 200 answer first
 * and only then read the JSON body. They look up the plate along fixed member paths and hand the
 * plate, with the compacted body, to their service's manager singleton. The V13 processor instead
 * passes the request context and the URL-decoded first query parameter to its manager, which
 * writes the answer itself. Each Class() builds its descriptor once as a function-local static,
 * and the interface constructor registers the four in order.
 */
#include "bridge/PlatewiseCommandInterfaceGateway.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/drivers/ParkedRequestsManager.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/GeneralHelpers.h"
#include "platform/HttpServer.h"

namespace sentrova::bridge {

namespace {

constexpr const char* kJSONContentType = "application/json";

// A member path of a callback body: one name, or a member of a member.
using TPlateMember = std::vector<std::string_view>;

// The first of paths that leads to a string; empty when none does.
std::string FindPlate(const TJSONValue& body, std::initializer_list<TPlateMember> paths) {
  // Paths are tried in the order given, and the first one that ends at a string wins. A non-string
  // value on an earlier path falls through to the next path. Example with the Cortex paths and
  // body {"placa":"ABC1234"}: ContentData is absent, so the first path gives nullptr, and the
  // second path finds the string "ABC1234".
  for (const TPlateMember& path : paths) {
    const TJSONValue* value = &body;
    for (const std::string_view name : path) {
      // Walking into a non-object, such as a string ContentData, abandons this path instead of
      // letting find throw.
      if (!value->is_object()) {
        value = nullptr;
        break;
      }
      const auto member = value->find(std::string(name));  // names are compared exactly
      value = member == value->end() ? nullptr : &*member;
      if (!value) break;
    }
    // A path that leads to an empty string looks the same to the caller as no path at all.
    if (value && value->is_string()) return value->get<std::string>();
  }
  return {};
}

// Answers at once, then hands the body's plate to the service's manager.
template <class TManager>
void ProcessCallback(TPlatewiseRequestContext& context, std::initializer_list<TPlateMember> plateMembers) {
  // The answer is set before anything can fail, so a bad body, a missing plate or an absent
  // manager all still leave 200 OK in place.
  SetCallbackAnswer(context.Response);
  // A callback carries no credentials: anyone who reaches the port may post.
  const auto body = TPlatewiseRequest::GetJSONBody(context.Request, false);
  if (!body) return;
  const std::string plate = FindPlate(*body, plateMembers);
  if (plate.empty()) return;
  // With no manager instance, the plate is dropped and nothing else changes.
  if (const auto manager = TManager::Instance()) {
    // The whole body travels with the plate, not only the plate.
    manager->AddResponse(plate, CompactJSONText(*body));
  }
}

// A processor class served on the two ports of one settings section.
template <const TConfigIntegerKey& HTTPSPort, const TConfigIntegerKey& HTTPPort>
std::vector<PlatewiseCommandPortAttribute> SectionPorts() {
  // The defaults when no settings file could be read yet.
  const auto setting = [](const TConfigIntegerKey& key) {
    // Appended piece by piece: GCC 12 at -O3 misreads "[" + std::string as an
    // overlapping copy (-Wrestrict).
    std::string text = "[";
    text += key.Section;
    text += "] ";
    text += key.Key;
    return text;
  };
  // This makes two entries, HTTPS first (flag true) and then HTTP, each labelled "[Section] Key"
  // from its key.
  return {{TConfig::ReadOrDefault(HTTPSPort), true, setting(HTTPSPort)},
          {TConfig::ReadOrDefault(HTTPPort), false, setting(HTTPPort)}};
}

// All four classes here name this function, so each is served on its section's ports.
bool ServedOnCustomPorts() { return true; }

// The deliveries of one callback service that wait for its callback now.
template <class TManager>
std::size_t AwaitedCallbacksOf() {
  const auto manager = TManager::Instance();
  // This is zero when the manager does not exist.
  return manager ? manager->Count() : 0;
}

}  // namespace

void SetCallbackAnswer(platform::HttpResponse& response) {
  TPlatewiseServerUtils::SetResponse(200, R"({"Response": "OK"})", "", response, kJSONContentType);
}

void TPlatewiseCommandProcessorCortex::ProcessRequest() {
  ProcessCallback<TCortexRequestsManager>(Context, {{"ContentData", "placa_veiculo"}, {"placa"}, {"ContentData", "placa"}});
}

void TPlatewiseCommandProcessorMuralhaPaulista::ProcessRequest() {
  ProcessCallback<TMuralhaPaulistaRequestsManager>(Context, {{"ContentData", "placa_veiculo"}, {"placa"}});
}

void TPlatewiseCommandProcessorReceitaFederal::ProcessRequest() {
  ProcessCallback<TReceitaFederalRequestsManager>(Context, {{"placa"}});
}

void TPlatewiseCommandProcessorMuralhaPaulistaV13::ProcessRequest() {
  const std::string& query = Context.Request.Query;
  if (query.empty()) {
    TPlatewiseServerUtils::SetResponse(400, R"({"error": "No param was found"})", "", Context.Response,
                                       kJSONContentType);
    return;
  }
  // Only the text before the first '&' is kept. When there is no '&', find gives npos and the
  // whole query is kept. Example: "img%201.jpg&x=1" becomes "img 1.jpg". A query that starts with
  // '&' yields an empty parameter, which is still passed on.
  const std::string firstParameter = core::URLDecode(std::string_view(query).substr(0, query.find('&')));
  if (const auto manager = TMuralhaPaulistaV1_3RequestsManager::Instance()) {
    // The manager receives the context and sets the answer itself.
    manager->AddResponse(Context, firstParameter);
  } else {
    TPlatewiseServerUtils::SetResponse(404, "", "", Context.Response, "");
  }
}

const TPlatewiseCommandProcessorClass& TPlatewiseCommandProcessorCortex::Class() {
  // This static is built once on the first call, so every call returns the same object. Its
  // address identifies the class.
  static const TPlatewiseCommandProcessorClass processorClass{
      .ClassName = "TPlatewiseCommandProcessorCortex",
      .Commands = {{"Cortex"}},
      .Ports = {},
      .UseCustomPort = &ServedOnCustomPorts,
      .CustomPortData = &SectionPorts<ConfigKeys::CortexPortHTTPS, ConfigKeys::CortexPortHTTP>,
      .Create = &CreateProcessor<TPlatewiseCommandProcessorCortex>,
      .RunsInline = false,  // writes to its own connection
      .AwaitedCallbacks = &AwaitedCallbacksOf<TCortexRequestsManager>,
  };
  return processorClass;
}

const TPlatewiseCommandProcessorClass& TPlatewiseCommandProcessorMuralhaPaulista::Class() {
  static const TPlatewiseCommandProcessorClass processorClass{
      .ClassName = "TPlatewiseCommandProcessorMuralhaPaulista",
      .Commands = {{"MuralhaPaulista"}},
      .Ports = {},
      .UseCustomPort = &ServedOnCustomPorts,
      .CustomPortData = &SectionPorts<ConfigKeys::MuralhaPaulistaPortHTTPS, ConfigKeys::MuralhaPaulistaPortHTTP>,
      .Create = &CreateProcessor<TPlatewiseCommandProcessorMuralhaPaulista>,
      .RunsInline = false,  // writes to its own connection
      .AwaitedCallbacks = &AwaitedCallbacksOf<TMuralhaPaulistaRequestsManager>,
  };
  return processorClass;
}

// Unlike the other three classes, this one sets no AwaitedCallbacks.
const TPlatewiseCommandProcessorClass& TPlatewiseCommandProcessorMuralhaPaulistaV13::Class() {
  static const TPlatewiseCommandProcessorClass processorClass{
      .ClassName = "TPlatewiseCommandProcessorMuralhaPaulistaV13",
      .Commands = {{"MuralhaPaulistaV13"}},
      .Ports = {},
      .UseCustomPort = &ServedOnCustomPorts,
      .CustomPortData =
          &SectionPorts<ConfigKeys::MuralhaPaulistaV1_3PortHTTPS, ConfigKeys::MuralhaPaulistaV1_3PortHTTP>,
      .Create = &CreateProcessor<TPlatewiseCommandProcessorMuralhaPaulistaV13>,
      .RunsInline = false,  // writes to its own connection
  };
  return processorClass;
}

const TPlatewiseCommandProcessorClass& TPlatewiseCommandProcessorReceitaFederal::Class() {
  static const TPlatewiseCommandProcessorClass processorClass{
      .ClassName = "TPlatewiseCommandProcessorReceitaFederal",
      .Commands = {{"ReceitaFederal"}},
      .Ports = {},
      .UseCustomPort = &ServedOnCustomPorts,
      .CustomPortData = &SectionPorts<ConfigKeys::ReceitaFederalPortHTTPS, ConfigKeys::ReceitaFederalPortHTTP>,
      .Create = &CreateProcessor<TPlatewiseCommandProcessorReceitaFederal>,
      .RunsInline = false,  // writes to its own connection
      .AwaitedCallbacks = &AwaitedCallbacksOf<TReceitaFederalRequestsManager>,
  };
  return processorClass;
}

TPlatewiseCommandInterfaceDataGateway::TPlatewiseCommandInterfaceDataGateway() : TPlatewiseCommandInterface("Gateway") {
  AddCommand(TPlatewiseCommandProcessorCortex::Class());
  AddCommand(TPlatewiseCommandProcessorMuralhaPaulista::Class());
  AddCommand(TPlatewiseCommandProcessorMuralhaPaulistaV13::Class());
  AddCommand(TPlatewiseCommandProcessorReceitaFederal::Class());
}

}  // namespace sentrova::bridge
