#pragma once
// Which PlatewiseDatabase a call reaches, as the network reads its address,
// so that the calls that reach one companion share its turns
// (DatabaseCallTurns.h) however the service spells its host.
//
// A companion is keyed by the address libcurl connects to and the port, the
// URL read as libcurl reads it (platform::HttpOrigin: percent-encoding
// decoded, IPv4 numbers in any of their forms, case folded):
//   - an address is read without a name server, in every form the resolver
//     reads (127.1, 0x7f000001, 2130706433, ::ffff:127.0.0.1 ...);
//   - every loopback address (127.0.0.0/8, ::1) and the unspecified ones
//     (0.0.0.0, ::, which reach this host too) are one key: a companion that
//     listens on this host is reached through any of them;
//   - localhost and names under .localhost (one trailing dot or none) are
//     that key too: libcurl never asks the resolver for them;
//   - any other name is resolved with getaddrinfo, as libcurl resolves it:
//     loopback when any of its addresses is one, else its first address
//     (the one libcurl tries first); a name that does not resolve is its own
//     key. The answer is remembered for a minute (libcurl's own cache keeps
//     its answers as long); one older than that is still used while the
//     name is looked up anew, so that only a name's first call waits for a
//     lookup.
// Left apart: a host's other addresses (a multi-homed host's, reached by
// their own address or by a name whose first address is another), and a
// name's addresses beyond its first.
//
// Lookups run on threads of their own ("DNS Lookup"), at most kLookups at
// once, never while a lock is held. A name's lookup counts against the
// client address that asked for it first, which runs at most half of them
// at once: the names beyond wait, and a lookup that ends hands its thread
// to the waiting name of the address that runs the fewest (the oldest
// between equals), so that a client whose names are slow to resolve delays
// its own, not another's. At most kNames names are remembered; past that a new answer takes
// the place of the oldest. Any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/HttpPeerKey.h"

namespace sentrova::bridge {

class TCompanionKeys {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFresh{60};
  static constexpr std::size_t kNames = 1024;
  static constexpr std::size_t kLookups = 8;
  // The key of every companion on this host, with its port.
  static constexpr const char* kLoopback = "loopback";

  TCompanionKeys();
  // Lookups still running answer no one; waits for an answer being handed
  // over.
  ~TCompanionKeys();
  TCompanionKeys(const TCompanionKeys&) = delete;
  TCompanionKeys& operator=(const TCompanionKeys&) = delete;

  // Where url (as libcurl reads it) goes: the host (lower case, an IPv6
  // address without brackets) and the port; false for a URL libcurl
  // refuses.
  static bool HostAndPort(const std::string& url, std::string& host, std::string& port);

  // What host reaches, when it is known without waiting: kLoopback, an
  // address (IPv6 in brackets), or the name itself when it did not resolve;
  // for an address, localhost, or a name whose answer is remembered (a stale
  // answer starts a new lookup of it). nullopt: the name must be looked up
  // first (Resolve).
  std::optional<std::string> Reaches(const std::string& host);
  // The key of the companion at port on what a host reaches.
  static std::string Key(const std::string& reaches, const std::string& port) { return reaches + ":" + port; }

  // Looks host up unless it is being looked up or waits for its turn to be
  // (asked by asker, whose lookups at once are bounded);
  // then done runs on the lookup's thread, once the answer is remembered
  // (Reaches answers it), unless this set has gone. done must not block; it
  // may call Reaches and Resolve. When no thread can be started the name is
  // remembered as one that does not resolve, and done never runs.
  // asker: the client address of the call that asks.
  void Resolve(const std::string& host, const platform::HttpPeerKey& asker, std::function<void()> done);

private:
  struct TState;
  std::shared_ptr<TState> State;
};

}  // namespace sentrova::bridge
