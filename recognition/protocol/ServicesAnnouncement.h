#pragma once
// Service announcements of the processing servers: UDP datagrams, multicast
// to 225.0.0.100 port 8650, that list the services a server offers, each with
// its port and network name. TServicesAnnouncementClient listens and keeps a
// table of the announced services with the address of the host that sent
// them; entries not heard again within the time-out disappear. The system
// only listens.
//
// Datagram (numbers big-endian, texts Windows-1252 without terminator):
//   "QVXSVC", version 1, kind (1 present, 2 withdrawn), entry count N, then N
//   entries of: port (2), network name length (2) and bytes, service name
//   length (2) and bytes, data version (1), data length (2) and bytes.
// Bytes after the last entry are ignored. A datagram shorter than 9 bytes, of
// another magic or version, or whose entries are cut short is refused whole;
// an entry whose names (ignoring case) or port already occur in the same
// datagram is skipped.
//
// Service names may carry tags after "@"; "@SECURE" (exact case, anywhere)
// marks a service reached over TLS. Lookups compare names without tags.
//
// Listening, as Linux delivers multicast: one socket bound once to the port
// on any address, with address reuse, that joins the group on every local
// IPv4 interface. The address, port, group and whether to join are settings
// (TServicesAnnouncementListen), so that tests listen on loopback and receive
// unicast datagrams only.
//
// Threads: everything runs on the thread that made the client (socket events
// and the sweep timer arrive there); the table has no lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Bytes.h"
#include "net/exec/SharedTimer.h"

namespace sentrova::net {
class TBaseSocket;
class TUDPSocket;
}  // namespace sentrova::net

namespace sentrova::recognition {

// One parsed entry of a datagram.
struct TAnnouncedService {
  std::string Network;
  std::string Service;
  std::uint16_t Port = 0;
  std::uint8_t DataVersion = 0;
  core::TBytes Data;
};

// The entries of one datagram in datagram order.
class TAnnouncedServicesList {
public:
  // False (nothing added) when the names (ignoring case) or the port already occur.
  bool Add(const std::string& Network, const std::string& Service, std::uint16_t Port, std::uint8_t DataVersion,
           const core::TBytes& Data);
  const TAnnouncedService* LocateByName(const std::string& Network, const std::string& Service) const;
  const TAnnouncedService* LocateByPort(std::uint16_t Port) const;
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TAnnouncedService& Item(int Index) const { return FItems[static_cast<std::size_t>(Index)]; }

private:
  std::vector<TAnnouncedService> FItems;
};

// Parses one datagram: true with Kind and the entries when accepted; false,
// List empty, when refused. Never throws.
bool ParseAnnouncement(const void* Data, int Len, std::uint8_t& Kind, TAnnouncedServicesList& List);

// One service of the table.
class TAnnouncedServiceData {
public:
  TAnnouncedServiceData(std::string Network, std::string Server, std::string Service, std::uint16_t Port);

  // The name before the first "@", trimmed; the whole name without "@".
  std::string ServiceNameWithoutTags() const;
  bool IsSecure() const;

  std::string Network;
  std::string Server;  // the sender's address, dotted decimal
  std::string Service;
  std::uint16_t Port = 0;
  std::uint32_t LastRefresh = 0;  // tick when added or last announced
};

// One network and the full names of the services announced in it, sorted,
// each once (ignoring case) however many hosts announce it.
class TServiceNetwork {
public:
  explicit TServiceNetwork(std::string AName) : Name(std::move(AName)) {}
  bool ServiceExists(const std::string& Service, bool CompareWithoutTags) const;
  // One more (or one fewer) table entry of that name: the name is listed
  // while any entry has it. Empty names are not listed.
  void AddService(const std::string& Service);
  void RemoveService(const std::string& Service);

  std::string Name;
  std::vector<std::string> Services;
  // The table's entries of this network (owned by the table).
  std::vector<TAnnouncedServiceData*> Entries;

private:
  std::unordered_map<std::string, int> FNameUses;  // lower-case name -> entries with it
};

// How many services the table holds at most, and how many of one network: an
// announcement beyond either first expires the entry heard the longest ago
// (of the whole table, or of that network).
inline constexpr std::size_t kMaxAnnouncedServices = 2048;
inline constexpr int kMaxAnnouncedServicesPerNetwork = 256;

// The registry settings (Software\Sentrova\Global\ServicesAnnouncement), read
// by the recognition library's start-up routine; the defaults until then.
struct TServicesAnnouncementSettings {
  static std::uint32_t AnnouncementInterval();  // 5000 ms, at least 1000
  static std::uint32_t AnnouncementTimeout();   // 600000 ms, at least 10000
  static void SetAnnouncementInterval(std::int64_t Value);  // clamped as read
  static void SetAnnouncementTimeout(std::int64_t Value);
  // The start-up routine.
  static void ReadFromRegistry();
};

// Where the client listens.
struct TServicesAnnouncementListen {
  std::string Address = "0.0.0.0";
  std::uint16_t Port = 8650;
  std::string Group = "225.0.0.100";
  bool JoinGroup = true;
};

class TServicesAnnouncementClient {
public:
  using TServiceEvent = std::function<void(TServicesAnnouncementClient* Sender, TAnnouncedServiceData* Service)>;

  // Makes the listening socket (not yet listening; none when the machine has
  // no IPv4 address) and the sweep timer with the present interval, enabled.
  explicit TServicesAnnouncementClient(const TServicesAnnouncementListen& Listen = {});
  // No removal events fire.
  ~TServicesAnnouncementClient();
  TServicesAnnouncementClient(const TServicesAnnouncementClient&) = delete;
  TServicesAnnouncementClient& operator=(const TServicesAnnouncementClient&) = delete;

  // The first call listens; later calls do nothing.
  void StartListening();
  bool Listening() const { return FListening; }
  // The socket's bound port once listening (text; empty before).
  std::string BoundPort() const;

  TServiceNetwork* LocateNetwork(const std::string& Name) const;
  int GetHostsCount(const std::string& Network, const std::string& Service) const;
  TAnnouncedServiceData* GetHost(const std::string& Network, const std::string& Service, int Index) const;
  int Count() const { return static_cast<int>(FServices.size()); }
  TAnnouncedServiceData* Service(int Index) const { return FServices[static_cast<std::size_t>(Index)].get(); }
  int NetworkCount() const { return static_cast<int>(FNetworks.size()); }
  TServiceNetwork* Network(int Index) const { return FNetworks[static_cast<std::size_t>(Index)].get(); }

  // One datagram from Sender (dotted decimal), as the socket hands it in.
  void ProcessDatagram(const void* Data, int Len, const std::string& Sender);
  // One expiry sweep, as the sweep timer runs it.
  void Sweep();

  TServiceEvent OnServiceAdded;
  TServiceEvent OnServiceRemoved;

private:
  void DataAvailable(net::TBaseSocket* Sender, std::uint16_t Error);
  void AddOrRefresh(const std::string& Network, const std::string& Server, const std::string& Service,
                    std::uint16_t Port);
  void Remove(std::size_t Index);
  // Removes the entry of Network (any network: nullptr) heard the longest ago.
  void RemoveOldest(const TServiceNetwork* Network);
  int Find(const std::string& Network, const std::string& Server, const std::string& Service,
           std::uint16_t Port) const;
  void NetworkAdd(TAnnouncedServiceData& Service);
  void NetworkRemove(const TAnnouncedServiceData& Service);
  // The index key of an entry: its names folded as SameTextLocale compares them.
  static std::string Key(const std::string& Network, const std::string& Server, const std::string& Service,
                         std::uint16_t Port);

  std::unique_ptr<net::TUDPSocket> FSocket;
  std::vector<std::uint8_t> FReceiveBuffer;
  std::vector<std::unique_ptr<TAnnouncedServiceData>> FServices;
  std::vector<std::unique_ptr<TServiceNetwork>> FNetworks;  // sorted by name
  // The entries by Key, and the networks by folded name, so that an
  // announcement costs time linear in its entries.
  std::unordered_map<std::string, TAnnouncedServiceData*> FIndex;
  std::unordered_map<std::string, TServiceNetwork*> FNetworkIndex;
  net::TSharedTimerPtr FSweepTimer;
  bool FListening = false;
};

}  // namespace sentrova::recognition
