#pragma once
// The front of the distributed analytics service for one analytics
// configuration: the shared processing-service client
// (recognition/processing/ProcessingServiceClient.h: announcements or a manual entry,
// the host list rebuilt on every change) over an analytics clients manager.
// It passes frames and counter values to the manager and the manager's
// objects, counters, zones and events on with its own name. There is no key;
// a manual entry without a port takes 8410 with TLS and 8610 without.
//
// The client owns the engine configuration it is given (the driver that
// made it does not free it again).
//
// Threads: the client, its manager, sessions and announcement listener live
// on the thread that made it (a driver factory's thread in service).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recognition/processing/AnalyticsClientsManager.h"
#include "recognition/processing/ProcessingServiceClient.h"
#include "recognition/protocol/ServicesAnnouncement.h"

namespace sentrova::recognition {

// Where the network side listens and how fast it acts; the documented values
// unless a test gives others.
struct TAnalyticsClientOptions {
  TAnalyticsNetworkTimings Timings;
  TServicesAnnouncementListen Listen;
};

extern template class TProcessingServiceClient<TAnalyticsProcessingFamily>;

class TAnalyticsClient : public TProcessingServiceClient<TAnalyticsProcessingFamily> {
public:
  using TObjectsListEvent =
      std::function<void(TAnalyticsClient* Sender, const std::string& Name, TAnalyticsObjectsList* List)>;
  using TCounterListEvent =
      std::function<void(TAnalyticsClient* Sender, const std::string& Name, TAnalyticsCounterList* List)>;
  using TZoneListEvent =
      std::function<void(TAnalyticsClient* Sender, const std::string& Name, TAnalyticsZoneList* List)>;
  using TEventEvent = std::function<void(TAnalyticsClient* Sender, const std::string& Name, TAnalyticsEvent* Event)>;

  // Takes Data. Starts listening for announcements.
  TAnalyticsClient(TAnalyticsEngineType Engine, std::unique_ptr<TAnalyticsEngineConfigurationData> Data,
                   std::string Name, const TAnalyticsClientOptions& Options = {});
  ~TAnalyticsClient() override;

  TAnalyticsEngineType Engine() const { return FEngine; }
  const std::string& Name() const { return FName; }
  const TAnalyticsEngineConfigurationData* EngineData() const { return FEngineData.get(); }

  TAnalyticsServerStatus GetOperationStatus() const;
  void AnalyticsInputVideoFrame(const core::TVideoFrame& VideoFrame) { FManager->AnalyticsInputVideoFrame(VideoFrame); }
  void AnalyticsSetCounter(std::int32_t ID, std::uint32_t Value) { FManager->AnalyticsSetCounter(ID, Value); }

  // The host list's way into the manager.
  void AddManagerHost(const std::string& Address, int Port) { FManager->AddHost(Address, Port, UseSSL); }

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
  std::string FName;
  // Owned; the manager's sessions reference it, so the destructor frees the
  // manager first.
  std::unique_ptr<TAnalyticsEngineConfigurationData> FEngineData;
};

}  // namespace sentrova::recognition
