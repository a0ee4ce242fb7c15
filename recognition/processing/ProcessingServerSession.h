#pragma once
// What a plate-recognition and an analytics network session have in common,
// written once over either client (TClient: TCustomLPRNetworkClient or
// TCustomAnalyticsNetworkClient): one named session on one server over its
// own connection, its state (not created, created and not synced, synced),
// the watchdog on the server's frame answers, and the answers that move the
// state: a lost or new connection, a confirmed delete or clear reset it (not
// created, not synced, the session's counters zero, the watchdog stopped;
// what is queued stays), a create answered OK with no session error makes it
// created, a server taken out of use gets the session deleted.
//
// What differs is the session's own: how frames are queued and sent, what it
// counts (ResetSession clears it), the create request (SendCreateSession) and
// whether a firing watchdog means a frame went unanswered (WatchdogApplies).
// A firing that applies stops the watchdog, fires OnInputDataTimeout and
// rebuilds the connection.
//
// Threads: as the client: the thread that made it, pumping its queue.

#include <string>
#include <utility>

#include "net/exec/SharedTimer.h"
#include "recognition/processing/ProcessingServerClient.h"

namespace sentrova::recognition {

template <class TClient>
class TProcessingServerSession : public TClient {
public:
  using TClientBase = TClient;
  using TNotifyEvent = typename TClient::TNotifyEvent;
  using TCreateCode = typename TClient::TCreateCode;
  using TSessionErrorCode = typename TClient::TSessionErrorCode;

  TProcessingServerSession(std::string Name, const TProcessingServerTimings& Timings)
      : TClient(Timings), FName(std::move(Name)), FWatchdog(net::MakeSharedTimer()) {
    FWatchdog->SetInterval(Timings.InputDataTimeout);
    FWatchdog->SetOnTimer([this](net::TSharedTimer*) { WatchdogFired(); });
  }
  ~TProcessingServerSession() override { FWatchdog.reset(); }

  const std::string& Name() const { return FName; }
  bool Created() const { return FCreated; }
  bool Synced() const { return FSynced; }
  bool WatchdogRunning() const { return FWatchdog->Enabled(); }

  // Asks the server for the session unless it exists; the watchdog waits for
  // the first frame.
  void CreateSession() {
    if (FCreated) return;
    SendCreateSession();
    FWatchdog->Stop();
  }
  void DeleteSession() {
    if (FCreated) this->SendDeleteSession(FName);
  }

  TNotifyEvent OnInputDataTimeout;

protected:
  virtual void SendCreateSession() = 0;
  virtual void ResetSession() {
    FCreated = false;
    FSynced = false;
    FWatchdog->Stop();
  }
  virtual bool WatchdogApplies() const { return true; }

  void DoConnected() override {
    ResetSession();
    TClient::DoConnected();
  }
  void DoDisconnected() override {
    ResetSession();
    TClient::DoDisconnected();
  }
  void DoTemporaryDisabled() override {
    if (FCreated) DeleteSession();
    TClient::DoTemporaryDisabled();
  }
  // OK is the first member of both answer enumerations (ordinal 0).
  void DoCreateSessionResponse(const std::string& Name, TCreateCode ResponseCode,
                               TSessionErrorCode SessionErrorCode) override {
    if (ResponseCode == TCreateCode{} && SessionErrorCode == TSessionErrorCode{}) FCreated = true;
    TClient::DoCreateSessionResponse(Name, ResponseCode, SessionErrorCode);
  }
  void DoDeleteSessionResponse(const std::string& Name, bool OK) override {
    if (OK) ResetSession();
    TClient::DoDeleteSessionResponse(Name, OK);
  }
  void DoClearSessionsResponse(bool OK) override {
    if (OK) ResetSession();
    TClient::DoClearSessionsResponse(OK);
  }

  std::string FName;
  bool FCreated = false;
  bool FSynced = false;
  net::TSharedTimerPtr FWatchdog;

private:
  void WatchdogFired() {
    if (!WatchdogApplies()) return;
    FWatchdog->Stop();
    if (OnInputDataTimeout) OnInputDataTimeout(this);
    this->Connect();
  }
};

}  // namespace sentrova::recognition
