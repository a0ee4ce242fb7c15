#pragma once
// The driver of an analytics configuration whose processing runs on the
// distributed analytics servers: the shared remote driver
// (recognition/drivers/RemoteProcessingDriver.h: input buffer drained on the driver's
// thread, Start and Stop posted there, the state following the client's
// server) over an analytics client, which owns the engine configuration. Its
// reports (objects, counters, zones, events) reach the driver's events on the
// driver's thread.
//
// Threads: InputVideoFrame, SetCounterValue, Start and Stop may be called from
// any thread while the driver lives; everything else on the driver's thread.

#include <cstdint>
#include <memory>

#include "core/RecordSerialization.h"
#include "recognition/processing/AnalyticsClient.h"
#include "recognition/drivers/AnalyticsDriver.h"
#include "recognition/records/AnalyticsLibrary.h"
#include "recognition/drivers/RemoteProcessingDriver.h"

namespace sentrova::recognition {

// What the Sentrova analytics factory makes a driver from: the configuration
// and its engine configuration object, which must be an analytics engine
// configuration (the driver's client takes a copy of it).
struct TAnalyticsDriverSentrovaData {
  TAnalyticsConfigurationData Data;
  std::shared_ptr<const core::TSerializableObject> EngineData;
};

extern template class TRemoteProcessingDriver<TAnalyticsProcessingFamily>;

class TAnalyticsDriverSentrova1 : public TRemoteProcessingDriver<TAnalyticsProcessingFamily> {
  SENTROVA_DEVICE_DRIVER_CLASS(TAnalyticsDriverSentrova1)

public:
  // Raises std::invalid_argument "Engine data must be derived from
  // TAnalyticsEngineConfigurationData" for engine data of another class.
  explicit TAnalyticsDriverSentrova1(const TAnalyticsDriverSentrovaData& Data,
                                     const TAnalyticsClientOptions& Options = {});

  void SetCounterValue(std::int32_t ID, std::int32_t Value) override;
  TAnalyticsServerStatus GetOperationStatus() override { return FClient->GetOperationStatus(); }

protected:
  void FeedClient(const core::TVideoFrame& VideoFrame) override { FClient->AnalyticsInputVideoFrame(VideoFrame); }
};

}  // namespace sentrova::recognition
