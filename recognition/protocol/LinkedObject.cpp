#include "recognition/protocol/LinkedObject.h"

#include <algorithm>

namespace sentrova::recognition {

TLinkedObject::~TLinkedObject() { SendUnlinkMessage(nullptr); }

void TLinkedObject::Unlink(TLinkedObject* Obj) { std::erase(FLinks, Obj); }

void TLinkedObject::Link(TLinkedObject* Obj) {
  if (Obj != nullptr && Obj != this && !IsLinked(Obj)) FLinks.push_back(Obj);
}

bool TLinkedObject::IsLinked(const TLinkedObject* Obj) const {
  return std::find(FLinks.begin(), FLinks.end(), Obj) != FLinks.end();
}

void TLinkedObject::SendUnlinkMessage(TLinkedObject* CustomObject) {
  if (CustomObject != nullptr) {
    if (!IsLinked(CustomObject)) return;
    try {
      CustomObject->Unlink(this);
    } catch (...) {
    }
    std::erase(FLinks, CustomObject);
    return;
  }
  // Taken off the list one at a time, so an Unlink that changes this
  // object's list meanwhile does not upset the walk.
  while (!FLinks.empty()) {
    TLinkedObject* linked = FLinks.back();
    FLinks.pop_back();
    try {
      linked->Unlink(this);
    } catch (...) {
    }
  }
}

void TLinkedObject::SendObjectMessage(int ID, void* Data, TLinkedObject* CustomObject) {
  if (CustomObject != nullptr) {
    if (!IsLinked(CustomObject)) return;
    try {
      CustomObject->ObjectMessage(this, ID, Data);
    } catch (...) {
    }
    return;
  }
  const std::vector<TLinkedObject*> links = FLinks;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (!IsLinked(*it)) continue;  // dropped by an earlier message
    try {
      (*it)->ObjectMessage(this, ID, Data);
    } catch (...) {
    }
  }
}

}  // namespace sentrova::recognition
