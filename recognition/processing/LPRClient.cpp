#include "recognition/processing/LPRClient.h"

namespace sentrova::recognition {

TLPRClient::TLPRClient(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
                       const TLPRClientOptions& Options)
    : FName(std::move(Name)), FEngineData(Data), FEngineType(EngineType) {
  auto manager = std::make_unique<TLPRClientsManager>(FName, FEngineType, FEngineData, Options.Timings);
  manager->OnServerChanged = [this](TLPRClientsManager*) {
    if (OnServerChanged) OnServerChanged(this);
  };
  manager->OnLicensePlateData = [this](TLPRClientsManager*, const std::string&, TLPRLicensePlateData* data) {
    if (OnLicensePlate) OnLicensePlate(this, FName, data);
  };
  manager->OnProcessSingleFrameResponse = [this](TLPRClientsManager*, const std::string&, const core::TDUID& id,
                                                 TLPRSessionError error, TLPRLicensePlateDataList* plates) {
    if (OnProcessSingleFrameResult) OnProcessSingleFrameResult(this, FName, id, error, plates);
  };
  Attach(std::move(manager), Options.Listen);
}

void TLPRClient::SetAPIKey(const std::string& Value) {
  FAPIKey = Value;
  UpdateHosts();
}

TLPRServerStatus TLPRClient::GetOperationStatus() const {
  TLPRServerStatus status;
  FManager->GetCurrentServerStatus(status);
  return status;
}

}  // namespace sentrova::recognition
