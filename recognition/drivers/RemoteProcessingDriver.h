#pragma once
// What the remote plate-recognition and analytics drivers have in common,
// written once over either family (F, the contract
// RemoteProcessingDriverFamily: the driver base F::TDriver, a TLPRDriver or
// TAnalyticsDriver, and the client F::TServiceClient, a TLPRClient or
// TAnalyticsClient): the driver owns its client and
// moves every request onto the thread that made it (a driver factory's
// thread) through a deferred executor. Frames go first into an input buffer
// (a media frame buffer: its key-frame gate and its bounds apply, so a caller
// that outruns the network loses frames there rather than growing memory),
// and a posted drain hands them to the client (FeedClient) in arrival order,
// in batches. Start and Stop are posted to the driver's thread too and return
// at once: the client, its manager and the status take no locks and live on
// the driver's thread.
//
// State follows the client: 1 while looking for a server (TimedOut), 2 with
// a current server, 0 after Stop (unless in error). The state is set before
// the status event fires, so a handler (on any thread) reads the new one.
//
// Threads: InputVideoFrame, Start, Stop and what a family posts may be called
// from any thread while the driver lives (they touch only the input buffer,
// atomics and the executor, and never wait); everything else on the driver's
// thread. The
// family's destructor calls ReleaseRemote first, which drops the posted
// procedures not yet run before anything they touch is freed.
//
// Ownership (README.md, "Using the libraries"): the factory owns the driver,
// the driver its client, the client its manager and sessions; a caller hands
// frames over by value (InputVideoFrame copies the bytes once, into the shared
// block that travels on to the socket by reference) and gets plates and
// reports through the events on the driver's thread. ConnectionState (0, 1,
// 2) is kept as the number the family's other parts read.
//
// The member definitions are in this header for the family's explicit
// instantiation (recognition/drivers/LPRDriversSentrova.cpp,
// recognition/drivers/AnalyticsDriversSentrova.cpp); the driver headers
// declare it extern.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>

#include "media/MediaBuffers.h"
#include "net/exec/DeferredExecute.h"
#include "recognition/drivers/ProcessingDriver.h"
#include "recognition/processing/ProcessingServiceClient.h"

namespace sentrova::recognition {

// What TRemoteProcessingDriver reads: the driver family, whose base is built
// on the shared driver, and the service family, whose client is built on the
// shared service client and reports its server's address.
template <class F>
concept RemoteProcessingDriverFamily =
    ProcessingDriverFamily<F> && ProcessingServiceClientFamily<F> &&
    std::derived_from<typename F::TDriver, TProcessingDriver<F>> &&
    std::derived_from<typename F::TServiceClient, TProcessingServiceClient<F>> &&
    requires(typename F::TServiceClient& Client) {
      { Client.GetOperationStatus().Address } -> std::convertible_to<std::string>;
    };

template <RemoteProcessingDriverFamily F>
class TRemoteProcessingDriver : public F::TDriver {
public:
  using TBase = typename F::TDriver;
  using TClient = typename F::TServiceClient;
  using TConnection = typename F::TConnection;

  ~TRemoteProcessingDriver() override;

  // Both are posted to the driver's thread and return at once, from any
  // thread, the driver's own included: the client, its manager and the status
  // take no locks and live there, and a caller never waits for the driver's
  // thread (which may be busy with other drivers of its factory, or waiting
  // for the caller's thread). The state changes, and the status event fires,
  // when the step runs; requests keep their order.
  void Start() override;
  void Stop() override;
  void InputVideoFrame(const core::TVideoFrame& VideoFrame) override;
  int GetLostFramesCount() override { return FClient->GetLostFrames(); }
  // True exactly while searching for a server.
  bool TimedOut() override { return FConnectionState == 1; }
  std::uint32_t TimedOutTime() override { return 0; }

  std::uint8_t ConnectionState() const { return FConnectionState; }
  TClient& Client() { return *FClient; }
  // Frames refused by the input buffer (its gate or its bounds).
  int RefusedFrames() const { return FRefusedFrames.load(); }

protected:
  explicit TRemoteProcessingDriver(const TConnection& ConnectionData);

  // Takes the client (its reports already bound) and follows its server.
  void Attach(std::unique_ptr<TClient> Client);
  // Posts Procedure to the driver's thread.
  template <class TProcedure>
  void Post(TProcedure&& Procedure) {
    FDeferred->Execute(std::forward<TProcedure>(Procedure), net::etPost);
  }
  // The posted procedures go first: none of them runs after what it touches.
  void ReleaseRemote();
  virtual void FeedClient(const core::TVideoFrame& VideoFrame) = 0;

  std::unique_ptr<TClient> FClient;

private:
  void Drain();
  // The client's change of server: the state and status follow it.
  void ServerChanged();

  std::unique_ptr<media::TMediaFrameBuffer> FInputBuffer;
  std::unique_ptr<media::TMediaFrameBuffer> FWorkBuffer;
  std::atomic<std::uint8_t> FConnectionState{0};
  std::atomic<int> FRefusedFrames{0};
  std::unique_ptr<net::TDeferredExecute> FDeferred;
};

// ---------------------------------------------------------------------------

template <RemoteProcessingDriverFamily F>
TRemoteProcessingDriver<F>::TRemoteProcessingDriver(const TConnection& ConnectionData)
    : TBase(ConnectionData),
      FInputBuffer(std::make_unique<media::TMediaFrameBuffer>()),
      FWorkBuffer(std::make_unique<media::TMediaFrameBuffer>()) {}

template <RemoteProcessingDriverFamily F>
TRemoteProcessingDriver<F>::~TRemoteProcessingDriver() {
  ReleaseRemote();
}

template <RemoteProcessingDriverFamily F>
void TRemoteProcessingDriver<F>::Start() {
  Post([this] {
    TBase::Start();
    FClient->SetActive(true);
    FConnectionState = 1;
    this->SetStatusConnecting();
  });
}

template <RemoteProcessingDriverFamily F>
void TRemoteProcessingDriver<F>::Stop() {
  Post([this] {
    FClient->SetActive(false);
    FConnectionState = 0;
    TBase::Stop();
  });
}

template <RemoteProcessingDriverFamily F>
void TRemoteProcessingDriver<F>::InputVideoFrame(const core::TVideoFrame& VideoFrame) {
  if (!FInputBuffer->AddFrame(core::TMediaFrame::Create(core::SharedVideoFrame(VideoFrame)))) ++FRefusedFrames;
  FDeferred->Execute([this] { Drain(); }, net::etPost);
}

template <RemoteProcessingDriverFamily F>
void TRemoteProcessingDriver<F>::Attach(std::unique_ptr<TClient> Client) {
  FClient = std::move(Client);
  FClient->OnServerChanged = [this](TClient*) { ServerChanged(); };
  FDeferred = std::make_unique<net::TDeferredExecute>();
}

template <RemoteProcessingDriverFamily F>
void TRemoteProcessingDriver<F>::ReleaseRemote() {
  FDeferred.reset();
  FClient.reset();
  FWorkBuffer.reset();
  FInputBuffer.reset();
}

template <RemoteProcessingDriverFamily F>
void TRemoteProcessingDriver<F>::Drain() {
  FInputBuffer->Lock();
  FWorkBuffer->Assign(*FInputBuffer);
  FInputBuffer->DeleteAllFrames();
  FInputBuffer->Unlock();
  media::TMediaFrameList frames;
  FWorkBuffer->Lock();
  FWorkBuffer->GetFrames(frames);
  for (int i = 0; i < frames.Count(); ++i) {
    core::TVideoFrame frame;
    if (frames.GetItem(i).ToVideoFrame(frame)) FeedClient(frame);
  }
  FWorkBuffer->DeleteAllFrames();
  FWorkBuffer->Unlock();
}

template <RemoteProcessingDriverFamily F>
void TRemoteProcessingDriver<F>::ServerChanged() {
  if (!FClient->GetOperationStatus().Address.empty()) {
    FConnectionState = 2;
    this->SetStatusWorking();
  } else {
    FConnectionState = 1;
    this->SetStatusConnecting();
  }
}

}  // namespace sentrova::recognition
