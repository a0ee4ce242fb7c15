#pragma once
// The base of every analytics driver: the shared driver base
// (recognition/drivers/ProcessingDriver.h: connection data, sockets, the status
// machine with the analytics texts, the 15000 ms data time-out) with the
// analytics operations (frames, counter values, the server status) and the
// reports a driver hands on: object lists (through the property resolver
// first when ResolveObjectProperties is set), counters, zones and events.
// Also the driver threads of the analytics factory families and the
// process-wide scheduler of the VCACore engine's parsing jobs.
//
// What a report hands on belongs to whoever made it and lives only during
// the call: a handler that keeps it copies it.
//
// Threads: a driver lives on the thread that made it (a factory's thread);
// the reports and events run there.
//
// As with the plate-recognition drivers (recognition/LPRDriver.h; README.md,
// "Using the libraries"): the factories own the drivers and run them on their
// threads, after the start-up list of core, net, model, media and
// recognition. Kept for compatibility: the state numbers 0 to 3 and the
// status texts by their text ids (IDS_39001, ...).

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/DateTime.h"
#include "core/LazyInitialization.h"
#include "core/ListsLibrary.h"
#include "core/Threads.h"
#include "core/Types.h"
#include "model/TypesProtocolo.h"
#include "recognition/records/AnalyticsDriverConfiguration.h"
#include "recognition/records/AnalyticsLibrary.h"
#include "recognition/records/AnalyticsTypes.h"
#include "recognition/drivers/ProcessingDriver.h"
#include "recognition/processing/AnalyticsProcessingFamily.h"

namespace sentrova::recognition {

// An event a driver has under way: its identifier and start time.
struct TAnalyticsEventData {
  std::int32_t ID = 0;
  core::TDateTime StartTime = 0;
};

// Events under way, kept in ascending ID order.
class TAnalyticsEventDataList : public core::TSimpleDataList<TAnalyticsEventData> {
public:
  TAnalyticsEventDataList() : TSimpleDataList(core::TSimpleDataListOptions{core::loSorted}) {}

protected:
  int CompareItems(const TAnalyticsEventData& a, const TAnalyticsEventData& b) const override {
    return a.ID > b.ID ? 1 : (a.ID < b.ID ? -1 : 0);
  }
};

extern template class TProcessingDriver<TAnalyticsProcessingFamily>;

class TAnalyticsDriver : public TProcessingDriver<TAnalyticsProcessingFamily> {
public:
  using TEventEvent = std::function<void(TAnalyticsDriver* Sender, TAnalyticsEvent* Event)>;
  using TObjectsListEvent = std::function<void(TAnalyticsDriver* Sender, TAnalyticsObjectsList* List)>;
  using TCounterListEvent = std::function<void(TAnalyticsDriver* Sender, TAnalyticsCounterList* List)>;
  using TZoneListEvent = std::function<void(TAnalyticsDriver* Sender, TAnalyticsZoneList* List)>;

  explicit TAnalyticsDriver(const model::TAnalyticsConnectionData& ConnectionData);

  virtual void SetCounterValue(std::int32_t ID, std::int32_t Value) {}
  // The connection's address, counters zero.
  virtual TAnalyticsServerStatus GetOperationStatus();
  // The class of the configuration this driver's device keeps, for the
  // drivers that have one; the base has none.
  virtual TAnalyticsDriverConfigurationClass DriverConfigurationClass() const { return nullptr; }

  bool ResolveObjectProperties = false;
  // Events under way, for the driver classes that track them.
  TAnalyticsEventDataList& Events() { return FEvents; }

  TEventEvent OnEvent;
  TObjectsListEvent OnObjectsList;
  TCounterListEvent OnCounterList;
  TZoneListEvent OnZoneList;

protected:
  // A driver's object list: its properties resolved first when
  // ResolveObjectProperties is set, then DoObjectsList.
  void HandleObjectsList(TAnalyticsObjectsList* List);
  virtual void DoObjectsList(TAnalyticsObjectsList* List);
  virtual void DoCounterList(TAnalyticsCounterList* List);
  virtual void DoZoneList(TAnalyticsZoneList* List);
  virtual void DoEvent(TAnalyticsEvent* Event);

private:
  TAnalyticsEventDataList FEvents;
  TAnalyticsObjectPropertyResolver FResolver;
};

// A driver class an edge device may name, and the family's list of them
// (filled at start-up; any thread).
using TAnalyticsDriverClassInfo = TProcessingDriverClassInfo<TAnalyticsProcessingFamily>;
using TAnalyticsDriverClass = const TAnalyticsDriverClassInfo*;
void RegisterAnalyticsDriverClass(TAnalyticsDriverClassInfo Info);
TAnalyticsDriverClass LocateAnalyticsDriverClass(std::string_view Name);
void ClearAnalyticsDriverClasses();

// The registered class a catalogue names for ConnectionData's model and
// firmware: the device-model catalogue's firmware entry (apEdge) or the
// analytics edge-server catalogue's version entry (apEdgeServer); nullptr for
// other processing types, unknown models or versions, and names no class was
// registered under.
TAnalyticsDriverClass FindEdgeAnalyticsDriverClass(const model::TAnalyticsConnectionData& ConnectionData);

// The driver threads of each factory family (SentrovaAnalyticsDriverThreads
// and EdgeAnalyticsDriverThreads under "Software\Sentrova\Drivers\Analytics",
// 4 by default). Values below 1 give 1; values above kMaxLPRDriverThreads'
// twin give that many (a bound of ours: each is a thread with its own loop).
inline constexpr int kMaxAnalyticsDriverThreads = 64;
int SentrovaAnalyticsDriverThreads();
int EdgeAnalyticsDriverThreads();
// The start-up routine.
void ReadAnalyticsDriverSettings();

// The VCACore engine's parsing scheduler: "VCACore Thread Scheduler", N
// threads from "Software\Sentrova\Drivers" VCACoreParserThreadScheduler (the
// processor count by default; below 1 gives 1, above 256 gives 256), made on
// first use and released by the recognition library's shutdown routine.
int VCACoreParserThreadCount(std::int64_t RegistryValue);
class TVCACoreParserThreadSchedulerLazyFactory
    : public core::TSingletonLazyFactory<core::TWorkerThreadsScheduler, TVCACoreParserThreadSchedulerLazyFactory> {
public:
  static std::unique_ptr<core::TWorkerThreadsScheduler> CreateInstance();
};
// The shutdown routine.
void ReleaseVCACoreParserThreadScheduler();

}  // namespace sentrova::recognition
