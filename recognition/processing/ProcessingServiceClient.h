#pragma once
// The front of a distributed processing service (plate recognition or
// analytics) for one configuration, written once for both: it finds the
// processing servers, through the service announcements of a named network
// or through a manual entry ("IP:host" or "IP:host:port"), and hands them to
// its clients manager (F::TClientsManager), which keeps one session per server
// and chooses the current one, and passes on the manager's change of server
// (OnServerChanged, through DoServerChanged) with the client (F::TServiceClient)
// as its Sender. F is the family's traits (the contract
// ProcessingServiceClientFamily).
//
// The client starts inactive (no host). Every change of Active or Network (and
// whatever else a client names, such as the plate client's API key) rebuilds
// the host list from scratch; announcements heard or expired later add or
// remove single hosts while it is active. A manual entry without a port takes
// the service's default port (F::kManualSecurePort with TLS,
// F::kManualPort without); a manual entry whose port is not a number is no
// manual entry (the text is then looked up as a network name and finds none).
// A host part cannot hold ":" (an IPv6 literal is cut at its first colon).
// Only announcements of F::kServiceName with the matching secure tag count.
//
// F::TServiceClient adds a server to its manager through
// AddManagerHost(Address, Port), with what its kind needs besides (the plate
// client's key).
//
// The member definitions are in this header for the family's explicit
// instantiation (recognition/processing/LPRClient.cpp,
// recognition/processing/AnalyticsClient.cpp); the client headers declare it
// extern.
//
// Threads: the client, its manager, sessions and announcement listener live
// on the thread that made it (a driver factory's thread in service).

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/LocaleText.h"
#include "recognition/processing/ProcessingServerClientsManager.h"
#include "recognition/protocol/ServicesAnnouncement.h"

namespace sentrova::recognition {

// "IP:host[:port]": true with Host and Port (DefaultPort when none is
// given); false when Text is no manual entry.
bool ParseManualProcessingHost(const std::string& Text, int DefaultPort, std::string& Host, int& Port);

// What TProcessingServiceClient reads: the announced service and the manual
// ports, and the family's clients manager, built on the shared manager.
template <class F>
concept ProcessingServiceClientFamily =
    ProcessingServiceFamily<F> && ProcessingServerClientsManagerFamily<F> &&
    std::derived_from<typename F::TClientsManager, TProcessingServerClientsManager<F>>;

template <ProcessingServiceClientFamily F>
class TProcessingServiceClient {
public:
  using TSelf = typename F::TServiceClient;
  using TManager = typename F::TClientsManager;
  using TNotifyEvent = std::function<void(TSelf* Sender)>;

  TProcessingServiceClient(const TProcessingServiceClient&) = delete;
  TProcessingServiceClient& operator=(const TProcessingServiceClient&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  const std::string& Network() const { return FNetwork; }
  void SetNetwork(const std::string& Value);
  // Takes effect at the next host-list rebuild.
  bool UseSSL = false;

  int GetLostFrames() const { return FManager->LostFrames(); }
  TManager& Manager() { return *FManager; }
  TServicesAnnouncementClient& Announcements() { return *FAnnouncements; }

  TNotifyEvent OnServerChanged;

protected:
  TProcessingServiceClient() = default;
  // The announcements go first: no event of theirs reaches a manager that went.
  virtual ~TProcessingServiceClient();

  // Takes the manager (its family's own events already bound), follows its
  // change of server and starts listening.
  void Attach(std::unique_ptr<TManager> Manager, const TServicesAnnouncementListen& Listen);
  void UpdateHosts();
  virtual void DoServerChanged();

  std::unique_ptr<TManager> FManager;

private:
  TSelf* Self() { return static_cast<TSelf*>(this); }
  bool Matches(const TAnnouncedServiceData& Service) const;

  std::unique_ptr<TServicesAnnouncementClient> FAnnouncements;
  bool FActive = false;
  std::string FNetwork;
};

// ---------------------------------------------------------------------------

template <ProcessingServiceClientFamily F>
void TProcessingServiceClient<F>::SetActive(bool Value) {
  FActive = Value;
  UpdateHosts();
}

template <ProcessingServiceClientFamily F>
void TProcessingServiceClient<F>::SetNetwork(const std::string& Value) {
  FNetwork = Value;
  UpdateHosts();
}

template <ProcessingServiceClientFamily F>
TProcessingServiceClient<F>::~TProcessingServiceClient() {
  FAnnouncements.reset();
  FManager.reset();
}

template <ProcessingServiceClientFamily F>
void TProcessingServiceClient<F>::Attach(std::unique_ptr<TManager> Manager, const TServicesAnnouncementListen& Listen) {
  FManager = std::move(Manager);
  FManager->OnServerChanged = [this](typename TManager::TSelf*) { DoServerChanged(); };
  FAnnouncements = std::make_unique<TServicesAnnouncementClient>(Listen);
  FAnnouncements->OnServiceAdded = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* service) {
    if (Matches(*service)) Self()->AddManagerHost(service->Server, service->Port);
  };
  FAnnouncements->OnServiceRemoved = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* service) {
    if (Matches(*service)) FManager->RemoveHost(service->Server, service->Port);
  };
  FAnnouncements->StartListening();
}

template <ProcessingServiceClientFamily F>
void TProcessingServiceClient<F>::UpdateHosts() {
  FManager->ClearHosts();
  if (!FActive) return;
  std::string host;
  int port = 0;
  if (ParseManualProcessingHost(FNetwork, UseSSL ? F::kManualSecurePort : F::kManualPort, host, port)) {
    Self()->AddManagerHost(host, port);
    return;
  }
  const int count = FAnnouncements->GetHostsCount(FNetwork, F::kServiceName);
  for (int i = 0; i < count; ++i) {
    const TAnnouncedServiceData* announced = FAnnouncements->GetHost(FNetwork, F::kServiceName, i);
    if (announced != nullptr && announced->IsSecure() == UseSSL) {
      Self()->AddManagerHost(announced->Server, announced->Port);
    }
  }
}

template <ProcessingServiceClientFamily F>
void TProcessingServiceClient<F>::DoServerChanged() {
  if (OnServerChanged) OnServerChanged(Self());
}

template <ProcessingServiceClientFamily F>
bool TProcessingServiceClient<F>::Matches(const TAnnouncedServiceData& Service) const {
  return FActive && core::SameTextLocale(Service.Network, FNetwork) &&
         core::SameTextLocale(Service.ServiceNameWithoutTags(), F::kServiceName) && Service.IsSecure() == UseSSL;
}

}  // namespace sentrova::recognition
