#pragma once
// The driver of a plate-recognition configuration whose processing runs on
// the distributed processing servers. It owns a TLPRClient and moves every
// request onto the thread that made it (a driver factory's thread) through a
// deferred executor. Frames go first into an input buffer (a media frame
// buffer: its key-frame gate and its bounds apply, so a caller that outruns
// the network loses frames there rather than growing memory), and a posted
// drain hands them to the client in arrival order, in batches.
//
// State follows the client: 1 while looking for a server (TimedOut), 2 with
// a current server, 0 after Stop (unless in error).
//
// Threads: InputVideoFrame, LPRRecognizeLicensePlate,
// LPRExternalSensorControl and LPRProcessSingleFrame may be called from any
// thread while the driver lives (they touch only the input buffer and post);
// everything else on the driver's thread. Destroying the driver drops the
// posted procedures not yet run before anything they touch is freed.

#include <cstdint>
#include <memory>

#include "media/MediaBuffers.h"
#include "net/DeferredExecute.h"
#include "recognition/LPRClient.h"
#include "recognition/LPRDriver.h"
#include "recognition/LPRLibrary.h"

namespace sentrova::recognition {

class TLPRDriverSentrova1 : public TLPRDriver {
  SENTROVA_DEVICE_DRIVER_CLASS(TLPRDriverSentrova1)

public:
  explicit TLPRDriverSentrova1(const TLPRConfigurationData& AConfigurationData,
                               const TLPRClientOptions& Options = {});
  ~TLPRDriverSentrova1() override;

  void Start() override;
  void Stop() override;
  void InputVideoFrame(const core::TVideoFrame& VideoFrame) override;
  void LPRRecognizeLicensePlate() override;
  void LPRExternalSensorControl(TLPRExternalSensorAction Action) override;
  void LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) override;
  TLPRServerStatus GetOperationStatus() override;
  int GetLostFramesCount() override;
  // True exactly while searching for a server.
  bool TimedOut() override { return FConnectionState == 1; }
  std::uint32_t TimedOutTime() override { return 0; }

  std::uint8_t ConnectionState() const { return FConnectionState; }
  TLPRClient& Client() { return *FClient; }
  // Frames refused by the input buffer (its gate or its bounds).
  int RefusedFrames() const { return FRefusedFrames.load(); }

private:
  void Drain();
  void ServerChanged();

  std::unique_ptr<TLPRConfigurationEngineData> FEngineData;
  std::unique_ptr<media::TMediaFrameBuffer> FInputBuffer;
  std::unique_ptr<media::TMediaFrameBuffer> FWorkBuffer;
  std::unique_ptr<TLPRClient> FClient;
  std::atomic<std::uint8_t> FConnectionState{0};
  std::atomic<int> FRefusedFrames{0};
  std::unique_ptr<net::TDeferredExecute> FDeferred;
};

}  // namespace sentrova::recognition
