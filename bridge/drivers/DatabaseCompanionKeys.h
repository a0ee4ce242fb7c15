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
// The names come from the services the clients post: any client may name
// any number of them. So the lookups are shared by who asks, as the server
// layer weighs a sender (platform::HttpPeerKey, the client address of the
// call that asked for the name): at most kAddressLookups of one address run
// at once (more than any site's companions, whose names all run at once),
// at most kLookups in all, each on a thread of its own ("DNS Lookup"),
// never while a lock is held. The names beyond wait in their address's
// queue, holding no thread; a lookup that ends hands its thread to the
// address with names waiting that runs the fewest (between equals the one
// whose oldest name waited longest), its oldest name first. A name that
// several addresses wait for waits in each one's queue and runs from the
// share that comes first. Its waiting calls are told when its lookup
// starts, so that their own limit starts then, not while the name waited
// for a thread: the wait this set adds never runs a client's time-out. That
// wait is bounded because each running lookup is: getaddrinfo ends within
// the resolver's own time-outs (glibc's stub resolver: resolv.conf's
// timeout per try, at most 30 s, times its attempts, at most 5, for each of
// at most 3 servers and each name of the search list it tries). What
// nothing here bounds is a name service module of the machine's
// nsswitch.conf that waits without a limit of its own: getaddrinfo cannot
// be taken back, so such a lookup keeps its thread until it returns, and
// holds at most its address's share (the others keep theirs while fewer
// than kLookups are stuck). A name whose every waiting call has left
// (Leave: it was withdrawn or ran out) before its lookup started is dropped
// from the queues; one that has started runs to its end and its answer is
// remembered.
//
// At most kNames answers are remembered, each charged to the address whose
// share looked it up (a stale answer looked up anew stays charged to the
// address it was): past that a new answer takes the place of the oldest
// answer of the address charged with the most, so that a client that
// floods names pushes its own answers out, not a site's. Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HostAddresses.h"
#include "platform/HttpClientDone.h"
#include "platform/HttpPeerKey.h"

namespace sentrova::bridge {

class TCompanionKeys {
public:
  using Clock = std::chrono::steady_clock;
  using TAddresses = std::shared_ptr<const std::vector<platform::AddressBytes>>;
  // What looks a name up: its addresses in the resolver's order, or none and
  // why into failure. Blocks; runs on a lookup's thread.
  using TResolver = std::function<std::vector<platform::AddressBytes>(const std::string& host, std::string& failure)>;
  // A waiting caller's name for its wait, unique among its waits that have
  // not ended.
  using TWant = std::uint64_t;
  static constexpr std::chrono::seconds kFresh{60};
  static constexpr std::size_t kNames = 1024;
  // At once in all: what libcurl's own resolution ran (one resolver thread
  // for each transfer that resolves, at most
  // kHttpClientMaxRunningTransfers of them).
  static constexpr std::size_t kLookups = platform::kHttpClientMaxRunningTransfers;
  // At once for one client address.
  static constexpr std::size_t kAddressLookups = 64;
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

  // resolver: how names are looked up; the system's resolver
  // (platform::HostAddresses) when empty.
  explicit TCompanionKeys(TResolver resolver = {});
  // Closes it (Close).
  ~TCompanionKeys();
  // Lookups still running answer no one, names still waiting are dropped;
  // waits for what is being handed to the callers (an answer, a start),
  // which may still call this set meanwhile (it stays whole until it is
  // destroyed). Idempotent.
  void Close();
  TCompanionKeys(const TCompanionKeys&) = delete;
  TCompanionKeys& operator=(const TCompanionKeys&) = delete;

  // Where url (as libcurl reads it) goes: the host (lower case, an IPv6
  // address without brackets) and the port; false for a URL libcurl
  // refuses.
  static bool HostAndPort(const std::string& url, std::string& host, std::string& port);

  // What host reaches, when it is known without waiting: for an address,
  // localhost, or a name whose answer is remembered (a stale answer is
  // looked up anew, asker waiting for it in its queue). nullopt: the name
  // must be looked up first (Resolve).
  std::optional<TAnswer> Known(const std::string& host, const platform::HttpPeerKey& asker);
  // The key of the companion at port on what a host reaches.
  static std::string Key(const std::string& reaches, const std::string& port) { return reaches + ":" + port; }

  // want waits for host's answer, asked by asker: the name joins asker's
  // queue unless it is being looked up. started runs once the lookup runs
  // (on this thread at once when it runs already), then done with the
  // answer on the lookup's thread, once it is remembered. A name answered
  // since the caller asked Known (a lookup that ended in between) has done
  // run at once, on this thread, with that answer, and started not at all.
  // Neither runs once this set has gone, nor after Leave(want), but for one
  // on its way as it is called. Neither may block; they may call Known,
  // Resolve and Leave. When no thread can be started, done has a failure
  // that says so. Throws only when no memory is left, having kept nothing
  // of want.
  void Resolve(const std::string& host, const platform::HttpPeerKey& asker, TWant want,
               std::function<void()> started, std::function<void(const TAnswer& answer)> done);
  // want waits no more (its call was withdrawn or ran out). A name that no
  // call waits for any more before its lookup starts is not looked up.
  void Leave(TWant want);

private:
  struct TState;
  std::shared_ptr<TState> State;
};

}  // namespace sentrova::bridge
