#pragma once
// The worker that drains one UDP socket: each time it is scheduled, it takes
// every datagram waiting on its socket and hands each to OnDataReceived, on
// the scheduler thread that runs it. The receive buffer is part of the
// object, so receiving allocates nothing. The socket (a pooled TUDPSocket) is
// the thread's: it is freed with it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/Threads.h"

namespace sentrova::net {

class TUDPSocket;

class TUDPSocketThread : public core::TWorkerThread {
public:
  using TDataReceivedEvent = std::function<void(TUDPSocketThread* sender, const void* data, int len)>;

  explicit TUDPSocketThread(core::TWorkerThreadsScheduler* scheduler);
  // Withdraws the job (waiting for a running pass), then frees the socket
  // (its pool frees the raw socket on its worker).
  ~TUDPSocketThread() override;

  TUDPSocket* Socket() const { return FSocket.get(); }
  // Takes socket over. Set before the first Work.
  void SetSocket(std::unique_ptr<TUDPSocket> socket) { FSocket = std::move(socket); }

  // Runs on the scheduler thread that runs the job. Set before the first Work.
  TDataReceivedEvent OnDataReceived;

  static constexpr int kBufferSize = 65536;

protected:
  // Receives until the socket answers 0 or less, handing on each datagram.
  void Run() override;
  virtual void DoDataReceived(const void* data, int len);

private:
  std::unique_ptr<TUDPSocket> FSocket;
  std::array<std::uint8_t, kBufferSize> FBuffer{};
};

}  // namespace sentrova::net
