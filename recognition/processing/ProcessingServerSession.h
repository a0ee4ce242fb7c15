#pragma once
// What a plate-recognition and an analytics network session have in common,
// written once over the family's network client (F::TNetworkClient: a
// TCustomLPRNetworkClient or TCustomAnalyticsNetworkClient; the contract
// ProcessingServerSessionFamily): one named session on one server over its
// own connection, its state (not created, created and not synced, synced),
// the watchdog on the server's frame answers, and the answers that move the
// state: a lost or new connection, a confirmed delete or clear reset it (not
// created, not synced, the session's counters zero, the watchdog stopped;
// what is queued stays), a create answered OK with no session error makes it
// created, a server taken out of use gets the session deleted.
//
// What differs is the session's own: how frames are queued and sent
// (InputVideoFrame, which the clients manager calls), what it counts
// (ResetSession clears it), the create request (SendCreateSession) and
// whether a firing watchdog means a frame went unanswered (WatchdogApplies).
// A firing that applies stops the watchdog, fires OnInputDataTimeout (through
// DoInputDataTimeout) and rebuilds the connection.
//
// The member definitions are in this header for the family's explicit
// instantiation (recognition/processing/LPRNetworkSession.cpp,
// recognition/processing/AnalyticsNetworkSession.cpp); the session headers
// declare it extern.
//
// Threads: as the client: the thread that made it, pumping its queue.

#include <concepts>
#include <string>
#include <utility>

#include "net/exec/SharedTimer.h"
#include "recognition/processing/ProcessingServerClient.h"

namespace sentrova::recognition {

// What TProcessingServerSession reads: the link's family, whose network
// client is built on the shared client.
template <class F>
concept ProcessingServerSessionFamily =
    ProcessingServerClientFamily<F> && std::derived_from<typename F::TNetworkClient, TProcessingServerClient<F>>;

template <ProcessingServerSessionFamily F>
class TProcessingServerSession : public F::TNetworkClient {
public:
  using TClientBase = typename F::TNetworkClient;
  using TNotifyEvent = typename TClientBase::TNotifyEvent;
  using TCreateCode = typename TClientBase::TCreateCode;
  using TSessionErrorCode = typename TClientBase::TSessionErrorCode;

  TProcessingServerSession(std::string Name, const TProcessingServerTimings& Timings);
  ~TProcessingServerSession() override;

  const std::string& Name() const { return FName; }
  bool Created() const { return FCreated; }
  bool Synced() const { return FSynced; }
  bool WatchdogRunning() const { return FWatchdog->Enabled(); }

  // Asks the server for the session unless it exists; the watchdog waits for
  // the first frame.
  void CreateSession();
  void DeleteSession();

  TNotifyEvent OnInputDataTimeout;

protected:
  virtual void SendCreateSession() = 0;
  virtual void ResetSession();
  virtual bool WatchdogApplies() const { return true; }
  virtual void DoInputDataTimeout();

  void DoConnected() override;
  void DoDisconnected() override;
  void DoTemporaryDisabled() override;
  // OK is the first member of both answer enumerations (ordinal 0).
  void DoCreateSessionResponse(const std::string& Name, TCreateCode ResponseCode,
                               TSessionErrorCode SessionErrorCode) override;
  void DoDeleteSessionResponse(const std::string& Name, bool OK) override;
  void DoClearSessionsResponse(bool OK) override;

  std::string FName;
  bool FCreated = false;
  bool FSynced = false;
  net::TSharedTimerPtr FWatchdog;

private:
  void WatchdogFired();
};

// ---------------------------------------------------------------------------

template <ProcessingServerSessionFamily F>
TProcessingServerSession<F>::TProcessingServerSession(std::string Name, const TProcessingServerTimings& Timings)
    : TClientBase(Timings), FName(std::move(Name)), FWatchdog(net::MakeSharedTimer()) {
  FWatchdog->SetInterval(Timings.InputDataTimeout);
  FWatchdog->SetOnTimer([this](net::TSharedTimer*) { WatchdogFired(); });
}

template <ProcessingServerSessionFamily F>
TProcessingServerSession<F>::~TProcessingServerSession() {
  FWatchdog.reset();
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::CreateSession() {
  if (FCreated) return;
  SendCreateSession();
  FWatchdog->Stop();
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DeleteSession() {
  if (FCreated) this->SendDeleteSession(FName);
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::ResetSession() {
  FCreated = false;
  FSynced = false;
  FWatchdog->Stop();
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DoInputDataTimeout() {
  if (OnInputDataTimeout) OnInputDataTimeout(this);
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DoConnected() {
  ResetSession();
  TClientBase::DoConnected();
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DoDisconnected() {
  ResetSession();
  TClientBase::DoDisconnected();
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DoTemporaryDisabled() {
  if (FCreated) DeleteSession();
  TClientBase::DoTemporaryDisabled();
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DoCreateSessionResponse(const std::string& Name, TCreateCode ResponseCode,
                                                          TSessionErrorCode SessionErrorCode) {
  if (ResponseCode == TCreateCode{} && SessionErrorCode == TSessionErrorCode{}) FCreated = true;
  TClientBase::DoCreateSessionResponse(Name, ResponseCode, SessionErrorCode);
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DoDeleteSessionResponse(const std::string& Name, bool OK) {
  if (OK) ResetSession();
  TClientBase::DoDeleteSessionResponse(Name, OK);
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::DoClearSessionsResponse(bool OK) {
  if (OK) ResetSession();
  TClientBase::DoClearSessionsResponse(OK);
}

template <ProcessingServerSessionFamily F>
void TProcessingServerSession<F>::WatchdogFired() {
  if (!WatchdogApplies()) return;
  FWatchdog->Stop();
  DoInputDataTimeout();
  this->Connect();
}

}  // namespace sentrova::recognition
