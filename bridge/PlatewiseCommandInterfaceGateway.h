#pragma once
// /Interfaces/Gateway: the endpoints that outside services call back. Three
// take a service's late answer for a plate and hand it to that service's
// parked-request manager (Cortex, MuralhaPaulista, ReceitaFederal); one serves
// the plate images stored for MuralhaPaulistaV1_3. Each is served only on its
// own two ports, [<section>] ConnectionPort_HTTPS and ConnectionPort_HTTP, read
// from the settings file at every request; the server binds them at start.
// Each processor is made for one request and runs on a handler thread.

#include "bridge/PlatewiseCommandProcessor.h"

namespace sentrova::bridge {

// /Interfaces/Gateway/Cortex on the Cortex ports: 200 {"Response": "OK"}, then
// the body's plate (ContentData.placa_veiculo, placa, ContentData.placa: the
// first that is a string) completes the Cortex deliveries parked for it.
class TPlatewiseCommandProcessorCortex : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override;
  static const TPlatewiseCommandProcessorClass& Class();
};

// /Interfaces/Gateway/MuralhaPaulista: the same for MuralhaPaulista
// (ContentData.placa_veiculo, placa).
class TPlatewiseCommandProcessorMuralhaPaulista : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override;
  static const TPlatewiseCommandProcessorClass& Class();
};

// /Interfaces/Gateway/MuralhaPaulistaV13/...?<file name>: the stored image of
// the parked delivery whose file it names (404 for none); 400 {"error": "No
// param was found"} without a query.
class TPlatewiseCommandProcessorMuralhaPaulistaV13 : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override;
  static const TPlatewiseCommandProcessorClass& Class();
};

// /Interfaces/Gateway/ReceitaFederal: the same for ReceitaFederal (placa).
class TPlatewiseCommandProcessorReceitaFederal : public TPlatewiseCommandProcessor {
public:
  using TPlatewiseCommandProcessor::TPlatewiseCommandProcessor;
  void ProcessRequest() override;
  static const TPlatewiseCommandProcessorClass& Class();
};

// The answer of every callback, whatever its body: 200 {"Response": "OK"}.
// Also given before the body to a callback that no delivery waits for.
void SetCallbackAnswer(platform::HttpResponse& response);

// The "Gateway" interface with its four processor classes in registration order.
class TPlatewiseCommandInterfaceDataGateway : public TPlatewiseCommandInterface {
public:
  TPlatewiseCommandInterfaceDataGateway();
};

}  // namespace sentrova::bridge
