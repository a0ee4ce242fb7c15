#pragma once
// An asynchronous host-name lookup on a thread of its own ("DNS Lookup"), so
// that neither the owner's thread nor a socket loop ever waits for a resolver.
//
// Life: made suspended on the thread that wants the answer; Start runs the
// lookup. The answer reaches that thread (through an executor made there, or
// through the deliver procedure given instead) as OnLookupDone(lookup,
// success, address); the lookup object is freed right after, so the owner
// never frees it and must not touch it after OnLookupDone. An owner that no
// longer wants the answer calls Detach (on the thread the answer goes to):
// OnLookupDone is then never called and the object still frees itself.
//
// An owner that may go before the answer comes (a socket whose loop is freed
// after it) keeps the lookup's Link instead of the object and cuts it when it
// goes, from any thread: the answer is then dropped on the lookup thread and
// never handed to deliver, so a lookup blocked in the resolver holds neither
// its owner nor the place its answer was to go, and nobody waits for it.

#include <functional>
#include <memory>
#include <string>

#include "core/Threads.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

class TDeferredExecute;

class TDnsLookup final : public core::TSimpleThread {
public:
  using TLookupDoneEvent = std::function<void(TDnsLookup* sender, bool success, const std::string& address)>;
  // Hands a procedure to the thread that is to receive the answer; false when
  // it cannot (that thread is gone).
  using TDeliver = std::function<bool(std::function<void()> procedure)>;

  // The answer goes to the calling thread, which must pump its message queue.
  explicit TDnsLookup(std::string host);
  // The answer goes through deliver.
  TDnsLookup(std::string host, TDeliver deliver);
  // Waits for the thread (it has ended, or ends at once, when the object is
  // freed after its answer).
  ~TDnsLookup() override;

  const std::string& Host() const { return FHost; }
  // The owner's hold on the hand-over of the answer. Once Cut has returned
  // (any thread), deliver is never called again; a hand-over under way when
  // Cut is called has ended before Cut returns (deliver is called under the
  // link's lock, so it must only hand the procedure over, never wait).
  class TLink {
  public:
    void Cut();

  private:
    friend class TDnsLookup;
    platform::TMutex Lock;
    bool CutOff GUARDED_BY(Lock) = false;
  };
  const std::shared_ptr<TLink>& Link() const { return FLink; }

  // Set before Start.
  TLookupDoneEvent OnLookupDone;
  // No OnLookupDone from now on. The thread the answer goes to.
  void Detach() { OnLookupDone = nullptr; }

  // Resolves host (any family, TCP) to its first address: an IPv6 address as
  // IPv6 text, any other as IPv4 text. False when it does not resolve. Blocks;
  // any thread.
  static bool Resolve(const std::string& host, std::string& address);

protected:
  void Execute() override;

private:
  const std::string FHost;
  std::unique_ptr<TDeferredExecute> FDeferredExecute;
  TDeliver FDeliver;
  const std::shared_ptr<TLink> FLink = std::make_shared<TLink>();
  bool FSuccess = false;
  std::string FAddress;
};

}  // namespace sentrova::net
