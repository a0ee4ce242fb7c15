#pragma once
// One camera's plate recognition over several processing servers: one
// network session per known server, all connected and logged in, and the
// camera's frames sent to one of them, the current session. It picks the
// least loaded server, moves to a clearly less loaded one when it comes up,
// takes a failing server out of use for 30 s, and re-examines the choice at
// random intervals between 30 s and 5 min. A move is make-before-break: the
// new server's session (the candidate) is created first and takes over only
// when its server reports it ready; a candidate not ready within 30 s is
// dropped. Plates and single-frame answers pass on only from the current
// session.
//
// Load is a server's AverageGlobalCPUUsage; a session is eligible when it is
// connected, initialized and not disabled. Another session replaces the best
// so far (b its load, c the other's) when b >= 95 and b > c + 10, or b >= 80
// and b > c + 20, or b < 80 and b > c + 30; ties keep the earlier one.
//
// Threads: the manager, its sessions and their timers live on the thread
// that made the manager; everything runs there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recognition/LPRNetworkSession.h"
#include "recognition/LPRTypes.h"

namespace sentrova::recognition {

// The switching rule on two loads: whether a session of load Challenger
// replaces the best so far of load Best.
bool LPRServerLoadPrefers(double Best, double Challenger);

// One session as GetBestServer sees it.
struct TLPRServerChoice {
  bool Eligible = false;
  double Load = 0;
};
// The index GetBestServer picks among Servers (list order) given the current
// one's index (nullopt: none); nullopt when there is no current and no
// eligible one.
std::optional<std::size_t> SelectLPRBestServer(const std::vector<TLPRServerChoice>& Servers,
                                                std::optional<std::size_t> Current);

class TLPRClientsManager {
public:
  using TNotifyEvent = std::function<void(TLPRClientsManager* Sender)>;
  using TLicensePlateDataEvent =
      std::function<void(TLPRClientsManager* Sender, const std::string& Name, TLPRLicensePlateData* Data)>;
  using TProcessSingleFrameResponseEvent =
      std::function<void(TLPRClientsManager* Sender, const std::string& Name, const core::TDUID& RequestID,
                         TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList)>;

  // Data is referenced, not owned.
  TLPRClientsManager(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
                     const TLPRNetworkTimings& Timings = {});
  ~TLPRClientsManager();
  TLPRClientsManager(const TLPRClientsManager&) = delete;
  TLPRClientsManager& operator=(const TLPRClientsManager&) = delete;

  void AddHost(const std::string& Address, int Port, bool SSL, const std::string& APIKey);
  void RemoveHost(const std::string& Address, int Port);
  void ClearHosts();
  // The index of the session of Address (ignoring case) and Port; -1 when none.
  int Locate(const std::string& Address, int Port) const;

  void LPRInputVideoFrame(const core::TVideoFrame& VideoFrame);
  void LPRRecognizeLicensePlate();
  void LPRExternalSensorControl(TLPRExternalSensorAction Action);
  void LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame);
  void GetCurrentServerStatus(TLPRServerStatus& Status) const;

  int LostFrames() const { return FLostFrames; }
  TLPRNetworkSession* CurrentServer() const { return FCurrentServer; }
  TLPRNetworkSession* NewServer() const { return FNewServer; }
  int Count() const { return static_cast<int>(FClients.size()); }
  TLPRNetworkSession* Session(int Index) const { return FClients[static_cast<std::size_t>(Index)].get(); }
  // The session management timer's present interval.
  std::uint32_t ManagementInterval() const;

  // One run of the choice (the session management timer runs it with true).
  void ManageSession(bool CanChangeToBestServer);

  TNotifyEvent OnServerChanged;
  TLicensePlateDataEvent OnLicensePlateData;
  TProcessSingleFrameResponseEvent OnProcessSingleFrameResponse;

private:
  TLPRNetworkSession* GetBestServer() const;
  static bool Eligible(const TLPRNetworkSession& Session);
  void InvalidateServer(TLPRNetworkSession* Server, bool TemporaryDisable);
  void ExchangeServers();
  void ManagementTimerFired();
  std::uint32_t DrawInterval();
  void Bind(TLPRNetworkSession& Session);

  TLPRNetworkTimings FTimings;
  std::vector<std::unique_ptr<TLPRNetworkSession>> FClients;
  std::string FName;
  const TLPRConfigurationEngineData* FData;  // not owned
  TLPREngineType FEngineType;
  std::mt19937 FRandom;
  net::TSharedTimerPtr FSessionManagementTimer;
  int FLostFrames = 0;
  TLPRNetworkSession* FCurrentServer = nullptr;
  TLPRNetworkSession* FNewServer = nullptr;
  std::uint32_t FNewServerTick = 0;
  bool FNewServerReady = false;
};

}  // namespace sentrova::recognition
