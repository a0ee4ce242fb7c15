#include "net/http/HTTPProtocol.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

#include "core/GeneralHelpers.h"
#include "core/Threads.h"
#include "net/exec/DeferredExecute.h"
#include "net/socket/SSLSettings.h"
#include "net/socket/SocketErrors.h"
#include "net/socket/Sockets.h"
#include "net/socket/TCPSocketThread.h"
#include "net/socket/URLHelpers.h"
#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/TickCount.h"

namespace sentrova::net {

namespace {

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

// The time-out of a threaded client: a job of the "Socket Thread" scheduler
// that, when due, hands the tick to the client's strand. A queued job cannot
// be queued sooner, so it is queued for a second at most and the tick queues
// it again for what is left.
class THTTPTimeoutJob final : public core::TWorkerThread {
public:
  THTTPTimeoutJob(core::TWorkerThreadsScheduler* scheduler, std::function<void()> tick)
      : TWorkerThread(scheduler), FTick(std::move(tick)) {}
  ~THTTPTimeoutJob() override { Terminate(); }

protected:
  void Run() override { FTick(); }

private:
  const std::function<void()> FTick;
};

namespace {
constexpr std::uint32_t kTimeoutJobStep = 1000;
}

THTTPProtocol::THTTPProtocol(THTTPSocketType socketType)
    : FDeferredExecute(std::make_unique<TDeferredExecute>()),
      FSocketType(socketType),
      FTimeoutTimer(MakeSharedTimer()),
      FReader(*this),
      FAlive(std::make_shared<std::atomic<bool>>(true)) {
  if (FSocketType == hsNormal) {
    FTimeoutTimer->SetOnTimer([this](TSharedTimer*) { TimerTick(); });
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
    // The socket thread's events run on the scheduler's threads, the time-out
    // job's too; both hand their work to the strand, which alone touches the
    // client's state.
    core::TWorkerThreadsScheduler* scheduler = GetSocketThreadScheduler();
    FStrand = std::make_shared<core::TWorkerExecuteThread>(scheduler);
    FTimeoutJob = std::make_unique<THTTPTimeoutJob>(scheduler, [this] { Post([this] { TimerTick(); }); });
    FSocketThread = std::make_unique<TTCPSocketThread>();
    FSocketThread->SetBufferedReceive(true);
    // A plain connection's answer wakes the scheduler's thread that runs the
    // strand's step, not the pool worker first.
    FSocketThread->SetWaitOnScheduler(true);
    FSocketThread->OnConnected = [this](TTCPSocketThread* sender, std::uint16_t error) {
      std::string text = error != 0 ? sender->LastErrorText() : std::string();
      Post([this, error, text] { SocketConnected(error, text); });
    };
    // The bytes are taken as they arrive (on the scheduler's thread that they
    // woke; with TLS, on the pool worker's) and go straight to the strand,
    // ahead of a close that follows them (which frees the socket and empties
    // its buffer): one hand-over per read, not two (worker to socket thread
    // to strand), and for a plain connection the strand's step then runs on
    // the thread that the bytes woke.
    FSocketThread->OnDataBuffered = [this](TTCPSocketThread* sender) {
      auto bytes = std::make_shared<core::TBuffer>();
      if (sender->Receive(*bytes) <= 0) return;
      Post([this, bytes] { SocketDataAvailable(0, bytes.get()); });
    };
    FSocketThread->OnDisconnected = [this](TTCPSocketThread*, std::uint16_t error) {
      Post([this, error] { SocketClosed(error); });
    };
  }
}

THTTPProtocol::~THTTPProtocol() {
  *FAlive = false;
  FTerminated = true;
  // hsThreaded: no step runs after this (but the one that frees the client,
  // when a handler does), then the jobs that feed the strand go.
  StopStrand();
  // The sockets: after them no event arrives.
  FSocketThread.reset();
  FSocket.reset();
  FTimeoutTimer.reset();
  if (FStrand) FStrand->CancelPending();
}

void THTTPProtocol::StopStrand() {
  if (!FStrand) return;
  FStrand->Terminate();  // waits for a step in progress, unless this is it
  FTimeoutJob.reset();
  if (FSocketThread) FSocketThread->Terminate();
  FStrand->CancelPending();
}

bool THTTPProtocol::OnStrand() const { return FStrand && FStrandThread.load() == std::this_thread::get_id(); }

void THTTPProtocol::Post(std::function<void()> step) {
  if (FSocketType == hsNormal) {
    FDeferredExecute->Execute(
        [alive = FAlive, step = std::move(step)] {
          if (*alive) step();
        },
        etPost);
    return;
  }
  FStrand->ThreadExecute([strand = FStrand, alive = FAlive, this, step = std::move(step)] {
    (void)strand;  // keeps the strand while its step runs
    if (!*alive) return;
    FStrandThread.store(std::this_thread::get_id());
    step();
    if (*alive) FStrandThread.store(std::thread::id{});
  });
}

// ---------------------------------------------------------------------------
// Settings

std::string THTTPProtocol::Host() const {
  platform::TMutexLock guard(FSettingsLock);
  return FHost;
}
void THTTPProtocol::SetHost(std::string value) {
  platform::TMutexLock guard(FSettingsLock);
  FHost = std::move(value);
}
int THTTPProtocol::Port() const {
  platform::TMutexLock guard(FSettingsLock);
  return FPort;
}
void THTTPProtocol::SetPort(int value) {
  platform::TMutexLock guard(FSettingsLock);
  FPort = value;
}
bool THTTPProtocol::UseSSL() const {
  platform::TMutexLock guard(FSettingsLock);
  return FUseSSL;
}
void THTTPProtocol::SetUseSSL(bool value) {
  {
    platform::TMutexLock guard(FSettingsLock);
    if (value == FUseSSL) return;
    FUseSSL = value;
  }
  if (FSocket) FSocket->SetUseSSL(value);
  if (FSocketThread) FSocketThread->SetUseSSL(value);
}
std::uint8_t THTTPProtocol::ConnectionMode() const {
  platform::TMutexLock guard(FSettingsLock);
  return FConnectionMode;
}
void THTTPProtocol::SetConnectionMode(std::uint8_t value) {
  platform::TMutexLock guard(FSettingsLock);
  FConnectionMode = value;
}
std::string THTTPProtocol::Username() const {
  platform::TMutexLock guard(FSettingsLock);
  return FUsername;
}
void THTTPProtocol::SetUsername(std::string value) {
  platform::TMutexLock guard(FSettingsLock);
  if (value == FUsername) return;
  FUsername = std::move(value);
  FDigest.SetUsername(FUsername);
}
std::string THTTPProtocol::Password() const {
  platform::TMutexLock guard(FSettingsLock);
  return FPassword;
}
void THTTPProtocol::SetPassword(std::string value) {
  platform::TMutexLock guard(FSettingsLock);
  if (value == FPassword) return;
  FPassword = std::move(value);
  FDigest.SetPassword(FPassword);
}
THTTPAuthenticationType THTTPProtocol::AuthType() const {
  platform::TMutexLock guard(FSettingsLock);
  return FAuthType;
}
void THTTPProtocol::SetAuthType(THTTPAuthenticationType value) {
  platform::TMutexLock guard(FSettingsLock);
  FAuthType = value;
}
int THTTPProtocol::MaxAuthRetries() const {
  platform::TMutexLock guard(FSettingsLock);
  return FMaxAuthRetries;
}
void THTTPProtocol::SetMaxAuthRetries(int value) {
  platform::TMutexLock guard(FSettingsLock);
  FMaxAuthRetries = value;
}
bool THTTPProtocol::DeliverUnauthorized() const {
  platform::TMutexLock guard(FSettingsLock);
  return FDeliverUnauthorized;
}
void THTTPProtocol::SetDeliverUnauthorized(bool value) {
  platform::TMutexLock guard(FSettingsLock);
  FDeliverUnauthorized = value;
}
std::uint32_t THTTPProtocol::Timeout() const {
  platform::TMutexLock guard(FSettingsLock);
  return FTimeout;
}
void THTTPProtocol::SetTimeout(std::uint32_t value) {
  platform::TMutexLock guard(FSettingsLock);
  FTimeout = value;
}
bool THTTPProtocol::FollowRedirects() const {
  platform::TMutexLock guard(FSettingsLock);
  return FFollowRedirects;
}
void THTTPProtocol::SetFollowRedirects(bool value) {
  platform::TMutexLock guard(FSettingsLock);
  FFollowRedirects = value;
}
bool THTTPProtocol::AcceptChunked() const {
  platform::TMutexLock guard(FSettingsLock);
  return FAcceptChunked;
}
void THTTPProtocol::SetAcceptChunked(bool value) {
  platform::TMutexLock guard(FSettingsLock);
  FAcceptChunked = value;
}
bool THTTPProtocol::AcceptMultipart() const {
  platform::TMutexLock guard(FSettingsLock);
  return FAcceptMultipart;
}
void THTTPProtocol::SetAcceptMultipart(bool value) {
  platform::TMutexLock guard(FSettingsLock);
  FAcceptMultipart = value;
}
std::string THTTPProtocol::CustomBoundary() const {
  platform::TMutexLock guard(FSettingsLock);
  return FCustomBoundary;
}
void THTTPProtocol::SetCustomBoundary(std::string value) {
  platform::TMutexLock guard(FSettingsLock);
  FCustomBoundary = std::move(value);
}
std::int64_t THTTPProtocol::StreamContentLength() const {
  platform::TMutexLock guard(FSettingsLock);
  return FStreamContentLength;
}
void THTTPProtocol::SetStreamContentLength(std::int64_t value) {
  platform::TMutexLock guard(FSettingsLock);
  FStreamContentLength = value;
}
bool THTTPProtocol::StreamMode() const {
  platform::TMutexLock guard(FSettingsLock);
  return FStreamMode;
}
void THTTPProtocol::SetStreamMode(bool value) {
  platform::TMutexLock guard(FSettingsLock);
  FStreamMode = value;
}
std::size_t THTTPProtocol::MaxBodySize() const {
  platform::TMutexLock guard(FSettingsLock);
  return FMaxBodySize;
}
void THTTPProtocol::SetMaxBodySize(std::size_t value) {
  platform::TMutexLock guard(FSettingsLock);
  // The buffers count in int.
  FMaxBodySize = std::min<std::size_t>(value, 1u << 30);
}

void THTTPProtocol::CopyAuthentication(const THTTPProtocol& source) {
  std::string username;
  std::string password;
  THTTPAuthenticationType authType = atDigest;
  THTTPDigestAuthentication digest;
  {
    platform::TMutexLock guard(source.FSettingsLock);
    username = source.FUsername;
    password = source.FPassword;
    authType = source.FAuthType;
    digest = source.FDigest;
  }
  platform::TMutexLock guard(FSettingsLock);
  FUsername = std::move(username);
  FPassword = std::move(password);
  FAuthType = authType;
  FDigest = std::move(digest);
}

// ---------------------------------------------------------------------------
// Requests

void THTTPProtocol::Request(THTTPRequestMethod method, std::string_view url, std::vector<std::uint8_t>* data,
                            std::vector<std::string> headers) {
  if (FTerminated) return;
  {
    platform::TMutexLock guard(FSettingsLock);
    FChannelBoundary.clear();  // a multipart channel ends with the next request
  }
  // On the client's own thread (hsThreaded: a handler on the strand) the
  // request starts at once, as it does in hsNormal.
  if (FSocketType == hsNormal || OnStrand()) {
    StartRequest(method, std::string(url), data, std::move(headers));
    return;
  }
  // The strand takes the request over, as it is now.
  auto body = std::make_shared<std::vector<std::uint8_t>>();
  if (data != nullptr) *body = std::move(*data);
  Post([this, method, url = std::string(url), hasData = data != nullptr, body, headers = std::move(headers)]() mutable {
    StartRequest(method, url, hasData ? body.get() : nullptr, std::move(headers));
  });
}

void THTTPProtocol::StartRequest(THTTPRequestMethod method, const std::string& url, std::vector<std::uint8_t>* data,
                                 std::vector<std::string> headers) {
  const TURLData parsed = ParseURL(url);
  if (!parsed.Address.empty()) {
    SetHost(parsed.IPVersion == TIPVersion::Id_IPv6 ? "[" + parsed.Address + "]" : parsed.Address);
    SetPort(GetURLPortNumber(url));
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
  FOriginHost = Host();
  FOriginPort = Port();
  FOriginSSL = UseSSL();
  FCredentialsAllowed = true;
  const std::uint32_t timeout = Timeout();
  FDeadline = platform::GetTickCount() + timeout;
  FRequestPending = true;
  StartTimeout(timeout);
  ++FSendSteps;
  Post([this] {
    --FSendSteps;
    ConnectOrSend();
  });
}

void THTTPProtocol::StartTimeout(std::uint32_t interval) {
  if (FTimeoutTimer && FSocketType == hsNormal) {
    if (!FTimeoutTimer->Enabled() || FTimeoutTimer->Interval() > interval) {
      FTimeoutTimer->Stop();
      FTimeoutTimer->SetInterval(interval);
      FTimeoutTimer->Start();
    }
  } else if (FTimeoutJob && !FTimeoutArmed) {
    FTimeoutArmed = true;
    FTimeoutJob->Work(std::min(interval, kTimeoutJobStep));
  }
}

void THTTPProtocol::StopTimeout() {
  // The job, once queued, runs; its tick then finds nothing under way.
  if (FTimeoutTimer && FSocketType == hsNormal) FTimeoutTimer->Stop();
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
  std::string boundary = CustomBoundary();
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
  platform::TMutexLock guard(FSettingsLock);
  FChannelBoundary = std::move(boundary);
}

std::string THTTPProtocol::ChannelBoundary() const {
  platform::TMutexLock guard(FSettingsLock);
  return FChannelBoundary;
}

THTTPSendDataResult THTTPProtocol::SendMultipartData(const void* data, int len, std::string_view contentType) {
  const std::string boundary = ChannelBoundary();
  if (boundary.empty() || data == nullptr || len <= 0) return sdError;
  std::string part = "--" + boundary + "\r\n";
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
  FConnectedHost = GetURLAddress(Host());
  FConnectedPort = Port();
  FConnectedSSL = UseSSL();
  ReportUnverifiedTarget();
  if (FSocket) {
    FSocket->SetAddr(FConnectedHost);
    FSocket->SetPort(std::to_string(FConnectedPort));
    // A plain connection's bytes wait with the system until this thread reads
    // them, and its queue waits for them itself (net/socket/RawSocket.h): the
    // answer wakes this thread alone, not a socket loop first.
    FSocket->SetNoReceiveLoop(!FConnectedSSL);
    FSocket->Connect();
  } else {
    FSocketThread->SetAddress(FConnectedHost);
    FSocketThread->SetPort(FConnectedPort);
    FSocketThread->Connect();
  }
  FReader.SetState(hsConnecting);
}

void THTTPProtocol::ReportUnverifiedTarget() {
  if (FConnectedSSL && !TSSLSettings::VerifyServerCertificate()) TSSLSettings::ReportUnverifiedServer(FConnectedHost);
}

void THTTPProtocol::ConnectOrSend() {
  if (ConnectionUp()) {
    const bool sameTarget = GetURLAddress(Host()) == FConnectedHost && Port() == FConnectedPort &&
                            UseSSL() == FConnectedSSL && !FConnectionEnding;
    const int state = State();
    if (sameTarget && ConnectionMode() == 1) {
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
      FConnectedHost = GetURLAddress(Host());
      FConnectedPort = Port();
      FConnectedSSL = UseSSL();
      ReportUnverifiedTarget();
      FSocketThread->SetAddress(FConnectedHost);
      FSocketThread->SetPort(FConnectedPort);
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
  std::string username;
  std::string password;
  THTTPAuthenticationType authType = atDigest;
  std::string host;
  std::uint8_t connectionMode = 0;
  std::int64_t streamContentLength = 0;
  std::optional<THTTPDigestAuthentication> digest;
  {
    platform::TMutexLock guard(FSettingsLock);
    username = FUsername;
    password = FPassword;
    authType = FAuthType;
    host = FHost;
    connectionMode = FConnectionMode;
    streamContentLength = FStreamContentLength;
    if (authType == atDigest && FDigest.HasChallenge()) digest = FDigest;
  }
  std::string auth;
  if ((!username.empty() || !password.empty()) && FCredentialsAllowed) {
    if (authType == atBasic) {
      auth = "Authorization: Basic " + core::StringToBase64(username + ":" + password) + "\r\n";
    } else if (digest) {
      // The digest is made outside the lock; its nonce count goes back.
      auth = digest->MakeAuthorizationHeader(method, uri) + "\r\n";
      platform::TMutexLock guard(FSettingsLock);
      // Credentials the owner changed meanwhile stay.
      FDigest = *digest;
      FDigest.SetUsername(FUsername);
      FDigest.SetPassword(FPassword);
    }
  }
  std::string extra;
  for (const auto& header : FNextRequest.Headers) extra += header + "\r\n";
  host = "Host: " + GetURLAddress(host) + "\r\n";
  const std::string tail = auth + extra + "Connection: " + ConnectionText(connectionMode) + "\r\n" +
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
             (FNextRequest.DataAssigned ? length : std::to_string(streamContentLength)) + "\r\n" + tail;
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
  // State 3 only once the head is out: a streaming send (SendData, from the
  // owner's thread in hsThreaded mode) that sees it goes out behind the head.
  // What answers it reaches the reader in a later step.
  FReader.RequestSent();
}

void THTTPProtocol::ApplyReaderOptions() {
  THTTPResponseReader::TOptions& options = FReader.Options();
  platform::TMutexLock guard(FSettingsLock);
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
    FSocket->SetAddr(GetURLAddress(Host()));
    FSocket->SetPort(std::to_string(Port()));
    CloseConnection();
    Post([this] { ConnectOrSend(); });
  } else {
    FConnectionEnding = false;
    FDisconnecting = false;
    FConnectedHost = GetURLAddress(Host());
    FConnectedPort = Port();
    FConnectedSSL = UseSSL();
    ReportUnverifiedTarget();
    FSocketThread->SetAddress(FConnectedHost);
    FSocketThread->SetPort(FConnectedPort);
    FSocketThread->Reconnect();
  }
}

void THTTPProtocol::Disconnect() {
  if (FTerminated) return;
  if (FSocketType == hsThreaded && !OnStrand()) {
    Post([this] { CloseConnection(); });
    return;
  }
  CloseConnection();
}

void THTTPProtocol::CloseConnection() {
  FDisconnecting = true;
  if (FSocket) {
    FSocket->Close();
  } else if (FSocketThread) {
    FSocketThread->Disconnect();
  }
}

void THTTPProtocol::TerminateThread() {
  if (FTerminated.exchange(true)) return;
  // Posted steps and the steps of an event in progress stop here.
  *FAlive = false;
  if (FSocketType == hsThreaded) {
    // The socket thread closes the connection; its events, like everything
    // else queued on the strand from now on, never run.
    FSocketThread->Disconnect();
    FStrand->Terminate();  // waits for a step in progress, unless this is it
    FTimeoutJob.reset();
    FStrand->CancelPending();
  } else {
    FTimeoutTimer->Stop();
    FDisconnecting = true;
    FSocket->Close();  // its events find the client terminated
  }
  // The reading under way stops (a new generation); nothing is pending.
  FReader.SetState(hsIdle);
  FRequestPending = false;
  platform::TMutexLock guard(FSettingsLock);
  FChannelBoundary.clear();
}

void THTTPProtocol::DisconnectDelayed() {
  Post([this] { CloseConnection(); });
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
  const auto alive = FAlive;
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
  const auto alive = FAlive;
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
  // Past its deadline, a request ends now: a peer that keeps sending must
  // not keep it going until the timer's turn comes.
  if (DeadlinePassed()) {
    buffer.ClearBuffer(false);
    TimedOut();
    return;
  }
  if (static_cast<std::size_t>(buffer.Size()) > kReceiveBufferLimit) {
    buffer.ClearBuffer(false);
    FReader.Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
  } else {
    FReader.Process(false);
  }
  if (*alive && State() == hsFailed) CloseConnection();
}

void THTTPProtocol::SocketClosed(std::uint16_t error) {
  if (FTerminated) return;
  const auto alive = FAlive;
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
  if (FReader.AnswerBegun() || FNextRequest.Method != rmUnknown) return false;
  FNextRequest = FCurrentRequest;
  FConnectionEnding = true;  // never this connection again
  return true;
}

void THTTPProtocol::TimerTick() {
  if (FTerminated) return;
  FTimeoutArmed = false;
  if (!FRequestPending) {
    StopTimeout();  // nothing under way
    return;
  }
  const std::uint32_t left = FDeadline - platform::GetTickCount();
  if (left > 0 && left <= Timeout()) {
    // A later request than the one the timer was started for: wait the rest.
    StopTimeout();
    StartTimeout(left);
    return;
  }
  TimedOut();
}

bool THTTPProtocol::DeadlinePassed() const {
  return FRequestPending && static_cast<std::int32_t>(platform::GetTickCount() - FDeadline) >= 0;
}

void THTTPProtocol::TimedOut() {
  StopTimeout();
  FReader.SetCloseDelimited(false);
  FAuthRetryCount = 0;
  FRedirectCount = 0;
  FReader.SetRequestFinished(true);
  const auto alive = FAlive;
  FReader.Fail(499, HTTPErrorText(kHTTPTimeoutTextID));
  if (*alive) CloseConnection();
}

// ---------------------------------------------------------------------------
// Reading

bool THTTPProtocol::HeaderParsed(const THTTPMessage& response) {
  const std::string connection = response.GetHeaderValue(gfConnection);
  FConnectionEnding = ContainsAsciiText(connection, "close") ||
                      (response.Version() == 1 && !ContainsAsciiText(connection, "keep-alive"));
  if (response.StatusCode() == 401) return AuthenticationRetry(response);
  if (response.StatusClass() == 3 && FollowRedirects()) return Redirect(response);
  return false;
}

bool THTTPProtocol::AuthenticationRetry(const THTTPMessage& response) {
  if (FCredentialsAllowed && FAuthRetryCount < MaxAuthRetries()) {
    const THTTPAuthenticationHeaderRecord challenge = response.Authentications().Default();
    {
      platform::TMutexLock guard(FSettingsLock);
      FAuthType = challenge.AuthenticationType;
      if (FAuthType == atDigest) FDigest.SetChallenge(challenge.AuthenticationChallenge);
    }
    ++FAuthRetryCount;
    FNextRequest = FCurrentRequest;
    Resend();
    return true;
  }
  if (DeliverUnauthorized()) return false;  // read and delivered as any response
  const auto alive = FAlive;
  Deliver(response, 0, nullptr, 0);
  if (*alive) FReader.SetState(hsFailed);
  return true;
}

bool THTTPProtocol::Redirect(const THTTPMessage& response) {
  const std::string location = platform::TrimBlanksCopy(response.GetHeaderValue(pfLocation));
  // Nothing to follow (a 304 Not Modified): an ordinary response.
  if (location.empty()) return false;
  if (FRedirectCount >= 3) {
    const auto alive = FAlive;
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
    SetHost(GetURLAddress(location));
    if (location.rfind("//", 0) == 0) {
      SetPort(GetURLPortNumber((UseSSL() ? "https:" : "http:") + location));
    } else {
      SetPort(GetURLPortNumber(location));
      SetUseSSL(IsHTTPSURL(location));
    }
    // Credentials stay with the host (and port) they were meant for, and never
    // go from https to http.
    if (!platform::SameTextAscii(GetURLAddress(Host()), GetURLAddress(FOriginHost)) || Port() != FOriginPort ||
        (FOriginSSL && !UseSSL())) {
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
  // A request started meanwhile (from the response's handler) has its step
  // queued already, behind this response.
  if (ConnectionMode() == 1 && FSendSteps == 0) {
    Post([this] {
      if (FNextRequest.Method != rmUnknown) ConnectOrSend();
    });
  }
}

}  // namespace sentrova::net
