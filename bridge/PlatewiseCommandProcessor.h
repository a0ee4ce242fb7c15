#pragma once
// The second and third levels of API dispatch: /Interfaces/<interface>/<command>.
// An interface is chosen by its name, a command by the processor class that
// declares its name, and only on the local ports that the class is served on.
//
// A processor class is described once, by a static table (TPlatewiseCommandProcessorClass):
// the command names and fixed ports it declares itself, its custom-port rule
// and how to make an instance. Interfaces and their class lists are built when
// the server is made and only read afterwards, from many handler threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/PlatewiseWebUtils.h"

namespace sentrova::bridge {

// Names the command a processor class serves.
struct PlatewiseCommandAttribute {
  std::string_view CommandName;
};

// A local port a processor class is served on.
struct PlatewiseCommandPortAttribute {
  std::int32_t ConnectionPort = 0;
  bool SSLEnabled = false;
  // The setting the port was read from ("[Cortex] ConnectionPort_HTTP"), for
  // telling an operator which one to mend; empty for a fixed port.
  std::string Setting;
};

// One request being served by one command. Made for the request, freed after it.
class TPlatewiseCommandProcessor {
public:
  explicit TPlatewiseCommandProcessor(TPlatewiseRequestContext& context) : Context(context) {}
  virtual ~TPlatewiseCommandProcessor() = default;
  TPlatewiseCommandProcessor(const TPlatewiseCommandProcessor&) = delete;
  TPlatewiseCommandProcessor& operator=(const TPlatewiseCommandProcessor&) = delete;

  virtual void ProcessRequest() = 0;

  // The base rule: served on custom ports, which are the current HTTPS port
  // (TLS) and the current HTTP port (plain), in that order.
  static bool UseCustomPort() { return true; }
  static std::vector<PlatewiseCommandPortAttribute> CustomPortData();

protected:
  TPlatewiseRequestContext& Context;
};

// The static description of a processor class.
struct TPlatewiseCommandProcessorClass {
  std::string_view ClassName;
  std::vector<PlatewiseCommandAttribute> Commands;    // declared on the class itself
  std::vector<PlatewiseCommandPortAttribute> Ports;   // declared on the class itself
  bool (*UseCustomPort)() = &TPlatewiseCommandProcessor::UseCustomPort;
  std::vector<PlatewiseCommandPortAttribute> (*CustomPortData)() = &TPlatewiseCommandProcessor::CustomPortData;
  std::unique_ptr<TPlatewiseCommandProcessor> (*Create)(TPlatewiseRequestContext& context) = nullptr;
  // The command answers wrMissingParameters to a request without AuthData in
  // its query, whatever its body holds (so its body need not be read).
  bool AuthDataInQuery = false;
  // The command answers from memory without waiting (a session check, a
  // catalogue read), so the server may serve it on the I/O thread that read
  // the request. False for a command that waits: on the companion, or on
  // the connection it writes to itself.
  bool RunsInline = true;
  // Set for the callback of an outside service (the gateway's): how many of
  // that service's deliveries wait for a callback now. A callback that none
  // waits for can change nothing, so it is answered before its body is read;
  // the body of one that some wait for holds the callbacks' own share of the
  // server's bound on bodies. Any thread, without waiting. Null for every
  // other command.
  std::size_t (*AwaitedCallbacks)() = nullptr;

  // A command name declared on the class equals command without regard to case.
  bool ValidateCommand(std::string_view command) const;
  // The class is served on port: one of its custom ports (read anew at each
  // call), else one of its own declared ports. TLS flags are not compared.
  bool ValidateContextPort(std::int32_t port) const;
};

// Makes the Create entry of a processor class's table.
template <class TProcessor>
std::unique_ptr<TPlatewiseCommandProcessor> CreateProcessor(TPlatewiseRequestContext& context) {
  return std::make_unique<TProcessor>(context);
}

// What serving a request would take, told from its head alone.
enum class TPlatewiseRequestKind {
  NotServed,                // no command of the interface serves it here
  Served,                   // a command serves it
  ServedWithQueryAuthData,  // a command serves it and needs AuthData in the query
  AwaitedCallback,          // a service's callback that some delivery waits for
  UnawaitedCallback,        // a service's callback that no delivery waits for
};

class TPlatewiseCommandInterface;
using TPlatewiseCommandInterfaceList = std::vector<std::unique_ptr<TPlatewiseCommandInterface>>;

class TPlatewiseCommandInterface {
public:
  explicit TPlatewiseCommandInterface(std::string name) : FName(std::move(name)) {}
  virtual ~TPlatewiseCommandInterface() = default;

  const std::string& Name() const { return FName; }
  const std::vector<const TPlatewiseCommandProcessorClass*>& Commands() const { return FCommands; }
  void AddCommand(const TPlatewiseCommandProcessorClass& processorClass) { FCommands.push_back(&processorClass); }

  // Takes the command off pathItems and serves it with the first class that
  // names it and is served on the request's local port. False when none is.
  virtual bool ProcessRequest(TPathItems& pathItems, TPlatewiseRequestContext& context);
  // What ProcessRequest would make of the request whose head this is, given
  // the same pathItems, without serving it. Any thread.
  virtual TPlatewiseRequestKind ClassifyRequest(TPathItems pathItems, const platform::HttpRequest& head) const;
  // Whether the request whose head this is, given the same pathItems, may be
  // served on its I/O thread: what its command declares (RunsInline); true
  // when no command of the interface serves it. Any thread.
  virtual bool RunsInline(TPathItems pathItems, const platform::HttpRequest& head) const;

protected:
  // Makes the processor of one request. The base uses the class's own Create;
  // an interface whose processors need objects of the server (the session
  // list) overrides it to hand them over.
  virtual std::unique_ptr<TPlatewiseCommandProcessor> CreateProcessor(
      const TPlatewiseCommandProcessorClass& processorClass, TPlatewiseRequestContext& context);

private:
  // The class that serves the command at the head of pathItems on the
  // request's local port, or null.
  const TPlatewiseCommandProcessorClass* ServingClass(TPathItems& pathItems, const platform::HttpRequest& head) const;

  std::string FName;
  std::vector<const TPlatewiseCommandProcessorClass*> FCommands;  // static tables, not owned
};

// Takes the interface name off pathItems and hands the rest to every interface
// of that name, in list order, until one serves it. False when none does.
bool ProcessInterfaceListRequest(const TPlatewiseCommandInterfaceList& interfaces, TPathItems& pathItems,
                                 TPlatewiseRequestContext& context);

}  // namespace sentrova::bridge
