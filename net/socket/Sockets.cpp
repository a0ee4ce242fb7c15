/*
 * Gives each socket object one TRawSocket at a time. Connect or Listen calls MakeRawSocket, which
 * frees the old raw socket, takes a new one from the pool or the heap, copies the settings into it
 * and installs hooks. Those hooks pass each raw event on to the object's own handlers, but only
 * while that raw socket is still the current one. FRawLock guards the pointer, so a call from
 * another thread sees either the current raw socket or none. FreeRawSocket detaches the socket
 * under the lock and destroys it outside the lock. TSocketServer keeps its accepted clients in a
 * vector and erases each one from inside that client's close event.
 */
#include "net/socket/Sockets.h"

#include <algorithm>

#include "core/Buffer.h"
#include "net/socket/SSLSettings.h"
#include "net/socket/ThreadedSocketPool.h"

namespace sentrova::net {

// ---------------------------------------------------------------------------
// TBaseSocket

TBaseSocket::TBaseSocket(TThreadedSocketPool* socketPool) : FSocketPool(socketPool) {}

// Each subclass destructor has already freed the raw socket, so here the pointer is normally null
// and the call returns at once.
TBaseSocket::~TBaseSocket() { FreeRawSocket(); }

// The lock covers only the read: the pointer stays usable only until the owner replaces or frees
// the raw socket, which is why this accessor is for the owner's thread.
TRawSocket* TBaseSocket::RawSocket() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket;
}

// Kept in the field so the next MakeRawSocket passes it on, and also forwarded at once to the
// current raw socket.
void TBaseSocket::SetNoReceiveLoop(bool value) {
  FNoReceiveLoop = value;
  if (TRawSocket* raw = RawSocket()) raw->SetNoReceiveLoop(value);
}

// The context is made once and reused by later connects. Turning TLS off keeps the context, so
// turning it on again does not rebuild it.
void TBaseSocket::SetUseSSL(bool value) {
  FUseSSL = value;
  if (value && !FSSLContext) {
    try {
      FSSLContext = TSSLContextFactory::CreateSSLContext();
    } catch (const std::exception&) {
      // Left without a context: the raw socket tries again at its connect and
      // reports the reason as a failed connect.
    }
  }
  if (TRawSocket* raw = RawSocket()) {
    raw->SetSslEnable(value);
    if (value) raw->SetSslContext(FSSLContext);
  }
}

// Without a raw socket the value is dropped; a raw socket made later does not receive it.
void TBaseSocket::SetRcvBufSize(int value) {
  if (TRawSocket* raw = RawSocket()) raw->SetRcvBufSize(value);
}

void TBaseSocket::SetSndBufSize(int value) {
  if (TRawSocket* raw = RawSocket()) raw->SetSndBufSize(value);
}

void TBaseSocket::DoChangeState(TSocketState oldState, TSocketState newState) {
  // The handler is copied before the call so that a handler which clears or replaces OnChangeState
  // does not destroy the function object that is running. The other hooks below do the same.
  TChangeStateEvent handler = OnChangeState;
  if (handler) handler(this, oldState, newState);
}

// The old socket is freed first, so its events stop reaching this object. The new one is fully set
// up before it is published, so its events are dropped until the pointer is stored.
bool TBaseSocket::MakeRawSocket() {
  FreeRawSocket();
  TRawSocket* raw = FSocketPool != nullptr ? FSocketPool->GetSocket() : new TRawSocket();
  if (raw == nullptr) return false;
  raw->AssignSocketSettings(*this);
  // The hooks hand each event on, only while raw is this object's socket: a
  // pooled socket's events run on its worker, and one that fires while the
  // socket is being replaced or freed finds it gone. A handler of ours may
  // free this object, so nothing here touches it after the call.
  raw->OnSessionConnected = [this](TRawSocket* sender, std::uint16_t error) {
    if (!IsCurrent(sender)) return;
    TSocketEvent handler = OnConnected;
    if (handler) handler(this, error);
  };
  raw->OnSessionClosed = [this](TRawSocket* sender, std::uint16_t error) {
    if (!IsCurrent(sender)) return;
    TSocketEvent handler = OnClosed;
    if (handler) handler(this, error);
  };
  raw->OnChangeState = [this](TRawSocket* sender, TSocketState oldState, TSocketState newState) {
    if (IsCurrent(sender)) DoChangeState(oldState, newState);
  };
  raw->OnDataAvailable = [this](TRawSocket* sender, std::uint16_t error) {
    if (!IsCurrent(sender)) return;
    TSocketEvent handler = OnDataAvailable;
    if (handler) handler(this, error);
  };
  // The hook exists only if OnDataSent is set when the raw socket is made; a handler assigned
  // later gets no events until the next Connect or Listen.
  if (OnDataSent) {
    raw->OnDataSent = [this](TRawSocket* sender, std::uint16_t error) {
      if (!IsCurrent(sender)) return;
      TSocketEvent handler = OnDataSent;
      if (handler) handler(this, error);
    };
  }
  raw->OnError = [this](TRawSocket* sender) {
    if (!IsCurrent(sender)) return;
    TNotifyEvent handler = OnError;
    if (handler) handler(this);
  };
  raw->OnBgException = [this](TRawSocket* sender, const std::exception& e, bool& canClose) {
    // canClose is cleared before the currency check, so an exception from a socket that is no
    // longer current never closes it.
    canClose = false;
    if (!IsCurrent(sender)) return;
    TBgExceptionEvent handler = OnBgException;
    if (handler) handler(this, e, canClose);
  };
  raw->SetNoReceiveLoop(FNoReceiveLoop);
  raw->SetSslEnable(FUseSSL);
  if (FUseSSL) raw->SetSslContext(FSSLContext);
  // Publishing last keeps IsCurrent false for any event raised during setup.
  platform::TMutexLock guard(FRawLock);
  FRawSocket = raw;
  return true;
}

void TBaseSocket::FreeRawSocket() {
  TRawSocket* raw = nullptr;
  {
    platform::TMutexLock guard(FRawLock);
    // Nulling the pointer under the lock makes IsCurrent false for hooks that run afterwards on a
    // worker.
    std::swap(raw, FRawSocket);
  }
  // The socket is destroyed outside the lock: DestroySocket waits for the worker, and a hook
  // running there blocks in IsCurrent on FRawLock, so holding the lock here would leave each side
  // waiting for the other.
  if (raw == nullptr) return;
  // From here no event of raw reaches this object (the hooks find it is no
  // longer the current socket). A pooled socket is freed on its worker, which
  // waits for an event under way there; a stand-alone one belongs to this
  // thread.
  if (raw->Worker() != nullptr && FSocketPool != nullptr) {
    FSocketPool->DestroySocket(raw);
  } else {
    delete raw;
  }
}

// The null check stops a null sender from matching the freed state, where FRawSocket is also null.
bool TBaseSocket::IsCurrent(const TRawSocket* raw) const {
  platform::TMutexLock guard(FRawLock);
  return raw != nullptr && raw == FRawSocket;
}

void TBaseSocket::Connect() {
  // This clears the closing flag left by an earlier Close; Listen does not clear it.
  FClosing.store(false);
  if (!MakeRawSocket()) return;
  TRawSocket* raw = RawSocket();
  if (FSocketPool != nullptr) {
    // Without asynchronous lookup the name is looked up here, on the caller's
    // thread, so that the worker's loop never waits for a resolver.
    raw->LookupNow();
    FSocketPool->ConnectSocket(raw);
  } else {
    raw->Connect();
  }
}

// Without a raw socket the closing flag is left unchanged. The raw socket stays owned until the
// next Connect or the destructor.
void TBaseSocket::Close() {
  TRawSocket* raw = RawSocket();
  if (raw == nullptr) return;
  FClosing.store(true);
  if (FSocketPool != nullptr) {
    FSocketPool->DisconnectSocket(raw, false);
  } else {
    raw->Close();
  }
}

// Each forwarding call below holds FRawLock for its whole run, so FreeRawSocket on the owner's
// thread waits for a Send or Receive in progress on another thread.
int TBaseSocket::Receive(void* buffer, int len) {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->Receive(buffer, len) : 0;
}

int TBaseSocket::Send(const void* data, int len) {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->Send(data, len) : -1;
}

std::int64_t TBaseSocket::SendChunks(std::span<const TSendChunk> chunks) {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? static_cast<std::int64_t>(FRawSocket->SendChunks(chunks)) : -1;
}

int TBaseSocket::SendStr(std::string_view data) {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->SendStr(data) : -1;
}

int TBaseSocket::LastError() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->LastError() : 0;
}

std::string TBaseSocket::LastErrorText() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->LastErrorText() : std::string();
}

std::size_t TBaseSocket::UnsentBytes() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket == nullptr ? 0 : FRawSocket->UnsentBytes();
}

bool TBaseSocket::IsSendBufferEmpty() const {
  platform::TMutexLock guard(FRawLock);
  // With no raw socket there is nothing pending, so the answer is true.
  return FRawSocket == nullptr || FRawSocket->IsSendBufferEmpty();
}

std::string TBaseSocket::GetXPort() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->GetXPort() : std::string();
}

int TBaseSocket::RcvBufSize() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->RcvBufSize() : 0;
}

int TBaseSocket::SndBufSize() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->SndBufSize() : 0;
}

TSocketState TBaseSocket::GetState() const {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->State() : wsClosed;
}

// ---------------------------------------------------------------------------
// TTCPSocket

TTCPSocket::~TTCPSocket() { FreeRawSocket(); }

int TTCPSocket::Receive(core::TBuffer* buffer) {
  platform::TMutexLock guard(FRawLock);
  if (FRawSocket == nullptr) return 0;
  // With a null buffer the bytes are still read, into a scratch buffer, and counted, which drains
  // what the socket holds.
  if (buffer != nullptr) return FRawSocket->ReceiveInto(*buffer);
  core::TBuffer discarded;
  return FRawSocket->ReceiveInto(discarded);
}

// ---------------------------------------------------------------------------
// TUDPSocket

TUDPSocket::TUDPSocket(TThreadedSocketPool* socketPool) : TBaseSocket(socketPool) { SetProto("udp"); }

TUDPSocket::~TUDPSocket() { FreeRawSocket(); }

void TUDPSocket::DoChangeState(TSocketState oldState, TSocketState newState) {
  // The buffers are applied on each entry into listening or connected (5 MiB receive, 1 MiB send),
  // before the user's handler sees the new state.
  if (newState == wsListening || newState == wsConnected) {
    SetRcvBufSize(kReceiveBufferSize);
    SetSndBufSize(kSendBufferSize);
  }
  TBaseSocket::DoChangeState(oldState, newState);
}

void TUDPSocket::Listen() {
  if (!MakeRawSocket()) return;
  TRawSocket* raw = RawSocket();
  if (SocketPool() != nullptr) {
    SocketPool()->ListenSocket(raw, false);
  } else {
    raw->Listen();
  }
}

int TUDPSocket::ReceiveFrom(void* buffer, int len, void* from, int& fromLen) {
  platform::TMutexLock guard(FRawLock);
  return FRawSocket != nullptr ? FRawSocket->ReceiveFrom(buffer, len, from, fromLen) : 0;
}

int TUDPSocket::SendTo(const void* dest, int destLen, const void* data, int len) {
  platform::TMutexLock guard(FRawLock);
  // Without a raw socket SendTo answers 0, whereas Send answers -1.
  return FRawSocket != nullptr ? FRawSocket->SendTo(dest, destLen, data, len) : 0;
}

// ---------------------------------------------------------------------------
// TSocketServer

TSocketServer::TSocketServer() = default;

TSocketServer::~TSocketServer() {
  for (auto& client : FClients) {
    // The hooks are cleared first, so destroying the clients neither reports their close nor
    // erases entries from the vector while it is being cleared.
    client->OnSessionClosed = nullptr;
    client->OnDestroy = nullptr;
  }
  FClients.clear();
}

void TSocketServer::AcceptConnection(std::shared_ptr<TConn> conn) {
  // The client is stored before OnClientConnect runs, so ClientCount and Client include it inside
  // the handler.
  FClients.push_back(std::make_unique<TServerSocketClient>(*this, std::move(conn)));
  TServerSocketClient* client = FClients.back().get();
  client->OnSessionClosed = [this](TRawSocket* sender, std::uint16_t) {
    // The cast holds because this hook is installed only on TServerSocketClient objects.
    ClientClosed(static_cast<TServerSocketClient*>(sender));
  };
  TClientEvent handler = OnClientConnect;
  if (handler) handler(this, client);
}

void TSocketServer::ClientClosed(TServerSocketClient* client) {
  TClientEvent handler = OnClientDisconnect;
  // The handler runs while the client still exists. The erase below destroys the client, which
  // fires its OnDestroy. A client that is not found is left alone.
  if (handler) handler(this, client);
  const auto found = std::find_if(FClients.begin(), FClients.end(),
                                  [client](const std::unique_ptr<TServerSocketClient>& item) { return item.get() == client; });
  if (found != FClients.end()) FClients.erase(found);  // the client is inside its own event: the socket allows that
}

TServerSocketClient::TServerSocketClient(const TRawSocket& server, std::shared_ptr<TConn> conn)
    : TRawSocket(server, std::move(conn)) {}

TServerSocketClient::~TServerSocketClient() {
  auto handler = OnDestroy;
  if (handler) handler(this);
}

}  // namespace sentrova::net
