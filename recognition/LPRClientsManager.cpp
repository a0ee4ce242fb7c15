/*
 * Keeps one network session per host and chooses which one carries the stream. FClients owns the
 * sessions. FCurrentServer points at the session in use, and FNewServer at a candidate whose
 * session is being created; both point into FClients, so they are cleared before an entry is
 * freed. ManageSession runs from a randomly spaced management timer and from session events. It
 * drops a candidate that waited past CandidateTimeout, takes the best eligible session by CPU load
 * from SelectLPRBestServer, and asks it to create a session. When that session reports ready,
 * ExchangeServers makes it current and deletes the old current session.
 */
#include "recognition/LPRClientsManager.h"

#include <algorithm>

#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"

namespace sentrova::recognition {

// A challenger must undercut the best's load by a margin that shrinks as the best gets busier.
// Best 97 needs a challenger under 87; best 85 needs one under 65; best 50 needs one under 20.
// This keeps the choice from flapping over small load differences.
bool LPRServerLoadPrefers(double Best, double Challenger) {
  if (Best >= 95) return Best > Challenger + 10;
  if (Best >= 80) return Best > Challenger + 20;
  return Best > Challenger + 30;
}

std::optional<std::size_t> SelectLPRBestServer(const std::vector<TLPRServerChoice>& Servers,
                                                std::optional<std::size_t> Current) {
  // The scan compares each eligible entry with the running best, not the original one. Example:
  // loads 90 (current), 60, 75 give index 1: 90 > 60+20 wins, then 60 > 75+30 fails.
  std::optional<std::size_t> best = Current;
  for (std::size_t i = 0; i < Servers.size(); ++i) {
    if (!Servers[i].Eligible) continue;
    if (!best) {
      best = i;
    } else if (LPRServerLoadPrefers(Servers[*best].Load, Servers[i].Load)) {
      best = i;
    }
  }
  return best;
}

TLPRClientsManager::TLPRClientsManager(std::string Name, TLPREngineType EngineType,
                                       const TLPRConfigurationEngineData* Data, const TLPRNetworkTimings& Timings)
    : FTimings(Timings),
      FName(std::move(Name)),
      FData(Data),
      FEngineType(EngineType),
      FRandom(std::random_device{}()),
      FSessionManagementTimer(net::MakeSharedTimer()) {
  FSessionManagementTimer->SetInterval(DrawInterval());
  FSessionManagementTimer->SetOnTimer([this](net::TSharedTimer*) { ManagementTimerFired(); });
  FSessionManagementTimer->Start();
}

TLPRClientsManager::~TLPRClientsManager() {
  FSessionManagementTimer.reset();
  FCurrentServer = nullptr;
  FNewServer = nullptr;
  FClients.clear();
}

std::uint32_t TLPRClientsManager::DrawInterval() {
  const std::uint32_t low = FTimings.ManagementMin;
  // Raising high to at least low+1 keeps the range [low, high-1] from being empty; a Min and Max
  // of 5000 always give 5000.
  const std::uint32_t high = std::max(FTimings.ManagementMax, low + 1);
  return std::uniform_int_distribution<std::uint32_t>(low, high - 1)(FRandom);
}

std::uint32_t TLPRClientsManager::ManagementInterval() const { return FSessionManagementTimer->Interval(); }

void TLPRClientsManager::ManagementTimerFired() {
  ManageSession(true);
  // A new interval is drawn after each firing, so successive waits differ.
  FSessionManagementTimer->SetInterval(DrawInterval());
}

int TLPRClientsManager::Locate(const std::string& Address, int Port) const {
  for (std::size_t i = 0; i < FClients.size(); ++i) {
    // The host is compared with SameTextLocale and the port exactly; -1 means not found.
    if (FClients[i]->Port() == Port && core::SameTextLocale(FClients[i]->Host(), Address)) return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Hosts

void TLPRClientsManager::Bind(TLPRNetworkSession& Session) {
  // Initialization passes false: a newly initialized session becomes a candidate only when no
  // eligible current server exists. The other events below allow a switch.
  Session.OnInitialized = [this](TCustomLPRNetworkClient*) { ManageSession(false); };
  Session.OnTemporaryEnabled = [this](TCustomLPRNetworkClient*) { ManageSession(true); };
  Session.OnDisconnected = [this](TCustomSentrovaProtocolClient* sender) {
    auto* session = static_cast<TLPRNetworkSession*>(sender);
    // A disconnect of a session that is neither current nor candidate changes nothing.
    if (session == FCurrentServer || session == FNewServer) {
      InvalidateServer(session, true);
      ManageSession(true);
    }
  };
  Session.OnInputDataTimeout = [this](TCustomLPRNetworkClient* sender) {
    InvalidateServer(static_cast<TLPRNetworkSession*>(sender), true);
    ManageSession(true);
  };
  Session.OnCreateSessionResponse = [this](TCustomLPRNetworkClient* sender, const std::string&,
                                           TLPRCreateSessionResponseCode code, TLPRSessionError error) {
    auto* session = static_cast<TLPRNetworkSession*>(sender);
    // A response for a session that is no longer current or candidate has its session deleted at
    // once.
    if (session != FCurrentServer && session != FNewServer) {
      session->DeleteSession();
    } else if (code != crcOK || error != lsOK) {
      InvalidateServer(session, true);
      ManageSession(true);
    }
  };
  Session.OnSessionReady = [this](TCustomLPRNetworkClient* sender, const std::string&) {
    auto* session = static_cast<TLPRNetworkSession*>(sender);
    // Only the candidate may take over; a ready session in any other role is deleted.
    if (session != FNewServer) {
      session->DeleteSession();
      return;
    }
    FNewServerReady = true;
    ExchangeServers();
  };
  Session.OnLicensePlateData = [this](TCustomLPRNetworkClient* sender, const std::string&, TLPRLicensePlateData* data) {
    if (sender == FCurrentServer && OnLicensePlateData) OnLicensePlateData(this, FName, data);
  };
  Session.OnProcessSingleFrameResponse = [this](TCustomLPRNetworkClient* sender, const std::string&,
                                                const core::TDUID& requestID, TLPRSessionError error,
                                                TLPRLicensePlateDataList* plates) {
    if (sender == FCurrentServer && OnProcessSingleFrameResponse) {
      OnProcessSingleFrameResponse(this, FName, requestID, error, plates);
    }
  };
}

void TLPRClientsManager::AddHost(const std::string& Address, int Port, bool SSL, const std::string& APIKey) {
  // A host and port already present is ignored, so an announcement and a rebuild adding the same
  // host leave a single session.
  if (Locate(Address, Port) >= 0) return;
  auto session = std::make_unique<TLPRNetworkSession>(FName, FEngineType, FData, FTimings);
  Bind(*session);
  session->SetHost(Address);
  session->SetPort(Port);
  session->SetUseSSL(SSL);
  session->SetAPIKey(APIKey);
  session->Connect();
  FClients.push_back(std::move(session));
}

void TLPRClientsManager::RemoveHost(const std::string& Address, int Port) {
  const int index = Locate(Address, Port);
  if (index < 0) return;
  TLPRNetworkSession* session = FClients[static_cast<std::size_t>(index)].get();
  // The session is invalidated before it is erased so that no pointer is left at the freed
  // session; ManageSession then looks for a replacement.
  InvalidateServer(session, true);
  FClients.erase(FClients.begin() + index);
  ManageSession(true);
}

void TLPRClientsManager::ClearHosts() {
  // Both pointers are cleared before FClients frees the sessions they point into.
  FCurrentServer = nullptr;
  FNewServer = nullptr;
  FNewServerTick = 0;
  FNewServerReady = false;
  FClients.clear();
  ManageSession(true);
}

// ---------------------------------------------------------------------------
// Frames and requests

void TLPRClientsManager::LPRInputVideoFrame(const core::TVideoFrame& VideoFrame) {
  // The candidate is fed frames too, so it already has input when it takes over. Frames count as
  // lost only while no server is current.
  if (FNewServer != nullptr) FNewServer->InputVideoFrame(VideoFrame);
  if (FCurrentServer != nullptr) {
    FCurrentServer->InputVideoFrame(VideoFrame);
  } else {
    ++FLostFrames;
  }
}

void TLPRClientsManager::LPRRecognizeLicensePlate() {
  if (FCurrentServer != nullptr) FCurrentServer->RecognizeLicensePlate();
}

void TLPRClientsManager::LPRExternalSensorControl(TLPRExternalSensorAction Action) {
  if (FCurrentServer != nullptr) FCurrentServer->ExternalSensorControl(Action);
}

void TLPRClientsManager::LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {
  if (FCurrentServer != nullptr) {
    FCurrentServer->ProcessSingleFrame(RequestID, VideoFrame);
  } else if (OnProcessSingleFrameResponse) {
    // Without a current server, the request is answered at once with lsNotInitialized and no plate
    // list.
    OnProcessSingleFrameResponse(this, FName, RequestID, lsNotInitialized, nullptr);
  }
}

void TLPRClientsManager::GetCurrentServerStatus(TLPRServerStatus& Status) const {
  // With no current server the caller gets only the defaults.
  Status.SetDefaults();
  if (FCurrentServer == nullptr) return;
  Status.Address = FCurrentServer->Host();
  Status.LostFramesLocal = FCurrentServer->LostFramesLocal();
  Status.LostFramesServer = FCurrentServer->LostFramesServer();
  Status.IgnoredFrames = FCurrentServer->IgnoredFrames();
  Status.ProcessedFrames = FCurrentServer->ProcessedFrames();
  Status.ErrorFrames = FCurrentServer->ErrorFrames();
}

// ---------------------------------------------------------------------------
// The choice

bool TLPRClientsManager::Eligible(const TLPRNetworkSession& Session) {
  return Session.IsConnected() && Session.Initialized() && !Session.TemporaryDisabled();
}

TLPRNetworkSession* TLPRClientsManager::GetBestServer() const {
  std::vector<TLPRServerChoice> choices;
  std::optional<std::size_t> current;
  choices.reserve(FClients.size());
  for (std::size_t i = 0; i < FClients.size(); ++i) {
    const TLPRNetworkSession& session = *FClients[i];
    // Load is the server's average global CPU usage.
    choices.push_back({Eligible(session), session.ServerHealth().AverageGlobalCPUUsage});
    if (&session == FCurrentServer) current = i;
  }
  const std::optional<std::size_t> best = SelectLPRBestServer(choices, current);
  return best ? FClients[*best].get() : nullptr;
}

void TLPRClientsManager::ManageSession(bool CanChangeToBestServer) {
  // A candidate not ready within CandidateTimeout is dropped and temporarily disabled, which frees
  // the single candidate slot.
  if (FNewServer != nullptr && core::GetElapsedTicks(FNewServerTick) >= FTimings.CandidateTimeout) {
    InvalidateServer(FNewServer, true);
  }
  TLPRNetworkSession* best = GetBestServer();
  if (best == nullptr) return;
  // Only one candidate is pursued at a time; while one is pending, no new one starts.
  if (best == FCurrentServer || FNewServer != nullptr) return;
  if (!CanChangeToBestServer && FCurrentServer != nullptr && Eligible(*FCurrentServer)) return;
  FNewServer = best;
  FNewServerTick = core::GetTicks();
  FNewServerReady = false;
  FNewServer->CreateSession();
}

// Dropping the current server fires OnServerChanged; dropping the candidate resets its tick and
// ready flag.
void TLPRClientsManager::InvalidateServer(TLPRNetworkSession* Server, bool TemporaryDisable) {
  if (Server == nullptr) return;
  if (Server == FCurrentServer) {
    FCurrentServer = nullptr;
    if (OnServerChanged) OnServerChanged(this);
  } else if (Server == FNewServer) {
    FNewServer = nullptr;
    FNewServerTick = 0;
    FNewServerReady = false;
  }
  // Passing false never clears an existing disable; this method only sets the flag or keeps it.
  Server->SetTemporaryDisabled(TemporaryDisable || Server->TemporaryDisabled());
}

void TLPRClientsManager::ExchangeServers() {
  // The old current session is deleted before the swap, and listeners hear OnServerChanged only
  // after the candidate is in place.
  if (FCurrentServer != nullptr) FCurrentServer->DeleteSession();
  FCurrentServer = FNewServer;
  FNewServer = nullptr;
  FNewServerTick = 0;
  FNewServerReady = false;
  if (OnServerChanged) OnServerChanged(this);
}

}  // namespace sentrova::recognition
