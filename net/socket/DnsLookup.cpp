#include "net/socket/DnsLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "net/exec/DeferredExecute.h"

namespace sentrova::net {

TDnsLookup::TDnsLookup(std::string host)
    : TSimpleThread(true, "DNS Lookup"),
      FHost(std::move(host)),
      FDeferredExecute(std::make_unique<TDeferredExecute>()) {
  FDeliver = [executor = FDeferredExecute.get()](std::function<void()> procedure) {
    return executor->Execute(std::move(procedure), etPost);
  };
}

TDnsLookup::TDnsLookup(std::string host, TDeliver deliver)
    : TSimpleThread(true, "DNS Lookup"), FHost(std::move(host)), FDeliver(std::move(deliver)) {}

TDnsLookup::~TDnsLookup() { TerminateAndWait(); }

void TDnsLookup::TLink::Cut() {
  platform::TMutexLock guard(Lock);
  CutOff = true;
}

bool TDnsLookup::Resolve(const std::string& host, std::string& address) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  char text[INET6_ADDRSTRLEN] = {};
  bool resolved = false;
  if (found->ai_family == AF_INET6) {
    resolved = ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, text, sizeof text);
  } else if (found->ai_family == AF_INET) {
    resolved = ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  }
  ::freeaddrinfo(found);
  if (resolved) address = text;
  return resolved;
}

void TDnsLookup::Execute() {
  FSuccess = Resolve(FHost, FAddress);
  // The answer and the object's end go to the receiving thread in one
  // procedure. When it cannot be delivered, or the link was cut, the answer is
  // dropped here and the object freed on this thread (the base class lets a
  // thread's object go from its own body). The lock is released before self.
  std::shared_ptr<TDnsLookup> self(this);
  platform::TMutexLock guard(FLink->Lock);
  if (FLink->CutOff) return;
  FDeliver([self]() {
    if (self->OnLookupDone) self->OnLookupDone(self.get(), self->FSuccess, self->FAddress);
  });
}

}  // namespace sentrova::net
