#pragma once
// Objects that keep links to other objects and send them messages: the base
// of the command dispatcher's central and nodes. A link is one-way: an object
// sends its messages to the objects in its own link list; two objects that
// must hear of each other's end each link the other.
//
// Messages: ID kObjectMessageDestroying (1) means that the sender is being
// destroyed; no other ID is used. Destroying an object unlinks it from every
// object it links (each of which then drops the destroyed object from its own
// list).
//
// Threads: an object and those it links belong to one thread; nothing locks.

#include <vector>

namespace sentrova::recognition {

inline constexpr int kObjectMessageDestroying = 1;

class TLinkedObject {
public:
  TLinkedObject() = default;
  // SendUnlinkMessage to all, then the list goes.
  virtual ~TLinkedObject();
  TLinkedObject(const TLinkedObject&) = delete;
  TLinkedObject& operator=(const TLinkedObject&) = delete;

  // Removes Obj from this object's links.
  virtual void Unlink(TLinkedObject* Obj);
  // A message from a linked object; nothing in the base class.
  virtual void ObjectMessage(TLinkedObject* Sender, int ID, void* Data) {}

  // Adds Obj to this object's links (once).
  void Link(TLinkedObject* Obj);
  bool IsLinked(const TLinkedObject* Obj) const;
  int LinkCount() const { return static_cast<int>(FLinks.size()); }

  // CustomObject given and linked: calls its Unlink with this object and
  // removes it from the links; given and not linked: nothing; nullptr: the
  // same for every linked object, from the last to the first. Exceptions of
  // Unlink are swallowed.
  void SendUnlinkMessage(TLinkedObject* CustomObject);
  // CustomObject given and linked: its ObjectMessage(this, ID, Data); given
  // and not linked: nothing; nullptr: every linked object's, from the last to
  // the first. Exceptions are swallowed.
  void SendObjectMessage(int ID, void* Data, TLinkedObject* CustomObject);

private:
  std::vector<TLinkedObject*> FLinks;  // not owned
};

}  // namespace sentrova::recognition
