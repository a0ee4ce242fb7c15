#include "net/exec/TCPIPConfig.h"

namespace sentrova::net {

namespace {

// Constant-initialised: usable from any start-up routine, in any order.
constinit const TTCPIPConfig tcpipConfig{};

}  // namespace

const TTCPIPConfig& TCPIPConfig() { return tcpipConfig; }

}  // namespace sentrova::net
