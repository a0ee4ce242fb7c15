/*
 * Builds the plate-recognition client's manager and routes its plate and single-frame events
 * through the client's own virtual handlers, under the client's name. It then hands the manager to
 * the shared service client. Changing the key rebuilds the host list, so that every host is added
 * again with the new key.
 */
#include "recognition/processing/LPRClient.h"

namespace sentrova::recognition {

template class TProcessingServiceClient<TLPRProcessingFamily>;

TLPRClient::TLPRClient(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
                       const TLPRClientOptions& Options)
    : FName(std::move(Name)), FEngineData(Data), FEngineType(EngineType) {
  // The manager gets the same data pointer, which must outlive it.
  auto manager = std::make_unique<TLPRClientsManager>(FName, FEngineType, FEngineData, Options.Timings);
  manager->OnLicensePlateData = [this](TLPRClientsManager*, const std::string&, TLPRLicensePlateData* data) {
    DoLicensePlate(data);
  };
  manager->OnProcessSingleFrameResponse = [this](TLPRClientsManager*, const std::string&, const core::TDUID& id,
                                                 TLPRSessionError error, TLPRLicensePlateDataList* plates) {
    DoProcessSingleFrameResult(id, error, plates);
  };
  // Attach comes after both handlers are set, so the manager is complete when the shared client
  // takes it over.
  Attach(std::move(manager), Options.Listen);
}

void TLPRClient::SetAPIKey(const std::string& Value) {
  // The key is stored before the rebuild because AddManagerHost reads FAPIKey for each host.
  FAPIKey = Value;
  UpdateHosts();
}

void TLPRClient::DoLicensePlate(TLPRLicensePlateData* Data) {
  if (OnLicensePlate) OnLicensePlate(this, FName, Data);
}

void TLPRClient::DoProcessSingleFrameResult(const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                                            TLPRLicensePlateDataList* PlateList) {
  if (OnProcessSingleFrameResult) OnProcessSingleFrameResult(this, FName, RequestID, ErrorCode, PlateList);
}

TLPRServerStatus TLPRClient::GetOperationStatus() const {
  // A fresh status on each call; the manager fills it with defaults when no server is current.
  TLPRServerStatus status;
  FManager->GetCurrentServerStatus(status);
  return status;
}

}  // namespace sentrova::recognition
