#pragma once
// The engine configurations of the VCA and VCACore engines, and the
// process-wide list of VCA identifiers in use.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ThreadSafety.h"
#include "recognition/records/AnalyticsEngine.h"
#include "recognition/records/AnalyticsLibrary.h"

namespace sentrova::recognition {

class TAnalyticsEngineConfigurationDataVCA final
    : public TAnalyticsEngineConfigurationDataOf<TAnalyticsEngineConfigurationDataVCA, TAnalyticsConfigurationDataVCA,
                                                 atVCA> {};
class TAnalyticsEngineConfigurationDataVCACore final
    : public TAnalyticsEngineConfigurationDataOf<TAnalyticsEngineConfigurationDataVCACore,
                                                 TAnalyticsConfigurationDataVCACore, atVCACore> {};

// VCA identifiers in use, each once. Add takes the list's lock itself; a caller
// that combines several steps holds Lock/Unlock around them (the lock is
// re-entrant). Any thread.
class TAnalyticsEngineVCAIDList {
public:
  void Lock() ACQUIRE(FLock) { FLock.lock(); }
  void Unlock() RELEASE(FLock) { FLock.unlock(); }
  // Index of the first entry equal to ID, -1 when absent.
  int Locate(std::int32_t ID);
  // Appends Data and answers its index when absent; -1, nothing added, otherwise.
  int Add(std::int32_t Data);
  int Count();

private:
  int LocateLocked(std::int32_t ID) const REQUIRES(FLock);

  platform::TRecursiveMutex FLock;
  std::vector<std::int32_t> FItems GUARDED_BY(FLock);
};

// The process-wide list, between the library's start-up and shutdown routines
// (null outside them). Any thread.
std::shared_ptr<TAnalyticsEngineVCAIDList> VCAIDList();
void CreateVCAIDList();
void FreeVCAIDList();

}  // namespace sentrova::recognition
