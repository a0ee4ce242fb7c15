/*
 * Ties a clients manager to an announcement listener for one recognition configuration. The
 * constructor makes the manager first and relays its three events outward under the client's own
 * name. It then makes the listener, whose added and removed events add or drop single hosts that
 * pass Matches, and starts it last, once both handlers are in place. The Active, Network and
 * APIKey setters each store their value and call UpdateHosts. UpdateHosts empties the manager and
 * refills it from a manual "IP:" entry or from the hosts announced on the network.
 */
#include "recognition/LPRClient.h"

#include <charconv>

#include "core/LocaleText.h"

namespace sentrova::recognition {

namespace {

// Only space, tab, CR and LF are stripped, from both ends; any other character stays part of the
// text.
std::string Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

TLPRClient::TLPRClient(std::string Name, TLPREngineType EngineType, const TLPRConfigurationEngineData* Data,
                       const TLPRClientOptions& Options)
    : FName(std::move(Name)), FEngineData(Data), FEngineType(EngineType) {
  // The manager must exist before the announcement handlers below are set, because those handlers
  // call into FManager.
  FManager = std::make_unique<TLPRClientsManager>(FName, FEngineType, FEngineData, Options.Timings);
  FManager->OnServerChanged = [this](TLPRClientsManager*) {
    if (OnServerChanged) OnServerChanged(this);
  };
  FManager->OnLicensePlateData = [this](TLPRClientsManager*, const std::string&, TLPRLicensePlateData* data) {
    if (OnLicensePlate) OnLicensePlate(this, FName, data);
  };
  FManager->OnProcessSingleFrameResponse = [this](TLPRClientsManager*, const std::string&, const core::TDUID& id,
                                                  TLPRSessionError error, TLPRLicensePlateDataList* plates) {
    if (OnProcessSingleFrameResult) OnProcessSingleFrameResult(this, FName, id, error, plates);
  };
  FAnnouncements = std::make_unique<TServicesAnnouncementClient>(Options.Listen);
  FAnnouncements->OnServiceAdded = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* service) {
    // An announced host takes the UseSSL and FAPIKey values current at the moment the announcement
    // is heard.
    if (Matches(*service)) FManager->AddHost(service->Server, service->Port, UseSSL, FAPIKey);
  };
  FAnnouncements->OnServiceRemoved = [this](TServicesAnnouncementClient*, TAnnouncedServiceData* service) {
    if (Matches(*service)) FManager->RemoveHost(service->Server, service->Port);
  };
  FAnnouncements->StartListening();
}

// The announcements go first: no event of theirs reaches a manager that went.
TLPRClient::~TLPRClient() {
  FAnnouncements.reset();
  FManager.reset();
}

void TLPRClient::SetActive(bool Value) {
  FActive = Value;
  UpdateHosts();
}

void TLPRClient::SetNetwork(const std::string& Value) {
  FNetwork = Value;
  UpdateHosts();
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

bool TLPRClient::Matches(const TAnnouncedServiceData& Service) const {
  // A service counts only while the client is active, its network and untagged service name equal
  // ours under SameTextLocale, and its security equals UseSSL.
  return FActive && core::SameTextLocale(Service.Network, FNetwork) &&
         core::SameTextLocale(Service.ServiceNameWithoutTags(), kLPRDistributedProcessingService) &&
         Service.IsSecure() == UseSSL;
}

bool TLPRClient::ParseManualHost(const std::string& Text) {
  const std::string text = Trim(Text);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  if (!core::SameTextLocale(Trim(std::string_view(text).substr(0, colon)), "IP")) return false;
  const std::string rest = text.substr(colon + 1);
  std::string host;
  int port = 0;
  const std::size_t second = rest.find(':');
  if (second != std::string::npos) {
    host = Trim(std::string_view(rest).substr(0, second));
    const std::string portText = Trim(std::string_view(rest).substr(second + 1));
    const char* end = portText.data() + portText.size();
    const auto [last, error] = std::from_chars(portText.data(), end, port);
    // Empty port text, trailing characters such as "80x", or a number outside int range each
    // reject the whole entry.
    if (portText.empty() || error != std::errc() || last != end) return false;
  } else {
    host = Trim(rest);
    port = UseSSL ? kLPRManualSecurePort : kLPRManualPort;
  }
  FManager->AddHost(host, port, UseSSL, FAPIKey);
  return true;
}

void TLPRClient::UpdateHosts() {
  // The rebuild always starts from an empty manager, so an inactive client ends with no host.
  FManager->ClearHosts();
  if (!FActive) return;
  // A valid manual entry wins, and no announced host is added beside it.
  if (ParseManualHost(FNetwork)) return;
  const int count = FAnnouncements->GetHostsCount(FNetwork, kLPRDistributedProcessingService);
  for (int i = 0; i < count; ++i) {
    const TAnnouncedServiceData* host = FAnnouncements->GetHost(FNetwork, kLPRDistributedProcessingService, i);
    // The lookup is already given the network and service name; here only null entries and hosts
    // whose security differs from UseSSL are skipped.
    if (host != nullptr && host->IsSecure() == UseSSL) FManager->AddHost(host->Server, host->Port, UseSSL, FAPIKey);
  }
}

}  // namespace sentrova::recognition
