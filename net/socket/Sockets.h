#pragma once
// The socket objects the rest of the system holds: TBaseSocket with its TCP
// and UDP kinds, each owning one raw socket (net/socket/RawSocket.h) at a time,
// stand-alone or taken from a threaded socket pool; and a small listening
// server with its client class.
//
// Threads: a stand-alone TBaseSocket belongs to the thread that calls its
// Connect or Listen (its raw socket is made there, and all its events arrive
// there through that thread's message queue); a pooled one has its events on
// its pool worker's thread. Connect, Listen, Close, the setters and the
// destructor belong to the owner; Send, SendStr, Receive, IsSendBufferEmpty,
// GetState, IsConnected and LastError may be called from any thread. A
// handler may destroy its socket.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ListsLibrary.h"
#include "net/socket/RawSocket.h"
#include "net/socket/SocketSettings.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {
class TBuffer;
}

namespace sentrova::net {

class TSSLContext;
class TThreadedSocketPool;

class TBaseSocket : public TSocketSettings {
public:
  using TSocketEvent = std::function<void(TBaseSocket* sender, std::uint16_t error)>;
  using TChangeStateEvent = std::function<void(TBaseSocket* sender, TSocketState oldState, TSocketState newState)>;
  using TNotifyEvent = std::function<void(TBaseSocket* sender)>;
  using TBgExceptionEvent = std::function<void(TBaseSocket* sender, const std::exception& e, bool& canClose)>;

  // socketPool null: a stand-alone socket.
  explicit TBaseSocket(TThreadedSocketPool* socketPool = nullptr);
  // Frees the raw socket (a pooled one through its pool, which waits). Each
  // subclass frees it first in its own destructor: a pooled socket's worker
  // may be reporting to it through DoChangeState until then, and none of its
  // parts may go before.
  virtual ~TBaseSocket();
  TBaseSocket(const TBaseSocket&) = delete;
  TBaseSocket& operator=(const TBaseSocket&) = delete;

  TThreadedSocketPool* SocketPool() const { return FSocketPool; }

  // The addressing settings (TSocketSettings) are copied whole into the raw
  // socket at the next Connect or Listen; the settings below reach it as they
  // change or when it is made.
  // On: received bytes stay with the system until Receive reads them
  // (net/socket/RawSocket.h, Receiving); a connection takes it when it is made.
  bool NoReceiveLoop() const { return FNoReceiveLoop; }
  void SetNoReceiveLoop(bool value);
  bool UseSSL() const { return FUseSSL; }
  // Turning it on makes the TLS context when there is none. Settings that
  // OpenSSL refuses make the next connect fail with their reason.
  void SetUseSSL(bool value);
  const std::shared_ptr<TSSLContext>& SSLContext() const { return FSSLContext; }
  // The system buffer sizes of the raw socket, when there is one (not kept).
  void SetRcvBufSize(int value);
  void SetSndBufSize(int value);

  // Makes a new raw socket and connects it (a pooled one through its pool).
  // Without AsyncDnsLookup a host name is looked up before this returns, on
  // the calling thread (for a pooled socket too).
  void Connect();
  // Closes the raw socket when there is one (a pooled one without waiting).
  void Close();
  bool Closing() const { return FClosing.load(); }

  // Any thread.
  int Receive(void* buffer, int len);
  // -1 without a raw socket; 0 when not connected or len <= 0.
  int Send(const void* data, int len);
  int SendStr(std::string_view data);
  // A gathered send (net/socket/RawSocket.h, Sending): shared blocks are held,
  // not copied. -1 without a raw socket; else as TRawSocket::SendChunks.
  std::int64_t SendChunks(std::span<const TSendChunk> chunks);
  int LastError() const;
  std::string LastErrorText() const;
  bool IsSendBufferEmpty() const;
  // Bytes handed to Send that wait behind the write under way (0 without a
  // raw socket): what a peer that does not read makes pile up.
  std::size_t UnsentBytes() const;
  TSocketState GetState() const;
  // The local port bound (text; empty before); the receive buffer size asked
  // of the system (0: its default).
  std::string GetXPort() const;
  int RcvBufSize() const;
  int SndBufSize() const;
  bool IsConnected() const { return GetState() == wsConnected; }

  // Events: the owner's thread (a pooled socket's: its worker's).
  TSocketEvent OnConnected;
  TSocketEvent OnClosed;
  TChangeStateEvent OnChangeState;
  TSocketEvent OnDataAvailable;
  TSocketEvent OnDataSent;
  TNotifyEvent OnError;
  // canClose starts false: an exception in a handler never closes the socket
  // unless this handler says so.
  TBgExceptionEvent OnBgException;

protected:
  virtual void DoChangeState(TSocketState oldState, TSocketState newState);
  // Frees any raw socket and makes a new one with the settings and hooks;
  // false when the pool gives none.
  bool MakeRawSocket();
  void FreeRawSocket();
  // The raw socket; owner's thread.
  TRawSocket* RawSocket() const;
  // Whether raw is this object's socket now. Any thread.
  bool IsCurrent(const TRawSocket* raw) const;

  // Guards the raw socket pointer against the callers on other threads; it is
  // never held while a raw socket is freed (that waits for a pool worker).
  mutable platform::TMutex FRawLock;
  TRawSocket* FRawSocket GUARDED_BY(FRawLock) = nullptr;

private:
  TThreadedSocketPool* const FSocketPool;
  bool FNoReceiveLoop = false;
  bool FUseSSL = false;
  std::atomic<bool> FClosing{false};
  std::shared_ptr<TSSLContext> FSSLContext;
};

class TTCPSocket final : public TBaseSocket {
public:
  explicit TTCPSocket(TThreadedSocketPool* socketPool = nullptr) : TBaseSocket(socketPool) {}
  ~TTCPSocket() override;
  using TBaseSocket::Receive;
  // Appends every received byte to buffer (when given) and answers the count.
  int Receive(core::TBuffer* buffer);
};

class TUDPSocket final : public TBaseSocket {
public:
  explicit TUDPSocket(TThreadedSocketPool* socketPool = nullptr);
  ~TUDPSocket() override;
  // Makes a raw socket and binds it to Addr:Port (a pooled one through its
  // pool, without waiting).
  void Listen();
  // One datagram and its sender; 0 without a raw socket or datagram.
  int ReceiveFrom(void* buffer, int len, void* from, int& fromLen);
  int SendTo(const void* dest, int destLen, const void* data, int len);

  static constexpr int kReceiveBufferSize = 5242880;
  static constexpr int kSendBufferSize = 1048576;

protected:
  // On reaching listening or connected: the system buffers become
  // kReceiveBufferSize and kSendBufferSize.
  void DoChangeState(TSocketState oldState, TSocketState newState) override;
};

// Lists of sockets kept in address order, so that a handler finds its sender
// among them by a binary search (IndexOf, Contains, Remove). Created owning,
// a list frees each socket that leaves it (Delete, Remove, Clear, the list's
// own end), which closes it; not owning, it frees nothing. Not guarded: the
// sockets' owner thread uses it, as it uses the sockets.
class TTCPSocketList : public core::TSortedObjectList<TTCPSocket> {
public:
  explicit TTCPSocketList(bool ownsObject = false) : core::TSortedObjectList<TTCPSocket>(ownsObject) {}
};

class TUDPSocketList : public core::TSortedObjectList<TUDPSocket> {
public:
  explicit TUDPSocketList(bool ownsObject = false) : core::TSortedObjectList<TUDPSocket>(ownsObject) {}
};

class TServerSocketClient;

// A listening TCP socket; each connection it accepts becomes a
// TServerSocketClient of the same thread, kept by the server until it closes.
// No banner, no TLS.
class TSocketServer : public TRawSocket {
public:
  using TClientEvent = std::function<void(TSocketServer* sender, TServerSocketClient* client)>;

  TSocketServer();
  // Frees the clients (without events).
  ~TSocketServer() override;

  const std::string& Banner() const { return FBanner; }
  int ClientCount() const { return static_cast<int>(FClients.size()); }
  TServerSocketClient* Client(int index) const { return FClients.at(static_cast<std::size_t>(index)).get(); }

  // A client connected (set its events here); a client closed (it is freed
  // after this returns).
  TClientEvent OnClientConnect;
  TClientEvent OnClientDisconnect;

protected:
  void AcceptConnection(std::shared_ptr<TConn> conn) override;

private:
  void ClientClosed(TServerSocketClient* client);

  const std::string FBanner;
  std::vector<std::unique_ptr<TServerSocketClient>> FClients;
};

class TServerSocketClient : public TRawSocket {
public:
  TServerSocketClient(const TRawSocket& server, std::shared_ptr<TConn> conn);
  // Fires OnDestroy first.
  ~TServerSocketClient() override;

  std::function<void(TServerSocketClient* sender)> OnDestroy;
};

}  // namespace sentrova::net
