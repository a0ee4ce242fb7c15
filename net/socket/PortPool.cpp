/*
 * Holds the process-wide UDP and TCP port pools in two global slots under one mutex, and builds
 * each pool's range list. CreatePortPools fills the slots and FreePortPools empties them; both are
 * registered as start-up and shutdown routines. In between, the getters return the pools, and
 * outside that they return null.
 */
#include "net/socket/PortPool.h"

#include "core/StartupRoutines.h"

namespace sentrova::net {

namespace {

platform::TMutex poolsLock;
std::unique_ptr<TUDPPortPool> udpPortPool GUARDED_BY(poolsLock);
std::unique_ptr<TTCPPortPool> tcpPortPool GUARDED_BY(poolsLock);

}  // namespace

TPortList::TPortList(int initial, int final) {
  if (initial >= final) throw std::invalid_argument("Final port must be higher than initial");
  FInitial = initial;
  // The range is inclusive, so 3000..5000 gives 2001 entries, all false (free).
  FPorts.assign(static_cast<std::size_t>(final - initial + 1), false);
}

TUDPPortPool::TUDPPortPool(const TTCPIPConfigBlock& config)
    : FInitialPort(config.UDPPortFirst),
      FFinalPort(config.UDPPortLast),
      FList(std::make_unique<TPortList>(FInitialPort, FFinalPort)),
      FNextPort(FInitialPort) {}

TUDPPortPool::~TUDPPortPool() = default;

int TUDPPortPool::NextPort() const {
  platform::TMutexLock guard(FLock);
  return FNextPort;
}

TTCPPortPool::TTCPPortPool(const TTCPIPConfigBlock& config)
    : FInitialPort(config.TCPPortFirst),
      FFinalPort(config.TCPPortLast),
      FNextPort(FInitialPort),
      FList(std::make_unique<TPortList>(FInitialPort, FFinalPort)) {}

TTCPPortPool::~TTCPPortPool() = default;

int TTCPPortPool::NextPort() const {
  platform::TMutexLock guard(FLock);
  return FNextPort;
}

TUDPPortPool* GetUDPPortPool() {
  platform::TMutexLock guard(poolsLock);
  return udpPortPool.get();
}

TTCPPortPool* GetTCPPortPool() {
  platform::TMutexLock guard(poolsLock);
  return tcpPortPool.get();
}

void CreatePortPools() {
  // Both pools are built before the lock is taken, so a bad range throws with no lock held and the
  // slots stay as they were. A filled slot keeps its pool, and the new one is discarded.
  auto udp = std::make_unique<TUDPPortPool>();
  auto tcp = std::make_unique<TTCPPortPool>();
  platform::TMutexLock guard(poolsLock);
  if (!udpPortPool) udpPortPool = std::move(udp);
  if (!tcpPortPool) tcpPortPool = std::move(tcp);
}

void FreePortPools() {
  std::unique_ptr<TUDPPortPool> udp;
  std::unique_ptr<TTCPPortPool> tcp;
  {
    platform::TMutexLock guard(poolsLock);
    // The slots are emptied under the lock, but the pools are freed after it is released.
    udp.swap(udpPortPool);
    tcp.swap(tcpPortPool);
  }
  udp.reset();
  tcp.reset();
}

void RegisterPortPoolRoutines() {
  core::RegisterInitializationProc(&CreatePortPools, "port pools");
  core::RegisterFinalizationProc(&FreePortPools, "port pools");
}

}  // namespace sentrova::net
