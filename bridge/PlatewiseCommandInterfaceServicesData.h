#pragma once
// /Interfaces/ServicesData: what clients that configure outside services ask
// the bridge for, served on the main HTTP and HTTPS ports. Each processor is
// made for one request and runs on that request's handler thread.

#include <memory>

#include "bridge/PlatewiseCommandProcessor.h"

namespace sentrova::bridge {

class TPlatewiseAuthSessionList;
class TServiceDatabase;

// /Interfaces/ServicesData/SupportedServices: the catalogue of service types
// with their configuration fields; no session needed.
class TPlatewiseCommandProcessorSupportedServices : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override;
  static const TPlatewiseCommandProcessorClass& Class();
};

// /Interfaces/ServicesData/TestDatabaseConnection?AuthSession=ID&AuthData=DIGEST:
// tests the settings of one database service, posted in the values form of
// the catalogue, through PlatewiseDatabase. Answers 200 with the companion's
// answer object (its error object included), or 400 {"Response":...} with
// wrMissingParameters (no AuthData in the query), wrInvalidRequest (no body,
// not a JSON object, not a database service) or wrConnectionError (no answer object);
// a failed session check gives that check's 400 answer. Blocks its connection
// thread until the companion has answered, failed or timed out.
class TPlatewiseCommandProcessorTestDatabaseConnection : public TPlatewiseCommandProcessor {
public:
  // sessions is the server's list; it outlives every request.
  TPlatewiseCommandProcessorTestDatabaseConnection(TPlatewiseRequestContext& context,
                                                   TPlatewiseAuthSessionList& sessions)
      : TPlatewiseCommandProcessor(context), Sessions(sessions) {}
  void ProcessRequest() override;
  // Its Create is null: only the ServicesData interface makes it, with the list.
  static const TPlatewiseCommandProcessorClass& Class();

private:
  TPlatewiseAuthSessionList& Sessions;

  // The posted service; null when there is no body, it is not a JSON object,
  // or it is not a database service. The caller owns it.
  std::unique_ptr<TServiceDatabase> ReadDatabaseService();
};

// The "ServicesData" interface with its processor classes in registration
// order. The server owns both the interface and sessions; sessions outlives it.
class TPlatewiseCommandInterfaceServicesData : public TPlatewiseCommandInterface {
public:
  explicit TPlatewiseCommandInterfaceServicesData(TPlatewiseAuthSessionList& sessions);

protected:
  std::unique_ptr<TPlatewiseCommandProcessor> CreateProcessor(const TPlatewiseCommandProcessorClass& processorClass,
                                                              TPlatewiseRequestContext& context) override;

private:
  TPlatewiseAuthSessionList& Sessions;
};

}  // namespace sentrova::bridge
