#pragma once
// The network tuning record of the transport: how many "Socket Thread"
// threads and pool workers there are, whether sockets keep Nagle's algorithm,
// and the local port ranges of the UDP and TCP port pools.
//
// Nothing loads or saves the record, so the defaults are always in force; the
// process-wide instance is constant data (no start-up routine makes it), read
// by the socket layer, the socket-thread start-up routine and the port pools
// from any thread.

#include <cstdint>
#include <string_view>

#include "core/Threads.h"

namespace sentrova::net {

// One block of settings; the record holds the current one and the defaults.
struct TTCPIPConfigBlock {
  std::int32_t FirstValue = 4000;  // kept for the block's layout; nothing reads it
  std::int32_t SocketThreads = 2;  // threads of the "Socket Thread" scheduler
  core::TThreadPriority SocketThreadPriority = core::TThreadPriority::tpNormal;
  std::int32_t PoolWorkers = 1;  // worker loops of each threaded socket pool
  core::TThreadPriority PoolPriority = core::TThreadPriority::tpTimeCritical;
  // True: sockets keep Nagle's algorithm; false: every TCP socket sets TCP_NODELAY.
  bool KeepNagle = false;
  std::int32_t UDPPortFirst = 3000;
  std::int32_t UDPPortLast = 5000;
  std::int32_t TCPPortFirst = 3000;
  std::int32_t TCPPortLast = 5000;
};

class TTCPIPConfig {
public:
  // Both blocks hold the defaults; the root names the user hive.
  constexpr TTCPIPConfig() = default;

  // The block in force (only this one is read).
  constexpr const TTCPIPConfigBlock& Config() const { return FConfig; }
  constexpr const TTCPIPConfigBlock& DefaultConfig() const { return FDefaultConfig; }
  constexpr std::string_view Root() const { return FRoot; }

private:
  TTCPIPConfigBlock FConfig{};
  TTCPIPConfigBlock FDefaultConfig{};
  std::string_view FRoot = "HKEY_CURRENT_USER";
};

// The process-wide record. Any thread.
const TTCPIPConfig& TCPIPConfig();

}  // namespace sentrova::net
