#pragma once
// A TCP client for owners without a message queue: a job of the "Socket
// Thread" scheduler that owns one pooled raw socket of the TCP pool and turns
// the socket's events into a queue of commands, which the job runs one at a
// time on the scheduler's threads, firing its own events there.
//
// Threads. Connect, Disconnect, Reconnect, Send, SendStr, Receive and the
// setters may be called from any thread. The socket's events arrive on its
// pool worker's thread and only queue commands (and, with BufferedReceive or
// UseSSL, move the received bytes into the receive buffer); OnConnected,
// OnDisconnected, OnDataAvailable and OnError run on the scheduler's threads,
// one at a time per socket thread, in the order the commands were queued.
// The socket pointer is guarded by one lock, the receive buffer by another;
// the worker's side never takes the socket lock, so freeing the socket under
// it (which waits for the worker) cannot deadlock.
//
// Connect connects unless the socket's connection is under way or up. A
// socket whose connection is over (the peer closed it, the connect failed,
// the name was not found) is replaced, as Reconnect replaces any: it stays
// until its own close command frees it, and an owner that saw the connection
// go may call Connect before that command has run. OnDisconnected reports the
// close of a connection once, before anything of the socket that replaces it;
// what a replaced socket still had queued is dropped.
//
// The socket runs without a receive loop (net/socket/RawSocket.h, Receiving):
// without BufferedReceive or UseSSL the bytes stay with the system until a
// Receive reads them, and OnDataAvailable comes again only after a Receive
// (sooner when that Receive left bytes behind).
//
// WaitOnScheduler moves the wait for a plain (not UseSSL) socket's bytes from
// the pool worker to the scheduler's threads (net/socket/RawSocket.h,
// SetReadinessWaiter): the bytes wake one of them, which runs the data event
// (and OnDataBuffered) there and then takes the command that queued itself,
// so that a reply wakes one thread instead of the worker and then a
// scheduler thread. Its other events stay on the worker. Off by default.
//
// Also here: the process-wide TCP and UDP socket pools ("Socket Pool TCP",
// "Socket Pool UDP"), made by the start-up routine that RegisterNetRoutines
// registers and freed by its shutdown routine (UDP pool, then TCP pool).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Buffer.h"
#include "core/Threads.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

class TRawSocket;
class TSSLContext;
class TThreadedSocketPool;

class TTCPSocketThread : public core::TWorkerThread {
public:
  using TSocketThreadEvent = std::function<void(TTCPSocketThread* sender, std::uint16_t error)>;
  using TNotifyEvent = std::function<void(TTCPSocketThread* sender)>;

  // A job of the "Socket Thread" scheduler whose socket comes from the TCP
  // pool; raises std::invalid_argument "Scheduler not supplied" outside the
  // transport's start-up and shutdown routines.
  TTCPSocketThread();
  // The same on the scheduler and pool given (tests; a null pool: the TCP pool).
  TTCPSocketThread(core::TWorkerThreadsScheduler* scheduler, TThreadedSocketPool* pool);
  // Withdraws the job (waiting for a running pass) and frees the socket.
  ~TTCPSocketThread() override;

  std::string Address() const;
  void SetAddress(std::string value);
  int Port() const;
  void SetPort(int value);
  bool UseSSL() const { return FUseSSL.load(); }
  void SetUseSSL(bool value) { FUseSSL.store(value); }
  bool BufferedReceive() const { return FBufferedReceive.load(); }
  void SetBufferedReceive(bool value) { FBufferedReceive.store(value); }
  // See above; applies from the next connection.
  bool WaitOnScheduler() const { return FWaitOnScheduler.load(); }
  void SetWaitOnScheduler(bool value) { FWaitOnScheduler.store(value); }
  // Taken when the connection comes up.
  std::string PeerAddress() const;
  std::string PeerPort() const;
  // The socket layer's text for the error of the last failed connect.
  std::string LastErrorText() const;

  void Connect();
  void Disconnect();
  void Reconnect();

  // Whether a socket exists and is connected.
  bool IsConnected() const;
  // Up to len bytes: from the receive buffer with BufferedReceive or UseSSL
  // (unless forceDirectReceive), else from the socket. 0 without a socket.
  int Receive(void* buffer, int len, bool forceDirectReceive = false);
  // Every byte there is, appended to buffer; the count.
  int Receive(core::TBuffer& buffer);
  // 0 for no data, and unless a socket exists and is connected.
  int Send(const void* data, int len);
  int SendStr(std::string_view data);

  // Events, on the scheduler's threads. Set them before Connect.
  TSocketThreadEvent OnConnected;
  TSocketThreadEvent OnDisconnected;
  TSocketThreadEvent OnDataAvailable;
  TNotifyEvent OnError;
  // With BufferedReceive (or UseSSL): when set, it runs on the pool worker's
  // thread (with WaitOnScheduler, a plain socket's: on the scheduler's thread
  // that the bytes woke; never on two threads at once) each time received bytes have joined the receive buffer, in place
  // of OnDataAvailable, so that an owner with a queue of its own takes the
  // bytes there (Receive) without a pass through this job. Like the worker's
  // other hooks it must only take and hand on, never block; the bytes of a
  // socket already replaced do not reach it. Bytes a peer sends at once may
  // reach it before the job has run OnConnected; those before a close always
  // come before OnDisconnected. Set it before Connect.
  TNotifyEvent OnDataBuffered;

  enum TCommandKind : std::uint8_t {
    ckConnect = 1,
    ckConnected = 2,
    ckDisconnect = 3,
    ckDisconnected = 4,
    ckReconnect = 5,
    ckError = 6,
    ckDataAvailable = 7
  };

protected:
  void Run() override;

private:
  // Socket is the number of the socket whose event queued the command (0 for
  // the owner's commands): an event of a socket freed meanwhile (a close that
  // raced a Reconnect) is dropped instead of acting on its successor.
  struct TCommand {
    std::uint8_t Kind = 0;
    std::uint16_t Arg = 0;
    std::uint32_t Socket = 0;
  };

  void Queue(TCommandKind kind, std::uint16_t arg = 0, std::uint32_t socket = 0);
  void DoConnect();
  void DoDisconnect();
  void Apply();
  void MakeSocket();
  void FreeSocket();
  // The job's side: whether the socket there has had its connection, and
  // freeing it with its close reported (once: ReportClose).
  bool SocketEnded() const;
  void ReleaseSocket();
  void ReportClose(std::uint32_t socket, std::uint16_t error);

  TThreadedSocketPool* const FPool;
  // The scheduler's threads, which wait for a plain socket's bytes with
  // WaitOnScheduler.
  const core::TDescriptorWaiter FWaiter;
  // The socket and its TLS context.
  mutable platform::TMutex FSocketLock;
  TRawSocket* FSocket GUARDED_BY(FSocketLock) = nullptr;
  std::shared_ptr<TSSLContext> FSSLContext GUARDED_BY(FSocketLock);
  // Only the job touches it.
  bool FShouldBeConnected = false;
  // The number of the current socket (0: none yet).
  std::atomic<std::uint32_t> FSocketNumber{0};
  // The last socket whose connection closed, as number << 16 | error: set on
  // the worker before its commands are queued.
  std::atomic<std::uint64_t> FClosedSocket{0};
  // Only the job touches it: the last socket whose close OnDisconnected reported.
  std::uint32_t FCloseReported = 0;
  // Settings, the peer and the last error.
  mutable platform::TMutex FInfoLock;
  std::string FAddress GUARDED_BY(FInfoLock);
  int FPort GUARDED_BY(FInfoLock) = 0;
  std::string FPeerAddress GUARDED_BY(FInfoLock);
  std::string FPeerPort GUARDED_BY(FInfoLock);
  std::string FLastErrorText GUARDED_BY(FInfoLock);
  // The receive buffer carries its own lock.
  core::TBuffer FReceiveBuffer;
  std::atomic<bool> FBufferedReceive{false};
  std::atomic<bool> FUseSSL{false};
  std::atomic<bool> FWaitOnScheduler{false};
  mutable platform::TMutex FQueueLock;
  std::deque<TCommand> FCommands GUARDED_BY(FQueueLock);
};

// The process-wide pools (PoolWorkers workers at PoolPriority,
// net/exec/TCPIPConfig.h), each made on the first call between the start-up and
// the shutdown routine; null outside them.
TThreadedSocketPool* GetTCPSocketPool();
TThreadedSocketPool* GetUDPSocketPool();

// Start-up: opens the pools' slots (nothing is made until a pool is asked
// for). Shutdown: closes them and frees the UDP pool, then the TCP pool,
// then the stand-alone sockets' loops.
void CreateSocketPoolGlobals();
void FreeSocketPoolGlobals();
void RegisterSocketPoolRoutines();

}  // namespace sentrova::net
