#pragma once
// The front of the distributed plate-recognition service for one recognition
// configuration (the host list is the shared processing-service client's,
// recognition/processing/ProcessingServiceClient.h). It finds the processing servers, through the service
// announcements of a named network or through a manual entry ("IP:host" or
// "IP:host:port"), hands them to its clients manager, which keeps one session
// per server and chooses the current one, and passes frames, recognition
// triggers, sensor actions and single-frame requests to that manager. It
// passes on the manager's events with its own name.
//
// The client starts inactive (no host). Every change of Active, Network or
// APIKey rebuilds the host list from scratch; announcements heard or expired
// later add or remove single hosts while it is active. A manual entry without
// a port takes 8411 with TLS and 8611 without; a manual entry whose port is
// not a number is no manual entry (the text is then looked up as a network
// name and finds none). A host part cannot hold ":" (an IPv6 literal is cut
// at its first colon).
//
// Threads: the client, its manager, sessions and announcement listener live
// on the thread that made it (a driver factory's thread in service).

#include <functional>
#include <memory>
#include <string>

#include "recognition/processing/LPRClientsManager.h"
#include "recognition/processing/ProcessingServiceClient.h"
#include "recognition/protocol/ServicesAnnouncement.h"

namespace sentrova::recognition {

// Where the network side listens and how fast it acts; the documented values
// unless a test gives others.
struct TLPRClientOptions {
  TLPRNetworkTimings Timings;
  TServicesAnnouncementListen Listen;
};

extern template class TProcessingServiceClient<TLPRProcessingFamily>;

class TLPRClient : public TProcessingServiceClient<TLPRProcessingFamily> {
public:
  using TLicensePlateEvent =
      std::function<void(TLPRClient* Sender, const std::string& Name, TLPRLicensePlateData* Data)>;
  using TProcessSingleFrameResultEvent =
      std::function<void(TLPRClient* Sender, const std::string& Name, const core::TDUID& RequestID,
                         TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList)>;

  // Data is referenced, not owned. Starts listening for announcements.
  TLPRClient(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
             const TLPRClientOptions& Options = {});

  const std::string& APIKey() const { return FAPIKey; }
  void SetAPIKey(const std::string& Value);
  const std::string& Name() const { return FName; }

  TLPRServerStatus GetOperationStatus() const;

  void LPRInputVideoFrame(const core::TVideoFrame& VideoFrame) { FManager->LPRInputVideoFrame(VideoFrame); }
  void LPRRecognizeLicensePlate() { FManager->LPRRecognizeLicensePlate(); }
  void LPRExternalSensorControl(TLPRExternalSensorAction Action) { FManager->LPRExternalSensorControl(Action); }
  void LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {
    FManager->LPRProcessSingleFrame(RequestID, VideoFrame);
  }

  // The host list's way into the manager, with the key.
  void AddManagerHost(const std::string& Address, int Port) { FManager->AddHost(Address, Port, UseSSL, FAPIKey); }

  TLicensePlateEvent OnLicensePlate;
  TProcessSingleFrameResultEvent OnProcessSingleFrameResult;

protected:
  virtual void DoLicensePlate(TLPRLicensePlateData* Data);
  virtual void DoProcessSingleFrameResult(const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                                          TLPRLicensePlateDataList* PlateList);

private:
  std::string FName;
  const TLPRConfigurationEngineData* FEngineData;  // not owned
  TLPREngineType FEngineType;
  std::string FAPIKey;
};

}  // namespace sentrova::recognition
