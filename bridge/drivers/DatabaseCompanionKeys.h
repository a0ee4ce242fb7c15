#pragma once
// Which PlatewiseDatabase a call reaches, as the network reads its address,
// so that the calls that reach one companion share its turns
// (DatabaseCallTurns.h) however the service spells its host; and, for a
// host name, the addresses the call then connects to.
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
//     (the one libcurl tries first). Its addresses go with the call, which
//     hands them to libcurl (platform::HttpClientRequest::HostAddresses), so
//     that this lookup takes the place of libcurl's and the call connects
//     where it was keyed. The answer is remembered for a minute (libcurl's
//     own cache kept its answers as long); one older than that is still
//     used while the name is looked up anew, so that only a name's first
//     call waits for a lookup. A name that does not resolve is not
//     remembered: its next call looks it up again, as libcurl would have.
// Left apart: a host's other addresses (a multi-homed host's, reached by
// their own address or by a name whose first address is another), and a
// name's addresses beyond its first.
//
// Every name asked for is looked up at once, each on a thread of its own
// ("DNS Lookup"), never while a lock is held, so that no name waits behind
// another's slow answer. The names come from the services the clients post,
// so their number is the clients' configuration's; kLookups bounds the
// threads all the same, at what libcurl's own resolution ran at once (one
// resolver thread for each transfer that resolves, at most
// kHttpClientMaxRunningTransfers of them): names beyond it wait, in the
// order they came, for a lookup to end. At most kNames names are
// remembered; past that a new answer takes the place of the oldest. Any
// thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HostAddresses.h"
#include "platform/HttpClientDone.h"

namespace sentrova::bridge {

class TCompanionKeys {
public:
  using Clock = std::chrono::steady_clock;
  using TAddresses = std::shared_ptr<const std::vector<platform::AddressBytes>>;
  static constexpr std::chrono::seconds kFresh{60};
  static constexpr std::size_t kNames = 1024;
  static constexpr std::size_t kLookups = platform::kHttpClientMaxRunningTransfers;
  // The key of every companion on this host, with its port.
  static constexpr const char* kLoopback = "loopback";

  // What a host reaches.
  struct TAnswer {
    // kLoopback, an address (IPv6 in brackets), or, for a name that did not
    // resolve, the name itself.
    std::string Reaches{};
    // A name's addresses in the resolver's order (the order libcurl tries
    // them); null for a host read without a name server (an address,
    // localhost) and for a name that did not resolve.
    TAddresses Addresses{};
    // Why a name did not resolve, in the resolver's words; empty when it did.
    std::string Failure{};
  };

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

  // What host reaches, when it is known without waiting: for an address,
  // localhost, or a name whose answer is remembered (a stale answer starts a
  // new lookup of it). nullopt: the name must be looked up first (Resolve).
  std::optional<TAnswer> Known(const std::string& host);
  // The key of the companion at port on what a host reaches.
  static std::string Key(const std::string& reaches, const std::string& port) { return reaches + ":" + port; }

  // Looks host up unless it is being looked up or waits for a thread to be;
  // then done runs with the answer on the lookup's thread, once the answer
  // is remembered, unless this set has gone. A name answered since the
  // caller asked Known (a lookup that ended in between) has done run at
  // once, on this thread, with that answer. done must not block; it may
  // call Known and Resolve. When no thread can be started, done has a
  // failure that says so.
  void Resolve(const std::string& host, std::function<void(const TAnswer& answer)> done);

private:
  struct TState;
  std::shared_ptr<TState> State;
};

}  // namespace sentrova::bridge
