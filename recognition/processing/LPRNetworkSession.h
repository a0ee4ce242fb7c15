#pragma once
// One named recognition session on one plate-recognition server, over its own
// connection (a TCustomLPRNetworkClient of its own: its own link, login and
// health poll). Once its server is ready the owner (the clients manager) asks
// it to create the session; from then on it queues the camera's video frames
// from the first key frame on, and sends them as the socket takes them (one
// send step waits at a time and sends what the queue holds while the system
// takes each frame whole), together with recognition and sensor requests, which travel in the
// same queue as control items. It counts processed, lost (here and at the
// server), ignored and failed frames, and a watchdog reconnects when the
// server stops answering frames.
//
// Frames before the session exists or before the first key frame count as
// ignored. A key frame that finds more than two time groups queued drops the
// queued video (counted as lost here) and sends the queued control items at
// once. A lost or new connection resets the session (not created, not synced,
// counters zero) but keeps the queue, which waits, unsent, until the session
// is created again.
//
// The send queue is a media frame buffer without a time-group limit; its own
// bounds (media/MediaBuffers.h) still apply, and a frame it refuses counts as
// lost here.
//
// The session state, the watchdog and the answers that move the state are the
// shared session's (recognition/processing/ProcessingServerSession.h).
//
// Threads: as the client: the thread that made it, pumping its queue.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Buffer.h"
#include "media/MediaBuffers.h"
#include "net/exec/DeferredExecute.h"
#include "recognition/processing/LPRNetworkClient.h"
#include "recognition/processing/ProcessingServerSession.h"

namespace sentrova::recognition {

// Control items of the send queue: metadata frames whose frame type is the code.
enum TLPRSessionControlCode : std::uint32_t {
  lccRecognize = 0,
  lccSensorInstant = 1,
  lccSensorStart = 2,
  lccSensorStop = 3,
};

extern template class TProcessingServerSession<TLPRProcessingFamily>;

class TLPRNetworkSession : public TProcessingServerSession<TLPRProcessingFamily> {
public:
  // The most time groups the queue may hold when a key frame arrives.
  static constexpr int kKeyFrameLimit = 2;

  // Data is referenced, not owned: the owner keeps it alive.
  TLPRNetworkSession(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
                     const TLPRNetworkTimings& Timings = {});
  ~TLPRNetworkSession() override;

  int LostFramesLocal() const { return FLostFramesLocal; }
  int LostFramesServer() const { return FLostFramesServer; }
  int IgnoredFrames() const { return FIgnoredFrames; }
  int ProcessedFrames() const { return FProcessedFrames; }
  int ErrorFrames() const { return FErrorFrames; }
  // Items queued and not yet sent.
  int QueuedItems();

  void InputVideoFrame(const core::TVideoFrame& VideoFrame);
  void RecognizeLicensePlate();
  void ExternalSensorControl(TLPRExternalSensorAction Action);
  void ProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame);

protected:
  void SendCreateSession() override { CreateLPRSession(FName, FEngineType, FData); }
  void ResetSession() override;
  void DoSendBufferEmpty() override;
  void DoSessionInputDataResponse(const std::string& Name, TLPRSessionInputDataResponseCode ResponseCode,
                                  TLPRSessionError SessionErrorCode) override;

private:
  void QueueItem(const core::TMediaFrame& Item);
  void PostSendStep(bool Force);
  void SendBufferedFrames(bool Force);
  // Sends the control items at the head of the queue and then one frame;
  // true when a frame went.
  bool SendBufferedFrame(bool Force);
  void FlushQueue();
  void SendControlItem(std::uint32_t Code);

  const TLPRConfigurationEngineData* FData;  // not owned
  TLPREngineType FEngineType;
  std::unique_ptr<net::TDeferredExecute> FFrameExecute;
  bool FSendStepPosted = false;  // a send step waits in FFrameExecute
  bool FSendStepForced = false;
  int FLostFramesLocal = 0;
  int FLostFramesServer = 0;
  int FIgnoredFrames = 0;
  int FProcessedFrames = 0;
  int FErrorFrames = 0;
  core::TBuffer FFrameData;
  media::TMediaFrameBuffer FFrames;
};

}  // namespace sentrova::recognition
