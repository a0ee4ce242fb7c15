/*
 * Implements the driver that passes a camera's plate recognition to a TLPRClient. Callers on any
 * thread fill the input buffer or post a request, and the posted procedures run on the driver's
 * thread, where alone the client is called. The client's server changes set the driver's status
 * and connection state, and its plates and single-frame answers leave through the base class
 * callbacks.
 */
#include "recognition/LPRDriversSentrova.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace sentrova::recognition {

namespace {

model::TLPRConnectionData ClearedConnectionData() {
  model::TLPRConnectionData data;
  data.Clear();
  return data;
}

}  // namespace

// The base gets cleared connection data because the servers come from the configuration's server
// data, which is handed to the client.
TLPRDriverSentrova1::TLPRDriverSentrova1(const TLPRConfigurationData& AConfigurationData,
                                         const TLPRClientOptions& Options)
    : TLPRDriver(ClearedConnectionData()) {
  FEngineData = TLPRConfigurationEngineData::Create(AConfigurationData.ServerData.Engine);
  if (!FEngineData) throw std::runtime_error("Error creating configuration data");
  FEngineData->Deserialize(AConfigurationData.EngineData);
  FInputBuffer = std::make_unique<media::TMediaFrameBuffer>();
  FWorkBuffer = std::make_unique<media::TMediaFrameBuffer>();
  // The client keeps the engine data pointer, so FEngineData must outlive FClient; the destructor
  // frees them in that order.
  FClient = std::make_unique<TLPRClient>(AConfigurationData.Name, AConfigurationData.ServerData.Engine,
                                         FEngineData.get(), Options);
  FClient->SetNetwork(AConfigurationData.ServerData.Network);
  FClient->UseSSL = AConfigurationData.ServerData.UseSSL;
  FClient->SetAPIKey(AConfigurationData.ServerData.APIKey);
  FClient->OnServerChanged = [this](TLPRClient*) { ServerChanged(); };
  FClient->OnLicensePlate = [this](TLPRClient*, const std::string&, TLPRLicensePlateData* data) {
    DoLicensePlate(data);
  };
  FClient->OnProcessSingleFrameResult = [this](TLPRClient*, const std::string&, const core::TDUID& id,
                                               TLPRSessionError error, TLPRLicensePlateDataList* plates) {
    DoProcessSingleFrameResult(id, error, plates);
  };
  FDeferred = std::make_unique<net::TDeferredExecute>();
}

// The posted procedures go first: none of them runs after what it touches.
TLPRDriverSentrova1::~TLPRDriverSentrova1() {
  FDeferred.reset();
  FClient.reset();
  FWorkBuffer.reset();
  FInputBuffer.reset();
  FEngineData.reset();
}

void TLPRDriverSentrova1::Start() {
  TLPRDriver::Start();
  // Activation is posted, so it runs on the driver's thread after any request posted earlier.
  FDeferred->Execute([this] { FClient->SetActive(true); }, net::etPost);
  SetStatusConnecting();
  FConnectionState = 1;
}

void TLPRDriverSentrova1::Stop() {
  FDeferred->Execute([this] { FClient->SetActive(false); }, net::etPost);
  FConnectionState = 0;
  TLPRDriver::Stop();
}

void TLPRDriverSentrova1::InputVideoFrame(const core::TVideoFrame& VideoFrame) {
  // A refused frame is counted, yet a drain is still posted. One drain takes every frame buffered
  // so far, so later drains may find nothing.
  if (!FInputBuffer->AddFrame(core::TMediaFrame::Create(VideoFrame))) ++FRefusedFrames;
  FDeferred->Execute([this] { Drain(); }, net::etPost);
}

void TLPRDriverSentrova1::Drain() {
  // The input buffer is locked only to move its frames into the work buffer. Producers on other
  // threads therefore wait for that copy, not for the client calls below.
  FInputBuffer->Lock();
  FWorkBuffer->Assign(*FInputBuffer);
  FInputBuffer->DeleteAllFrames();
  FInputBuffer->Unlock();
  media::TMediaFrameList frames;
  FWorkBuffer->Lock();
  FWorkBuffer->GetFrames(frames);
  for (int i = 0; i < frames.Count(); ++i) {
    core::TVideoFrame frame;
    // A frame that does not convert back to a video frame is skipped without being counted.
    if (frames.GetItem(i).ToVideoFrame(frame)) FClient->LPRInputVideoFrame(frame);
  }
  FWorkBuffer->DeleteAllFrames();
  FWorkBuffer->Unlock();
}

void TLPRDriverSentrova1::LPRRecognizeLicensePlate() {
  FDeferred->Execute([this] { FClient->LPRRecognizeLicensePlate(); }, net::etPost);
}

void TLPRDriverSentrova1::LPRExternalSensorControl(TLPRExternalSensorAction Action) {
  FDeferred->Execute([this, Action] { FClient->LPRExternalSensorControl(Action); }, net::etPost);
}

void TLPRDriverSentrova1::LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {
  // The caller may reuse its buffer once this returns: the bytes are copied.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  if (VideoFrame.Data != nullptr && VideoFrame.Len > 0) {
    const auto* data = static_cast<const std::uint8_t*>(VideoFrame.Data);
    bytes->assign(data, data + VideoFrame.Len);
  }
  FDeferred->Execute(
      [this, RequestID, VideoFrame, bytes] {
        // The captured VideoFrame still points at the caller's buffer, so Data and Len are
        // redirected to the copy. The copy is empty (Len 0) when the caller gave no data.
        core::TVideoFrame frame = VideoFrame;
        frame.Data = bytes->data();
        frame.Len = static_cast<int>(bytes->size());
        FClient->LPRProcessSingleFrame(RequestID, frame);
      },
      net::etPost);
}

TLPRServerStatus TLPRDriverSentrova1::GetOperationStatus() { return FClient->GetOperationStatus(); }

int TLPRDriverSentrova1::GetLostFramesCount() { return FClient->GetLostFrames(); }

void TLPRDriverSentrova1::ServerChanged() {
  // An empty address in the client's status is taken as no current server, giving state 1 and
  // connecting; otherwise the driver moves to state 2 and working.
  if (!FClient->GetOperationStatus().Address.empty()) {
    SetStatusWorking();
    FConnectionState = 2;
  } else {
    SetStatusConnecting();
    FConnectionState = 1;
  }
}

}  // namespace sentrova::recognition
