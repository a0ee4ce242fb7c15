/*
 * Builds the plate-recognition clients manager on the shared processing-server manager template,
 * which is instantiated here for the LPR family. AddHost makes one session per new address and
 * port. It routes each session's plate and single-frame events through IsCurrent, so only the
 * current session's reports reach the manager's events, then hands the session to the base.
 * Requests go to CurrentServer when there is one.
 */
#include "recognition/processing/LPRClientsManager.h"

namespace sentrova::recognition {

template class TProcessingServerClientsManager<TLPRProcessingFamily>;

TLPRClientsManager::TLPRClientsManager(std::string Name, TLPREngineType EngineType,
                                       const TLPRConfigurationEngineData* Data, const TLPRNetworkTimings& Timings)
    : TProcessingServerClientsManager(std::move(Name), Timings), FData(Data), FEngineType(EngineType) {}

// The shared handlers, then the plate reports from the current session.
void TLPRClientsManager::AddHost(const std::string& Address, int Port, bool SSL, const std::string& APIKey) {
  // A host already listed under the same address and port is left as it is, so a repeated AddHost
  // makes no second session.
  if (Locate(Address, Port) >= 0) return;
  auto session = std::make_unique<TLPRNetworkSession>(FName, FEngineType, FData, FTimings);
  session->OnLicensePlateData = [this](TCustomLPRNetworkClient* sender, const std::string&, TLPRLicensePlateData* data) {
    // Plates from any session other than the current one are dropped here, before they reach the
    // manager's events.
    if (IsCurrent(sender)) DoLicensePlateData(data);
  };
  session->OnProcessSingleFrameResponse = [this](TCustomLPRNetworkClient* sender, const std::string&,
                                                 const core::TDUID& requestID, TLPRSessionError error,
                                                 TLPRLicensePlateDataList* plates) {
    if (IsCurrent(sender)) DoProcessSingleFrameResponse(requestID, error, plates);
  };
  // The key is stored before the session goes to AddSession; the client returns it as its login
  // key.
  session->SetAPIKey(APIKey);
  AddSession(std::move(session), Address, Port, SSL);
}

void TLPRClientsManager::LPRRecognizeLicensePlate() {
  if (CurrentServer() != nullptr) CurrentServer()->RecognizeLicensePlate();
}

void TLPRClientsManager::LPRExternalSensorControl(TLPRExternalSensorAction Action) {
  if (CurrentServer() != nullptr) CurrentServer()->ExternalSensorControl(Action);
}

void TLPRClientsManager::LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {
  if (CurrentServer() != nullptr) {
    CurrentServer()->ProcessSingleFrame(RequestID, VideoFrame);
  } else {
    // Without a current session the request is answered at once, with lsNotInitialized and no
    // plate list, so the caller still gets a response for RequestID.
    DoProcessSingleFrameResponse(RequestID, lsNotInitialized, nullptr);
  }
}

void TLPRClientsManager::DoLicensePlateData(TLPRLicensePlateData* Data) {
  if (OnLicensePlateData) OnLicensePlateData(this, FName, Data);
}

void TLPRClientsManager::DoProcessSingleFrameResponse(const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                                                      TLPRLicensePlateDataList* PlateList) {
  if (OnProcessSingleFrameResponse) OnProcessSingleFrameResponse(this, FName, RequestID, ErrorCode, PlateList);
}

void TLPRClientsManager::GetCurrentServerStatus(TLPRServerStatus& Status) const {
  // Defaults come first, so a manager without a current session reports default values instead of
  // what Status held before; the counters belong to the current session, which zeroes them
  // whenever its connection is lost or renewed.
  Status.SetDefaults();
  const TLPRNetworkSession* current = CurrentServer();
  if (current == nullptr) return;
  Status.Address = current->Host();
  Status.LostFramesLocal = current->LostFramesLocal();
  Status.LostFramesServer = current->LostFramesServer();
  Status.IgnoredFrames = current->IgnoredFrames();
  Status.ProcessedFrames = current->ProcessedFrames();
  Status.ErrorFrames = current->ErrorFrames();
}

}  // namespace sentrova::recognition
