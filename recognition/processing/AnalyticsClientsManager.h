#pragma once
// One camera's analytics over several analytics servers: the shared clients
// manager (recognition/processing/ProcessingServerClientsManager.h: one session per
// server, the least loaded one current, make-before-break moves, failing
// servers disabled, the random management period) with analytics sessions,
// no login key, counters set on the current session, and the objects,
// counters, zones and events passed on only from the current session, named
// with the manager's name.
//
// What a report hands on belongs to the received command and is freed when
// the handling ends: a handler that keeps it copies it.
//
// Threads: the manager, its sessions and their timers live on the thread
// that made the manager; everything runs there.

#include <cstdint>
#include <functional>
#include <string>

#include "recognition/processing/AnalyticsNetworkSession.h"
#include "recognition/processing/ProcessingServerClientsManager.h"

namespace sentrova::recognition {

extern template class TProcessingServerClientsManager<TAnalyticsProcessingFamily>;

class TAnalyticsClientsManager : public TProcessingServerClientsManager<TAnalyticsProcessingFamily> {
public:
  using TObjectsListEvent =
      std::function<void(TAnalyticsClientsManager* Sender, const std::string& Name, TAnalyticsObjectsList* List)>;
  using TCounterListEvent =
      std::function<void(TAnalyticsClientsManager* Sender, const std::string& Name, TAnalyticsCounterList* List)>;
  using TZoneListEvent =
      std::function<void(TAnalyticsClientsManager* Sender, const std::string& Name, TAnalyticsZoneList* List)>;
  using TEventEvent =
      std::function<void(TAnalyticsClientsManager* Sender, const std::string& Name, TAnalyticsEvent* Event)>;

  // Data is referenced, not owned.
  TAnalyticsClientsManager(TAnalyticsEngineType Engine, std::string Name, const TAnalyticsEngineConfigurationData* Data,
                           const TAnalyticsNetworkTimings& Timings = {});

  void AddHost(const std::string& Address, int Port, bool SSL);

  void AnalyticsInputVideoFrame(const core::TVideoFrame& VideoFrame) { FeedVideoFrame(VideoFrame); }
  // Passed to the current session; nothing without one.
  void AnalyticsSetCounter(std::int32_t ID, std::uint32_t Value);
  void GetCurrentServerStatus(TAnalyticsServerStatus& Status) const;

  TObjectsListEvent OnObjectsList;
  TCounterListEvent OnCounterList;
  TZoneListEvent OnZoneList;
  TEventEvent OnEvent;

protected:
  virtual void DoObjectsList(TAnalyticsObjectsList* List);
  virtual void DoCounterList(TAnalyticsCounterList* List);
  virtual void DoZoneList(TAnalyticsZoneList* List);
  virtual void DoEvent(TAnalyticsEvent* Event);

private:
  TAnalyticsEngineType FEngine;
  const TAnalyticsEngineConfigurationData* FData;  // not owned
};

}  // namespace sentrova::recognition
