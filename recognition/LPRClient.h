#pragma once
// The front of the distributed plate-recognition service for one recognition
// configuration. It finds the processing servers, through the service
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

#include "recognition/LPRClientsManager.h"
#include "recognition/ServicesAnnouncement.h"

namespace sentrova::recognition {

inline constexpr const char* kLPRDistributedProcessingService = "Sentrova LPR Distributed Processing Service";
inline constexpr int kLPRManualPort = 8611;
inline constexpr int kLPRManualSecurePort = 8411;

// Where the network side listens and how fast it acts; the documented values
// unless a test gives others.
struct TLPRClientOptions {
  TLPRNetworkTimings Timings;
  TServicesAnnouncementListen Listen;
};

class TLPRClient {
public:
  using TNotifyEvent = std::function<void(TLPRClient* Sender)>;
  using TLicensePlateEvent =
      std::function<void(TLPRClient* Sender, const std::string& Name, TLPRLicensePlateData* Data)>;
  using TProcessSingleFrameResultEvent =
      std::function<void(TLPRClient* Sender, const std::string& Name, const core::TDUID& RequestID,
                         TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList)>;

  // Data is referenced, not owned. Starts listening for announcements.
  TLPRClient(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
             const TLPRClientOptions& Options = {});
  ~TLPRClient();
  TLPRClient(const TLPRClient&) = delete;
  TLPRClient& operator=(const TLPRClient&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  const std::string& Network() const { return FNetwork; }
  void SetNetwork(const std::string& Value);
  const std::string& APIKey() const { return FAPIKey; }
  void SetAPIKey(const std::string& Value);
  // Takes effect at the next host-list rebuild.
  bool UseSSL = false;
  const std::string& Name() const { return FName; }

  int GetLostFrames() const { return FManager->LostFrames(); }
  TLPRServerStatus GetOperationStatus() const;

  void LPRInputVideoFrame(const core::TVideoFrame& VideoFrame) { FManager->LPRInputVideoFrame(VideoFrame); }
  void LPRRecognizeLicensePlate() { FManager->LPRRecognizeLicensePlate(); }
  void LPRExternalSensorControl(TLPRExternalSensorAction Action) { FManager->LPRExternalSensorControl(Action); }
  void LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {
    FManager->LPRProcessSingleFrame(RequestID, VideoFrame);
  }

  TLPRClientsManager& Manager() { return *FManager; }
  TServicesAnnouncementClient& Announcements() { return *FAnnouncements; }

  TNotifyEvent OnServerChanged;
  TLicensePlateEvent OnLicensePlate;
  TProcessSingleFrameResultEvent OnProcessSingleFrameResult;

private:
  bool ParseManualHost(const std::string& Text);
  void UpdateHosts();
  bool Matches(const TAnnouncedServiceData& Service) const;

  std::unique_ptr<TServicesAnnouncementClient> FAnnouncements;
  std::unique_ptr<TLPRClientsManager> FManager;
  bool FActive = false;
  std::string FName;
  const TLPRConfigurationEngineData* FEngineData;  // not owned
  TLPREngineType FEngineType;
  std::string FNetwork;
  std::string FAPIKey;
};

}  // namespace sentrova::recognition
