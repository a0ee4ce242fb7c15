/*
 * Builds the remote plate-recognition driver over a TLPRClient. The constructor creates the engine
 * data for the configured engine and fills it from the configuration. It then makes the client
 * over that data, sets its network, SSL and key, binds its plate and single-frame reports to the
 * driver's handlers, and attaches it. Requests are posted to the driver's thread, where they call
 * the client. The destructor frees the client and the pending posts before the engine data.
 */
#include "recognition/drivers/LPRDriversSentrova.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace sentrova::recognition {

template class TRemoteProcessingDriver<TLPRProcessingFamily>;

namespace {

model::TLPRConnectionData ClearedConnectionData() {
  // The base gets a cleared connection record, because the servers are given to the client from
  // the configuration's server data.
  model::TLPRConnectionData data;
  data.Clear();
  return data;
}

}  // namespace

TLPRDriverSentrova1::TLPRDriverSentrova1(const TLPRConfigurationData& AConfigurationData,
                                         const TLPRClientOptions& Options)
    : TRemoteProcessingDriver(ClearedConnectionData()) {
  FEngineData = TLPRConfigurationEngineData::Create(AConfigurationData.ServerData.Engine);
  // An engine with no engine data ends construction with an exception, before any client is made.
  if (!FEngineData) throw std::runtime_error("Error creating configuration data");
  FEngineData->Deserialize(AConfigurationData.EngineData);
  auto client = std::make_unique<TLPRClient>(AConfigurationData.Name, AConfigurationData.ServerData.Engine,
                                             FEngineData.get(), Options);
  client->SetNetwork(AConfigurationData.ServerData.Network);
  client->UseSSL = AConfigurationData.ServerData.UseSSL;
  client->SetAPIKey(AConfigurationData.ServerData.APIKey);
  // The handlers capture this, and they go with the client, which ReleaseRemote frees while the
  // driver's members still exist.
  client->OnLicensePlate = [this](TLPRClient*, const std::string&, TLPRLicensePlateData* data) {
    DoLicensePlate(data);
  };
  client->OnProcessSingleFrameResult = [this](TLPRClient*, const std::string&, const core::TDUID& id,
                                              TLPRSessionError error, TLPRLicensePlateDataList* plates) {
    DoProcessSingleFrameResult(id, error, plates);
  };
  Attach(std::move(client));
}

// The client and the posted procedures go before the engine data they use.
TLPRDriverSentrova1::~TLPRDriverSentrova1() {
  ReleaseRemote();
  FEngineData.reset();
}

void TLPRDriverSentrova1::LPRRecognizeLicensePlate() {
  Post([this] { FClient->LPRRecognizeLicensePlate(); });
}

void TLPRDriverSentrova1::LPRExternalSensorControl(TLPRExternalSensorAction Action) {
  Post([this, Action] { FClient->LPRExternalSensorControl(Action); });
}

void TLPRDriverSentrova1::LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {
  // The caller may reuse its buffer once this returns: the bytes are copied.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  // A null or empty frame is still posted, with an empty copy, so the client gets Len 0.
  if (VideoFrame.Data != nullptr && VideoFrame.Len > 0) {
    const auto* data = static_cast<const std::uint8_t*>(VideoFrame.Data);
    bytes->assign(data, data + VideoFrame.Len);
  }
  // The shared pointer keeps the copy alive until the posted call runs or is dropped. Inside, Data
  // and Len are repointed to the copy.
  Post([this, RequestID, VideoFrame, bytes] {
    core::TVideoFrame frame = VideoFrame;
    frame.Data = bytes->data();
    frame.Len = static_cast<int>(bytes->size());
    FClient->LPRProcessSingleFrame(RequestID, frame);
  });
}

TLPRServerStatus TLPRDriverSentrova1::GetOperationStatus() { return FClient->GetOperationStatus(); }

}  // namespace sentrova::recognition
