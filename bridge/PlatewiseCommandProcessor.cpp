/*
 * Routes a request's remaining path items to a processor: ProcessInterfaceListRequest picks
 * interfaces by name, and each interface's ProcessRequest matches the command and the request's
 * local port against its registered class tables, in registration order, before making and running
 * one processor. ServingClass repeats that match without making anything. This lets
 * ClassifyRequest and RunsInline judge a request from its head before its body is read. Port
 * checks read the custom ports anew at each call, so ports the server stores after binding count
 * from then on.
 */
#include "bridge/PlatewiseCommandProcessor.h"

#include "bridge/shared/PlatewiseServerTypes.h"
#include "platform/AsciiText.h"
#include "platform/HttpServer.h"

namespace sentrova::bridge {

std::vector<PlatewiseCommandPortAttribute> TPlatewiseCommandProcessor::CustomPortData() {
  // The atomic ports are loaded at each call, HTTPS first; a port of 0 stays 0 until the server
  // stores the port it bound.
  return {{ServerHTTPSPort.load(), true, "[Server] HTTPSPort"}, {ServerHTTPPort.load(), false, "[Server] HTTPPort"}};
}

bool TPlatewiseCommandProcessorClass::ValidateCommand(std::string_view command) const {
  for (const auto& attribute : Commands) {
    if (platform::SameTextAscii(attribute.CommandName, command)) return true;
  }
  return false;
}

bool TPlatewiseCommandProcessorClass::ValidateContextPort(std::int32_t port) const {
  // Custom ports count only when both hooks are set and the rule says yes; the declared Ports are
  // still checked after them, so a class keeps its own ports too.
  if (UseCustomPort && UseCustomPort() && CustomPortData) {
    for (const auto& entry : CustomPortData()) {
      if (entry.ConnectionPort == port) return true;
    }
  }
  for (const auto& attribute : Ports) {
    if (attribute.ConnectionPort == port) return true;
  }
  return false;  // the processor base declares no port of its own
}

bool TPlatewiseCommandInterface::ProcessRequest(TPathItems& pathItems, TPlatewiseRequestContext& context) {
  // One command name is taken off for every class: "/Interfaces/ServicesData/SupportedServices"
  // arrives here as "SupportedServices".
  const std::string command = TPlatewiseServerUtils::GetNextPathItem(pathItems);
  for (const TPlatewiseCommandProcessorClass* processorClass : FCommands) {
    if (!processorClass->ValidateCommand(command)) continue;
    if (!processorClass->ValidateContextPort(context.Request.LocalPort)) continue;
    auto processor = CreateProcessor(*processorClass, context);
    // A matching class whose processor cannot be made falls through to the next matching class
    // instead of ending the search.
    if (!processor) continue;  // a class this interface cannot make
    processor->ProcessRequest();  // freed on every way out, also when it raises
    return true;
  }
  return false;
}

const TPlatewiseCommandProcessorClass* TPlatewiseCommandInterface::ServingClass(
    TPathItems& pathItems, const platform::HttpRequest& head) const {
  // ClassifyRequest and RunsInline pass their own by-value copy, so judging a head consumes none
  // of the caller's items.
  const std::string command = TPlatewiseServerUtils::GetNextPathItem(pathItems);
  for (const TPlatewiseCommandProcessorClass* processorClass : FCommands) {
    if (processorClass->ValidateCommand(command) && processorClass->ValidateContextPort(head.LocalPort)) {
      return processorClass;
    }
  }
  return nullptr;
}

TPlatewiseRequestKind TPlatewiseCommandInterface::ClassifyRequest(TPathItems pathItems,
                                                                 const platform::HttpRequest& head) const {
  const TPlatewiseCommandProcessorClass* const processorClass = ServingClass(pathItems, head);
  if (!processorClass) return TPlatewiseRequestKind::NotServed;
  // A callback class is judged by its waiting count alone, before AuthDataInQuery is looked at.
  if (processorClass->AwaitedCallbacks) {
    return processorClass->AwaitedCallbacks() > 0 ? TPlatewiseRequestKind::AwaitedCallback
                                                  : TPlatewiseRequestKind::UnawaitedCallback;
  }
  return processorClass->AuthDataInQuery ? TPlatewiseRequestKind::ServedWithQueryAuthData
                                         : TPlatewiseRequestKind::Served;
}

bool TPlatewiseCommandInterface::RunsInline(TPathItems pathItems, const platform::HttpRequest& head) const {
  const TPlatewiseCommandProcessorClass* const processorClass = ServingClass(pathItems, head);
  return !processorClass || processorClass->RunsInline;
}

std::unique_ptr<TPlatewiseCommandProcessor> TPlatewiseCommandInterface::CreateProcessor(
    const TPlatewiseCommandProcessorClass& processorClass, TPlatewiseRequestContext& context) {
  // A table with a null Create yields null here, which ProcessRequest skips.
  return processorClass.Create ? processorClass.Create(context) : nullptr;
}

bool ProcessInterfaceListRequest(const TPlatewiseCommandInterfaceList& interfaces, TPathItems& pathItems,
                                 TPlatewiseRequestContext& context) {
  const std::string name = TPlatewiseServerUtils::GetNextPathItem(pathItems);
  for (const auto& commandInterface : interfaces) {
    if (!platform::SameTextAscii(commandInterface->Name(), name)) continue;
    // Each interface that answers gets its own copy of the remaining items,
    // so one that declines does not consume them for the next.
    TPathItems items = pathItems;
    if (commandInterface->ProcessRequest(items, context)) return true;
  }
  return false;
}

}  // namespace sentrova::bridge
