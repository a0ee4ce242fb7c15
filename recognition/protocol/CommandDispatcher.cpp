/*
 * Keeps a central's node list and the both-way links between central and nodes consistent through
 * adding, removing and the destruction of either side. It delivers each received command to the
 * listed nodes.
 */
#include "recognition/protocol/CommandDispatcher.h"

#include <algorithm>

namespace sentrova::recognition {

TCommandDispatcherCentral::TCommandDispatcherCentral(TCustomSentrovaProtocolClient* Connection)
    : FConnection(Connection) {}

TCommandDispatcherCentral::~TCommandDispatcherCentral() {
  // The destroying message goes out while the nodes are still listed, so each node's ObjectMessage
  // clears its FCentral before the list is dropped. The nodes themselves are not destroyed.
  SendObjectMessage(kObjectMessageDestroying, nullptr, nullptr);
  FNodes.clear();
}

void TCommandDispatcherCentral::AddNode(TCommandDispatcherNode* Node) {
  if (Node == nullptr) return;
  // A node still set to another central is removed there first, so no node is ever listed by two
  // centrals.
  if (Node->FCentral != nullptr && Node->FCentral != this) Node->FCentral->RemoveNode(Node);
  if (std::find(FNodes.begin(), FNodes.end(), Node) == FNodes.end()) FNodes.push_back(Node);
  Node->FCentral = this;
  Link(Node);
  Node->Link(this);
}

void TCommandDispatcherCentral::RemoveNode(TCommandDispatcherNode* Node) {
  if (Node == nullptr) return;
  std::erase(FNodes, Node);
  // FCentral is cleared only when it points here, so removing a node from a central it is not set
  // to leaves its own central in place.
  if (Node->FCentral == this) Node->FCentral = nullptr;
  Unlink(Node);
  Node->Unlink(this);
}

void TCommandDispatcherCentral::DispatchCommand(const std::string& Command, core::TCommParams& Params) {
  // The loop runs over a copy of the list, so a handler may add or remove nodes mid-loop. Nodes
  // removed meanwhile fail the membership check and are skipped, and nodes added meanwhile wait
  // for the next command. The handler is copied so that it survives reassigning itself.
  const std::vector<TCommandDispatcherNode*> nodes = FNodes;
  for (TCommandDispatcherNode* node : nodes) {
    if (std::find(FNodes.begin(), FNodes.end(), node) == FNodes.end()) continue;
    const auto handler = node->OnCommand;
    if (handler) handler(node, Command, Params);
  }
}

void TCommandDispatcherCentral::DispatchCommCommand(core::TCommCommand& Command) {
  const std::vector<TCommandDispatcherNode*> nodes = FNodes;
  for (TCommandDispatcherNode* node : nodes) {
    if (std::find(FNodes.begin(), FNodes.end(), node) == FNodes.end()) continue;
    const auto handler = node->OnCommCommand;
    if (handler) handler(node, Command);
  }
}

void TCommandDispatcherCentral::ObjectMessage(TLinkedObject* Sender, int ID, void* Data) {
  if (ID != kObjectMessageDestroying) return;
  // Only the list changes here; the link itself is left to TLinkedObject.
  if (auto* node = dynamic_cast<TCommandDispatcherNode*>(Sender)) std::erase(FNodes, node);
}

TCommandDispatcherNode::~TCommandDispatcherNode() { SendObjectMessage(kObjectMessageDestroying, nullptr, nullptr); }

void TCommandDispatcherNode::ObjectMessage(TLinkedObject* Sender, int ID, void* Data) {
  if (ID != kObjectMessageDestroying) return;
  auto* central = dynamic_cast<TCommandDispatcherCentral*>(Sender);
  // A destroying message from some other linked central leaves FCentral as it is.
  if (central != nullptr && central == FCentral) FCentral = nullptr;
}

}  // namespace sentrova::recognition
