#include "net/HTTPProtocol.h"

#include <cstdio>
#include <random>

#include "core/GeneralHelpers.h"
#include "net/DeferredExecute.h"
#include "net/SocketErrors.h"
#include "net/Sockets.h"
#include "net/TCPSocketThread.h"
#include "net/URLHelpers.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/TickCount.h"

namespace sentrova::net {

namespace {

std::string Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

// The connect-error text: "%d" takes the error number, "%s" the socket
// layer's text for it.
std::string ConnectErrorText(int error, const std::string& socketText) {
  std::string text = HTTPErrorText(kHTTPConnectErrorTextID);
  const std::string number = std::to_string(error);
  if (const std::size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, number);
  const std::string reason = socketText.empty() ? WSocketErrorDesc(error) : socketText;
  if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, reason);
  return text;
}

std::string ConnectionText(std::uint8_t mode) {
  switch (mode) {
    case 0:
      return "Close";
    case 1:
      return "Keep-Alive";
    default:
      return "";
  }
}

}  // namespace

THTTPProtocol::THTTPProtocol(THTTPSocketType socketType)
    : FDeferredExecute(std::make_unique<TDeferredExecute>()),
      FSocketType(socketType),
      FReader(*this),
      FTimeoutTimer(MakeSharedTimer()),
      FAlive(std::make_shared<bool>(true)) {
  FTimeoutTimer->SetOnTimer([this](TSharedTimer*) { TimerTick(); });
  if (FSocketType == hsNormal) {
    FSocket = std::make_unique<TTCPSocket>();
    FSocket->OnConnected = [this](TBaseSocket* sender, std::uint16_t error) {
      SocketConnected(error, error != 0 ? sender->LastErrorText() : std::string());
    };
    FSocket->OnDataAvailable = [this](TBaseSocket*, std::uint16_t error) { SocketDataAvailable(error, nullptr); };
    FSocket->OnClosed = [this](TBaseSocket*, std::uint16_t error) { SocketClosed(error); };
    FSocket->OnBgException = [this](TBaseSocket*, const std::exception& e, bool& canClose) {
      canClose = false;
      TBgExceptionEvent handler = OnBgException;
      if (handler) handler(this, e, canClose);
    };
  } else {
    // The socket thread's events run on the scheduler's threads; the client
    // takes them on its own thread, so all its state stays on one thread.
    FSocketThread = std::make_unique<TTCPSocketThread>();
    FSocketThread->SetBufferedReceive(true);
    TDeferredExecute* executor = FDeferredExecute.get();
    FSocketThread->OnConnected = [this, executor](TTCPSocketThread* sender, std::uint16_t error) {
      std::string text = error != 0 ? sender->LastErrorText() : std::string();
      executor->Execute([this, error, text] { SocketConnected(error, text); }, etPost);
    };
    // The bytes are taken here, in order with the events: a close that
    // follows frees the socket and empties its buffer before the owner's
    // thread would read it.
    FSocketThread->OnDataAvailable = [this, executor](TTCPSocketThread* sender, std::uint16_t error) {
      if (error != 0) return;
      auto bytes = std::make_shared<core::TBuffer>();
      if (sender->Receive(*bytes) <= 0) return;
      executor->Execute([this, bytes] { SocketDataAvailable(0, bytes.get()); }, etPost);
    };
    FSocketThread->OnDisconnected = [this, executor](TTCPSocketThread*, std::uint16_t error) {
      executor->Execute([this, error] { SocketClosed(error); }, etPost);
    };
  }
}

THTTPProtocol::~THTTPProtocol() {
  *FAlive = false;
  // The sockets first: after them no event arrives; the executor goes last
  // (the socket thread's handlers hand their events to it until it is gone).
  FSocketThread.reset();
  FSocket.reset();
  FTimeoutTimer.reset();
}

void THTTPProtocol::SetUseSSL(bool value) {
  if (value == FUseSSL) return;
  FUseSSL = value;
  if (FSocket) FSocket->SetUseSSL(value);
  if (FSocketThread) FSocketThread->SetUseSSL(value);
}

void THTTPProtocol::SetUsername(std::string value) {
  if (value == FUsername) return;
  FUsername = std::move(value);
  FDigest.SetUsername(FUsername);
}

void THTTPProtocol::SetPassword(std::string value) {
  if (value == FPassword) return;
  FPassword = std::move(value);
  FDigest.SetPassword(FPassword);
}

void THTTPProtocol::SetMaxBodySize(std::size_t value) {
  // The buffers count in int.
  FMaxBodySize = std::min<std::size_t>(value, 1u << 30);
}

void THTTPProtocol::CopyAuthentication(const THTTPProtocol& source) {
  FUsername = source.FUsername;
  FPassword = source.FPassword;
  FAuthType = source.FAuthType;
  FDigest = source.FDigest;
}

void THTTPProtocol::Post(std::function<void()> step) {
  FDeferredExecute->Execute(
      [alive = FAlive, step = std::move(step)] {
        if (*alive) step();
      },
      etPost);
}

// ---------------------------------------------------------------------------
// Requests

void THTTPProtocol::Request(THTTPRequestMethod method, std::string_view url, std::vector<std::uint8_t>* data,
                            std::vector<std::string> headers) {
  if (FTerminated) return;
  FChannelBoundary.clear();  // a multipart channel ends with the next request
  const TURLData parsed = ParseURL(url);
  if (!parsed.Address.empty()) {
    FHost = parsed.IPVersion == TIPVersion::Id_IPv6 ? "[" + parsed.Address + "]" : parsed.Address;
    FPort = GetURLPortNumber(url);
    SetUseSSL(IsHTTPSURL(url));
  }
  FNextRequest.Clear();
  FNextRequest.Method = method;
  FNextRequest.URI = URLEncode(parsed.Params);
  FNextRequest.Headers = std::move(headers);
  if (data != nullptr) {
    FNextRequest.Data = std::move(*data);
    FNextRequest.DataAssigned = true;
  }
  FAuthRetryCount = 0;
  FRedirectCount = 0;
  FOriginHost = FHost;
  FOriginPort = FPort;
  FOriginSSL = FUseSSL;
  FCredentialsAllowed = true;
  FDeadline = platform::GetTickCount() + FTimeout;
  FRequestPending = true;
  if (!FTimeoutTimer->Enabled() || FTimeoutTimer->Interval() > FTimeout) {
    FTimeoutTimer->Stop();
    FTimeoutTimer->SetInterval(FTimeout);
    FTimeoutTimer->Start();
  }
  Post([this] { ConnectOrSend(); });
}

void THTTPProtocol::Get(std::string_view url, std::vector<std::string> headers) {
  Request(rmGet, url, nullptr, std::move(headers));
}
void THTTPProtocol::Post(std::string_view url, std::vector<std::uint8_t> data, std::vector<std::string> headers) {
  Request(rmPost, url, &data, std::move(headers));
}
void THTTPProtocol::Put(std::string_view url, std::vector<std::uint8_t> data, std::vector<std::string> headers) {
  Request(rmPut, url, &data, std::move(headers));
}
void THTTPProtocol::Patch(std::string_view url, std::vector<std::uint8_t> data, std::vector<std::string> headers) {
  Request(rmPatch, url, &data, std::move(headers));
}
void THTTPProtocol::Delete(std::string_view url, std::vector<std::string> headers) {
  Request(rmDelete, url, nullptr, std::move(headers));
}
void THTTPProtocol::Subscribe(std::string_view url, std::vector<std::string> headers) {
  Request(rmSubscribe, url, nullptr, std::move(headers));
}
void THTTPProtocol::Renew(std::string_view url, std::vector<std::string> headers) {
  Request(rmRenew, url, nullptr, std::move(headers));
}
void THTTPProtocol::Unsubscribe(std::string_view url, std::vector<std::string> headers) {
  Request(rmUnsubscribe, url, nullptr, std::move(headers));
}
void THTTPProtocol::OpenChannel(std::string_view url, std::vector<std::string> headers) {
  Request(rmPost, url, nullptr, std::move(headers));
}

void THTTPProtocol::OpenMultipartChannel(std::string_view url, std::vector<std::string> headers) {
  if (FTerminated) return;
  std::string boundary = FCustomBoundary;
  if (boundary.rfind("--", 0) == 0) boundary.erase(0, 2);
  if (boundary.empty()) {
    // Made for the channel, so that no part's data holds it by chance.
    std::random_device device;
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    boundary = std::string("sentrova-") + text;
  }
  headers.insert(headers.begin(), "Content-Type: multipart/x-mixed-replace; boundary=" + boundary);
  Request(rmPost, url, nullptr, std::move(headers));
  FChannelBoundary = std::move(boundary);
}

std::string THTTPProtocol::ChannelBoundary() const { return FChannelBoundary; }

THTTPSendDataResult THTTPProtocol::SendMultipartData(const void* data, int len, std::string_view contentType) {
  if (FChannelBoundary.empty() || data == nullptr || len <= 0) return sdError;
  std::string part = "--" + FChannelBoundary + "\r\n";
  if (!contentType.empty()) part += "Content-Type: " + std::string(contentType) + "\r\n";
  part += "Content-Length: " + std::to_string(len) + "\r\n\r\n";
  part.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
  part += "\r\n";
  return SendData(part.data(), static_cast<int>(part.size()));
}

THTTPSendDataResult THTTPProtocol::SendData(const void* data, int len) {
  if (FTerminated) return sdError;
  switch (State()) {
    case hsIdle:
      return sdNotConnected;
    case hsConnecting:
    case hsConnectedState:
      return sdConnecting;
    case hsRequestSent:
    case hsReadingBody: {
      const int sent = FSocket ? FSocket->Send(data, len) : FSocketThread->Send(data, len);
      return sent == len && len > 0 ? sdOK : sdError;
    }
    default:
      return sdError;
  }
}

// ---------------------------------------------------------------------------
// Connecting and sending

bool THTTPProtocol::ConnectionUp() const {
  if (FSocket) return FSocket->IsConnected() && !FSocket->Closing();
  return FSocketThread->IsConnected();
}

void THTTPProtocol::StartConnect() {
  FConnectionEnding = false;
  FDisconnecting = false;
  FConnectedHost = GetURLAddress(FHost);
  FConnectedPort = FPort;
  FConnectedSSL = FUseSSL;
  if (FSocket) {
    FSocket->SetAddr(FConnectedHost);
    FSocket->SetPort(std::to_string(FPort));
    FSocket->Connect();
  } else {
    FSocketThread->SetAddress(FConnectedHost);
    FSocketThread->SetPort(FPort);
    FSocketThread->Connect();
  }
  FReader.SetState(hsConnecting);
}

void THTTPProtocol::ConnectOrSend() {
  if (ConnectionUp()) {
    const bool sameTarget = GetURLAddress(FHost) == FConnectedHost && FPort == FConnectedPort &&
                            FUseSSL == FConnectedSSL && !FConnectionEnding;
    const int state = State();
    if (sameTarget && FConnectionMode == 1) {
      // Keep-Alive: the next request waits until the current response is done.
      if (state == hsConnectedState || state == hsComplete) SendRequest();
      if (state != hsFailed) return;
    } else if (sameTarget && state != hsComplete && state != hsFailed) {
      SendRequest();
      return;
    }
    // Another host, or a connection that is ending (its response is done in
    // Close mode, or it failed): a new connection.
    FReconnecting = true;
    if (FSocket) {
      FSocket->Close();
    } else {
      FConnectionEnding = false;
      FDisconnecting = false;
      FConnectedHost = GetURLAddress(FHost);
      FConnectedPort = FPort;
      FConnectedSSL = FUseSSL;
      FSocketThread->SetAddress(FConnectedHost);
      FSocketThread->SetPort(FPort);
      FSocketThread->Reconnect();
      FReader.SetState(hsConnecting);
      return;
    }
  }
  StartConnect();
}

void THTTPProtocol::SendRequest() {
  if (FNextRequest.Method == rmUnknown || FNextRequest.URI.empty()) return;
  const THTTPRequestMethod method = FNextRequest.Method;
  const std::string& uri = FNextRequest.URI;
  std::string auth;
  if ((!FUsername.empty() || !FPassword.empty()) && FCredentialsAllowed) {
    if (FAuthType == atBasic) {
      auth = "Authorization: Basic " + core::StringToBase64(FUsername + ":" + FPassword) + "\r\n";
    } else if (FAuthType == atDigest && FDigest.HasChallenge()) {
      auth = FDigest.MakeAuthorizationHeader(method, uri) + "\r\n";
    }
  }
  std::string extra;
  for (const auto& header : FNextRequest.Headers) extra += header + "\r\n";
  const std::string host = "Host: " + GetURLAddress(FHost) + "\r\n";
  const std::string tail = auth + extra + "Connection: " + ConnectionText(FConnectionMode) + "\r\n" +
                           "Cache-Control: no-cache\r\n\r\n";
  const std::string length = std::to_string(FNextRequest.Data.size());
  std::string text;
  switch (method) {
    case rmGet:
      text = "GET " + uri + " HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Sentrova\r\n";
      if (FNextRequest.DataAssigned) text += "Content-Length: " + length + "\r\n";
      text += host + tail;
      break;
    case rmPost:
      text = "POST " + uri + " HTTP/1.1\r\nUser-Agent: Sentrova\r\n" + host + "Content-Length: " +
             (FNextRequest.DataAssigned ? length : std::to_string(FStreamContentLength)) + "\r\n" + tail;
      break;
    case rmPut:
    case rmPatch:
      text = (method == rmPut ? "PUT " : "PATCH ") + uri + " HTTP/1.1\r\nUser-Agent: Sentrova\r\n" + host +
             "Content-Length: " + length + "\r\n" + tail;
      break;
    case rmDelete:
    case rmSubscribe:
    case rmRenew:
    case rmUnsubscribe:
      text = HTTPRequestMethodName(method) + " " + uri + " HTTP/1.1\r\nUser-Agent: Sentrova\r\n" + host + tail;
      break;
    default:
      return;  // nothing is sent for any other method
  }
  ApplyReaderOptions();
  FCurrentRequest = std::move(FNextRequest);
  FNextRequest.Clear();
  FReader.RequestSent();
  ++FRequestsOnConnection;
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::string wire = ascii ? std::move(text) : platform::Utf8ToWindows1252(text);
  if (FSocket) {
    FSocket->SendStr(wire);
    if (FCurrentRequest.DataAssigned && !FCurrentRequest.Data.empty()) {
      FSocket->Send(FCurrentRequest.Data.data(), static_cast<int>(FCurrentRequest.Data.size()));
    }
  } else {
    FSocketThread->SendStr(wire);
    if (FCurrentRequest.DataAssigned && !FCurrentRequest.Data.empty()) {
      FSocketThread->Send(FCurrentRequest.Data.data(), static_cast<int>(FCurrentRequest.Data.size()));
    }
  }
}

void THTTPProtocol::ApplyReaderOptions() {
  THTTPResponseReader::TOptions& options = FReader.Options();
  options.AcceptChunked = FAcceptChunked;
  options.AcceptMultipart = FAcceptMultipart;
  options.StreamMode = FStreamMode;
  options.KeepAlive = FConnectionMode == 1;
  options.CustomBoundary = FCustomBoundary;
  options.MaxBodySize = FMaxBodySize;
}

void THTTPProtocol::Resend() {
  FReconnecting = true;
  if (FSocket) {
    FSocket->SetAddr(GetURLAddress(FHost));
    FSocket->SetPort(std::to_string(FPort));
    Disconnect();
    Post([this] { ConnectOrSend(); });
  } else {
    FConnectionEnding = false;
    FDisconnecting = false;
    FConnectedHost = GetURLAddress(FHost);
    FConnectedPort = FPort;
    FConnectedSSL = FUseSSL;
    FSocketThread->SetAddress(FConnectedHost);
    FSocketThread->SetPort(FPort);
    FSocketThread->Reconnect();
  }
}

void THTTPProtocol::Disconnect() {
  FDisconnecting = true;
  if (FSocket) {
    FSocket->Close();
  } else {
    FSocketThread->Disconnect();
  }
}

void THTTPProtocol::TerminateThread() {
  if (FTerminated.exchange(true)) return;
  // Posted steps and the steps of an event in progress stop here; so does
  // the reading under way (a new generation).
  *FAlive = false;
  FReader.SetState(hsIdle);
  FRequestPending = false;
  FChannelBoundary.clear();
  FTimeoutTimer->Stop();
  if (FSocket) {
    FDisconnecting = true;
    FSocket->Close();  // its events find the client terminated
  }
  // Withdraws the job (waiting for an event running there, which only hands
  // on to this thread) and frees the socket, closing the connection.
  FSocketThread.reset();
}

void THTTPProtocol::DisconnectDelayed() {
  Post([this] { Disconnect(); });
}

// ---------------------------------------------------------------------------
// Socket events

void THTTPProtocol::SocketConnected(std::uint16_t error, const std::string& errorText) {
  if (FTerminated) return;
  FReconnecting = false;
  if (error != 0) {
    FReader.Fail(499, ConnectErrorText(error, errorText));
    return;
  }
  FReader.SetState(hsConnectedState);
  FRequestsOnConnection = 0;
  const std::shared_ptr<bool> alive = FAlive;
  TSessionEvent handler = OnConnected;
  if (handler) handler(this, 0);
  if (!*alive) return;
  FReader.SetCloseDelimited(false);
  Post([this] { SendRequest(); });
}

void THTTPProtocol::SocketDataAvailable(std::uint16_t error, core::TBuffer* received) {
  if (FTerminated) return;
  if (error != 0) return;
  core::TBuffer& buffer = FReader.ReceiveBuffer();
  int count = 0;
  if (received != nullptr) {
    count = received->Size();
    buffer.AppendFromBuffer(*received);
  } else {
    count = FSocket->Receive(&buffer);
  }
  const std::shared_ptr<bool> alive = FAlive;
  if (count > 0) {
    TDataReceivedEvent handler = OnDataReceived;
    if (handler) handler(this, count);
    if (!*alive) return;
  }
  const int state = State();
  if (state != hsRequestSent && state != hsReadingBody) {
    // Nothing is awaited: what arrives now belongs to no request.
    buffer.ClearBuffer(false);
    return;
  }
  if (static_cast<std::size_t>(buffer.Size()) > kReceiveBufferLimit) {
    buffer.ClearBuffer(false);
    FReader.Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
  } else {
    FReader.Process(false);
  }
  if (*alive && State() == hsFailed) Disconnect();
}

void THTTPProtocol::SocketClosed(std::uint16_t error) {
  if (FTerminated) return;
  const std::shared_ptr<bool> alive = FAlive;
  const bool retry = !FReconnecting && !FDisconnecting && RetryOnNewConnection();
  // What the close ends: a body delimited by it, or a response cut short. A
  // finished response owes nothing (no second delivery at an idle close).
  if (!retry && !FReconnecting && !FReader.RequestFinished()) {
    FReader.Process(true);
    if (!*alive) return;
  }
  FReader.SetState(hsIdle);
  if (!FReconnecting) {
    TSessionEvent handler = OnDisconnected;
    if (handler) handler(this, error);
    if (!*alive) return;
  }
  // After the socket's own event: the new connection is made from the
  // owner's queue, not inside the old socket's handler.
  if (retry) Post([this] { ConnectOrSend(); });
}

// A kept-alive connection that the peer closes while a request goes out on it
// (its idle time-out ended as the request arrived) has answered nothing: the
// request goes again, once, on a new connection, as it would have had the
// close come a moment sooner. Only a request that is safe to repeat (GET, PUT,
// DELETE: the peer may have read it before closing), and only when not a byte
// of the answer came; a request that was the connection's first is a peer's
// refusal, answered as before.
bool THTTPProtocol::RetryOnNewConnection() {
  const THTTPRequestMethod method = FCurrentRequest.Method;
  if (method != rmGet && method != rmPut && method != rmDelete) return false;
  if (FRequestsOnConnection < 2 || State() != hsRequestSent || FReader.RequestFinished()) return false;
  // Nothing answered yet, and no later request waiting to replace this one.
  if (FReader.ReceiveBuffer().Size() != 0 || FNextRequest.Method != rmUnknown) return false;
  FNextRequest = FCurrentRequest;
  FConnectionEnding = true;  // never this connection again
  return true;
}

void THTTPProtocol::TimerTick() {
  if (FTerminated) return;
  if (!FRequestPending) {
    FTimeoutTimer->Stop();  // nothing under way
    return;
  }
  const std::uint32_t left = FDeadline - platform::GetTickCount();
  if (left > 0 && left <= FTimeout) {
    // A later request than the one the timer was started for: wait the rest.
    FTimeoutTimer->Stop();
    FTimeoutTimer->SetInterval(left);
    FTimeoutTimer->Start();
    return;
  }
  TimedOut();
}

void THTTPProtocol::TimedOut() {
  FTimeoutTimer->Stop();
  FReader.SetCloseDelimited(false);
  FAuthRetryCount = 0;
  FRedirectCount = 0;
  FReader.SetRequestFinished(true);
  const std::shared_ptr<bool> alive = FAlive;
  FReader.Fail(499, HTTPErrorText(kHTTPTimeoutTextID));
  if (*alive) Disconnect();
}

// ---------------------------------------------------------------------------
// Reading

bool THTTPProtocol::HeaderParsed(const THTTPMessage& response) {
  const std::string connection = response.GetHeaderValue(gfConnection);
  FConnectionEnding = ContainsAsciiText(connection, "close") ||
                      (response.Version() == 1 && !ContainsAsciiText(connection, "keep-alive"));
  if (response.StatusCode() == 401) return AuthenticationRetry(response);
  if (response.StatusClass() == 3 && FFollowRedirects) return Redirect(response);
  return false;
}

bool THTTPProtocol::AuthenticationRetry(const THTTPMessage& response) {
  if (FCredentialsAllowed && FAuthRetryCount < FMaxAuthRetries) {
    const THTTPAuthenticationHeaderRecord challenge = response.Authentications().Default();
    FAuthType = challenge.AuthenticationType;
    if (FAuthType == atDigest) FDigest.SetChallenge(challenge.AuthenticationChallenge);
    ++FAuthRetryCount;
    FNextRequest = FCurrentRequest;
    Resend();
    return true;
  }
  if (FDeliverUnauthorized) return false;  // read and delivered as any response
  const std::shared_ptr<bool> alive = FAlive;
  Deliver(response, 0, nullptr, 0);
  if (*alive) FReader.SetState(hsFailed);
  return true;
}

bool THTTPProtocol::Redirect(const THTTPMessage& response) {
  const std::string location = Trim(response.GetHeaderValue(pfLocation));
  // Nothing to follow (a 304 Not Modified): an ordinary response.
  if (location.empty()) return false;
  if (FRedirectCount >= 3) {
    const std::shared_ptr<bool> alive = FAlive;
    Deliver(response, 0, nullptr, 0);
    if (*alive) FReader.SetState(hsFailed);
    return true;
  }
  ++FRedirectCount;
  FNextRequest = FCurrentRequest;
  FNextRequest.URI = URLEncode(GetURLParams(location));
  if (IsRelativeURL(location) && location.rfind("//", 0) != 0) {
    if (location.front() == '/') {
      FNextRequest.URI = URLEncode(location);
    } else {
      const std::string& current = FCurrentRequest.URI;
      const std::size_t slash = current.rfind('/');
      FNextRequest.URI = URLEncode((slash == std::string::npos ? std::string() : current.substr(0, slash)) + "/" + location);
    }
  } else {
    FHost = GetURLAddress(location);
    if (location.rfind("//", 0) == 0) {
      FPort = GetURLPortNumber((FUseSSL ? "https:" : "http:") + location);
    } else {
      FPort = GetURLPortNumber(location);
      SetUseSSL(IsHTTPSURL(location));
    }
    // Credentials stay with the host (and port) they were meant for, and never
    // go from https to http.
    if (!platform::SameTextAscii(GetURLAddress(FHost), GetURLAddress(FOriginHost)) || FPort != FOriginPort ||
        (FOriginSSL && !FUseSSL)) {
      FCredentialsAllowed = false;
    }
  }
  Resend();
  return true;
}

void THTTPProtocol::Deliver(const THTTPMessage& message, int kind, const std::uint8_t* data, std::size_t size) {
  if (FTerminated) return;
  // The time-out ends here: the timer's next tick finds nothing under way.
  FReader.SetRequestFinished(true);
  FRequestPending = false;
  THTTPResponseData wrapped;
  wrapped.Data = data;
  wrapped.Size = size;
  wrapped.IsUTF8 = ContainsAsciiText(message.GetHeaderValue(efContentType), "utf-8");
  TResponseEvent handler = OnResponse;
  if (handler) handler(this, message, wrapped, kind);
}

void THTTPProtocol::Completed() {
  // Keep-Alive: a request that waited for this response goes out now, on
  // this connection unless it is ending.
  if (FConnectionMode == 1) {
    Post([this] {
      if (FNextRequest.Method != rmUnknown) ConnectOrSend();
    });
  }
}

}  // namespace sentrova::net
