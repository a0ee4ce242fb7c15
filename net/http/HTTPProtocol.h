#pragma once
// An asynchronous HTTP/1.1 client over one TCP connection: a stand-alone
// TTCPSocket (hsNormal) or a TTCPSocketThread on the socket pool (hsThreaded).
// It sends one request at a time, parses the response header, follows
// redirects (at most three), answers Basic and Digest challenges, reads bodies
// delimited by Content-Length, chunked transfer or the connection's close,
// splits multipart streams into parts and gunzips gzip bodies
// (net/http/HTTPResponseReader.h), and reports everything through OnResponse. Its
// own failures come back as made-up header-only responses: 498 for what it
// cannot read, 499 for connection failures and the time-out.
//
// Threads. hsNormal: the client belongs to the thread that made it, which
// must pump its message queue; every event and every step runs there.
// hsThreaded: the socket events, the reading and every event of the client
// (OnConnected, OnDataReceived, OnResponse, OnDisconnected) run on the "Socket
// Thread" scheduler, so that the owner may block waiting for them. The
// client's state is handed over to one serial job there (its strand): the
// request operations and Disconnect called from any other thread queue their
// work on it, the socket thread's events and the time-out join that queue,
// and the events run there one at a time, in order. The settings are guarded
// by a lock and may be read and set from any thread; a request takes them as
// they are when its steps run. State, RedirectCount and AuthRetryCount may be
// read from any thread; CurrentRequest and Response only inside the events
// (hsThreaded). A handler may free the client (in both modes), and so may the
// owner's thread at any time: the destructor waits for an event in progress
// on the strand.
//
// Credentials go only where the request was meant to go: after a redirect to
// another host or port, or from https to http, no Authorization line is sent
// and a 401 is final.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http/DigestAuthentication.h"
#include "net/http/HTTPMessage.h"
#include "net/http/HTTPResponseReader.h"
#include "net/exec/SharedTimer.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {
class TWorkerExecuteThread;
}

namespace sentrova::net {

class TDeferredExecute;
class THTTPTimeoutJob;
class TTCPSocket;
class TTCPSocketThread;
class TBaseSocket;

enum THTTPSocketType { hsNormal, hsThreaded };

enum THTTPSendDataResult { sdOK, sdConnecting, sdNotConnected, sdError };

struct THTTPRequestData {
  std::string URI;  // URL-encoded
  THTTPRequestMethod Method = rmUnknown;
  std::vector<std::string> Headers;  // extra header lines, without line ends
  std::vector<std::uint8_t> Data;
  bool DataAssigned = false;

  void Assign(const THTTPRequestData& source) { *this = source; }
  void AssignHeaders(const THTTPRequestData& source) { Headers = source.Headers; }
  void Clear() { *this = THTTPRequestData(); }
};

// The body of one delivery; points into the client's buffers and is valid
// during OnResponse only.
struct THTTPResponseData {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  bool IsUTF8 = false;  // the Content-Type contains "utf-8" (any case)
};

class THTTPDigestAuthentication : public TDigestAuthentication {
public:
  using TDigestAuthentication::MakeAuthentication;
  std::string MakeAuthentication(THTTPRequestMethod method, std::string_view uri) {
    return TDigestAuthentication::MakeAuthentication(HTTPRequestMethodName(method), uri);
  }
  std::string MakeAuthorizationHeader(THTTPRequestMethod method, std::string_view uri) {
    return "Authorization: " + MakeAuthentication(method, uri);
  }
};

class THTTPProtocol : private THTTPResponseReader::TOwner {
public:
  using TSessionEvent = std::function<void(THTTPProtocol* sender, std::uint16_t error)>;
  using TDataReceivedEvent = std::function<void(THTTPProtocol* sender, int count)>;
  using TResponseEvent =
      std::function<void(THTTPProtocol* sender, const THTTPMessage& message, const THTTPResponseData& data, int kind)>;
  using TBgExceptionEvent = std::function<void(THTTPProtocol* sender, const std::exception& e, bool& canClose)>;

  // hsThreaded needs the transport's "Socket Thread" scheduler and TCP pool
  // (its start-up routines); the time-out needs the shared-timer scheduler.
  explicit THTTPProtocol(THTTPSocketType socketType = hsNormal);
  ~THTTPProtocol() override;
  THTTPProtocol(const THTTPProtocol&) = delete;
  THTTPProtocol& operator=(const THTTPProtocol&) = delete;

  // Requests. The URL's host, port and scheme replace Host, Port and UseSSL
  // when it names a host; a URL without one ("/path") goes to Host and Port.
  // The path goes out URL-encoded. Each starts the time-out.
  void Get(std::string_view url, std::vector<std::string> headers = {});
  void Post(std::string_view url, std::vector<std::uint8_t> data, std::vector<std::string> headers = {});
  void Put(std::string_view url, std::vector<std::uint8_t> data, std::vector<std::string> headers = {});
  void Patch(std::string_view url, std::vector<std::uint8_t> data, std::vector<std::string> headers = {});
  void Delete(std::string_view url, std::vector<std::string> headers = {});
  void Subscribe(std::string_view url, std::vector<std::string> headers = {});
  void Renew(std::string_view url, std::vector<std::string> headers = {});
  void Unsubscribe(std::string_view url, std::vector<std::string> headers = {});
  // A POST whose body follows through SendData (Content-Length:
  // StreamContentLength).
  void OpenChannel(std::string_view url, std::vector<std::string> headers = {});
  THTTPSendDataResult SendData(const void* data, int len);
  // A POST whose body is a stream of parts that follow through
  // SendMultipartData: Content-Type "multipart/x-mixed-replace; boundary=B"
  // (B: CustomBoundary without a leading "--" when set, else one made for the
  // channel) and Content-Length StreamContentLength, as OpenChannel.
  void OpenMultipartChannel(std::string_view url, std::vector<std::string> headers = {});
  // One part of the open multipart channel, in one send: "--B", a
  // "Content-Type: " line when contentType is given, "Content-Length: " len,
  // the empty line, the data and CR LF. The results of SendData; sdError when
  // no multipart channel was opened since the last other request.
  THTTPSendDataResult SendMultipartData(const void* data, int len, std::string_view contentType = {});
  // The boundary of the multipart channel (B above); empty when none is open.
  std::string ChannelBoundary() const;
  // Ends the client's work for good: the request under way is dropped without
  // a delivery, the time-out stops, the connection closes (in hsThreaded mode
  // the socket thread's job is withdrawn), and no event fires after the call
  // returns (called from an event: none after the one in progress). Later
  // requests do nothing and the streaming sends answer sdError; the client
  // only waits to be freed.
  void TerminateThread();
  bool Terminated() const { return FTerminated.load(); }
  // Takes the credentials, the authentication type and the digest state.
  void CopyAuthentication(const THTTPProtocol& source);

  void Disconnect();
  // Disconnect, posted to the owner's thread.
  void DisconnectDelayed() override;

  // Settings. Any thread (under the settings lock).
  THTTPSocketType SocketType() const { return FSocketType; }
  std::string Host() const;
  void SetHost(std::string value);
  int Port() const;
  void SetPort(int value);
  bool UseSSL() const;
  void SetUseSSL(bool value);
  // 0 "Close", 1 "Keep-Alive", any other: an empty Connection value.
  std::uint8_t ConnectionMode() const;
  void SetConnectionMode(std::uint8_t value);
  std::string Username() const;
  void SetUsername(std::string value);
  std::string Password() const;
  void SetPassword(std::string value);
  THTTPAuthenticationType AuthType() const;
  void SetAuthType(THTTPAuthenticationType value);
  int MaxAuthRetries() const;
  void SetMaxAuthRetries(int value);
  bool DeliverUnauthorized() const;
  void SetDeliverUnauthorized(bool value);
  std::uint32_t Timeout() const;
  void SetTimeout(std::uint32_t value);
  bool FollowRedirects() const;
  void SetFollowRedirects(bool value);
  bool AcceptChunked() const;
  void SetAcceptChunked(bool value);
  bool AcceptMultipart() const;
  void SetAcceptMultipart(bool value);
  std::string CustomBoundary() const;
  void SetCustomBoundary(std::string value);
  std::int64_t StreamContentLength() const;
  void SetStreamContentLength(std::int64_t value);
  bool StreamMode() const;
  void SetStreamMode(bool value);
  // The largest body (plain, de-chunked, a part, gunzipped) the client holds.
  std::size_t MaxBodySize() const;
  void SetMaxBodySize(std::size_t value);

  // State: 0 idle, 1 connecting, 2 connected, 3 request sent, 4 reading the
  // body, 5 complete, 6 failed. State and the counts: any thread.
  // CurrentRequest and Response: the client's thread (hsThreaded: inside the
  // events only).
  int State() const { return FReader.State(); }
  int RedirectCount() const { return FRedirectCount.load(); }
  int AuthRetryCount() const { return FAuthRetryCount.load(); }
  const THTTPRequestData& CurrentRequest() const { return FCurrentRequest; }
  const THTTPMessage& Response() const { return FReader.Response(); }

  // Events: on the owner's thread (hsNormal) or the client's strand on the
  // "Socket Thread" scheduler (hsThreaded). Set them before the first request.
  TSessionEvent OnConnected;
  TDataReceivedEvent OnDataReceived;
  TResponseEvent OnResponse;
  TSessionEvent OnDisconnected;
  TBgExceptionEvent OnBgException;

  // Everything that waits unparsed in the receive buffer beyond this ends
  // the response with 498 "Erro: Buffer cheio".
  static constexpr std::size_t kReceiveBufferLimit = 10485760;

private:
  void Request(THTTPRequestMethod method, std::string_view url, std::vector<std::uint8_t>* data,
               std::vector<std::string> headers);
  // The request operations' work, on the client's thread (hsNormal: the
  // owner's; hsThreaded: the strand).
  void StartRequest(THTTPRequestMethod method, const std::string& url, std::vector<std::uint8_t>* data,
                    std::vector<std::string> headers);
  // Runs step later on the client's thread, unless the client has gone or was
  // terminated by then.
  void Post(std::function<void()> step);
  bool OnStrand() const;
  // Withdraws the strand and the jobs that feed it (hsThreaded): waits for a
  // step in progress unless called from it. Later steps never run.
  void StopStrand();
  void CloseConnection();
  void StartTimeout(std::uint32_t interval);
  void StopTimeout();
  void ConnectOrSend();
  void StartConnect();
  // A TLS connection about to be made to a server that will not be verified
  // is reported (once per host, net/socket/SSLSettings.h).
  void ReportUnverifiedTarget();
  void SendRequest();
  void Resend();
  bool ConnectionUp() const;
  void ApplyReaderOptions();

  // Socket events (owner's thread).
  void SocketConnected(std::uint16_t error, const std::string& errorText);
  // received: bytes the socket thread already took (hsThreaded).
  void SocketDataAvailable(std::uint16_t error, core::TBuffer* received);
  void SocketClosed(std::uint16_t error);
  void TimerTick();
  void TimedOut();
  // A request past its deadline ends now, whatever arrives meanwhile.
  bool DeadlinePassed() const;

  // THTTPResponseReader::TOwner
  bool HeaderParsed(const THTTPMessage& response) override;
  void Deliver(const THTTPMessage& message, int kind, const std::uint8_t* data, std::size_t size) override;
  void Completed() override;

  bool AuthenticationRetry(const THTTPMessage& response);
  bool Redirect(const THTTPMessage& response);
  bool RetryOnNewConnection();

  // hsNormal: the owner thread's executor, socket and timer.
  std::unique_ptr<TDeferredExecute> FDeferredExecute;
  const THTTPSocketType FSocketType;
  std::unique_ptr<TTCPSocket> FSocket;
  TSharedTimerPtr FTimeoutTimer;
  // hsThreaded: the socket thread, the strand and the time-out job. The
  // strand is shared with the steps queued on it, so that a handler running
  // there may free the client: the strand then goes after its step.
  std::unique_ptr<TTCPSocketThread> FSocketThread;
  std::shared_ptr<core::TWorkerExecuteThread> FStrand;
  std::unique_ptr<THTTPTimeoutJob> FTimeoutJob;
  std::atomic<std::thread::id> FStrandThread{};  // the thread running a step
  bool FTimeoutArmed = false;                    // the job is queued (strand)

  // The request state: the client's thread only (the owner's, or the strand).
  THTTPResponseReader FReader;
  THTTPRequestData FNextRequest;
  THTTPRequestData FCurrentRequest;
  bool FReconnecting = false;
  std::atomic<int> FRedirectCount{0};
  std::atomic<int> FAuthRetryCount{0};
  // Where the request chain began and whether its credentials may still go out.
  std::string FOriginHost;
  int FOriginPort = 0;
  bool FOriginSSL = false;
  bool FCredentialsAllowed = true;
  // What the open connection is connected to, and whether its last answer
  // said it ends (Connection: close, or an HTTP/1.0 answer without keep-alive).
  bool FConnectionEnding = false;
  // Requests sent on the open connection (from its connect on): from the
  // second on, the peer may close it as the request goes out (its idle
  // time-out), before reading it.
  int FRequestsOnConnection = 0;
  // Disconnect was called (by the owner, or after a failure or the time-out):
  // the close that follows is ours, not the peer's. Cleared by the next connect.
  bool FDisconnecting = false;
  std::string FConnectedHost;
  int FConnectedPort = 0;
  bool FConnectedSSL = false;
  // The time-out: the tick count by which the request under way must be
  // answered. The timer is started when a request begins while it is idle and
  // stopped by a tick that finds nothing under way, so that requests one after
  // another do not stop and start it each time.
  std::uint32_t FDeadline = 0;
  bool FRequestPending = false;  // from a request operation to its delivery
  // ConnectOrSend steps of StartRequest queued and not run yet.
  int FSendSteps = 0;

  // The settings, any thread.
  mutable platform::TMutex FSettingsLock;
  THTTPDigestAuthentication FDigest GUARDED_BY(FSettingsLock);
  bool FStreamMode GUARDED_BY(FSettingsLock) = false;
  std::uint8_t FConnectionMode GUARDED_BY(FSettingsLock) = 0;
  std::string FHost GUARDED_BY(FSettingsLock);
  int FPort GUARDED_BY(FSettingsLock) = 80;
  bool FUseSSL GUARDED_BY(FSettingsLock) = false;
  THTTPAuthenticationType FAuthType GUARDED_BY(FSettingsLock) = atDigest;
  std::string FUsername GUARDED_BY(FSettingsLock);
  std::string FPassword GUARDED_BY(FSettingsLock);
  int FMaxAuthRetries GUARDED_BY(FSettingsLock) = 2;
  bool FDeliverUnauthorized GUARDED_BY(FSettingsLock) = false;
  std::uint32_t FTimeout GUARDED_BY(FSettingsLock) = 30000;
  bool FFollowRedirects GUARDED_BY(FSettingsLock) = true;
  bool FAcceptChunked GUARDED_BY(FSettingsLock) = true;
  bool FAcceptMultipart GUARDED_BY(FSettingsLock) = true;
  std::string FCustomBoundary GUARDED_BY(FSettingsLock);
  std::int64_t FStreamContentLength GUARDED_BY(FSettingsLock) = 9999999;
  std::size_t FMaxBodySize GUARDED_BY(FSettingsLock) = kDefaultHTTPMaxBodySize;
  // The bare boundary of the multipart channel opened last (empty: none).
  std::string FChannelBoundary GUARDED_BY(FSettingsLock);

  // Cleared when the client goes or is terminated: posted steps and handed-on
  // events check it (from any thread).
  std::shared_ptr<std::atomic<bool>> FAlive;
  std::atomic<bool> FTerminated{false};
};

}  // namespace sentrova::net
