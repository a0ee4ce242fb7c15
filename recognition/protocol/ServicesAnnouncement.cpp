/*
 * Keeps a table of services that other hosts announce in UDP datagrams, most likely sent to a
 * multicast group. TServicesAnnouncementClient drains its socket on each data event, parses each
 * datagram with ParseAnnouncement and adds, refreshes or removes one table entry per announced
 * service, keyed by network, sender address, service and port. Beside the flat table it keeps a
 * sorted list of networks, each with its entries and its sorted service names, updated entry by
 * entry in step with the table. A timer runs Sweep, which expires entries not heard within the
 * timeout. Interval and timeout are process-wide atomics that TServicesAnnouncementSettings clamps
 * and stores.
 */
#include "recognition/protocol/ServicesAnnouncement.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "core/Config.h"
#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "core/RecordSerialization.h"
#include "net/socket/LocalAddresses.h"
#include "net/socket/Sockets.h"

namespace sentrova::recognition {

namespace {

// Big enough for the largest payload a UDP datagram can carry, so ReceiveFrom never gets a
// cut-down announcement.
constexpr std::size_t kDatagramBuffer = 65536;
constexpr const char* kSettingsKey = "Software\\Sentrova\\Global\\ServicesAnnouncement";

// Defaults, used until a setter or ReadFromRegistry runs; shared by every client in the process.
std::atomic<std::uint32_t> gInterval{5000};
std::atomic<std::uint32_t> gTimeout{600000};

std::string Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Cuts the name at its first '@' and trims the rest, so "Name @SECURE" gives "Name"; a name with
// no '@' comes back as it is, untrimmed.
std::string WithoutTags(const std::string& name) {
  const std::size_t at = name.find('@');
  return at == std::string::npos ? name : Trim(std::string_view(name).substr(0, at));
}

// Windows-1252 bytes as UTF-8 text.
std::string AnsiText(const std::uint8_t* data, std::size_t length) {
  std::string text;
  text.reserve(length);
  // One input byte may become more than one output byte, so reserve(length) is only a lower bound.
  for (std::size_t i = 0; i < length; ++i) text += core::detail::AnsiCharToText(static_cast<char>(data[i]));
  return text;
}

// A reader that refuses to go past the end.
class TReader {
public:
  // Nothing here checks bounds: ParseAnnouncement checks Left() before every Byte, Word and Take.
  TReader(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}
  std::size_t Left() const { return Size - At; }
  std::uint8_t Byte() { return Data[At++]; }
  std::uint16_t Word() {
    // Big-endian: the first byte is the high one, so 0x12 0x34 reads as 0x1234.
    const std::uint16_t value = static_cast<std::uint16_t>((Data[At] << 8) | Data[At + 1]);
    At += 2;
    return value;
  }
  const std::uint8_t* Take(std::size_t n) {
    const std::uint8_t* start = Data + At;
    At += n;
    return start;
  }

private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t At = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Datagrams

bool TAnnouncedServicesList::Add(const std::string& Network, const std::string& Service, std::uint16_t Port,
                                 std::uint8_t DataVersion, const core::TBytes& Data) {
  // A second entry is refused when either its network and service names, compared as text, or its
  // port match one already listed; ParseAnnouncement ignores that refusal, so only the first of
  // such duplicates is kept.
  if (LocateByName(Network, Service) != nullptr || LocateByPort(Port) != nullptr) return false;
  FItems.push_back({Network, Service, Port, DataVersion, Data});
  return true;
}

const TAnnouncedService* TAnnouncedServicesList::LocateByName(const std::string& Network,
                                                              const std::string& Service) const {
  for (const TAnnouncedService& item : FItems) {
    if (core::SameTextLocale(item.Network, Network) && core::SameTextLocale(item.Service, Service)) return &item;
  }
  return nullptr;
}

const TAnnouncedService* TAnnouncedServicesList::LocateByPort(std::uint16_t Port) const {
  for (const TAnnouncedService& item : FItems) {
    if (item.Port == Port) return &item;
  }
  return nullptr;
}

bool ParseAnnouncement(const void* Data, int Len, std::uint8_t& Kind, TAnnouncedServicesList& List) {
  List.Clear();
  // Nine bytes is the fixed header: six magic bytes, a format byte that must be 1, the kind and
  // the entry count. A nine-byte header with count 0 parses as an empty announcement.
  if (Data == nullptr || Len < 9) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(Data);
  static constexpr std::uint8_t kMagic[] = {'Q', 'V', 'X', 'S', 'V', 'C'};
  if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes) || bytes[6] != 1) return false;
  const std::uint8_t kind = bytes[7];
  const int count = bytes[8];
  // Each entry is port (word), network length (word) and bytes, service length (word) and bytes,
  // data version (byte), data length (word) and bytes. Bytes after the last counted entry are
  // ignored.
  TReader reader(bytes + 9, static_cast<std::size_t>(Len) - 9);
  for (int i = 0; i < count; ++i) {
    // Any entry that runs past the end clears the list and fails the whole datagram, and Kind is
    // then left untouched.
    if (reader.Left() < 4) return List.Clear(), false;
    const std::uint16_t port = reader.Word();
    const std::size_t networkLength = reader.Word();
    if (reader.Left() < networkLength) return List.Clear(), false;
    const std::string network = AnsiText(reader.Take(networkLength), networkLength);
    if (reader.Left() < 2) return List.Clear(), false;
    const std::size_t serviceLength = reader.Word();
    if (reader.Left() < serviceLength) return List.Clear(), false;
    const std::string service = AnsiText(reader.Take(serviceLength), serviceLength);
    if (reader.Left() < 3) return List.Clear(), false;
    const std::uint8_t dataVersion = reader.Byte();
    const std::size_t dataLength = reader.Word();
    if (reader.Left() < dataLength) return List.Clear(), false;
    const std::uint8_t* data = reader.Take(dataLength);
    List.Add(network, service, port, dataVersion, core::TBytes(data, data + dataLength));
  }
  // Kind is written only once every entry has parsed.
  Kind = kind;
  return true;
}

// ---------------------------------------------------------------------------
// The table's records

TAnnouncedServiceData::TAnnouncedServiceData(std::string Network, std::string Server, std::string Service,
                                             std::uint16_t Port)
    : Network(std::move(Network)), Server(std::move(Server)), Service(std::move(Service)), Port(Port),
      LastRefresh(core::GetTicks()) {}

std::string TAnnouncedServiceData::ServiceNameWithoutTags() const { return WithoutTags(Service); }

// Looks for the exact upper-case tag anywhere in the name; the search is case-sensitive.
bool TAnnouncedServiceData::IsSecure() const { return Service.find("@SECURE") != std::string::npos; }

bool TServiceNetwork::ServiceExists(const std::string& Service, bool CompareWithoutTags) const {
  // With CompareWithoutTags both the wanted name and each listed name lose their tags, so "A
  // @SECURE" matches a listed "A".
  const std::string wanted = CompareWithoutTags ? WithoutTags(Service) : Service;
  return std::any_of(Services.begin(), Services.end(), [&](const std::string& item) {
    return core::SameTextLocale(CompareWithoutTags ? WithoutTags(item) : item, wanted);
  });
}

void TServiceNetwork::AddService(const std::string& Service) {
  if (Service.empty()) return;
  // FNameUses counts the entries per lower-cased name; only the first use inserts, so "Ocr" then
  // "OCR" lists "Ocr" once with a count of 2.
  if (++FNameUses[core::LowerCaseLocale(Service)] > 1) return;  // listed already, under this or another case
  // upper_bound keeps Services sorted and places a name after those comparing equal to it.
  const auto at = std::upper_bound(Services.begin(), Services.end(), Service,
                                   [](const std::string& a, const std::string& b) {
                                     return core::CompareTextLocale(a, b) < 0;
                                   });
  Services.insert(at, Service);
}

void TServiceNetwork::RemoveService(const std::string& Service) {
  if (Service.empty()) return;
  const std::string key = core::LowerCaseLocale(Service);
  const auto uses = FNameUses.find(key);
  // The listed name goes only when its last use goes; it is found by lower-case match, so removing
  // "OCR" can remove a listed "Ocr".
  if (uses == FNameUses.end() || --uses->second > 0) return;
  FNameUses.erase(uses);
  const auto listed = std::find_if(Services.begin(), Services.end(),
                                   [&](const std::string& item) { return core::LowerCaseLocale(item) == key; });
  if (listed != Services.end()) Services.erase(listed);
}

// ---------------------------------------------------------------------------
// Settings

std::uint32_t TServicesAnnouncementSettings::AnnouncementInterval() { return gInterval.load(); }
std::uint32_t TServicesAnnouncementSettings::AnnouncementTimeout() { return gTimeout.load(); }

void TServicesAnnouncementSettings::SetAnnouncementInterval(std::int64_t Value) {
  // Clamped, so -5 stores 1000 and any value above 0x7FFFFFFF stores 0x7FFFFFFF; the timeout's
  // lower limit is 10000.
  gInterval.store(static_cast<std::uint32_t>(std::clamp<std::int64_t>(Value, 1000, 0x7FFFFFFF)));
}

void TServicesAnnouncementSettings::SetAnnouncementTimeout(std::int64_t Value) {
  gTimeout.store(static_cast<std::uint32_t>(std::clamp<std::int64_t>(Value, 10000, 0x7FFFFFFF)));
}

void TServicesAnnouncementSettings::ReadFromRegistry() {
  // Values read pass through the setters, so out-of-range settings are clamped the same way.
  SetAnnouncementInterval(core::ReadRegistryInteger(kSettingsKey, "AnnouncementInterval", 5000));
  SetAnnouncementTimeout(core::ReadRegistryInteger(kSettingsKey, "AnnouncementTimeout", 600000));
}

// ---------------------------------------------------------------------------
// The client

TServicesAnnouncementClient::TServicesAnnouncementClient(const TServicesAnnouncementListen& Listen)
    : FReceiveBuffer(kDatagramBuffer), FSweepTimer(net::MakeSharedTimer()) {
  // With no local IPv4 address no socket is made: StartListening then only sets the flag, nothing
  // is received and BoundPort is empty.
  std::vector<std::string> interfaces = net::LocalIPv4Addresses();
  if (!interfaces.empty()) {
    FSocket = std::make_unique<net::TUDPSocket>();
    FSocket->SetProto("udp");
    FSocket->SetAddr(Listen.Address);
    FSocket->SetLocalAddr(Listen.Address);
    FSocket->SetPort(std::to_string(Listen.Port));
    FSocket->SetReuseAddr(true);
    FSocket->SetMultiCast(Listen.JoinGroup);
    FSocket->SetMultiCastAddr(Listen.Group);
    FSocket->SetMultiCastInterfaces(std::move(interfaces));
    FSocket->OnDataAvailable = [this](net::TBaseSocket* sender, std::uint16_t error) { DataAvailable(sender, error); };
  }
  // The interval is read once here; later SetAnnouncementInterval calls do not retime this timer,
  // while Sweep reads the timeout anew each time.
  FSweepTimer->SetInterval(TServicesAnnouncementSettings::AnnouncementInterval());
  FSweepTimer->SetOnTimer([this](net::TSharedTimer*) { Sweep(); });
  FSweepTimer->Start();
}

TServicesAnnouncementClient::~TServicesAnnouncementClient() {
  // Timer and socket go first, explicitly, because their callbacks use this object's tables.
  FSweepTimer.reset();
  FSocket.reset();
}

void TServicesAnnouncementClient::StartListening() {
  // A second call does nothing, so Listen runs at most once.
  if (FListening) return;
  FListening = true;
  if (FSocket) FSocket->Listen();
}

std::string TServicesAnnouncementClient::BoundPort() const { return FSocket ? FSocket->GetXPort() : std::string(); }

void TServicesAnnouncementClient::DataAvailable(net::TBaseSocket* Sender, std::uint16_t Error) {
  if (Error != 0) return;
  auto* socket = static_cast<net::TUDPSocket*>(Sender);
  // Reads until ReceiveFrom returns no datagram, so one event handles every datagram queued so
  // far.
  for (;;) {
    sockaddr_storage from{};
    int fromLength = sizeof from;
    const int length =
        socket->ReceiveFrom(FReceiveBuffer.data(), static_cast<int>(FReceiveBuffer.size()), &from, fromLength);
    if (length <= 0) return;
    std::string sender;
    if (from.ss_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof text);
      sender = text;
    }
    // Datagrams from senders that are not IPv4 are dropped, as their sender text stays empty.
    if (!sender.empty()) ProcessDatagram(FReceiveBuffer.data(), length, sender);
  }
}

void TServicesAnnouncementClient::ProcessDatagram(const void* Data, int Len, const std::string& Sender) {
  std::uint8_t kind = 0;
  TAnnouncedServicesList list;
  if (!ParseAnnouncement(Data, Len, kind, list)) return;
  for (int i = 0; i < list.Count(); ++i) {
    const TAnnouncedService& item = list.Item(i);
    // Kind 1 adds or refreshes each listed service and kind 2 removes it; other kinds change
    // nothing. The server is always the sender's address, never a field of the datagram.
    if (kind == 1) {
      AddOrRefresh(item.Network, Sender, item.Service, item.Port);
    } else if (kind == 2) {
      const int found = Find(item.Network, Sender, item.Service, item.Port);
      if (found >= 0) Remove(static_cast<std::size_t>(found));
    }
  }
}

std::string TServicesAnnouncementClient::Key(const std::string& Network, const std::string& Server,
                                             const std::string& Service, std::uint16_t Port) {
  std::string key = core::LowerCaseLocale(Network);
  // NUL separators keep the parts apart, so network "ab" with server "c" gives a different key
  // from "a" with "bc".
  key += '\0';
  key += core::LowerCaseLocale(Server);
  key += '\0';
  key += core::LowerCaseLocale(Service);
  key += '\0';
  key += std::to_string(Port);
  return key;
}

int TServicesAnnouncementClient::Find(const std::string& Network, const std::string& Server,
                                      const std::string& Service, std::uint16_t Port) const {
  const auto found = FIndex.find(Key(Network, Server, Service, Port));
  if (found == FIndex.end()) return -1;
  // The index gives the entry; this linear scan turns it into the position that Remove takes.
  for (std::size_t i = 0; i < FServices.size(); ++i) {
    if (FServices[i].get() == found->second) return static_cast<int>(i);
  }
  return -1;
}

void TServicesAnnouncementClient::AddOrRefresh(const std::string& Network, const std::string& Server,
                                               const std::string& Service, std::uint16_t Port) {
  std::string key = Key(Network, Server, Service, Port);
  if (const auto found = FIndex.find(key); found != FIndex.end()) {
    // A refresh only moves LastRefresh and raises no event.
    found->second->LastRefresh = core::GetTicks();
    return;
  }
  // Anyone on the network may announce: a full table or network makes room
  // by expiring its entry heard the longest time ago, so a flood costs
  // bounded memory and never keeps newer services out.
  if (FServices.size() >= kMaxAnnouncedServices) RemoveOldest(nullptr);
  // The network is looked up only after the table-wide eviction, which may have removed that
  // network's last entry and freed it.
  if (TServiceNetwork* network = LocateNetwork(Network);
      network != nullptr && network->Entries.size() >= static_cast<std::size_t>(kMaxAnnouncedServicesPerNetwork)) {
    RemoveOldest(network);
  }
  FServices.push_back(std::make_unique<TAnnouncedServiceData>(Network, Server, Service, Port));
  TAnnouncedServiceData* added = FServices.back().get();
  FIndex.emplace(std::move(key), added);
  NetworkAdd(*added);
  if (OnServiceAdded) OnServiceAdded(this, added);
}

void TServicesAnnouncementClient::RemoveOldest(const TServiceNetwork* Network) {
  const TAnnouncedServiceData* oldest = nullptr;
  std::uint32_t oldestAge = 0;
  const auto consider = [&](const TAnnouncedServiceData* item) {
    const std::uint32_t age = core::GetElapsedTicks(item->LastRefresh);
    // Strict comparison, so on equal ages the first entry met is the one removed; with no
    // candidates nothing is removed.
    if (oldest == nullptr || age > oldestAge) {
      oldest = item;
      oldestAge = age;
    }
  };
  if (Network != nullptr) {
    for (const TAnnouncedServiceData* item : Network->Entries) consider(item);
  } else {
    for (const auto& item : FServices) consider(item.get());
  }
  for (std::size_t i = 0; oldest != nullptr && i < FServices.size(); ++i) {
    if (FServices[i].get() == oldest) return Remove(i);
  }
}

void TServicesAnnouncementClient::Remove(std::size_t Index) {
  // The entry is kept alive until OnServiceRemoved has returned, so the handler can read it; it is
  // freed when this returns.
  std::unique_ptr<TAnnouncedServiceData> removed = std::move(FServices[Index]);
  FServices.erase(FServices.begin() + static_cast<std::ptrdiff_t>(Index));
  FIndex.erase(Key(removed->Network, removed->Server, removed->Service, removed->Port));
  NetworkRemove(*removed);
  if (OnServiceRemoved) OnServiceRemoved(this, removed.get());
}

// The networks list follows the table entry by entry: sorted by name, each
// with the sorted names of its services, a network gone with its last entry.
void TServicesAnnouncementClient::NetworkAdd(TAnnouncedServiceData& Service) {
  TServiceNetwork* network = LocateNetwork(Service.Network);
  if (network == nullptr) {
    const auto at = std::upper_bound(FNetworks.begin(), FNetworks.end(), Service.Network,
                                     [](const std::string& name, const std::unique_ptr<TServiceNetwork>& item) {
                                       return core::CompareTextLocale(name, item->Name) < 0;
                                     });
    // The network keeps the spelling of the first entry that made it; the index maps its
    // lower-cased name to it.
    network = FNetworks.insert(at, std::make_unique<TServiceNetwork>(Service.Network))->get();
    FNetworkIndex.emplace(core::LowerCaseLocale(Service.Network), network);
  }
  network->Entries.push_back(&Service);
  network->AddService(Service.Service);
}

void TServicesAnnouncementClient::NetworkRemove(const TAnnouncedServiceData& Service) {
  TServiceNetwork* network = LocateNetwork(Service.Network);
  if (network == nullptr) return;
  network->RemoveService(Service.Service);
  std::erase(network->Entries, &Service);
  if (!network->Entries.empty()) return;
  // The network is dropped with its last entry, from both the index and the sorted list.
  FNetworkIndex.erase(core::LowerCaseLocale(network->Name));
  FNetworks.erase(std::find_if(FNetworks.begin(), FNetworks.end(),
                               [network](const std::unique_ptr<TServiceNetwork>& item) { return item.get() == network; }));
}

void TServicesAnnouncementClient::Sweep() {
  const std::uint32_t timeout = TServicesAnnouncementSettings::AnnouncementTimeout();
  // Walks from the end so that erasing entry i does not shift the entries not yet visited.
  for (std::size_t i = FServices.size(); i-- > 0;) {
    // An entry expires only when its age is strictly greater than the timeout.
    if (core::GetElapsedTicks(FServices[i]->LastRefresh) > timeout) Remove(i);
  }
}

TServiceNetwork* TServicesAnnouncementClient::LocateNetwork(const std::string& Name) const {
  const auto found = FNetworkIndex.find(core::LowerCaseLocale(Name));
  return found == FNetworkIndex.end() ? nullptr : found->second;
}

int TServicesAnnouncementClient::GetHostsCount(const std::string& Network, const std::string& Service) const {
  int count = 0;
  for (const auto& item : FServices) {
    // Each entry's service name loses its tags, while Service is compared as given; for Service
    // "A", entries "A" and "A @SECURE" both count.
    if (core::SameTextLocale(item->Network, Network) && core::SameTextLocale(item->ServiceNameWithoutTags(), Service)) {
      ++count;
    }
  }
  return count;
}

TAnnouncedServiceData* TServicesAnnouncementClient::GetHost(const std::string& Network, const std::string& Service,
                                                            int Index) const {
  int seen = 0;
  for (const auto& item : FServices) {
    if (core::SameTextLocale(item->Network, Network) && core::SameTextLocale(item->ServiceNameWithoutTags(), Service)) {
      // Index is zero-based in table order, so Index 1 gives the second match; a negative or too
      // large Index gives nullptr.
      if (seen++ == Index) return item.get();
    }
  }
  return nullptr;
}

}  // namespace sentrova::recognition
