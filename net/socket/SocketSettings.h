#pragma once
// The addressing settings a socket is given before it connects or listens.
// A socket object keeps them and copies them whole into the raw socket it
// makes (AssignSocketSettings); the raw socket applies them at its next
// Connect or Listen. Read and written on the owner's thread.

#include <string>
#include <utility>
#include <vector>

namespace sentrova::net {

class TSocketSettings {
public:
  const std::string& Addr() const { return FAddr; }
  void SetAddr(std::string value) { FAddr = std::move(value); }
  const std::string& Port() const { return FPort; }
  void SetPort(std::string value) { FPort = std::move(value); }
  const std::string& LocalAddr() const { return FLocalAddr; }
  void SetLocalAddr(std::string value) { FLocalAddr = std::move(value); }
  const std::string& LocalPort() const { return FLocalPort; }
  void SetLocalPort(std::string value) { FLocalPort = std::move(value); }
  // "tcp" or "udp" (any case).
  const std::string& Proto() const { return FProto; }
  void SetProto(std::string value) { FProto = std::move(value); }
  bool MultiCast() const { return FMultiCast; }
  void SetMultiCast(bool value) { FMultiCast = value; }
  const std::string& MultiCastAddr() const { return FMultiCastAddr; }
  void SetMultiCastAddr(std::string value) { FMultiCastAddr = std::move(value); }
  int MultiCastIpTTL() const { return FMultiCastIpTTL; }
  void SetMultiCastIpTTL(int value) { FMultiCastIpTTL = value; }
  // The IPv4 interface addresses on which a UDP listener bound to any address
  // joins MultiCastAddr, one membership each (Linux delivers a group's
  // datagrams to a socket bound to the port, not to an interface address).
  // Empty: one membership on the bound address's interface.
  const std::vector<std::string>& MultiCastInterfaces() const { return FMultiCastInterfaces; }
  void SetMultiCastInterfaces(std::vector<std::string> value) { FMultiCastInterfaces = std::move(value); }
  bool ReuseAddr() const { return FReuseAddr; }
  void SetReuseAddr(bool value) { FReuseAddr = value; }
  // True: a host name is looked up on a "DNS Lookup" thread while Connect
  // returns at once. False: Connect looks it up on the calling thread before it
  // returns (net/socket/RawSocket.h, Host names).
  bool AsyncDnsLookup() const { return FAsyncDnsLookup; }
  void SetAsyncDnsLookup(bool value) { FAsyncDnsLookup = value; }

  // Takes every setting of Other.
  void AssignSocketSettings(const TSocketSettings& Other) { *this = Other; }

protected:
  TSocketSettings() = default;
  TSocketSettings(const TSocketSettings&) = default;
  TSocketSettings& operator=(const TSocketSettings&) = default;
  ~TSocketSettings() = default;

  std::string FAddr = "0.0.0.0";
  std::string FPort;
  std::string FLocalAddr = "0.0.0.0";
  std::string FLocalPort = "0";
  std::string FProto = "tcp";
  bool FMultiCast = false;
  std::string FMultiCastAddr;
  int FMultiCastIpTTL = 1;
  std::vector<std::string> FMultiCastInterfaces;
  bool FReuseAddr = false;
  bool FAsyncDnsLookup = true;
};

}  // namespace sentrova::net
