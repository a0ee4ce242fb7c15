/*
 * Serves the "ServicesData" interface. SupportedServices answers with the service catalogue as
 * JSON. TestDatabaseConnection first authenticates the client, then reads a database service
 * description from the body. It runs that service's connection test through a database request
 * driver and returns the result. The interface overrides CreateProcessor because the test
 * processor's class has no Create function: it builds that processor itself and hands it the
 * session list.
 */
#include "bridge/PlatewiseCommandInterfaceServicesData.h"

#include <nlohmann/json.hpp>

#include <stop_token>
#include <string>

#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/Service.h"
#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/RequestBridgeDatabase.h"

namespace sentrova::bridge {

void TPlatewiseCommandProcessorSupportedServices::ProcessRequest() {
  constexpr const char* contentType = "application/json; charset=UTF-8";
  const auto catalogue = ServicesManager();
  // Without a catalogue, the answer is 400 with an empty body.
  if (!catalogue) {
    TPlatewiseServerUtils::SetResponse(400, "", "", Context.Response, contentType);
    return;
  }
  TPlatewiseServerUtils::SetResponse(200, catalogue->ToJSON().dump(), "", Context.Response, contentType);
}

const TPlatewiseCommandProcessorClass& TPlatewiseCommandProcessorSupportedServices::Class() {
  static const TPlatewiseCommandProcessorClass processorClass{
      .ClassName = "TPlatewiseCommandProcessorSupportedServices",
      .Commands = {{"SupportedServices"}},
      .Ports = {},
      .Create = &CreateProcessor<TPlatewiseCommandProcessorSupportedServices>,
  };
  return processorClass;
}

void TPlatewiseCommandProcessorTestDatabaseConnection::ProcessRequest() {
  std::string session;
  // On refusal the check has already answered. Otherwise session holds the value it verified, and
  // that value becomes the driver's client session.
  if (!TPlatewiseUserAuthentication::UserAuthenticationRequired(Context, Sessions, &session)) return;

  std::string authData;
  // AuthData must be present, but its text is not used further here.
  if (!TPlatewiseParameters::GetParameterValue(Context.Request, "AuthData", authData)) {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response":"wrMissingParameters"})", "", Context.Response,
                                       kJsonContentType);
    return;
  }

  std::unique_ptr<TServiceDatabase> service = ReadDatabaseService();
  // Null covers both a missing or non-JSON body and a description the service refuses.
  if (!service) {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response": "wrInvalidRequest"})", "", Context.Response,
                                       kJsonContentType);
    return;
  }

  // No event: the test sends none. The driver owns the service from here on.
  const auto driver = TBridgeRequestFactory::Construct<TRequestBridgeDatabase>(std::move(service), nullptr);
  // The test takes its turn among the calls to the companion.
  driver->SetClientSession(session);
  driver->SetClientAddress(ClientAddressKey(Context.Request.PeerAddress));
  // A client that goes reads no answer: its test ends (its wait for a turn,
  // its transfer, and with it the companion's statement).
  const std::stop_callback clientGone(Context.Connection.StopToken(), [&driver] { driver->Cancel(); });
  // This blocks until the test ends or is cancelled. A null result becomes wrConnectionError.
  const std::unique_ptr<nlohmann::ordered_json> result = driver->TestConnection();
  if (!result) {
    TPlatewiseServerUtils::SetResponse(400, R"({"Response": "wrConnectionError"})", "", Context.Response,
                                       kJsonContentType);
    return;
  }
  TPlatewiseServerUtils::SetResponse(200, CompactJSONText(*result), "", Context.Response, kJsonContentType);
}

std::unique_ptr<TServiceDatabase> TPlatewiseCommandProcessorTestDatabaseConnection::ReadDatabaseService() {
  const std::unique_ptr<nlohmann::ordered_json> body = TPlatewiseRequest::GetJSONBody(Context.Request);
  if (!body) return nullptr;
  auto service = std::make_unique<TServiceDatabase>();
  // A false return and EServiceJSONError both give null. Any other exception is not caught here.
  try {
    if (!service->FromJSONValue(*body)) return nullptr;
  } catch (const EServiceJSONError&) {
    return nullptr;
  }
  return service;
}

const TPlatewiseCommandProcessorClass& TPlatewiseCommandProcessorTestDatabaseConnection::Class() {
  static const TPlatewiseCommandProcessorClass processorClass{
      .ClassName = "TPlatewiseCommandProcessorTestDatabaseConnection",
      .Commands = {{"TestDatabaseConnection"}},
      .Ports = {},
      .Create = nullptr,  // made by the interface, which hands it the session list
      .AuthDataInQuery = true,
      .RunsInline = false,  // waits for the companion's answer
  };
  return processorClass;
}

TPlatewiseCommandInterfaceServicesData::TPlatewiseCommandInterfaceServicesData(TPlatewiseAuthSessionList& sessions)
    : TPlatewiseCommandInterface("ServicesData"), Sessions(sessions) {
  AddCommand(TPlatewiseCommandProcessorSupportedServices::Class());
  AddCommand(TPlatewiseCommandProcessorTestDatabaseConnection::Class());
}

std::unique_ptr<TPlatewiseCommandProcessor> TPlatewiseCommandInterfaceServicesData::CreateProcessor(
    const TPlatewiseCommandProcessorClass& processorClass, TPlatewiseRequestContext& context) {
  // Matching by address works because Class() always returns the same static object.
  if (&processorClass == &TPlatewiseCommandProcessorTestDatabaseConnection::Class()) {
    return std::make_unique<TPlatewiseCommandProcessorTestDatabaseConnection>(context, Sessions);
  }
  // Classes with a Create function, such as SupportedServices, go through the base.
  return TPlatewiseCommandInterface::CreateProcessor(processorClass, context);
}

}  // namespace sentrova::bridge
