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

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recognition/processing/LPRNetworkSession.h"
#include "recognition/records/LPRTypes.h"
#include "recognition/processing/ProcessingServerClientsManager.h"

namespace sentrova::recognition {

// The switching rule and the choice (recognition/processing/ProcessingServerClientsManager.h).
using TLPRServerChoice = TServerChoice;
inline bool LPRServerLoadPrefers(double Best, double Challenger) { return ServerLoadPrefers(Best, Challenger); }
inline std::optional<std::size_t> SelectLPRBestServer(const std::vector<TLPRServerChoice>& Servers,
                                                       std::optional<std::size_t> Current) {
  return SelectBestServer(Servers, Current);
}

extern template class TProcessingServerClientsManager<TLPRProcessingFamily>;

class TLPRClientsManager : public TProcessingServerClientsManager<TLPRProcessingFamily> {
public:
  using TLicensePlateDataEvent =
      std::function<void(TLPRClientsManager* Sender, const std::string& Name, TLPRLicensePlateData* Data)>;
  using TProcessSingleFrameResponseEvent =
      std::function<void(TLPRClientsManager* Sender, const std::string& Name, const core::TDUID& RequestID,
                         TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList)>;

  // Data is referenced, not owned.
  TLPRClientsManager(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
                     const TLPRNetworkTimings& Timings = {});

  void AddHost(const std::string& Address, int Port, bool SSL, const std::string& APIKey);

  void LPRInputVideoFrame(const core::TVideoFrame& VideoFrame) { FeedVideoFrame(VideoFrame); }
  void LPRRecognizeLicensePlate();
  void LPRExternalSensorControl(TLPRExternalSensorAction Action);
  void LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame);
  void GetCurrentServerStatus(TLPRServerStatus& Status) const;

  TLicensePlateDataEvent OnLicensePlateData;
  TProcessSingleFrameResponseEvent OnProcessSingleFrameResponse;

protected:
  virtual void DoLicensePlateData(TLPRLicensePlateData* Data);
  virtual void DoProcessSingleFrameResponse(const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                                            TLPRLicensePlateDataList* PlateList);

private:
  const TLPRConfigurationEngineData* FData;  // not owned
  TLPREngineType FEngineType;
};

}  // namespace sentrova::recognition
