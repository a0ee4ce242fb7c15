#include "recognition/processing/AnalyticsNetworkSession.h"

#include <stdexcept>

namespace sentrova::recognition {

template class TProcessingServerSession<TAnalyticsProcessingFamily>;

TAnalyticsNetworkSession::TAnalyticsNetworkSession(TAnalyticsEngineType Engine, std::string Name,
                                                   const TAnalyticsEngineConfigurationData* Data,
                                                   const TAnalyticsNetworkTimings& Timings)
    : TProcessingServerSession(std::move(Name), Timings), FEngine(Engine), FData(Data) {}

int TAnalyticsNetworkSession::QueuedFrames() {
  FFrames.Lock();
  const int count = FFrames.GetCount();
  FFrames.Unlock();
  return count;
}

void TAnalyticsNetworkSession::SendCreateSession() {
  FAwaitingAnswer = false;
  // Data of no engine class cannot be asked for: the session stays not
  // created (its owner sees no create answer and treats the server as failed).
  if (FData == nullptr) return;
  try {
    CreateAnalyticsSession(FEngine, FName, *FData);
  } catch (const std::invalid_argument&) {
  }
}

void TAnalyticsNetworkSession::ResetSession() {
  TProcessingServerSession::ResetSession();
  FLostFrames = 0;
  FIgnoredFrames = 0;
  FProcessedFrames = 0;
  FErrorFrames = 0;
  FAwaitingAnswer = false;
}

void TAnalyticsNetworkSession::RecreateSession() {
  if (!FCreated) return;
  FRecreatePending = true;
  DeleteSession();
}

void TAnalyticsNetworkSession::SetCounter(std::int32_t ID, std::uint32_t Value) {
  if (FSynced) AnalyticsSessionSetCounter(FName, ID, Value);
}

// ---------------------------------------------------------------------------
// Frames

void TAnalyticsNetworkSession::InputVideoFrame(const core::TVideoFrame& VideoFrame) {
  if (!FCreated) {
    ++FIgnoredFrames;
    return;
  }
  const bool key = core::IsVideoKeyFrame(VideoFrame.FrameType);
  if (key) {
    FFrames.Lock();
    const int queued = FFrames.GetCount();
    if (queued > 0) FFrames.DeleteAllFrames();
    FFrames.Unlock();
    FLostFrames += queued;
  }
  if (!FSynced && !key) {
    ++FIgnoredFrames;
    return;
  }
  FSynced = true;
  // Every frame passes through the queue, which must see the key frame to
  // take the frames after it: with nothing queued and no answer awaited, the
  // frame leaves again at once.
  if (!FFrames.AddFrame(core::TMediaFrame::Create(core::SharedVideoFrame(VideoFrame)))) {
    ++FLostFrames;
    return;
  }
  SendNextFrame();
}

// The head frame goes when no answer is awaited.
void TAnalyticsNetworkSession::SendNextFrame() {
  if (FAwaitingAnswer) return;
  core::TMediaFrame item;
  if (!FFrames.GetFrame(item, &FFrameData, false)) return;
  FFrames.DeleteOneFrame();  // the frame holds its block (or FFrameData its bytes) while it is sent
  core::TVideoFrame frame;
  item.ToVideoFrame(frame);
  FAwaitingAnswer = true;
  FWatchdog->Stop();
  FWatchdog->Start();
  AnalyticsSessionInputVideoFrame(FName, frame);
}

// ---------------------------------------------------------------------------
// Answers

void TAnalyticsNetworkSession::DoSessionInputDataResponse(const std::string& Name,
                                                          TAnalyticsSessionInputDataResponseCode ResponseCode,
                                                          TAnalyticsSessionError SessionErrorCode) {
  ++FProcessedFrames;
  if (ResponseCode != TAnalyticsSessionInputDataResponseCode::sidOK ||
      SessionErrorCode != TAnalyticsSessionError::seOK) {
    ++FErrorFrames;
  }
  FWatchdog->Stop();
  FAwaitingAnswer = false;
  SendNextFrame();
  TProcessingServerSession::DoSessionInputDataResponse(Name, ResponseCode, SessionErrorCode);
}

void TAnalyticsNetworkSession::DoSessionStartTimeout(const std::string& Name) {
  TProcessingServerSession::DoSessionStartTimeout(Name);
  RecreateSession();
}

// A confirmed delete reset the session (the shared part); a pending recreate
// then asks for it anew.
void TAnalyticsNetworkSession::DoDeleteSessionResponse(const std::string& Name, bool OK) {
  TProcessingServerSession::DoDeleteSessionResponse(Name, OK);
  if (!FRecreatePending) return;
  FRecreatePending = false;
  CreateSession();
}

}  // namespace sentrova::recognition
