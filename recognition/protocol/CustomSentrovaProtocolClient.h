#pragma once
// The client side of the processing servers' binary command protocol over one
// TCP connection (optionally TLS): every message is one command frame
// (core/CommCommand.h) carrying a command name and a TCommParams block.
//
// The client owns its socket, collects received bytes, cuts them into frames
// and turns each into a TReceivedCommand (typed when its name is a
// registered command class). Handling is posted to the client's own deferred
// executor, so every command is handled on the thread that made the client,
// one at a time, in arrival order, after the socket event that brought it has
// returned: first the derived class's HandleCommCommand / HandleCommand, and
// when that declines, the dispatcher's nodes and then OnCommCommand /
// OnCommand. A received command and what it carries are freed when its
// handling ends, also when a handler throws (the deferred executor drops the
// exception).
//
// Receiving (ProcessReceiveBuffer): a whole valid frame becomes a command; an
// incomplete one waits for more bytes; bytes that are not a frame (bad magic,
// bad version, a block that does not parse) empty the whole receive buffer,
// frames after them in the same buffer included. A frame announcing more than
// core::kMaxCommandFrameLength (64 MiB) counts as not a frame, so a peer
// cannot make the client buffer without bound.
//
// Connection life: Connect posts a disconnect step and a connect step;
// Disconnect posts a disconnect step. OnDisconnected fires once per lost
// connection: for the peer's close, a failed connect, or the disconnect step
// of a connection that was up, never twice for one close. A failed connect
// whose socket reports no close (a host name that does not resolve) is
// reported as a close as well, so derived clients that retry on a close retry
// it too. The client never reconnects by itself.
//
// Threads: the client belongs to the thread that made it, which pumps its
// message queue; the socket's events, posted steps and handlers run there.
// Connect and Disconnect only post and may be called from any thread. The
// Send operations write to the socket at once and are meant for the client's
// own thread. ReceivedCommands locks for each add and remove.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/SharedBytes.h"
#include "platform/ThreadSafety.h"
#include "recognition/protocol/CommandDispatcher.h"

namespace sentrova::core {
class TBuffer;
}

namespace sentrova::net {
class TBaseSocket;
class TDeferredExecute;
class TTCPSocket;
}  // namespace sentrova::net

namespace sentrova::recognition {

// One decoded frame. Owns its parameters and typed command.
class TReceivedCommand {
public:
  // Raises std::invalid_argument "Parameters not provided" for null Params.
  // Takes Params; CommCommand is core::CreateCommCommand(Command, *Params).
  TReceivedCommand(std::string Command, std::unique_ptr<core::TCommParams> Params);
  TReceivedCommand(const TReceivedCommand&) = delete;
  TReceivedCommand& operator=(const TReceivedCommand&) = delete;

  const std::string& Command() const { return FCommand; }
  core::TCommParams& Params() const { return *FParams; }
  core::TCommCommand* CommCommand() const { return FCommCommand.get(); }
  bool IsCommCommand() const { return FCommCommand != nullptr; }

private:
  std::string FCommand;
  std::unique_ptr<core::TCommParams> FParams;
  std::unique_ptr<core::TCommCommand> FCommCommand;
};

// Received commands not yet handled; owns them. Add and Remove lock.
class TReceivedCommandList {
public:
  TReceivedCommandList() = default;
  TReceivedCommandList(const TReceivedCommandList&) = delete;
  TReceivedCommandList& operator=(const TReceivedCommandList&) = delete;

  TReceivedCommand* Add(std::unique_ptr<TReceivedCommand> Command);
  // Frees Command when listed.
  void Remove(TReceivedCommand* Command);
  // Hands Command over to the caller (nullptr when not listed).
  std::unique_ptr<TReceivedCommand> Extract(TReceivedCommand* Command);
  int Count() const;
  void Clear();

private:
  mutable platform::TMutex FLock;
  std::vector<std::unique_ptr<TReceivedCommand>> FItems GUARDED_BY(FLock);
};

class TCustomSentrovaProtocolClient {
public:
  using TNotifyEvent = std::function<void(TCustomSentrovaProtocolClient* Sender)>;
  using TErrorEvent = std::function<void(TCustomSentrovaProtocolClient* Sender, int ErrorCode, const std::string& ErrorText)>;
  using TCommandEvent =
      std::function<void(TCustomSentrovaProtocolClient* Sender, const std::string& Command, core::TCommParams& Params)>;
  using TCommCommandEvent = std::function<void(TCustomSentrovaProtocolClient* Sender, core::TCommCommand& Command)>;

  // No socket yet. On the thread that will own the client.
  TCustomSentrovaProtocolClient();
  // Drops the posted steps not yet run, then frees the dispatcher, the
  // socket (without the disconnect step), the commands not yet handled and
  // the receive buffer. Owner's thread.
  virtual ~TCustomSentrovaProtocolClient();
  TCustomSentrovaProtocolClient(const TCustomSentrovaProtocolClient&) = delete;
  TCustomSentrovaProtocolClient& operator=(const TCustomSentrovaProtocolClient&) = delete;

  // The server; set by the owner before Connect.
  const std::string& Host() const { return FHost; }
  void SetHost(std::string Value) { FHost = std::move(Value); }
  int Port() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }
  bool UseSSL() const { return FUseSSL; }
  void SetUseSSL(bool Value) { FUseSSL = Value; }
  bool Disconnecting() const { return FDisconnecting; }

  // A socket exists and is connected.
  bool IsConnected() const;
  // A socket exists and its send buffer is not empty.
  bool IsSending() const;

  virtual void Connect();
  virtual void Disconnect();

  // The most bytes that may wait to be sent on a link: a message that would
  // pass it drops the link instead (see SendCommMessage).
  static constexpr std::size_t kMaxUnsentBytes = 16u * 1024u * 1024u;

  // False, sending nothing, when not connected. When what waits to be sent
  // and the message together pass kMaxUnsentBytes, reports an error, posts a
  // disconnect step and sends nothing more on this connection.
  bool SendCommMessage(const core::TBytes& CommMessage);
  // The frame of Command with Parameters (nullptr: no block).
  virtual bool SendCommand(const std::string& Command, core::TCommParams* Parameters);
  // The command's class name with its parameters (GetParams).
  virtual bool SendCommCommand(core::TCommCommand& Command);
  // The class name with no block.
  virtual bool SendCommCommand(core::TCommCommandClass Command);
  // The frame of Command whose block is HeadParams followed by one Bytes
  // value BytesName of Bytes (null: none): byte for byte the frame of the
  // parameters with that value last, but the socket holds Bytes by reference
  // and writes it after the head, gathered, instead of copying it into the
  // frame. Sent, and refused, as SendCommMessage sends the whole frame.
  bool SendCommandWithBytes(const std::string& Command, core::TCommParams& HeadParams, std::string_view BytesName,
                            const core::TSharedBytes& Bytes);

  // The data-available step without a socket: appends Data to the receive
  // buffer and cuts it into frames. For feeding recorded bytes (tests, the
  // fuzz target); the socket's event does the same with what it read.
  void ProcessReceivedBytes(const void* Data, int Len);
  // Bytes received and not yet cut into frames.
  int ReceiveBufferSize() const;
  // Commands received and not yet handled.
  int PendingCommands() const { return FReceivedCommands.Count(); }

  TCommandDispatcherCentral& Dispatcher() { return *FDispatcher; }

  TNotifyEvent OnConnecting;
  TNotifyEvent OnConnected;
  TNotifyEvent OnDisconnected;
  TNotifyEvent OnSendBufferEmpty;
  TErrorEvent OnError;
  TCommandEvent OnCommand;
  TCommCommandEvent OnCommCommand;

protected:
  virtual void ClearReceiveBuffer();
  virtual void DoSocketError(int ErrorCode, const std::string& ErrorText);
  // The derived class's chance to consume a command; true when it did.
  virtual bool HandleCommand(const std::string& Command, core::TCommParams& Params) { return false; }
  virtual bool HandleCommCommand(core::TCommCommand& Command) { return false; }
  virtual void DoConnecting();
  virtual void DoConnected();
  virtual void DoDisconnected();
  virtual void DoSendBufferEmpty();
  virtual void DoError(int ErrorCode, const std::string& ErrorText);
  virtual void DispatchCommand(const std::string& Command, core::TCommParams& Params);
  virtual void DispatchCommCommand(core::TCommCommand& Command);

  // The owner thread's executor of this client's steps.
  net::TDeferredExecute& DeferredExecute() { return *FDeferredExecute; }

private:
  void ConnectStep();
  void DisconnectStep();
  void CreateSocket();
  void FreeSocket();
  // Whether a message of Length bytes may go now (see SendCommMessage).
  bool MaySend(std::size_t Length);
  void ProcessReceiveBuffer();
  void ReceiveCommand(std::unique_ptr<TReceivedCommand> Received);
  void HandleReceived(TReceivedCommand* Received);

  void SocketConnected(net::TBaseSocket* Sender, std::uint16_t Error);
  void SocketDataAvailable(net::TBaseSocket* Sender, std::uint16_t Error);
  void SocketDataSent(net::TBaseSocket* Sender, std::uint16_t Error);
  void SocketClosed(net::TBaseSocket* Sender, std::uint16_t Error);
  void SocketError(net::TBaseSocket* Sender);
  void SocketBgException(net::TBaseSocket* Sender, const std::exception& E, bool& CanClose);

  std::unique_ptr<net::TTCPSocket> FSocket;
  std::unique_ptr<net::TDeferredExecute> FDeferredExecute;
  std::unique_ptr<core::TBuffer> FReceiveBuffer;
  std::string FHost;
  int FPort = 0;
  bool FUseSSL = false;
  bool FDisconnecting = false;
  bool FSendOverflow = false;  // this connection passed kMaxUnsentBytes
  TReceivedCommandList FReceivedCommands;
  std::unique_ptr<TCommandDispatcherCentral> FDispatcher;
  // Cleared by the destructor: a step or event already under way when the
  // client goes stops touching it.
  std::shared_ptr<bool> FAlive;
};

}  // namespace sentrova::recognition
