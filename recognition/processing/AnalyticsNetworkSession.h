#pragma once
// One named analytics session on one analytics server, over its own
// connection (recognition/processing/ProcessingServerSession.h holds the state, the
// watchdog and the answers that move the state). Unlike the plate-recognition
// session it keeps exactly one video frame waiting for the server's answer:
// the first frame from a key frame on goes at once, the next ones queue until
// the answer comes, and each answer releases exactly one queued frame. A key
// frame that finds frames queued drops them all (counted as lost). Frames
// before the session exists or before the first key frame count as ignored.
// Every answer counts as processed, and one that is not OK as an error too.
//
// When the server reports that the session's start timed out, the session is
// deleted and, once the server confirms the delete, created again.
//
// The queue is a media frame buffer; its own bounds (media/MediaBuffers.h)
// apply, and a frame it refuses counts as lost.
//
// Threads: as the client: the thread that made it, pumping its queue.

#include <cstdint>
#include <string>

#include "core/Buffer.h"
#include "media/MediaBuffers.h"
#include "recognition/processing/AnalyticsNetworkClient.h"
#include "recognition/processing/ProcessingServerSession.h"

namespace sentrova::recognition {

extern template class TProcessingServerSession<TAnalyticsProcessingFamily>;

class TAnalyticsNetworkSession : public TProcessingServerSession<TAnalyticsProcessingFamily> {
public:
  // Data is referenced, not owned: the owner keeps it alive.
  TAnalyticsNetworkSession(TAnalyticsEngineType Engine, std::string Name, const TAnalyticsEngineConfigurationData* Data,
                           const TAnalyticsNetworkTimings& Timings = {});

  TAnalyticsEngineType Engine() const { return FEngine; }
  int LostFrames() const { return FLostFrames; }
  int IgnoredFrames() const { return FIgnoredFrames; }
  int ProcessedFrames() const { return FProcessedFrames; }
  int ErrorFrames() const { return FErrorFrames; }
  bool RecreatePending() const { return FRecreatePending; }
  bool AwaitingAnswer() const { return FAwaitingAnswer; }
  // Frames queued behind the one awaiting its answer.
  int QueuedFrames();

  // A created session is deleted and, after the server confirms, created again.
  void RecreateSession();
  void InputVideoFrame(const core::TVideoFrame& VideoFrame);
  // Dropped until the session is synced.
  void SetCounter(std::int32_t ID, std::uint32_t Value);

protected:
  void SendCreateSession() override;
  void ResetSession() override;
  bool WatchdogApplies() const override { return FAwaitingAnswer; }
  void DoDeleteSessionResponse(const std::string& Name, bool OK) override;
  void DoSessionStartTimeout(const std::string& Name) override;
  void DoSessionInputDataResponse(const std::string& Name, TAnalyticsSessionInputDataResponseCode ResponseCode,
                                  TAnalyticsSessionError SessionErrorCode) override;

private:
  void SendNextFrame();

  TAnalyticsEngineType FEngine;
  const TAnalyticsEngineConfigurationData* FData;  // not owned
  int FLostFrames = 0;
  int FIgnoredFrames = 0;
  int FProcessedFrames = 0;
  int FErrorFrames = 0;
  bool FRecreatePending = false;
  bool FAwaitingAnswer = false;
  core::TBuffer FFrameData;
  media::TMediaFrameBuffer FFrames;
};

}  // namespace sentrova::recognition
