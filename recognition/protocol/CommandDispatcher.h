#pragma once
// Fanning one connection's received commands out to several subscribers: a
// central per connection (TCommandDispatcherCentral) and nodes subscribed to
// it (TCommandDispatcherNode). The protocol client makes its own central and
// dispatches every command it does not consume itself through it, before its
// own events; nothing in the system attaches nodes, so AddNode is the one way
// in: it lists the node and links the two both ways, so that whichever is
// destroyed first detaches itself from the other.
//
// Threads: the connection's thread; nothing locks.

#include <functional>
#include <string>
#include <vector>

#include "recognition/protocol/LinkedObject.h"

namespace sentrova::core {
class TCommCommand;
class TCommParams;
}  // namespace sentrova::core

namespace sentrova::recognition {

class TCustomSentrovaProtocolClient;
class TCommandDispatcherNode;

class TCommandDispatcherCentral : public TLinkedObject {
public:
  explicit TCommandDispatcherCentral(TCustomSentrovaProtocolClient* Connection);
  // Tells every linked object that it goes (ID 1), then forgets the nodes.
  ~TCommandDispatcherCentral() override;

  TCustomSentrovaProtocolClient* Connection() const { return FConnection; }
  const std::vector<TCommandDispatcherNode*>& Nodes() const { return FNodes; }

  // Lists Node (once), sets its Central and links the two both ways. A node of
  // another central leaves that one first.
  void AddNode(TCommandDispatcherNode* Node);
  // Unlists Node and unlinks the two; its Central becomes nullptr.
  void RemoveNode(TCommandDispatcherNode* Node);

  // Each node's OnCommand / OnCommCommand, in list order, when assigned. A
  // node removed meanwhile is skipped.
  void DispatchCommand(const std::string& Command, core::TCommParams& Params);
  void DispatchCommCommand(core::TCommCommand& Command);

  // A node that goes (ID 1) is unlisted.
  void ObjectMessage(TLinkedObject* Sender, int ID, void* Data) override;

  // Supplied by the connection for the nodes' use.
  std::function<bool(const std::string& Command, core::TCommParams* Params)> OnSendCommand;
  std::function<bool(core::TCommCommand& Command)> OnSendCommCommand;
  std::function<bool()> OnIsConnected;
  std::function<void(std::string& Address, int& Port)> OnGetConnectionInfo;

private:
  TCustomSentrovaProtocolClient* const FConnection;  // not owned
  std::vector<TCommandDispatcherNode*> FNodes;  // not owned, in the order added
};

class TCommandDispatcherNode : public TLinkedObject {
public:
  TCommandDispatcherNode() = default;
  // Tells every linked object that it goes (ID 1).
  ~TCommandDispatcherNode() override;

  TCommandDispatcherCentral* Central() const { return FCentral; }

  // The central that is this node's own goes (ID 1): Central becomes nullptr.
  void ObjectMessage(TLinkedObject* Sender, int ID, void* Data) override;

  std::function<void(TCommandDispatcherNode* Sender, const std::string& Command, core::TCommParams& Params)> OnCommand;
  std::function<void(TCommandDispatcherNode* Sender, core::TCommCommand& Command)> OnCommCommand;

private:
  friend class TCommandDispatcherCentral;
  TCommandDispatcherCentral* FCentral = nullptr;
};

}  // namespace sentrova::recognition
