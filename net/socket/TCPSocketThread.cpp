#include "net/socket/TCPSocketThread.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/StartupRoutines.h"
#include "net/socket/RawSocket.h"
#include "net/socket/SSLSettings.h"
#include "net/exec/SharedTimer.h"
#include "net/exec/TCPIPConfig.h"
#include "net/socket/ThreadedSocketPool.h"

namespace sentrova::net {

namespace {

platform::TMutex poolsLock;
// Set by the start-up routine, cleared by the shutdown routine: between the
// two a pool is made by the first caller that asks for it, so a program that
// never uses pooled sockets starts no pool worker.
bool poolsOpen GUARDED_BY(poolsLock) = false;
std::unique_ptr<TThreadedSocketPool> tcpPool GUARDED_BY(poolsLock);
std::unique_ptr<TThreadedSocketPool> udpPool GUARDED_BY(poolsLock);

TThreadedSocketPool* PoolLocked(std::unique_ptr<TThreadedSocketPool>& pool, std::string_view debugName)
    REQUIRES(poolsLock) {
  if (!pool && poolsOpen) {
    const TTCPIPConfigBlock& config = TCPIPConfig().Config();
    pool = std::make_unique<TThreadedSocketPool>(config.PoolWorkers, debugName, config.PoolPriority);
  }
  return pool.get();
}

}  // namespace

TThreadedSocketPool* GetTCPSocketPool() {
  platform::TMutexLock guard(poolsLock);
  return PoolLocked(tcpPool, "Socket Pool TCP");
}

TThreadedSocketPool* GetUDPSocketPool() {
  platform::TMutexLock guard(poolsLock);
  return PoolLocked(udpPool, "Socket Pool UDP");
}

void CreateSocketPoolGlobals() {
  platform::TMutexLock guard(poolsLock);
  poolsOpen = true;
}

void FreeSocketPoolGlobals() {
  std::unique_ptr<TThreadedSocketPool> tcp;
  std::unique_ptr<TThreadedSocketPool> udp;
  {
    platform::TMutexLock guard(poolsLock);
    poolsOpen = false;
    tcp.swap(tcpPool);
    udp.swap(udpPool);
  }
  udp.reset();
  tcp.reset();
  ReleaseStandAloneSocketLoops();
}

void RegisterSocketPoolRoutines() {
  core::RegisterInitializationProc(&CreateSocketPoolGlobals, "socket pools");
  core::RegisterFinalizationProc(&FreeSocketPoolGlobals, "socket pools");
}

// ---------------------------------------------------------------------------
// TTCPSocketThread

TTCPSocketThread::TTCPSocketThread() : TTCPSocketThread(GetSocketThreadScheduler(), nullptr) {}

TTCPSocketThread::TTCPSocketThread(core::TWorkerThreadsScheduler* scheduler, TThreadedSocketPool* pool)
    : TWorkerThread(scheduler), FPool(pool), FWaiter(scheduler->DescriptorWaiter()) {}

TTCPSocketThread::~TTCPSocketThread() {
  Terminate();
  FreeSocket();
}

std::string TTCPSocketThread::Address() const {
  platform::TMutexLock guard(FInfoLock);
  return FAddress;
}
void TTCPSocketThread::SetAddress(std::string value) {
  platform::TMutexLock guard(FInfoLock);
  FAddress = std::move(value);
}
int TTCPSocketThread::Port() const {
  platform::TMutexLock guard(FInfoLock);
  return FPort;
}
void TTCPSocketThread::SetPort(int value) {
  platform::TMutexLock guard(FInfoLock);
  FPort = value;
}
std::string TTCPSocketThread::PeerAddress() const {
  platform::TMutexLock guard(FInfoLock);
  return FPeerAddress;
}
std::string TTCPSocketThread::PeerPort() const {
  platform::TMutexLock guard(FInfoLock);
  return FPeerPort;
}
std::string TTCPSocketThread::LastErrorText() const {
  platform::TMutexLock guard(FInfoLock);
  return FLastErrorText;
}

void TTCPSocketThread::Queue(TCommandKind kind, std::uint16_t arg, std::uint32_t socket) {
  {
    platform::TMutexLock guard(FQueueLock);
    FCommands.push_back({static_cast<std::uint8_t>(kind), arg, socket});
  }
  Work(0);
}

void TTCPSocketThread::Connect() { Queue(ckConnect); }
void TTCPSocketThread::Disconnect() { Queue(ckDisconnect); }
void TTCPSocketThread::Reconnect() { Queue(ckReconnect); }

void TTCPSocketThread::Run() {
  TCommand command;
  bool more = false;
  {
    platform::TMutexLock guard(FQueueLock);
    if (FCommands.empty()) return;
    command = FCommands.front();
    FCommands.pop_front();
    more = !FCommands.empty();
  }
  if (command.Socket != 0 && command.Socket != FSocketNumber.load()) command.Kind = 0;  // a freed socket's event
  switch (command.Kind) {
    case ckConnect:
      DoConnect();
      break;
    case ckConnected: {
      TSocketThreadEvent handler = OnConnected;
      if (handler) handler(this, command.Arg);
      break;
    }
    case ckDisconnect:
      DoDisconnect();
      break;
    case ckDisconnected:
      ReportClose(command.Socket, command.Arg);
      break;
    case ckReconnect:
      DoDisconnect();
      DoConnect();
      break;
    case ckError: {
      TNotifyEvent handler = OnError;
      if (handler) handler(this);
      break;
    }
    case ckDataAvailable: {
      TSocketThreadEvent handler = OnDataAvailable;
      if (handler) handler(this, 0);
      break;
    }
    default:
      break;
  }
  if (!more) {
    platform::TMutexLock guard(FQueueLock);
    more = !FCommands.empty();
  }
  if (more) Work(0);
}

void TTCPSocketThread::DoConnect() {
  FShouldBeConnected = true;
  // A socket whose connection is over stays until its own close command
  // (ckDisconnect) frees it. The owner may have seen the connection go and
  // asked for a new one before that: kept, the socket would make this
  // connect a no-op and its close command, queued behind, would then cancel
  // it, leaving the owner waiting for a connection that never comes.
  if (SocketEnded()) ReleaseSocket();
  Apply();
}

void TTCPSocketThread::DoDisconnect() {
  FShouldBeConnected = false;
  ReleaseSocket();
}

void TTCPSocketThread::Apply() {
  bool hasSocket = false;
  {
    platform::TMutexLock guard(FSocketLock);
    hasSocket = FSocket != nullptr;
  }
  if (FShouldBeConnected && !hasSocket) {
    MakeSocket();
    TThreadedSocketPool* pool = FPool != nullptr ? FPool : GetTCPSocketPool();
    TRawSocket* socket = nullptr;
    {
      platform::TMutexLock guard(FSocketLock);
      if (FSocket == nullptr || pool == nullptr) return;
      FSocket->SetAddr(Address());
      FSocket->SetPort(std::to_string(Port()));
      socket = FSocket;
    }
    // Only the job frees the socket, so it outlives the call. Waiting until
    // the worker has started the connect lets the socket's state tell, at the
    // next command, a connection still to come (wsConnecting) from one that is
    // over (wsClosed); the owner's IsConnected reads the same state.
    pool->ConnectSocket(socket, true);
  } else if (!FShouldBeConnected && hasSocket) {
    FreeSocket();
  }
}

bool TTCPSocketThread::SocketEnded() const {
  platform::TMutexLock guard(FSocketLock);
  if (FSocket == nullptr) return false;
  const TSocketState state = FSocket->State();
  return state == wsClosed || state == wsInvalid;
}

void TTCPSocketThread::ReleaseSocket() {
  bool hasSocket = false;
  {
    platform::TMutexLock guard(FSocketLock);
    hasSocket = FSocket != nullptr;
  }
  if (!hasSocket) return;
  const std::uint32_t number = FSocketNumber.load();
  // A connection still up is reported closed while its socket is there.
  if (IsConnected()) ReportClose(number, 0);
  // The free waits for the worker, so a close under way there has recorded
  // itself by now. Its commands may sit behind this one; once a new socket
  // replaces this one they are dropped, so its close is reported here.
  FreeSocket();
  const std::uint64_t closed = FClosedSocket.load();
  if (static_cast<std::uint32_t>(closed >> 16) == number) ReportClose(number, static_cast<std::uint16_t>(closed & 0xFFFF));
}

void TTCPSocketThread::ReportClose(std::uint32_t socket, std::uint16_t error) {
  if (socket == FCloseReported) return;
  FCloseReported = socket;
  TSocketThreadEvent handler = OnDisconnected;
  if (handler) handler(this, error);
}

void TTCPSocketThread::MakeSocket() {
  FreeSocket();
  TThreadedSocketPool* pool = FPool != nullptr ? FPool : GetTCPSocketPool();
  if (pool == nullptr) return;
  TRawSocket* socket = pool->GetSocket();
  if (socket == nullptr) return;
  std::shared_ptr<TSSLContext> context;
  if (UseSSL()) {
    try {
      context = TSSLContextFactory::CreateSSLContext();
    } catch (const std::exception& e) {
      // The connect then fails on the worker with this reason.
      platform::TMutexLock guard(FInfoLock);
      FLastErrorText = e.what();
    }
  }
  // The hooks run on the pool worker's thread: they queue, and touch only the
  // receive buffer (under its own lock) and the info lock.
  const std::uint32_t number = FSocketNumber.fetch_add(1) + 1;
  socket->SetNoReceiveLoop(true);
  // The peer's bytes wake the scheduler's thread that runs what they queue,
  // not the worker first and then that thread.
  if (!UseSSL() && WaitOnScheduler()) socket->SetReadinessWaiter(FWaiter);
  socket->OnSessionConnected = [this, number](TRawSocket* sender, std::uint16_t error) {
    {
      platform::TMutexLock guard(FInfoLock);
      if (error == 0) {
        FPeerAddress = sender->GetPeerAddr();
        FPeerPort = sender->GetPeerPort();
      } else {
        FLastErrorText = sender->LastErrorText();
      }
    }
    Queue(ckConnected, error, number);
  };
  socket->OnSessionClosed = [this, number](TRawSocket*, std::uint16_t error) {
    FClosedSocket.store(static_cast<std::uint64_t>(number) << 16 | error);
    Queue(ckDisconnected, error, number);
    Queue(ckDisconnect, 0, number);
  };
  socket->OnDataAvailable = [this, number](TRawSocket* sender, std::uint16_t error) {
    if (error != 0) return;
    if (BufferedReceive() || UseSSL()) {
      {
        std::lock_guard<core::TBuffer> guard(FReceiveBuffer);
        sender->ReceiveInto(FReceiveBuffer);
      }
      if (OnDataBuffered) {
        if (number == FSocketNumber.load()) OnDataBuffered(this);
        return;
      }
    }
    Queue(ckDataAvailable, 0, number);
  };
  socket->OnError = [this, number](TRawSocket*) { Queue(ckError, 0, number); };
  socket->OnBgException = [](TRawSocket*, const std::exception&, bool& canClose) { canClose = false; };
  if (UseSSL()) {
    socket->SetSslEnable(true);
    socket->SetSslContext(context);
  }
  platform::TMutexLock guard(FSocketLock);
  FSocket = socket;
  FSSLContext = std::move(context);
}

void TTCPSocketThread::FreeSocket() {
  TRawSocket* socket = nullptr;
  std::shared_ptr<TSSLContext> context;
  {
    platform::TMutexLock guard(FSocketLock);
    std::swap(socket, FSocket);
    context.swap(FSSLContext);
  }
  if (socket != nullptr) {
    TThreadedSocketPool* pool = FPool != nullptr ? FPool : GetTCPSocketPool();
    if (pool != nullptr) {
      pool->DestroySocket(socket);
    } else if (socket->Worker() != nullptr) {
      TRawSocket* taken = socket;
      socket->Worker()->DestroySocket(taken);
    }
  }
  if (BufferedReceive() || UseSSL()) FReceiveBuffer.ClearBuffer(false);
}

bool TTCPSocketThread::IsConnected() const {
  platform::TMutexLock guard(FSocketLock);
  return FSocket != nullptr && FSocket->State() == wsConnected;
}

int TTCPSocketThread::Receive(void* buffer, int len, bool forceDirectReceive) {
  if (buffer == nullptr || len <= 0) return 0;
  if (forceDirectReceive || !(BufferedReceive() || UseSSL())) {
    platform::TMutexLock guard(FSocketLock);
    return FSocket != nullptr ? FSocket->Receive(buffer, len) : 0;
  }
  {
    platform::TMutexLock guard(FSocketLock);
    if (FSocket == nullptr) return 0;
  }
  std::lock_guard<core::TBuffer> guard(FReceiveBuffer);
  const int taken = std::min(len, FReceiveBuffer.Size());
  if (taken > 0) {
    std::memcpy(buffer, FReceiveBuffer.Data(), static_cast<std::size_t>(taken));
    FReceiveBuffer.DeleteBuffer(taken);
  }
  return taken;
}

int TTCPSocketThread::Receive(core::TBuffer& buffer) {
  if (!(BufferedReceive() || UseSSL())) {
    platform::TMutexLock guard(FSocketLock);
    return FSocket != nullptr ? FSocket->ReceiveInto(buffer) : 0;
  }
  {
    platform::TMutexLock guard(FSocketLock);
    if (FSocket == nullptr) return 0;
  }
  std::lock_guard<core::TBuffer> guard(FReceiveBuffer);
  const int count = FReceiveBuffer.Size();
  if (count > 0) {
    buffer.AppendFromBuffer(FReceiveBuffer);
    FReceiveBuffer.ClearBuffer(false);
  }
  return count;
}

int TTCPSocketThread::Send(const void* data, int len) {
  if (data == nullptr || len <= 0) return 0;
  platform::TMutexLock guard(FSocketLock);
  if (FSocket == nullptr || FSocket->State() != wsConnected) return 0;
  return FSocket->Send(data, len);
}

int TTCPSocketThread::SendStr(std::string_view data) { return Send(data.data(), static_cast<int>(data.size())); }

}  // namespace sentrova::net
