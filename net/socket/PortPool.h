#pragma once
// Local port ranges for drivers that need ports of their own: one pool for
// UDP and one for TCP, each over the range of the network settings
// (net/exec/TCPIPConfig.h; 3000 to 5000 by default). A pool holds the occupancy of
// its range and a cursor where the next search starts, under its own lock.
// Nothing takes ports from the pools yet: they exist from start to stop with
// every port free.

#include <memory>
#include <stdexcept>
#include <vector>

#include "net/exec/TCPIPConfig.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

class TPortList {
public:
  // One free entry per port from initial to final inclusive; raises
  // std::invalid_argument "Final port must be higher than initial" when
  // initial >= final (a range of one port is refused too).
  TPortList(int initial, int final);

  int Initial() const { return FInitial; }
  // Entry i stands for port Initial() + i; true when taken.
  const std::vector<bool>& Ports() const { return FPorts; }

private:
  int FInitial = 0;
  std::vector<bool> FPorts;
};

class TUDPPortPool {
public:
  // Over UDPPortFirst..UDPPortLast of config (the process-wide settings by
  // default); raises the TPortList exception for a range that is not one.
  explicit TUDPPortPool(const TTCPIPConfigBlock& config = TCPIPConfig().Config());
  ~TUDPPortPool();
  TUDPPortPool(const TUDPPortPool&) = delete;
  TUDPPortPool& operator=(const TUDPPortPool&) = delete;

  int InitialPort() const { return FInitialPort; }
  int FinalPort() const { return FFinalPort; }
  int NextPort() const;
  const TPortList& List() const { return *FList; }

private:
  const int FInitialPort;
  const int FFinalPort;
  std::unique_ptr<TPortList> FList;
  mutable platform::TMutex FLock;
  int FNextPort GUARDED_BY(FLock);
};

class TTCPPortPool {
public:
  // Over TCPPortFirst..TCPPortLast of config.
  explicit TTCPPortPool(const TTCPIPConfigBlock& config = TCPIPConfig().Config());
  ~TTCPPortPool();
  TTCPPortPool(const TTCPPortPool&) = delete;
  TTCPPortPool& operator=(const TTCPPortPool&) = delete;

  int InitialPort() const { return FInitialPort; }
  int FinalPort() const { return FFinalPort; }
  int NextPort() const;
  const TPortList& List() const { return *FList; }

private:
  const int FInitialPort;
  const int FFinalPort;
  mutable platform::TMutex FLock;
  int FNextPort GUARDED_BY(FLock);
  std::unique_ptr<TPortList> FList;
};

// The process-wide pools; null outside their routines.
TUDPPortPool* GetUDPPortPool();
TTCPPortPool* GetTCPPortPool();

// Start-up: the UDP pool, then the TCP pool. Shutdown: the UDP pool, then the
// TCP pool, each slot cleared before its pool is freed.
void CreatePortPools();
void FreePortPools();
void RegisterPortPoolRoutines();

}  // namespace sentrova::net
