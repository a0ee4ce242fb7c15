#pragma once
// One camera's work over several processing servers, written once for the
// plate-recognition and the analytics managers: one network session per known
// server (TSession, a TProcessingServerSession), all connected and logged in,
// and the camera's frames sent to one of them, the current session. It picks
// the least loaded server, moves to a clearly less loaded one when it comes
// up, takes a failing server out of use for the disable period, and
// re-examines the choice at random intervals between ManagementMin and
// ManagementMax. A move is make-before-break: the new server's session (the
// candidate) is created first and takes over only when its server reports it
// ready; a candidate not ready within CandidateTimeout is dropped.
//
// Load is a server's AverageGlobalCPUUsage; a session is eligible when it is
// connected, initialized and not disabled. Another session replaces the best
// so far (b its load, c the other's) when b >= 95 and b > c + 10, or b >= 80
// and b > c + 20, or b < 80 and b > c + 30; ties keep the earlier one.
//
// The family (F, the contract ProcessingServerClientsManagerFamily) gives the
// session class (F::TSession, a TProcessingServerSession) and the manager
// class (F::TClientsManager, the Sender its events name), which adds what its
// server kind needs: the session's construction and login key (AddSession
// takes a made session), its requests and its reports, which pass on only
// from the current session (IsCurrent).
//
// The member definitions are in this header for the family's explicit
// instantiation (recognition/processing/LPRClientsManager.cpp,
// recognition/processing/AnalyticsClientsManager.cpp); the manager headers
// declare it extern.
//
// Threads: the manager, its sessions and their timers live on the thread
// that made the manager; everything runs there.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "core/Types.h"
#include "net/exec/SharedTimer.h"
#include "recognition/processing/ProcessingServerSession.h"

namespace sentrova::recognition {

// The switching rule on two loads: whether a session of load Challenger
// replaces the best so far of load Best.
bool ServerLoadPrefers(double Best, double Challenger);

// One session as the choice sees it.
struct TServerChoice {
  bool Eligible = false;
  double Load = 0;
};
// The index the choice picks among Servers (list order) given the current
// one's index (nullopt: none); nullopt when there is no current and no
// eligible one.
std::optional<std::size_t> SelectBestServer(const std::vector<TServerChoice>& Servers,
                                             std::optional<std::size_t> Current);

// What TProcessingServerClientsManager reads: the session family, whose
// session class is built on the shared session and takes the camera's frames.
template <class F>
concept ProcessingServerClientsManagerFamily =
    ProcessingServerSessionFamily<F> && std::derived_from<typename F::TSession, TProcessingServerSession<F>> &&
    requires(typename F::TSession& Session, const core::TVideoFrame& Frame) { Session.InputVideoFrame(Frame); };

template <ProcessingServerClientsManagerFamily F>
class TProcessingServerClientsManager {
public:
  using TSelf = typename F::TClientsManager;
  using TSession = typename F::TSession;
  using TNotifyEvent = std::function<void(TSelf* Sender)>;
  using TClient = typename TSession::TClientBase;

  TProcessingServerClientsManager(std::string Name, const TProcessingServerTimings& Timings);
  virtual ~TProcessingServerClientsManager();
  TProcessingServerClientsManager(const TProcessingServerClientsManager&) = delete;
  TProcessingServerClientsManager& operator=(const TProcessingServerClientsManager&) = delete;

  void RemoveHost(const std::string& Address, int Port);
  void ClearHosts();
  // The index of the session of Address (ignoring case) and Port; -1 when none.
  int Locate(const std::string& Address, int Port) const;

  int LostFrames() const { return FLostFrames; }
  TSession* CurrentServer() const { return FCurrentServer; }
  TSession* NewServer() const { return FNewServer; }
  int Count() const { return static_cast<int>(FClients.size()); }
  TSession* Session(int Index) const { return FClients[static_cast<std::size_t>(Index)].get(); }
  // The session management timer's present interval.
  std::uint32_t ManagementInterval() const { return FSessionManagementTimer->Interval(); }

  // One run of the choice (the session management timer runs it with true).
  void ManageSession(bool CanChangeToBestServer);

  TNotifyEvent OnServerChanged;

protected:
  // Takes a session made for Address and Port (none there yet: the caller
  // checked), binds the shared handlers and connects it.
  void AddSession(std::unique_ptr<TSession> Session, const std::string& Address, int Port, bool SSL);
  // The new server gets the frame too; without a current server it is lost.
  void FeedVideoFrame(const core::TVideoFrame& VideoFrame);
  bool IsCurrent(const TClient* Sender) const { return Sender != nullptr && Sender == FCurrentServer; }
  virtual void DoServerChanged();

  TProcessingServerTimings FTimings;
  std::string FName;

private:
  void BindSession(TSession& Session);
  static bool Eligible(const TSession& Session);
  TSession* GetBestServer() const;
  void InvalidateServer(TSession* Server, bool TemporaryDisable);
  void ExchangeServers();
  void ManagementTimerFired();
  std::uint32_t DrawInterval();

  std::vector<std::unique_ptr<TSession>> FClients;
  std::mt19937 FRandom;
  net::TSharedTimerPtr FSessionManagementTimer;
  int FLostFrames = 0;
  TSession* FCurrentServer = nullptr;
  TSession* FNewServer = nullptr;
  std::uint32_t FNewServerTick = 0;
  bool FNewServerReady = false;
};

// ---------------------------------------------------------------------------

template <ProcessingServerClientsManagerFamily F>
TProcessingServerClientsManager<F>::TProcessingServerClientsManager(std::string Name,
                                                                    const TProcessingServerTimings& Timings)
    : FTimings(Timings),
      FName(std::move(Name)),
      FRandom(std::random_device{}()),
      FSessionManagementTimer(net::MakeSharedTimer()) {
  FSessionManagementTimer->SetInterval(DrawInterval());
  FSessionManagementTimer->SetOnTimer([this](net::TSharedTimer*) { ManagementTimerFired(); });
  FSessionManagementTimer->Start();
}

template <ProcessingServerClientsManagerFamily F>
TProcessingServerClientsManager<F>::~TProcessingServerClientsManager() {
  FSessionManagementTimer.reset();
  FCurrentServer = nullptr;
  FNewServer = nullptr;
  FClients.clear();
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::RemoveHost(const std::string& Address, int Port) {
  const int index = Locate(Address, Port);
  if (index < 0) return;
  TSession* session = FClients[static_cast<std::size_t>(index)].get();
  InvalidateServer(session, true);
  FClients.erase(FClients.begin() + index);
  ManageSession(true);
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::ClearHosts() {
  FCurrentServer = nullptr;
  FNewServer = nullptr;
  FNewServerTick = 0;
  FNewServerReady = false;
  FClients.clear();
  ManageSession(true);
}

template <ProcessingServerClientsManagerFamily F>
int TProcessingServerClientsManager<F>::Locate(const std::string& Address, int Port) const {
  for (std::size_t i = 0; i < FClients.size(); ++i) {
    if (FClients[i]->Port() == Port && core::SameTextLocale(FClients[i]->Host(), Address)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::ManageSession(bool CanChangeToBestServer) {
  if (FNewServer != nullptr && core::GetElapsedTicks(FNewServerTick) >= FTimings.CandidateTimeout) {
    InvalidateServer(FNewServer, true);
  }
  TSession* best = GetBestServer();
  if (best == nullptr) return;
  if (best == FCurrentServer || FNewServer != nullptr) return;
  if (!CanChangeToBestServer && FCurrentServer != nullptr && Eligible(*FCurrentServer)) return;
  FNewServer = best;
  FNewServerTick = core::GetTicks();
  FNewServerReady = false;
  FNewServer->CreateSession();
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::AddSession(std::unique_ptr<TSession> Session, const std::string& Address,
                                                    int Port, bool SSL) {
  BindSession(*Session);
  Session->SetHost(Address);
  Session->SetPort(Port);
  Session->SetUseSSL(SSL);
  Session->Connect();
  FClients.push_back(std::move(Session));
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::FeedVideoFrame(const core::TVideoFrame& VideoFrame) {
  if (FNewServer != nullptr) FNewServer->InputVideoFrame(VideoFrame);
  if (FCurrentServer != nullptr) {
    FCurrentServer->InputVideoFrame(VideoFrame);
  } else {
    ++FLostFrames;
  }
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::DoServerChanged() {
  if (OnServerChanged) OnServerChanged(static_cast<TSelf*>(this));
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::BindSession(TSession& Session) {
  using TCreateCode = typename TSession::TCreateCode;
  using TErrorCode = typename TSession::TSessionErrorCode;
  Session.OnInitialized = [this](TClient*) { ManageSession(false); };
  Session.OnTemporaryEnabled = [this](TClient*) { ManageSession(true); };
  Session.OnDisconnected = [this](TCustomSentrovaProtocolClient* sender) {
    auto* session = static_cast<TSession*>(sender);
    if (session == FCurrentServer || session == FNewServer) {
      InvalidateServer(session, true);
      ManageSession(true);
    }
  };
  Session.OnInputDataTimeout = [this](TClient* sender) {
    InvalidateServer(static_cast<TSession*>(sender), true);
    ManageSession(true);
  };
  Session.OnCreateSessionResponse = [this](TClient* sender, const std::string&, TCreateCode code, TErrorCode error) {
    auto* session = static_cast<TSession*>(sender);
    if (session != FCurrentServer && session != FNewServer) {
      session->DeleteSession();
    } else if (code != TCreateCode{} || error != TErrorCode{}) {
      InvalidateServer(session, true);
      ManageSession(true);
    }
  };
  Session.OnSessionReady = [this](TClient* sender, const std::string&) {
    auto* session = static_cast<TSession*>(sender);
    if (session != FNewServer) {
      session->DeleteSession();
      return;
    }
    FNewServerReady = true;
    ExchangeServers();
  };
}

template <ProcessingServerClientsManagerFamily F>
bool TProcessingServerClientsManager<F>::Eligible(const TSession& Session) {
  return Session.IsConnected() && Session.Initialized() && !Session.TemporaryDisabled();
}

template <ProcessingServerClientsManagerFamily F>
typename F::TSession* TProcessingServerClientsManager<F>::GetBestServer() const {
  std::vector<TServerChoice> choices;
  std::optional<std::size_t> current;
  choices.reserve(FClients.size());
  for (std::size_t i = 0; i < FClients.size(); ++i) {
    const TSession& session = *FClients[i];
    choices.push_back({Eligible(session), session.ServerHealth().AverageGlobalCPUUsage});
    if (&session == FCurrentServer) current = i;
  }
  const std::optional<std::size_t> best = SelectBestServer(choices, current);
  return best ? FClients[*best].get() : nullptr;
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::InvalidateServer(TSession* Server, bool TemporaryDisable) {
  if (Server == nullptr) return;
  if (Server == FCurrentServer) {
    FCurrentServer = nullptr;
    DoServerChanged();
  } else if (Server == FNewServer) {
    FNewServer = nullptr;
    FNewServerTick = 0;
    FNewServerReady = false;
  }
  Server->SetTemporaryDisabled(TemporaryDisable || Server->TemporaryDisabled());
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::ExchangeServers() {
  if (FCurrentServer != nullptr) FCurrentServer->DeleteSession();
  FCurrentServer = FNewServer;
  FNewServer = nullptr;
  FNewServerTick = 0;
  FNewServerReady = false;
  DoServerChanged();
}

template <ProcessingServerClientsManagerFamily F>
void TProcessingServerClientsManager<F>::ManagementTimerFired() {
  ManageSession(true);
  FSessionManagementTimer->SetInterval(DrawInterval());
}

template <ProcessingServerClientsManagerFamily F>
std::uint32_t TProcessingServerClientsManager<F>::DrawInterval() {
  const std::uint32_t low = FTimings.ManagementMin;
  const std::uint32_t high = std::max(FTimings.ManagementMax, low + 1);
  return std::uniform_int_distribution<std::uint32_t>(low, high - 1)(FRandom);
}

}  // namespace sentrova::recognition
