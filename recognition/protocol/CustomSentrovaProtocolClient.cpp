/*
 * Runs one TCP link, with TLS when FUseSSL is set, to a protocol server. Connect and disconnect
 * are done as posted steps. Outgoing commands are encoded into frames, with a bound on bytes left
 * unsent. Incoming bytes are cut into command frames, and each is handed to the client's own
 * handlers first, then to the dispatcher central's nodes, then to OnCommand or OnCommCommand.
 * Received commands wait in a locked list and are handled one per posted step, so decoding never
 * calls a handler directly. Before any event that could destroy the client, a weak pointer to
 * FAlive is taken; it tells the caller whether members may still be touched after the event
 * returns.
 */
#include "recognition/protocol/CustomSentrovaProtocolClient.h"

#include <algorithm>
#include <stdexcept>

#include "core/Buffer.h"
#include "net/exec/DeferredExecute.h"
#include "net/socket/SocketErrors.h"
#include "net/socket/Sockets.h"

namespace sentrova::recognition {

// ---------------------------------------------------------------------------
// TReceivedCommand

TReceivedCommand::TReceivedCommand(std::string Command, std::unique_ptr<core::TCommParams> Params)
    : FCommand(std::move(Command)), FParams(std::move(Params)) {
  // A null Params is rejected before anything is decoded. When CreateCommCommand yields no typed
  // command, HandleReceived uses the name-and-parameters path instead.
  if (!FParams) throw std::invalid_argument("Parameters not provided");
  FCommCommand = core::CreateCommCommand(FCommand, *FParams);
}

// ---------------------------------------------------------------------------
// TReceivedCommandList

TReceivedCommand* TReceivedCommandList::Add(std::unique_ptr<TReceivedCommand> Command) {
  // The raw pointer is taken before the move. It stays valid while the list owns the item and is
  // the key that Extract and Remove look up.
  TReceivedCommand* added = Command.get();
  platform::TMutexLock guard(FLock);
  FItems.push_back(std::move(Command));
  return added;
}

std::unique_ptr<TReceivedCommand> TReceivedCommandList::Extract(TReceivedCommand* Command) {
  platform::TMutexLock guard(FLock);
  // Lookup is by identity. A pointer that was already extracted or cleared gives nullptr.
  const auto found = std::find_if(FItems.begin(), FItems.end(), [&](const auto& item) { return item.get() == Command; });
  if (found == FItems.end()) return nullptr;
  std::unique_ptr<TReceivedCommand> taken = std::move(*found);
  FItems.erase(found);
  return taken;
}

void TReceivedCommandList::Remove(TReceivedCommand* Command) {
  std::unique_ptr<TReceivedCommand> taken = Extract(Command);  // freed outside the lock
}

int TReceivedCommandList::Count() const {
  platform::TMutexLock guard(FLock);
  return static_cast<int>(FItems.size());
}

void TReceivedCommandList::Clear() {
  // The items are swapped out under the lock and destroyed when the local vector goes, after the
  // lock is released, so no command's destructor runs while FLock is held.
  std::vector<std::unique_ptr<TReceivedCommand>> items;
  {
    platform::TMutexLock guard(FLock);
    items.swap(FItems);
  }
}

// ---------------------------------------------------------------------------
// TCustomSentrovaProtocolClient

TCustomSentrovaProtocolClient::TCustomSentrovaProtocolClient()
    : FDeferredExecute(std::make_unique<net::TDeferredExecute>()),
      FReceiveBuffer(std::make_unique<core::TBuffer>()),
      FDispatcher(std::make_unique<TCommandDispatcherCentral>(this)),
      FAlive(std::make_shared<bool>(true)) {
  // These callbacks capture this; the destructor frees the dispatcher before the socket and the
  // buffers they rely on.
  FDispatcher->OnSendCommand = [this](const std::string& command, core::TCommParams* params) {
    return SendCommand(command, params);
  };
  FDispatcher->OnSendCommCommand = [this](core::TCommCommand& command) { return SendCommCommand(command); };
  FDispatcher->OnIsConnected = [this] { return IsConnected(); };
  // Reports the configured host and port, not an address the socket resolved.
  FDispatcher->OnGetConnectionInfo = [this](std::string& address, int& port) {
    address = FHost;
    port = FPort;
  };
}

TCustomSentrovaProtocolClient::~TCustomSentrovaProtocolClient() {
  // Resetting FAlive first expires every weak pointer held by a call further up the stack. Code
  // that resumes after an event handler deleted the client then returns without touching members.
  FAlive.reset();
  // Posted steps capture this client: they go before anything they touch.
  FDeferredExecute.reset();
  // The central's destructor sends its destroying message, so the nodes drop their central
  // pointer. The socket goes next, before the receive buffer its reads fill.
  FDispatcher.reset();
  FSocket.reset();
  FReceivedCommands.Clear();
  FReceiveBuffer.reset();
}

bool TCustomSentrovaProtocolClient::IsConnected() const { return FSocket && FSocket->IsConnected(); }

// True only while a socket exists and still holds bytes to send.
bool TCustomSentrovaProtocolClient::IsSending() const { return FSocket && !FSocket->IsSendBufferEmpty(); }

void TCustomSentrovaProtocolClient::Connect() {
  // Both steps are posted, the disconnect first. The old socket is closed, firing OnDisconnected
  // if it was connected, before a new socket is made.
  Disconnect();
  FDeferredExecute->Execute([this] { ConnectStep(); }, net::etPost);
}

void TCustomSentrovaProtocolClient::Disconnect() {
  // Closing happens in a later posted step, so a call from inside a socket event, as MaySend
  // makes, does not free the socket while that event is running.
  FDeferredExecute->Execute([this] { DisconnectStep(); }, net::etPost);
}

void TCustomSentrovaProtocolClient::ConnectStep() {
  // A new link starts with the overflow flag cleared and no leftover bytes of a previous link's
  // partial frame. Otherwise old state would block sending or shift frame decoding.
  FSendOverflow = false;
  ClearReceiveBuffer();
  CreateSocket();
  FSocket->SetAddr(FHost);
  FSocket->SetPort(std::to_string(FPort));
  FSocket->SetUseSSL(FUseSSL);
  FSocket->Connect();
  DoConnecting();
}

void TCustomSentrovaProtocolClient::DisconnectStep() {
  // The flag makes SocketClosed ignore a close event raised while this step closes the socket, so
  // OnDisconnected fires once per close.
  if (FDisconnecting) return;
  FDisconnecting = true;
  const std::weak_ptr<bool> alive = FAlive;
  try {
    if (FSocket) {
      // OnDisconnected fires only when the socket was connected. A socket that is still
      // connecting, or never connected, is closed and freed without the event.
      const bool wasConnected = FSocket->IsConnected();
      FSocket->Close();
      if (wasConnected) {
        DoDisconnected();
        // A handler destroyed the client, so nothing more may be touched.
        if (alive.expired()) return;
        ClearReceiveBuffer();
      }
    }
    FreeSocket();
  } catch (...) {
    // The flag is reset only if the client still exists, and the exception propagates. FreeSocket
    // is skipped on this path.
    if (!alive.expired()) FDisconnecting = false;
    throw;
  }
  FDisconnecting = false;
}

void TCustomSentrovaProtocolClient::CreateSocket() {
  FreeSocket();
  // Every socket event is bound to this client. FreeSocket has run first, so the old socket is
  // gone before the new one takes FSocket.
  auto socket = std::make_unique<net::TTCPSocket>();
  socket->OnConnected = [this](net::TBaseSocket* sender, std::uint16_t error) { SocketConnected(sender, error); };
  socket->OnDataAvailable = [this](net::TBaseSocket* sender, std::uint16_t error) { SocketDataAvailable(sender, error); };
  socket->OnDataSent = [this](net::TBaseSocket* sender, std::uint16_t error) { SocketDataSent(sender, error); };
  socket->OnClosed = [this](net::TBaseSocket* sender, std::uint16_t error) { SocketClosed(sender, error); };
  socket->OnError = [this](net::TBaseSocket* sender) { SocketError(sender); };
  socket->OnBgException = [this](net::TBaseSocket* sender, const std::exception& e, bool& canClose) {
    SocketBgException(sender, e, canClose);
  };
  FSocket = std::move(socket);
}

void TCustomSentrovaProtocolClient::FreeSocket() {
  // Moving out first leaves FSocket null while the old socket is destroyed. IsConnected is then
  // false, and SocketConnected's Sender check sees no match during the teardown.
  std::unique_ptr<net::TTCPSocket> socket = std::move(FSocket);
  socket.reset();
}

bool TCustomSentrovaProtocolClient::MaySend(std::size_t Length) {
  // After an overflow has dropped the link, every send fails until the next ConnectStep clears the
  // flag.
  if (!IsConnected() || FSendOverflow) return false;
  // A server that keeps asking (challenges, pings) and never reads must not
  // make the client hoard its answers: past the bound the link is dropped,
  // as one gone silent, and rebuilt by the owner's retry. One message larger
  // than the bound still goes when nothing waits before it.
  const std::size_t waiting = FSocket->UnsentBytes();
  // With nothing waiting, a message of any length passes. With 100 bytes waiting, a message of
  // Length bytes passes only while 100 + Length is at most kMaxUnsentBytes.
  if (waiting > 0 && waiting + Length > kMaxUnsentBytes) {
    FSendOverflow = true;
    DoError(0, "The server does not read what is sent to it: " + std::to_string(waiting) +
                   " bytes wait to be sent; the link is dropped");
    // The disconnect is only posted: this send fails now, OnError has already fired, and any
    // OnDisconnected comes later from the step.
    Disconnect();
    return false;
  }
  return true;
}

bool TCustomSentrovaProtocolClient::SendCommMessage(const core::TBytes& CommMessage) {
  if (!MaySend(CommMessage.size())) return false;
  FSocket->Send(CommMessage.data(), static_cast<int>(CommMessage.size()));
  return true;
}

bool TCustomSentrovaProtocolClient::SendCommandWithBytes(const std::string& Command, core::TCommParams& HeadParams,
                                                         std::string_view BytesName, const core::TSharedBytes& Bytes) {
  // A null Bytes counts as zero bytes in the frame head.
  const std::size_t length = Bytes ? Bytes->size() : 0;
  core::TBytes head;
  core::EncodeCommandFrameHead(Command, HeadParams, BytesName, length, head);
  // The bound counts head and payload together, so a large payload counts in full even though it
  // is not copied.
  if (!MaySend(head.size() + length)) return false;
  // The head is a local that goes when this returns, so it is copied. The payload is held through
  // its shared pointer.
  const net::TSendChunk chunks[] = {net::TSendChunk::Copy(head.data(), head.size()), net::TSendChunk::Hold(Bytes)};
  FSocket->SendChunks(chunks);
  return true;
}

bool TCustomSentrovaProtocolClient::SendCommand(const std::string& Command, core::TCommParams* Parameters) {
  core::TBytes frame;
  core::EncodeCommandFrame(Command, Parameters, frame);
  return SendCommMessage(frame);
}

bool TCustomSentrovaProtocolClient::SendCommCommand(core::TCommCommand& Command) {
  return SendCommand(std::string(Command.ClassName()), &Command.GetParams());
}

bool TCustomSentrovaProtocolClient::SendCommCommand(core::TCommCommandClass Command) {
  // A null class sends nothing and returns false. Otherwise only its name is sent, with no
  // parameters.
  if (Command == nullptr) return false;
  return SendCommand(std::string(Command->Name), nullptr);
}

// ---------------------------------------------------------------------------
// Receiving

void TCustomSentrovaProtocolClient::ClearReceiveBuffer() {
  // Tolerates a buffer already freed.
  if (FReceiveBuffer) FReceiveBuffer->ClearBuffer(false);
}

int TCustomSentrovaProtocolClient::ReceiveBufferSize() const { return FReceiveBuffer->Size(); }

void TCustomSentrovaProtocolClient::ProcessReceivedBytes(const void* Data, int Len) {
  // Bytes from any source go through the same framing as socket reads.
  FReceiveBuffer->AppendBuffer(Data, Len);
  ProcessReceiveBuffer();
}

void TCustomSentrovaProtocolClient::ProcessReceiveBuffer() {
  // Frames are cut at a running offset and the consumed bytes removed once at
  // the end, so a read holding many small frames costs one move, not one per
  // frame. Nothing else touches the buffer meanwhile: ReceiveCommand only
  // posts.
  int offset = 0;
  for (;;) {
    // A fresh parameter set each round, because a decoded frame moves it into its
    // TReceivedCommand.
    auto params = std::make_unique<core::TCommParams>();
    std::string name;
    const int size = FReceiveBuffer->Size() - offset;
    // A positive result is the length of one complete frame. Zero means the rest is an incomplete
    // frame, kept for the next read. A negative result means the bytes cannot be framed. Example:
    // 30 bytes holding frames of 10 and 12 bytes plus 8 bytes of a third give offsets 10 and 22,
    // then zero. DeleteBuffer(22) then keeps the 8 bytes.
    const int result = core::DecodeCommandFrame(FReceiveBuffer->Data() + offset, size, name, *params);
    if (result > 0) {
      offset += result;
      ReceiveCommand(std::make_unique<TReceivedCommand>(std::move(name), std::move(params)));
      continue;
    }
    if (result < 0) {
      // Everything still buffered is dropped and the offset deletion is skipped. Frames decoded
      // earlier in this round are already queued and stay queued.
      FReceiveBuffer->ClearBuffer(false);
      return;
    }
    break;
  }
  if (offset > 0) FReceiveBuffer->DeleteBuffer(offset);
}

void TCustomSentrovaProtocolClient::ReceiveCommand(std::unique_ptr<TReceivedCommand> Received) {
  // Handling comes in a posted step, so no handler runs inside the socket's read path or re-enters
  // the loop above.
  TReceivedCommand* received = FReceivedCommands.Add(std::move(Received));
  FDeferredExecute->Execute([this, received] { HandleReceived(received); }, net::etPost);
}

void TCustomSentrovaProtocolClient::HandleReceived(TReceivedCommand* Received) {
  // Taken over for the length of its handling: it is freed when this returns,
  // also when a handler throws, and also when a handler frees the client.
  const std::unique_ptr<TReceivedCommand> command = FReceivedCommands.Extract(Received);
  // A command already extracted, or cleared away, is skipped.
  if (!command) return;
  const std::weak_ptr<bool> alive = FAlive;
  if (core::TCommCommand* typed = command->CommCommand()) {
    // The client's own HandleCommCommand or HandleCommand gets the first look. Only when it
    // returns false, and the client survives, do the nodes and the On events see the command. A
    // typed command never takes the name-and-parameters path.
    if (!HandleCommCommand(*typed) && !alive.expired()) DispatchCommCommand(*typed);
  } else {
    if (!HandleCommand(command->Command(), command->Params()) && !alive.expired()) {
      DispatchCommand(command->Command(), command->Params());
    }
  }
}

// ---------------------------------------------------------------------------
// Socket events

void TCustomSentrovaProtocolClient::SocketConnected(net::TBaseSocket* Sender, std::uint16_t Error) {
  if (Error == 0) {
    DoConnected();
    return;
  }
  const std::weak_ptr<bool> alive = FAlive;
  DoSocketError(Error, net::WSocketErrorDesc(Error));
  // Stops if the error handler destroyed the client or replaced the socket, since a stale socket's
  // close must not be reported as this link's loss.
  if (alive.expired() || Sender != FSocket.get()) return;
  // A connect that failed before it began (the host did not resolve) ends
  // without a close of its own: it is a lost connection all the same.
  if (Sender->GetState() == net::wsClosed) SocketClosed(Sender, Error);
}

void TCustomSentrovaProtocolClient::SocketDataAvailable(net::TBaseSocket* Sender, std::uint16_t Error) {
  if (Error != 0) {
    DoSocketError(Error, net::WSocketErrorDesc(Error));
    return;
  }
  // The socket appends its data straight into the receive buffer, and decoding follows.
  static_cast<net::TTCPSocket*>(Sender)->Receive(FReceiveBuffer.get());
  ProcessReceiveBuffer();
}

void TCustomSentrovaProtocolClient::SocketDataSent(net::TBaseSocket* Sender, std::uint16_t Error) {
  if (Error != 0) {
    DoSocketError(Error, net::WSocketErrorDesc(Error));
    return;
  }
  // Fires on every error-free sent event.
  DoSendBufferEmpty();
}

void TCustomSentrovaProtocolClient::SocketClosed(net::TBaseSocket* Sender, std::uint16_t Error) {
  // A close that DisconnectStep is carrying out is reported there.
  if (FDisconnecting) return;
  const std::weak_ptr<bool> alive = FAlive;
  DoDisconnected();
  if (alive.expired()) return;
  // The buffer is cleared only when the client survives OnDisconnected.
  ClearReceiveBuffer();
}

void TCustomSentrovaProtocolClient::SocketError(net::TBaseSocket* Sender) {
  DoSocketError(Sender->LastError(), Sender->LastErrorText());
}

void TCustomSentrovaProtocolClient::SocketBgException(net::TBaseSocket* Sender, const std::exception& E,
                                                      bool& CanClose) {
  // Setting CanClose to false keeps the socket open after a background exception. The exception's
  // text is reported with the socket's last error code.
  CanClose = false;
  DoSocketError(Sender->LastError(), E.what());
}

// ---------------------------------------------------------------------------
// Events

void TCustomSentrovaProtocolClient::DoSocketError(int ErrorCode, const std::string& ErrorText) {
  DoError(ErrorCode, ErrorText);
}

void TCustomSentrovaProtocolClient::DoConnecting() {
  if (OnConnecting) OnConnecting(this);
}

void TCustomSentrovaProtocolClient::DoConnected() {
  if (OnConnected) OnConnected(this);
}

void TCustomSentrovaProtocolClient::DoDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TCustomSentrovaProtocolClient::DoSendBufferEmpty() {
  if (OnSendBufferEmpty) OnSendBufferEmpty(this);
}

void TCustomSentrovaProtocolClient::DoError(int ErrorCode, const std::string& ErrorText) {
  if (OnError) OnError(this, ErrorCode, ErrorText);
}

void TCustomSentrovaProtocolClient::DispatchCommand(const std::string& Command, core::TCommParams& Params) {
  // Nodes get the command before OnCommand, which is skipped when a node's handler destroyed the
  // client.
  const std::weak_ptr<bool> alive = FAlive;
  FDispatcher->DispatchCommand(Command, Params);
  if (!alive.expired() && OnCommand) OnCommand(this, Command, Params);
}

void TCustomSentrovaProtocolClient::DispatchCommCommand(core::TCommCommand& Command) {
  const std::weak_ptr<bool> alive = FAlive;
  FDispatcher->DispatchCommCommand(Command);
  if (!alive.expired() && OnCommCommand) OnCommCommand(this, Command);
}

}  // namespace sentrova::recognition
