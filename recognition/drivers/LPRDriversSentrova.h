#pragma once
// The driver of a plate-recognition configuration whose processing runs on
// the distributed processing servers: the shared remote driver
// (recognition/drivers/RemoteProcessingDriver.h) over a plate-recognition client. It owns a TLPRClient and moves every
// request onto the thread that made it (a driver factory's thread) through a
// deferred executor. Frames go first into an input buffer (a media frame
// buffer: its key-frame gate and its bounds apply, so a caller that outruns
// the network loses frames there rather than growing memory), and a posted
// drain hands them to the client in arrival order, in batches.
//
// State follows the client: 1 while looking for a server (TimedOut), 2 with
// a current server, 0 after Stop (unless in error).
//
// Threads: Start, Stop, InputVideoFrame, LPRRecognizeLicensePlate,
// LPRExternalSensorControl and LPRProcessSingleFrame may be called from any
// thread while the driver lives (they touch only the input buffer and post,
// and never wait for the driver's thread);
// everything else on the driver's thread. Destroying the driver drops the
// posted procedures not yet run before anything they touch is freed.

#include <cstdint>
#include <memory>

#include "media/MediaBuffers.h"
#include "net/exec/DeferredExecute.h"
#include "recognition/processing/LPRClient.h"
#include "recognition/drivers/LPRDriver.h"
#include "recognition/records/LPRLibrary.h"
#include "recognition/drivers/RemoteProcessingDriver.h"

namespace sentrova::recognition {

extern template class TRemoteProcessingDriver<TLPRProcessingFamily>;

class TLPRDriverSentrova1 : public TRemoteProcessingDriver<TLPRProcessingFamily> {
  SENTROVA_DEVICE_DRIVER_CLASS(TLPRDriverSentrova1)

public:
  explicit TLPRDriverSentrova1(const TLPRConfigurationData& AConfigurationData,
                               const TLPRClientOptions& Options = {});
  ~TLPRDriverSentrova1() override;

  void LPRRecognizeLicensePlate() override;
  void LPRExternalSensorControl(TLPRExternalSensorAction Action) override;
  void LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) override;
  TLPRServerStatus GetOperationStatus() override;

protected:
  void FeedClient(const core::TVideoFrame& VideoFrame) override { FClient->LPRInputVideoFrame(VideoFrame); }

private:
  std::unique_ptr<TLPRConfigurationEngineData> FEngineData;  // the client references it
};

}  // namespace sentrova::recognition
