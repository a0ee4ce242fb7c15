/*
 * Holds the process-wide list of VCA identifiers in a process-instance slot that the start-up
 * routine fills and the shutdown routine empties. Each public list method takes the re-entrant
 * lock, and Add does its check and its append under one hold, so two threads never both add one
 * identifier.
 */
#include "recognition/records/AnalyticsEngineVCA.h"

#include "core/ProcessInstance.h"

namespace sentrova::recognition {

namespace {

core::TProcessInstance<TAnalyticsEngineVCAIDList> vcaIDList;

}  // namespace

int TAnalyticsEngineVCAIDList::Locate(std::int32_t ID) {
  platform::TMutexLock guard(FLock);
  return LocateLocked(ID);
}

// The caller holds FLock; this is a plain linear scan, so Add costs time linear in the list.
int TAnalyticsEngineVCAIDList::LocateLocked(std::int32_t ID) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i] == ID) return static_cast<int>(i);
  }
  return -1;
}

int TAnalyticsEngineVCAIDList::Add(std::int32_t Data) {
  platform::TMutexLock guard(FLock);
  if (LocateLocked(Data) >= 0) return -1;
  FItems.push_back(Data);
  return static_cast<int>(FItems.size()) - 1;
}

int TAnalyticsEngineVCAIDList::Count() {
  platform::TMutexLock guard(FLock);
  return static_cast<int>(FItems.size());
}

std::shared_ptr<TAnalyticsEngineVCAIDList> VCAIDList() { return vcaIDList.Get(); }

void CreateVCAIDList() { vcaIDList.Exchange(std::make_shared<TAnalyticsEngineVCAIDList>()); }

void FreeVCAIDList() { vcaIDList.Release(); }

}  // namespace sentrova::recognition
