#pragma once
// The front of a distributed processing service (plate recognition or
// analytics) for one configuration, written once for both: it finds the
// processing servers, through the service announcements of a named network
// or through a manual entry ("IP:host" or "IP:host:port"), and hands them to
// its clients manager (TManager), which keeps one session per server and
// chooses the current one.
//
// The client starts inactive (no host). Every change of Active or Network (and
// whatever else a client names, such as the plate client's API key) rebuilds
// the host list from scratch; announcements heard or expired later add or
// remove single hosts while it is active. A manual entry without a port takes
// the service's default port (TSelf::kManualSecurePort with TLS,
// TSelf::kManualPort without); a manual entry whose port is not a number is no
// manual entry (the text is then looked up as a network name and finds none).
// A host part cannot hold ":" (an IPv6 literal is cut at its first colon).
// Only announcements of TSelf::kServiceName with the matching secure tag count.
//
// TSelf adds a server to its manager through AddManagerHost(Address, Port),
// with what its kind needs besides (the plate client's key).
//
// Threads: the client, its manager, sessions and announcement listener live
// on the thread that made it (a driver factory's thread in service).

#include <memory>
#include <string>
#include <string_view>

#include "core/LocaleText.h"
#include "recognition/protocol/ServicesAnnouncement.h"

namespace sentrova::recognition {

// "IP:host[:port]": true with Host and Port (DefaultPort when none is
// given); false when Text is no manual entry.
bool ParseManualProcessingHost(const std::string& Text, int DefaultPort, std::string& Host, int& Port);

template <class TSelf, class TManager>
class TProcessingServiceClient {
public:
  TProcessingServiceClient(const TProcessingServiceClient&) = delete;
  TProcessingServiceClient& operator=(const TProcessingServiceClient&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool Value) {
    FActive = Value;
    UpdateHosts();
  }
  const std::string& Network() const { return FNetwork; }
  void SetNetwork(const std::string& Value) {
    FNetwork = Value;
    UpdateHosts();
  }
  // Takes effect at the next host-list rebuild.
  bool UseSSL = false;

  int GetLostFrames() const { return FManager->LostFrames(); }
  TManager& Manager() { return *FManager; }
  TServicesAnnouncementClient& Announcements() { return *FAnnouncements; }

protected:
  TProcessingServiceClient() = default;
  // The announcements go first: no event of theirs reaches a manager that went.
  ~TProcessingServiceClient() {
    FAnnouncements.reset();
    FManager.reset();
  }

  // Takes the manager (its events already bound) and starts listening.
  void Attach(std::unique_ptr<TManager> Manager, const TServicesAnnouncementListen& Listen) {
    FManager = std::move(Manager);
    FAnnouncements = std::make_unique<TServicesAnnouncementClient>(Listen);
    FAnnouncements->OnServiceAdded = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* service) {
      if (Matches(*service)) Self()->AddManagerHost(service->Server, service->Port);
    };
    FAnnouncements->OnServiceRemoved = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* service) {
      if (Matches(*service)) FManager->RemoveHost(service->Server, service->Port);
    };
    FAnnouncements->StartListening();
  }

  void UpdateHosts() {
    FManager->ClearHosts();
    if (!FActive) return;
    std::string host;
    int port = 0;
    if (ParseManualProcessingHost(FNetwork, UseSSL ? TSelf::kManualSecurePort : TSelf::kManualPort, host, port)) {
      Self()->AddManagerHost(host, port);
      return;
    }
    const int count = FAnnouncements->GetHostsCount(FNetwork, TSelf::kServiceName);
    for (int i = 0; i < count; ++i) {
      const TAnnouncedServiceData* announced = FAnnouncements->GetHost(FNetwork, TSelf::kServiceName, i);
      if (announced != nullptr && announced->IsSecure() == UseSSL) {
        Self()->AddManagerHost(announced->Server, announced->Port);
      }
    }
  }

  std::unique_ptr<TManager> FManager;

private:
  TSelf* Self() { return static_cast<TSelf*>(this); }
  bool Matches(const TAnnouncedServiceData& Service) const {
    return FActive && core::SameTextLocale(Service.Network, FNetwork) &&
           core::SameTextLocale(Service.ServiceNameWithoutTags(), TSelf::kServiceName) &&
           Service.IsSecure() == UseSSL;
  }

  std::unique_ptr<TServicesAnnouncementClient> FAnnouncements;
  bool FActive = false;
  std::string FNetwork;
};

}  // namespace sentrova::recognition
