#include "recognition/processing/LPRNetworkSession.h"

#include <vector>

namespace sentrova::recognition {

template class TProcessingServerSession<TLPRProcessingFamily>;

TLPRNetworkSession::TLPRNetworkSession(std::string Name, TLPREngineType EngineType,
                                       const TLPRConfigurationEngineData* Data, const TLPRNetworkTimings& Timings)
    : TProcessingServerSession(std::move(Name), Timings),
      FData(Data),
      FEngineType(EngineType),
      FFrameExecute(std::make_unique<net::TDeferredExecute>()) {}

// Send steps not yet run and the watchdog go before the queue they touch.
TLPRNetworkSession::~TLPRNetworkSession() {
  FFrameExecute.reset();
  FWatchdog.reset();
}

int TLPRNetworkSession::QueuedItems() {
  FFrames.Lock();
  const int count = FFrames.GetCount();
  FFrames.Unlock();
  return count;
}

void TLPRNetworkSession::ResetSession() {
  TProcessingServerSession::ResetSession();
  FLostFramesLocal = 0;
  FLostFramesServer = 0;
  FIgnoredFrames = 0;
  FProcessedFrames = 0;
  FErrorFrames = 0;
}

// ---------------------------------------------------------------------------
// The queue

void TLPRNetworkSession::InputVideoFrame(const core::TVideoFrame& VideoFrame) {
  if (!FCreated) {
    ++FIgnoredFrames;
    return;
  }
  const bool key = core::IsVideoKeyFrame(VideoFrame.FrameType);
  if (key && FFrames.TimeGroupCount() > kKeyFrameLimit) {
    FLostFramesLocal += QueuedItems();
    FlushQueue();
  }
  if (FSynced || key) {
    FSynced = true;
    QueueItem(core::TMediaFrame::Create(core::SharedVideoFrame(VideoFrame)));
  } else {
    ++FIgnoredFrames;
  }
}

void TLPRNetworkSession::RecognizeLicensePlate() {
  if (!FCreated) return;
  core::TMediaFrame item;
  item.MediaKind = core::TMediaKind::mkMetadata;
  item.RawFrameType = lccRecognize;
  QueueItem(item);
}

void TLPRNetworkSession::ExternalSensorControl(TLPRExternalSensorAction Action) {
  if (!FCreated) return;
  core::TMediaFrame item;
  item.MediaKind = core::TMediaKind::mkMetadata;
  switch (Action) {
    case lpesInstant: item.RawFrameType = lccSensorInstant; break;
    case lpesStart: item.RawFrameType = lccSensorStart; break;
    case lpesStop: item.RawFrameType = lccSensorStop; break;
    default: return;
  }
  QueueItem(item);
}

void TLPRNetworkSession::ProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {
  if (FCreated) {
    LPRSessionProcessSingleFrame(FName, RequestID, VideoFrame);
  } else {
    DoProcessSingleFrameResponse(FName, RequestID, lsNotInitialized, nullptr);
  }
}

void TLPRNetworkSession::QueueItem(const core::TMediaFrame& Item) {
  // A frame the queue's own bounds refuse is lost here.
  if (!FFrames.AddFrame(Item)) {
    ++FLostFramesLocal;
    return;
  }
  PostSendStep(false);
}

// One step waits at a time: what asks for another meanwhile joins it (a
// forced ask makes it forced), and the step sends everything the queue holds
// that the socket takes at once.
void TLPRNetworkSession::PostSendStep(bool Force) {
  FSendStepForced = FSendStepForced || Force;
  if (FSendStepPosted) return;
  FSendStepPosted = true;
  FFrameExecute->Execute(
      [this] {
        const bool force = FSendStepForced;
        FSendStepPosted = false;
        FSendStepForced = false;
        SendBufferedFrames(force);
      },
      net::etPost);
}

void TLPRNetworkSession::FlushQueue() {
  std::vector<std::uint32_t> controls;
  FFrames.Lock();
  for (int i = 0; i < FFrames.GetCount(); ++i) {
    const core::TMediaFrame info = FFrames.GetFrameInfo(i);
    if (info.MediaKind == core::TMediaKind::mkMetadata) controls.push_back(info.RawFrameType);
  }
  FFrames.DeleteAllFrames();
  FFrames.Unlock();
  for (std::uint32_t code : controls) SendControlItem(code);
}

void TLPRNetworkSession::SendControlItem(std::uint32_t Code) {
  switch (Code) {
    case lccRecognize: LPRSessionRecognizeLicensePlate(FName); break;
    case lccSensorInstant: LPRSessionExtenalSensorControl(FName, lpesInstant); break;
    case lccSensorStart: LPRSessionExtenalSensorControl(FName, lpesStart); break;
    case lccSensorStop: LPRSessionExtenalSensorControl(FName, lpesStop); break;
    default: break;
  }
}

void TLPRNetworkSession::SendBufferedFrames(bool Force) {
  // Without a session on the server (a lost link, a delete) the queue is
  // held: steps still come (a pending one, the new link's login and health
  // writes) and would hand the items to a session that does not exist yet.
  if (!FCreated) return;
  // A frame goes when the socket has nothing waiting (or the step is
  // forced, for its first frame); the next ones follow in the same pass as
  // long as the system took the previous one whole, so frames fed faster
  // than one step a frame leave together instead of a step each. A link
  // that went down meanwhile keeps the rest queued.
  while (SendBufferedFrame(Force) && IsConnected()) Force = false;
}

bool TLPRNetworkSession::SendBufferedFrame(bool Force) {
  for (;;) {
    if (!FCreated) return false;
    core::TMediaFrame item;
    if (!FFrames.GetFrame(item, &FFrameData, false)) return false;
    if (item.MediaKind == core::TMediaKind::mkMetadata) {
      FFrames.DeleteOneFrame();
      SendControlItem(item.RawFrameType);
      continue;
    }
    if (item.MediaKind != core::TMediaKind::mkVideo) {
      FFrames.DeleteOneFrame();
      continue;
    }
    if (!Force && IsSending()) return false;
    FWatchdog->Stop();
    FWatchdog->Start();
    core::TVideoFrame frame;
    item.ToVideoFrame(frame);
    FFrames.DeleteOneFrame();  // the frame holds its block (or FFrameData its bytes)
    LPRSessionInputVideoFrame(FName, frame);
    return true;
  }
}

// ---------------------------------------------------------------------------
// Answers

void TLPRNetworkSession::DoSendBufferEmpty() {
  PostSendStep(true);
  TProcessingServerSession::DoSendBufferEmpty();
}

void TLPRNetworkSession::DoSessionInputDataResponse(const std::string& Name,
                                                    TLPRSessionInputDataResponseCode ResponseCode,
                                                    TLPRSessionError SessionErrorCode) {
  if (ResponseCode == sidOK && SessionErrorCode == lsOK) {
    ++FProcessedFrames;
  } else if (ResponseCode == sidErrorFrameDiscarded) {
    ++FLostFramesServer;
  } else {
    ++FErrorFrames;
  }
  FWatchdog->Stop();
  PostSendStep(false);
  TProcessingServerSession::DoSessionInputDataResponse(Name, ResponseCode, SessionErrorCode);
}

}  // namespace sentrova::recognition
