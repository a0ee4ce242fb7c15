// The HTTP/HTTPS server layer over Boost.Beast (request parsing) and Asio with
// its OpenSSL stream (sockets, TLS). Nothing of Boost leaves this file.
//
// Threads: a fixed set of I/O threads (one per core unless configured), each
// running an io_context of its own. Every connection is an asynchronous state
// machine on the context that accepted it: TLS handshake and request
// head under one deadline, the body under a minimum rate, then the handler on
// the bounded handler pool (never on an I/O thread), then the answer, written
// asynchronously, and an orderly close. A connection costs no thread while it
// waits, and a stream of open length (HttpStream) none while it lives.
//
// Accepting: every context has a listening socket of its own on each binding,
// the sockets of a binding sharing its port (SO_REUSEPORT) so that the kernel
// spreads new connections over the contexts and none is handed between
// threads. A fixed port is first probed with a plain bind, which any listening
// socket on it refuses, so a busy port (a second instance included) still
// fails the start. An accept error (out of descriptors, for instance) is
// logged once per binding and retried after a short pause, so the loop never
// ends while the server runs. At the connection cap the listeners stop
// accepting, so new connections wait in the backlog (or, accepted just as the
// last room went, held by their listener), and resume as soon as a connection
// closes.
//
// Stopping: the listeners close first (no connection starts afterwards), then
// every open connection is closed on its I/O thread, which fails its pending and
// queued writes and wakes its waits; the handler pool drops what has not
// started and waits for the handlers that run; then the I/O threads end. The
// io_context lives as long as the last connection object (a stream handle may
// outlive the server), so no socket ever outlives the context it belongs to.

#include "platform/HttpServer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "platform/AsciiText.h"
#include "platform/TaskPool.h"
#include "platform/ThreadName.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// ---------------------------------------------------------------------------
// Response heads. Written by hand: the HTTP library always fills in a reason
// text, and an answer must be able to end its status line with the code and
// one blank.

// A connection that has sent its answer waits this long (at most the read
// time-out) for the client to close before closing itself, reading and
// dropping what the client still sends. Closing with unread input would make
// the system reset the connection, which can destroy the answer on its way.
constexpr milliseconds kLingerTime{2000};
constexpr std::size_t kReadChunk = 64 * 1024;
// The first read of a connection: most requests are a head of a few hundred
// bytes, and a large buffer for each of them costs more to map and give back
// than the request costs to serve. Later reads take kReadChunk.
constexpr std::size_t kFirstReadChunk = 4 * 1024;
// Slices of a long write, so that the write time-out bounds a stall rather
// than the whole transfer.
constexpr std::size_t kWriteSlice = 256 * 1024;
// Pause after a failed accept (out of descriptors, for instance).
constexpr milliseconds kAcceptRetryDelay{100};
// How long Stop waits for connections to finish closing on their I/O threads.
constexpr milliseconds kCloseWait{5000};

// Header text from a handler: CR and LF become blanks so that a value cannot
// start a line of its own.
std::string HeaderText(std::string_view text) {
  std::string result(text);
  std::replace_if(result.begin(), result.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return result;
}

std::string StatusLine(int status, const std::optional<std::string>& reason) {
  if (status < 100 || status > 999) status = 500;
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  if (reason) {
    line += HeaderText(*reason);
  } else {
    const auto known = http::int_to_status(static_cast<unsigned>(status));
    if (known != http::status::unknown) line.append(http::obsolete_reason(known));
  }
  line += "\r\n";
  return line;
}

void AppendHeader(std::string& head, std::string_view name, std::string_view value) {
  head += HeaderText(name);
  head += ": ";
  head += HeaderText(value);
  head += "\r\n";
}

// The head of a complete answer (see HttpResponse).
std::string CompleteHead(const HttpResponse& response) {
  std::string head = StatusLine(response.Status, response.Reason);
  std::string_view contentType = response.ContentType;
  if (contentType.empty()) {
    const std::string* fromHeaders = response.Headers.Find("Content-Type");
    contentType = fromHeaders ? std::string_view(*fromHeaders) : kHttpDefaultContentType;
  }
  AppendHeader(head, "Content-Type", contentType);
  AppendHeader(head, "Content-Length", std::to_string(response.Body.size()));
  AppendHeader(head, "Connection", "close");
  for (const auto& [name, value] : response.Headers.Items()) {
    if (SameTextAscii(name, "Content-Type") || SameTextAscii(name, "Content-Length") ||
        SameTextAscii(name, "Connection") || SameTextAscii(name, "Transfer-Encoding")) {
      continue;
    }
    AppendHeader(head, name, value);
  }
  head += "\r\n";
  return head;
}

// The head of an answer of open length (see HttpConnection::WriteHead).
std::string OpenHead(const HttpResponse& response) {
  std::string head = StatusLine(response.Status, response.Reason);
  const bool ownType = !response.ContentType.empty();
  if (ownType) {
    AppendHeader(head, "Content-Type", response.ContentType);
  } else if (!response.Headers.Contains("Content-Type")) {
    AppendHeader(head, "Content-Type", kHttpDefaultContentType);
  }
  for (const auto& [name, value] : response.Headers.Items()) {
    if (ownType && SameTextAscii(name, "Content-Type")) continue;
    AppendHeader(head, name, value);
  }
  head += "\r\n";
  return head;
}

// An answer of the layer's own: the status with its standard reason, no body.
HttpResponse LayerAnswer(int status) {
  HttpResponse answer;
  answer.Status = status;
  return answer;
}

// Splits a raw target into its path and query, neither decoded. An absolute
// target ("http://host:port/path?query") gives the path after the authority.
void SplitTarget(std::string_view target, std::string& document, std::string& query) {
  const auto questionMark = target.find('?');
  std::string_view path = target.substr(0, questionMark);
  query = questionMark == std::string_view::npos ? std::string() : std::string(target.substr(questionMark + 1));
  if (!path.empty() && path.front() != '/') {
    const auto scheme = path.find("://");
    if (scheme != std::string_view::npos) {
      const auto pathStart = path.find('/', scheme + 3);
      path = pathStart == std::string_view::npos ? std::string_view("/") : path.substr(pathStart);
    }
  }
  document = std::string(path);
}

// Every error OpenSSL queued for this thread, oldest first; clears the queue.
std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string("unknown error") : text;
}

// A TLS file that must load: a clear message when it is not even there.
void RequireFile(const std::string& path, std::string_view what) {
  if (path.empty()) throw HttpServerError("No " + std::string(what) + " is set for the TLS ports");
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    throw HttpServerError("Could not load the " + std::string(what) + " \"" + path + "\": the file does not exist");
  }
}

// A key that needs a password fails to load rather than prompting on the terminal.
int NoPassword(char*, int, int, void*) { return 0; }

// Asks clients for certificates and verifies them against ClientCaFile only:
// the store of RootCertificateFile completes the server's own chain and must
// not make its CAs trusted for clients.
void RequireClientVerification(SSL_CTX* native, const HttpTlsSettings& settings) {
  RequireFile(settings.ClientCaFile, "client CA file");
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr || X509_STORE_load_file(store, settings.ClientCaFile.c_str()) != 1 ||
      SSL_CTX_set1_verify_cert_store(native, store) != 1) {
    X509_STORE_free(store);
    throw HttpServerError("Could not load the client CA file \"" + settings.ClientCaFile + "\": " + OpenSslErrors());
  }
  X509_STORE_free(store);  // the context holds its own reference
  // The names of the accepted CAs go into the certificate request, so that a
  // client with several certificates can pick the right one.
  if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.ClientCaFile.c_str())) {
    SSL_CTX_set_client_CA_list(native, names);
  }
  ERR_clear_error();
  // Sessions resumed on a verifying server need an id context, or the resumption fails.
  static constexpr unsigned char kSessionContext[] = "sentrova-http";
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
  SSL_CTX_set_verify(native,
                     SSL_VERIFY_PEER | (settings.RequireClientCertificate ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                     nullptr);
}

// The subject of the verified client certificate of a TLS connection, or empty.
std::string ClientSubject(SSL* connection) {
  X509* certificate = SSL_get0_peer_certificate(connection);
  if (certificate == nullptr || SSL_get_verify_result(connection) != X509_V_OK) return {};
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return {};
  std::string text;
  if (X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) >= 0) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size > 0) text.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(out);
  return text;
}

void MakeTlsContext(std::optional<ssl::context>& slot, const HttpTlsSettings& settings, bool& cipherFallback) {
  auto& context = slot.emplace(ssl::context::tls_server);
  SSL_CTX* native = context.native_handle();
  ERR_clear_error();
  context.set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                      ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_default_passwd_cb(native, &NoPassword);
  // An idle connection (a monitoring stream between parts) keeps no TLS
  // record buffers.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);

  cipherFallback = SSL_CTX_set_cipher_list(native, settings.CipherList.c_str()) != 1;
  if (cipherFallback) {
    ERR_clear_error();
    if (SSL_CTX_set_cipher_list(native, OSSL_default_cipher_list()) != 1) {
      throw HttpServerError("Could not set the TLS cipher list: " + OpenSslErrors());
    }
  }

  RequireFile(settings.CertificateFile, "certificate file");
  if (SSL_CTX_use_certificate_chain_file(native, settings.CertificateFile.c_str()) != 1) {
    throw HttpServerError("Could not load the certificate file \"" + settings.CertificateFile +
                          "\": " + OpenSslErrors());
  }
  RequireFile(settings.PrivateKeyFile, "private key file");
  if (SSL_CTX_use_PrivateKey_file(native, settings.PrivateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw HttpServerError("Could not load the private key file \"" + settings.PrivateKeyFile +
                          "\": " + OpenSslErrors());
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    throw HttpServerError("The private key file \"" + settings.PrivateKeyFile +
                          "\" does not match the certificate file \"" + settings.CertificateFile +
                          "\": " + OpenSslErrors());
  }
  if (!settings.RootCertificateFile.empty()) {
    RequireFile(settings.RootCertificateFile, "root certificate file");
    if (SSL_CTX_load_verify_locations(native, settings.RootCertificateFile.c_str(), nullptr) != 1) {
      throw HttpServerError("Could not load the root certificate file \"" + settings.RootCertificateFile +
                            "\": " + OpenSslErrors());
    }
  }
  if (!settings.ClientCaFile.empty()) {
    RequireClientVerification(native, settings);
  } else if (settings.RequireClientCertificate) {
    throw HttpServerError("No client CA file is set to verify the required client certificates");
  }
}

std::string DescribeEndpoint(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

void SetCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::size_t DefaultIoThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

class ConnectionBase;

// One I/O context with the connections that live on it. Open is touched only
// by the context's own thread, so opening and closing take no lock.
struct IoContextSlot {
  asio::io_context Io{1};
  std::unordered_map<const ConnectionBase*, std::weak_ptr<ConnectionBase>> Open;
};

struct IoRuntime {
  explicit IoRuntime(std::size_t count) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, count); ++i) {
      Contexts.push_back(std::make_unique<IoContextSlot>());
    }
  }
  std::vector<std::unique_ptr<IoContextSlot>> Contexts;
};

class Session;
// The session whose handler the calling thread runs, so that Stop from a
// handler fails loudly instead of waiting for itself.
thread_local const Session* tCurrentSession = nullptr;
// The connection whose handler runs right now on its own I/O thread: its
// blocking calls must not wait for that thread.
thread_local const ConnectionBase* tInlineConnection = nullptr;

// What a session needs to know of a connection.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
  virtual ~ConnectionBase() = default;
  // Closes at once; on the connection's own I/O thread (server stop).
  virtual void FinishNow() = 0;
  IoContextSlot* Slot = nullptr;  // set before Start, never changed
};

// ---------------------------------------------------------------------------
// One Start..Stop of a server.

class Session {
public:
  // Loads TLS when a binding needs it and binds every port; throws
  // HttpServerError, leaving nothing open.
  Session(const HttpServerConfig& config, const HttpHandler& handler);
  ~Session() { Shutdown(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Begin();
  // Closes the listening sockets and waits until they are closed; the open
  // connections go on. Owner thread; once.
  void CloseListeners();
  void Shutdown();

  std::vector<std::uint16_t> Ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& listener : Listeners) {
      if (listener->Primary) ports.push_back(listener->Port);
    }
    return ports;
  }
  std::size_t OpenConnections() const { return OpenCount.load(); }
  bool IsStopping() const { return Stopping.load(); }

  // A connection is done with its socket (it has left its context's list): a
  // listener paused at the cap resumes. Any I/O thread.
  void Unregister();

  // Hands a request's handler to the pool; false when the server is stopping.
  bool RunHandler(std::function<void()> job) { return Pool.Post(std::move(job)); }

  void Log(const std::string& line) const {
    if (Config.Log) {
      try {
        Config.Log(line);
      } catch (...) {
        // The log is best effort; it never ends a connection.
      }
    }
  }

  const HttpServerConfig& Config;
  const HttpHandler& Handler;
  bool CipherFallback = false;
  std::optional<ssl::context> TlsContext;
  std::stop_source StopSource;
  std::shared_ptr<IoRuntime> Runtime;

private:
  // One per binding and I/O context: the contexts' listening sockets share the
  // binding's port (SO_REUSEPORT), so the kernel spreads new connections over
  // them and each context serves the connections it accepted itself, with no
  // hand-over to another thread.
  struct Listener {
    explicit Listener(IoContextSlot& slot)
        : Slot(slot), Executor(slot.Io.get_executor()), Acceptor(slot.Io), Retry(slot.Io) {}
    IoContextSlot& Slot;
    asio::io_context::executor_type Executor;  // one thread: the listener's work is serial
    tcp::acceptor Acceptor;
    tcp::endpoint PeerOfAccept;  // filled by the one accept under way
    std::optional<tcp::socket> Held;  // accepted beyond the cap, served on resume
    tcp::endpoint HeldPeer;
    asio::steady_timer Retry;
    std::uint16_t Port = 0;
    bool Tls = false;
    bool Paused = false;       // on its thread: stopped at the connection cap
    bool Failing = false;      // on its thread: counted in FailingInGroup
    bool Primary = false;      // the first of its binding, which names the port
    // Listeners of the binding whose accepts fail now: the failure is logged
    // when the first starts failing, the recovery when the last recovers.
    std::shared_ptr<std::atomic<int>> FailingInGroup;
  };

  void AcceptNext(Listener& listener);
  bool AtCap() const;
  // Stops listener at the connection cap until a connection closes; on its thread.
  void PauseAtCap(Listener& listener);
  void Launch(Listener& listener, tcp::socket socket, const tcp::endpoint& peer);
  void ResumeListeners();

  std::vector<std::unique_ptr<Listener>> Listeners;
  std::vector<std::thread> IoThreads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> Work;
  // Handlers that may block, on threads named "HTTP handler".
  TaskPool Pool;
  bool ShutDown = false;  // owner thread only
  std::atomic<bool> CapLogged{false};
  std::atomic<std::size_t> OpenCount{0};

  std::atomic<bool> Stopping{false};
  std::atomic<bool> AcceptClosed{false};
  std::atomic<bool> AnyPaused{false};
  // Only for Stop's wait until OpenCount reaches zero.
  TMutex Mutex;
  std::condition_variable AllClosed;
};

// ---------------------------------------------------------------------------
// One connection. Stream is the plain socket or the TLS stream over it. Every
// member below the lock is touched on the connection's I/O thread only; the write
// queue, the closed flag and the close callback are shared with the handler's
// thread and with stream handles, under the lock.

template <class Stream>
class Connection final : public ConnectionBase, public HttpConnection {
public:
  static constexpr bool IsTls = !std::is_same_v<Stream, tcp::socket>;

  Connection(Session& session, tcp::socket socket, std::uint16_t localPort, const tcp::endpoint& peer)
      : Runtime(session.Runtime),
        Owner(session),
        Executor(socket.get_executor()),
        Transport(MakeTransport(session, std::move(socket))),
        LocalPort(localPort),
        Peer(peer),
        StreamQueueLimit(session.Config.StreamQueueBytes),
        HeadTimer(Executor),
        ReadTimer(Executor),
        WriteTimer(Executor),
        LingerTimer(Executor) {}

  // Starts the state machine; on the connection's I/O thread.
  void Start() {
    Slot->Open.emplace(this, weak_from_this());
    Registered = true;
    if (Owner.IsStopping()) return Finish();
    error_code ignored;
    Lowest().set_option(tcp::no_delay(true), ignored);
    HeadTimer.expires_after(Owner.Config.HeadTimeout);
    HeadTimer.async_wait([self = Self()](error_code ec) {
      if (!ec && !self->HeadDone) self->Finish();  // the whole head took too long
    });
    Parser.emplace();
    Parser->header_limit(static_cast<std::uint32_t>(kHttpMaxHeaderBytes));
    Parser->body_limit(static_cast<std::uint64_t>(kHttpMaxBodyBytes));
    if constexpr (IsTls) {
      ArmReadTimer();  // a client that never starts its handshake is silent too
      Transport.async_handshake(ssl::stream_base::server, [self = Self()](error_code ec) {
        ++self->ReadGeneration;
        if (ec || self->Finished) return self->Finish();
        self->ReadMore();
      });
    } else {
      ReadMore();
    }
  }

  void FinishNow() override { Finish(); }

  // -- HttpConnection: the blocking interface, for the handler's thread ------

  bool WriteHead(const HttpResponse& head) override {
    BeginTakeOver();
    return BlockingWrite(OpenHead(head) + head.Body);
  }

  bool WriteRaw(std::string_view bytes) override {
    BeginTakeOver();
    return BlockingWrite(std::string(bytes));
  }

  bool IsOpen() override {
    TMutexLock lock(Mutex);
    return !Closed && !Owner.StopSource.stop_requested();
  }

  bool WaitUntilClosed(milliseconds timeout) override {
    if (tInlineConnection == this) timeout = milliseconds(0);  // nothing could close it meanwhile
    TUniqueLock lock(Mutex);
    ClosedSignal.wait_for(lock.Native(), std::max(timeout, milliseconds(0)), [this]() REQUIRES(Mutex) {
      return Closed || Owner.StopSource.stop_requested();
    });
    return Closed || Owner.StopSource.stop_requested();
  }

  std::stop_token StopToken() const override { return Owner.StopSource.get_token(); }

  std::shared_ptr<HttpStream> OpenStream(const HttpResponse& head) override;

  // -- The stream handle's side -------------------------------------------

  HttpStream::WriteResult StreamWrite(std::string bytes) {
    TMutexLock lock(Mutex);
    if (Closed) return HttpStream::WriteResult::Closed;
    // The bound is on what waits already: a client that reads is never cut
    // off for one large write, one that does not fills up and is told so.
    if (QueuedBytes >= StreamQueueLimit) return HttpStream::WriteResult::Full;
    EnqueueLocked(std::move(bytes), nullptr);
    return HttpStream::WriteResult::Queued;
  }

  std::size_t StreamQueuedBytes() {
    TMutexLock lock(Mutex);
    return QueuedBytes;
  }

  bool StreamOpen() {
    TMutexLock lock(Mutex);
    return !Closed;
  }

  void StreamSetOnClosed(std::function<void()> callback) {
    {
      TMutexLock lock(Mutex);
      if (!Closed) {
        OnClosed = std::move(callback);
        return;
      }
    }
    if (callback) callback();
  }

  // Ends the stream once what is queued has been written.
  void StreamClose() {
    {
      // After the end (and so after the server has stopped) nothing is posted.
      TMutexLock lock(Mutex);
      if (Closed) return;
    }
    asio::post(Executor, [self = Self()] {
      self->CloseAfterWrites = true;
      self->LingerIfIdle();
    });
  }

private:
  using Self_t = std::shared_ptr<Connection>;
  Self_t Self() { return std::static_pointer_cast<Connection>(shared_from_this()); }

  static Stream MakeTransport(Session& session, tcp::socket socket) {
    if constexpr (IsTls) {
      return Stream(std::move(socket), *session.TlsContext);
    } else {
      return socket;
    }
  }

  tcp::socket& Lowest() {
    if constexpr (IsTls) {
      return Transport.next_layer();
    } else {
      return Transport;
    }
  }

  // -- Reading the request --------------------------------------------------

  // Bounds the read that is about to start by the read time-out. The read's
  // completion bumps ReadGeneration, which disarms the timer.
  void ArmReadTimer() {
    const unsigned generation = ++ReadGeneration;
    ReadTimer.expires_after(Owner.Config.ReadTimeout);
    ReadTimer.async_wait([self = Self(), generation](error_code ec) {
      // A client that goes silent or away mid-request cannot be answered.
      if (!ec && generation == self->ReadGeneration) self->Finish();
    });
  }

  void ReadMore() {
    if (Finished) return;
    ArmReadTimer();
    auto space = Buffer.prepare(Buffer.capacity() == 0 ? kFirstReadChunk : kReadChunk);
    Transport.async_read_some(space, [self = Self()](error_code ec, std::size_t received) {
      ++self->ReadGeneration;  // the time-out of this read no longer applies
      if (ec || self->Finished) return self->Finish();
      self->Buffer.commit(received);
      self->Feed();
    });
  }

  void Feed() {
    auto& parser = *Parser;
    while (Buffer.size() > 0 && !parser.is_done()) {
      error_code ec;
      const std::size_t used = parser.put(Buffer.data(), ec);
      Buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec == http::error::body_limit) return SendLayerAnswer(413);
      if (ec) return SendLayerAnswer(400);
      // The parser stops after the head (it is not eager): the limit is set
      // before any of the body is taken.
      if (parser.is_header_done() && !BodyLimitSet && !SetBodyLimit()) return SendLayerAnswer(413);
      if (used == 0) break;
    }
    if (parser.is_header_done() && !HeadDone) {
      HeadDone = true;
      HeadDoneAt = Clock::now();
      HeadTimer.cancel();
    }
    if (parser.is_done()) return Dispatch();
    if (HeadDone && !BodyRateKept()) return Finish();
    if (HeadDone && !ContinueChecked) {
      ContinueChecked = true;
      const auto& header = parser.get();
      if (header.version() >= 11 && SameTextAscii(TrimBlanks(header[http::field::expect]), "100-continue")) {
        // The confirmation goes out before the next read; nothing else is queued yet.
        EnqueueInternal("HTTP/1.1 100 Continue\r\n\r\n", [self = Self()](bool ok) {
          asio::post(self->Executor, [self, ok] { ok ? self->ReadMore() : self->Finish(); });
        });
        return;
      }
    }
    ReadMore();
  }

  // With the head read and none of the body: the limit of this request's
  // body, when the configuration gives one (HttpServerConfig::BodyLimit).
  // False when the declared length is already beyond it; a chunked body is
  // stopped by the parser as soon as its chunks pass it.
  bool SetBodyLimit() {
    BodyLimitSet = true;
    if (!Owner.Config.BodyLimit) return true;
    const auto& message = Parser->get();
    HttpRequest head;
    head.Method = std::string(message.method_string());
    head.Target = std::string(message.target());
    SplitTarget(head.Target, head.Document, head.Query);
    for (const auto& field : message) head.Headers.Add(std::string(field.name_string()), std::string(field.value()));
    head.Version = static_cast<int>(message.version());
    head.LocalPort = LocalPort;
    head.Tls = IsTls;
    head.PeerAddress = Peer.address().to_string();
    head.PeerPort = Peer.port();
    const std::size_t limit = std::min(Owner.Config.BodyLimit(head), kHttpMaxBodyBytes);
    if (const auto length = Parser->content_length(); length && *length > limit) return false;
    Parser->body_limit(static_cast<std::uint64_t>(limit));
    return true;
  }

  // After the grace period the body must arrive at the configured minimum
  // rate, so that a client trickling bytes cannot hold the connection.
  bool BodyRateKept() const {
    const std::size_t rate = Owner.Config.MinBodyBytesPerSecond;
    if (rate == 0) return true;
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - HeadDoneAt);
    const auto grace = Owner.Config.BodyGracePeriod;
    if (elapsed <= grace) return true;
    const auto counted = static_cast<std::uint64_t>((elapsed - grace).count());
    const std::uint64_t received = Parser->get().body().size();
    return received * 1000 >= counted * rate;
  }

  void Dispatch() {
    HeadTimer.cancel();
    auto message = Parser->release();
    Parser.reset();
    InputLeftOver = Buffer.size() > 0;  // a second request: one answer only, then linger
    Buffer = {};  // nothing more is read into it; give its memory back
    auto request = std::make_shared<HttpRequest>();
    request->Method = std::string(message.method_string());
    request->Target = std::string(message.target());
    SplitTarget(request->Target, request->Document, request->Query);
    for (const auto& field : message) {
      request->Headers.Add(std::string(field.name_string()), std::string(field.value()));
    }
    request->Body = std::move(message.body());
    request->Version = static_cast<int>(message.version());
    request->LocalPort = LocalPort;
    request->Tls = IsTls;
    if constexpr (IsTls) request->ClientCertificateSubject = ClientSubject(Transport.native_handle());
    request->PeerAddress = Peer.address().to_string();
    request->PeerPort = Peer.port();
    if (Owner.Config.RunInline && Owner.Config.RunInline(*request)) {
      tInlineConnection = this;
      RunHandler(*request);
      tInlineConnection = nullptr;
      return;
    }
    if (!Owner.RunHandler([self = Self(), request] { self->RunHandler(*request); })) Finish();
  }

  // On a handler thread.
  void RunHandler(const HttpRequest& request) {
    HttpResponse response;
    bool failed = false;
    tCurrentSession = &Owner;
    try {
      Owner.Handler(request, response, *this);
    } catch (...) {
      // The exception's text may hold internals; the client learns only that it failed.
      failed = true;
    }
    tCurrentSession = nullptr;
    if (TakenOver) {
      // A stream handle decides the end of its connection; a handler that
      // wrote on its own thread is done with it now.
      if (!StreamOpened) {
        asio::post(Executor, [self = Self()] {
          self->CloseAfterWrites = true;
          self->LingerIfIdle();
        });
      }
      return;
    }
    if (failed) response = LayerAnswer(500);
    const bool withBody = !SameTextAscii(request.Method, "HEAD");
    asio::post(Executor, [self = Self(), response = std::move(response), withBody]() mutable {
      self->SendComplete(std::move(response), withBody);
    });
  }

  void SendLayerAnswer(int status) { SendComplete(LayerAnswer(status), true); }

  void SendComplete(HttpResponse response, bool withBody) {
    HeadTimer.cancel();
    ++ReadGeneration;
    std::string head = CompleteHead(response);
    // Small answers go out in one write: one segment, one TLS record.
    if (withBody && response.Body.size() <= kReadChunk) {
      head += response.Body;
      EnqueueInternal(std::move(head), nullptr);
    } else {
      EnqueueInternal(std::move(head), nullptr);
      if (withBody && !response.Body.empty()) EnqueueInternal(std::move(response.Body), nullptr);
    }
    CloseAfterWrites = true;
    LingerIfIdle();
  }

  // -- Taking over ------------------------------------------------------------

  // On the handler's thread, before its first own write.
  void BeginTakeOver() {
    if (TakenOver) return;
    TakenOver = true;
    asio::post(Executor, [self = Self()] { self->WatchForHangUp(); });
  }

  // A taken-over connection reads nothing more of the request; a read that
  // ends (the client closed, even only its sending side) ends the connection.
  void WatchForHangUp() {
    if (Finished || Watching) return;
    Watching = true;
    Transport.async_read_some(asio::buffer(Sink), [self = Self()](error_code ec, std::size_t) {
      self->Watching = false;
      if (self->Lingering) return self->Linger();  // cancelled to make room for the close
      if (ec) return self->Finish();
      self->WatchForHangUp();  // input on a stream is dropped
    });
  }

  bool BlockingWrite(std::string bytes) {
    if (tInlineConnection == this) {
      // The thread that would write is this one: queue and go on.
      TMutexLock lock(Mutex);
      if (Closed) return false;
      EnqueueLocked(std::move(bytes), nullptr);
      return true;
    }
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    {
      TMutexLock lock(Mutex);
      if (Closed) return false;
      EnqueueLocked(std::move(bytes), [done](bool ok) { done->set_value(ok); });
    }
    return result.get();
  }

  // -- Writing ------------------------------------------------------------------

  struct Chunk {
    std::string Bytes;
    std::size_t Written = 0;
    std::function<void(bool)> Done;  // told whether the chunk went out; may be empty
  };

  void EnqueueInternal(std::string bytes, std::function<void(bool)> done) {
    bool closed;
    {
      TMutexLock lock(Mutex);
      closed = Closed;
      if (!closed) EnqueueLocked(std::move(bytes), std::move(done));
    }
    if (closed && done) done(false);
  }

  void EnqueueLocked(std::string bytes, std::function<void(bool)> done) REQUIRES(Mutex) {
    QueuedBytes += bytes.size();
    Queue.push_back(Chunk{std::move(bytes), 0, std::move(done)});
    if (!Writing) {
      Writing = true;
      asio::post(Executor, [self = Self()] { self->WriteNext(); });
    }
  }

  void WriteNext() {
    const char* data = nullptr;
    std::size_t size = 0;
    {
      TMutexLock lock(Mutex);
      if (Closed) return;
      if (Queue.empty()) {
        Writing = false;
      } else {
        const Chunk& front = Queue.front();
        data = front.Bytes.data() + front.Written;
        size = std::min(front.Bytes.size() - front.Written, kWriteSlice);
      }
    }
    if (data == nullptr) return LingerIfIdle();
    const unsigned generation = ++WriteGeneration;
    WriteTimer.expires_after(Owner.Config.WriteTimeout);
    WriteTimer.async_wait([self = Self(), generation](error_code ec) {
      // A client that stops reading cannot hold the connection.
      if (!ec && generation == self->WriteGeneration) self->Finish();
    });
    Transport.async_write_some(asio::buffer(data, size), [self = Self()](error_code ec, std::size_t written) {
      ++self->WriteGeneration;
      if (ec) return self->Finish();
      std::function<void(bool)> done;
      {
        TMutexLock lock(self->Mutex);
        if (self->Closed || self->Queue.empty()) return;
        Chunk& front = self->Queue.front();
        front.Written += written;
        self->QueuedBytes -= written;
        if (front.Written == front.Bytes.size()) {
          done = std::move(front.Done);
          self->Queue.pop_front();
        }
      }
      if (done) done(true);
      self->WriteNext();
    });
  }

  // -- Closing ------------------------------------------------------------------

  void LingerIfIdle() {
    if (!CloseAfterWrites || Lingering || Finished) return;
    {
      TMutexLock lock(Mutex);
      if (Writing || !Queue.empty()) return;  // WriteNext comes back here when done
    }
    Lingering = true;
    const auto linger = std::min(kLingerTime, Owner.Config.ReadTimeout);
    LingerTimer.expires_after(linger);
    LingerTimer.async_wait([self = Self()](error_code ec) {
      if (!ec) self->Finish();
    });
    if (Watching) {
      // The hang-up watch comes back through Linger once cancelled.
      error_code ignored;
      Lowest().cancel(ignored);
      return;
    }
    Linger();
  }

  // Ends the connection after the last byte was written: TLS close_notify,
  // then our side of the TCP connection, then drains what the client still
  // sends until it closes or the linger time passes.
  void Linger() {
    if (Finished) return;
    if constexpr (IsTls) {
      Transport.async_shutdown([self = Self()](error_code) { self->ShutdownSendAndDrain(); });
    } else {
      // A request read to its end with nothing after it leaves the client
      // nothing more to send: close at once (our FIN follows the answer),
      // sparing a wait for the client's own close on every connection.
      // Anything more in the socket (a second request, the rest of a refused
      // body) is drained first, so that the close cannot reset the connection
      // and lose the answer on its way.
      error_code ec;
      if (!InputLeftOver && Lowest().available(ec) == 0 && !ec) return Finish();
      ShutdownSendAndDrain();
    }
  }

  void ShutdownSendAndDrain() {
    if (Finished) return;
    error_code ignored;
    Lowest().shutdown(asio::socket_base::shutdown_send, ignored);
    Drain();
  }

  void Drain() {
    Lowest().async_read_some(asio::buffer(Sink), [self = Self()](error_code ec, std::size_t) {
      if (ec || self->Finished) return self->Finish();
      self->Drain();
    });
  }

  // Closes the socket, fails what is queued and tells whoever waits. Once.
  void Finish() {
    if (Finished) return;
    Finished = true;
    HeadTimer.cancel();
    ReadTimer.cancel();
    WriteTimer.cancel();
    LingerTimer.cancel();
    // The close alone ends the connection (FIN, or a reset when the client's
    // bytes are left unread); the socket is ours only, so no shutdown first.
    error_code ignored;
    Lowest().close(ignored);
    std::deque<Chunk> failed;
    std::function<void()> onClosed;
    {
      TMutexLock lock(Mutex);
      Closed = true;
      QueuedBytes = 0;
      failed.swap(Queue);
      onClosed = std::move(OnClosed);
      ClosedSignal.notify_all();
    }
    for (auto& chunk : failed) {
      if (chunk.Done) chunk.Done(false);
    }
    if (Registered) {
      Slot->Open.erase(this);
      Owner.Unregister();
    }
    if (onClosed) {
      try {
        onClosed();
      } catch (...) {
        // The owner of the stream handles its own failures.
      }
    }
  }

  const std::shared_ptr<IoRuntime> Runtime;  // first: outlives the sockets below
  Session& Owner;
  asio::any_io_executor Executor;  // the connection's I/O context
  Stream Transport;
  const std::uint16_t LocalPort;
  const tcp::endpoint Peer;  // as the accept gave it
  // Copied: a stream handle may outlive the server, and a closed stream never
  // reaches the server again.
  const std::size_t StreamQueueLimit;

  asio::steady_timer HeadTimer;
  asio::steady_timer ReadTimer;
  asio::steady_timer WriteTimer;
  asio::steady_timer LingerTimer;
  unsigned ReadGeneration = 0;
  unsigned WriteGeneration = 0;
  std::optional<http::request_parser<http::string_body>> Parser;
  boost::beast::flat_buffer Buffer;
  char Sink[512];
  Clock::time_point HeadDoneAt{};
  bool HeadDone = false;
  bool ContinueChecked = false;
  bool BodyLimitSet = false;
  bool Watching = false;
  bool Registered = false;  // in its context's list, counted as open
  bool CloseAfterWrites = false;
  bool Lingering = false;
  bool Finished = false;
  // Until a request was read to its end with no byte after it.
  bool InputLeftOver = true;
  // Set on the handler's thread before the I/O thread learns of it through a post.
  std::atomic<bool> TakenOver{false};
  std::atomic<bool> StreamOpened{false};

  TMutex Mutex;
  std::condition_variable ClosedSignal;
  bool Closed GUARDED_BY(Mutex) = false;
  bool Writing GUARDED_BY(Mutex) = false;
  std::size_t QueuedBytes GUARDED_BY(Mutex) = 0;
  std::deque<Chunk> Queue GUARDED_BY(Mutex);
  std::function<void()> OnClosed GUARDED_BY(Mutex);
};

// The handle a handler gets for a stream; letting the last copy go ends the
// stream after what is queued.
template <class Stream>
class StreamHandle final : public HttpStream {
public:
  explicit StreamHandle(std::shared_ptr<Connection<Stream>> connection) : Target(std::move(connection)) {}
  ~StreamHandle() override { Target->StreamClose(); }

  WriteResult Write(std::string bytes) override { return Target->StreamWrite(std::move(bytes)); }
  bool IsOpen() const override { return Target->StreamOpen(); }
  void Close() override { Target->StreamClose(); }
  void SetOnClosed(std::function<void()> callback) override { Target->StreamSetOnClosed(std::move(callback)); }
  std::size_t QueuedBytes() const override { return Target->StreamQueuedBytes(); }

private:
  std::shared_ptr<Connection<Stream>> Target;
};

template <class Stream>
std::shared_ptr<HttpStream> Connection<Stream>::OpenStream(const HttpResponse& head) {
  StreamOpened = true;
  BeginTakeOver();
  EnqueueInternal(OpenHead(head) + head.Body, nullptr);
  return std::make_shared<StreamHandle<Stream>>(Self());
}

using PlainConnection = Connection<tcp::socket>;
using TlsConnection = Connection<ssl::stream<tcp::socket>>;

// ---------------------------------------------------------------------------
// Session

Session::Session(const HttpServerConfig& config, const HttpHandler& handler)
    : Config(config),
      Handler(handler),
      Runtime(std::make_shared<IoRuntime>(config.IoThreads ? config.IoThreads : DefaultIoThreads())),
      Pool("HTTP handler", config.HandlerThreads) {
  const bool needsTls = std::any_of(config.Bindings.begin(), config.Bindings.end(),
                                    [](const HttpBinding& binding) { return binding.Tls; });
  if (needsTls) MakeTlsContext(TlsContext, config.Tls, CipherFallback);

  for (const auto& binding : config.Bindings) {
    error_code ec;
    const auto address = asio::ip::make_address(binding.Address, ec);
    if (ec) throw HttpServerError("Invalid listening address \"" + binding.Address + "\"");
    tcp::endpoint endpoint(address, binding.Port);
    const auto refused = [&endpoint](const error_code& why) {
      return HttpServerError("Could not bind socket to " + DescribeEndpoint(endpoint) + ": " + why.message());
    };
    // A listening socket on the port, of any program, ours included, fails a
    // bind without SO_REUSEPORT: so a busy port is refused as before, and a
    // second instance cannot silently share this one's port.
    if (binding.Port != 0) {
      tcp::acceptor probe(Runtime->Contexts.front()->Io);
      probe.open(endpoint.protocol(), ec);
      if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) probe.bind(endpoint, ec);
      if (ec) throw refused(ec);
    }
    auto failing = std::make_shared<std::atomic<int>>(0);
    for (auto& slot : Runtime->Contexts) {
      auto listener = std::make_unique<Listener>(*slot);
      listener->Tls = binding.Tls;
      listener->Primary = slot == Runtime->Contexts.front();
      listener->FailingInGroup = failing;
      auto& acceptor = listener->Acceptor;
      acceptor.open(endpoint.protocol(), ec);
      if (!ec) {
        SetCloseOnExec(acceptor.native_handle());
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
      }
      if (!ec) {
        const int on = 1;
        if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
          ec = error_code(errno, asio::error::get_system_category());
        }
      }
      if (!ec) acceptor.bind(endpoint, ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) throw refused(ec);
      listener->Port = acceptor.local_endpoint(ec).port();
      endpoint.port(listener->Port);  // an ephemeral port: the others join the first's
      Listeners.push_back(std::move(listener));
    }
  }
}

void Session::Begin() {
  for (auto& context : Runtime->Contexts) Work.push_back(asio::make_work_guard(context->Io));
  for (auto& listener : Listeners) {
    asio::post(listener->Executor, [this, raw = listener.get()] { AcceptNext(*raw); });
  }
  for (std::size_t i = 0; i < Runtime->Contexts.size(); ++i) {
    IoThreads.emplace_back([runtime = Runtime, i] {
      SetCurrentThreadName("HTTP I/O");
      for (;;) {
        try {
          runtime->Contexts[i]->Io.run();
          return;
        } catch (...) {
          // Out of memory in a completion: the others still need serving.
        }
      }
    });
  }
}

bool Session::AtCap() const { return OpenCount.load() >= std::max<std::size_t>(1, Config.MaxConnections); }

void Session::PauseAtCap(Listener& listener) {
  listener.Paused = true;
  AnyPaused.store(true);
  if (!CapLogged.exchange(true)) {
    Log("Connection limit of " + std::to_string(Config.MaxConnections) +
        " reached; new connections wait until one closes");
  }
  // A connection that closed between the count and the pause found no
  // listener to resume.
  ResumeListeners();
}

void Session::AcceptNext(Listener& listener) {
  if (Stopping.load() || AcceptClosed.load()) return;
  if (AtCap()) return PauseAtCap(listener);
  if (listener.Held) {
    // Taken while the other listeners filled the last room: served first.
    tcp::socket socket = std::move(*listener.Held);
    listener.Held.reset();
    Launch(listener, std::move(socket), listener.HeldPeer);
    return AcceptNext(listener);
  }
  listener.Acceptor.async_accept(listener.PeerOfAccept, [this, &listener](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !listener.Acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory, or a connection reset before it was
      // taken: say so once, pause, and go on accepting.
      if (!listener.Failing) {
        listener.Failing = true;
        if (listener.FailingInGroup->fetch_add(1) == 0) {
          Log("Accepting on port " + std::to_string(listener.Port) + " failed: " + ec.message() + "; retrying");
        }
      }
      listener.Retry.expires_after(kAcceptRetryDelay);
      listener.Retry.async_wait([this, &listener](error_code waitError) {
        if (!waitError) AcceptNext(listener);
      });
      return;
    }
    if (listener.Failing) {
      listener.Failing = false;
      if (listener.FailingInGroup->fetch_sub(1) == 1) {
        Log("Accepting on port " + std::to_string(listener.Port) + " works again");
      }
    }
    if (AtCap()) {
      // Every listener had an accept under way when the last room went: this
      // connection waits, held like one in the backlog, until one closes.
      listener.Held.emplace(std::move(socket));
      listener.HeldPeer = listener.PeerOfAccept;
      return PauseAtCap(listener);
    }
    Launch(listener, std::move(socket), listener.PeerOfAccept);
    AcceptNext(listener);
  });
}

void Session::Launch(Listener& listener, tcp::socket socket, const tcp::endpoint& peer) {
  IoContextSlot& slot = listener.Slot;
  if (Stopping.load()) return;  // the socket closes with it
  SetCloseOnExec(socket.native_handle());
  std::shared_ptr<ConnectionBase> connection;
  std::function<void()> start;
  try {
    if (listener.Tls) {
      auto tls = std::make_shared<TlsConnection>(*this, std::move(socket), listener.Port, peer);
      start = [tls] { tls->Start(); };
      connection = tls;
    } else {
      auto plain = std::make_shared<PlainConnection>(*this, std::move(socket), listener.Port, peer);
      start = [plain] { plain->Start(); };
      connection = plain;
    }
  } catch (...) {
    return;  // no memory for it: the socket closes with it
  }
  connection->Slot = &slot;
  OpenCount.fetch_add(1);
  // Start registers it on its context; Stop's sweep of that context comes
  // after this post, so it finds the connection there.
  asio::post(slot.Io, std::move(start));
}

void Session::Unregister() {
  if (OpenCount.fetch_sub(1) == 1 && Stopping.load()) {
    TMutexLock lock(Mutex);
    AllClosed.notify_all();
  }
  ResumeListeners();
}

void Session::ResumeListeners() {
  if (!AnyPaused.load() || AtCap()) return;
  if (!AnyPaused.exchange(false)) return;  // another closing connection resumes them
  for (auto& listener : Listeners) {
    asio::post(listener->Executor, [this, raw = listener.get()] {
      if (!raw->Paused) return;
      raw->Paused = false;
      if (CapLogged.exchange(false)) Log("Accepting new connections again");
      AcceptNext(*raw);
    });
  }
}

void Session::CloseListeners() {
  if (AcceptClosed.exchange(true)) return;
  std::vector<std::future<void>> closed;
  for (auto& listener : Listeners) {
    auto done = std::make_shared<std::promise<void>>();
    closed.push_back(done->get_future());
    asio::post(listener->Executor, [raw = listener.get(), done] {
      error_code ignored;
      raw->Acceptor.close(ignored);
      raw->Held.reset();  // a connection held at the cap closes with its listener
      raw->Retry.cancel();
      done->set_value();
    });
  }
  for (auto& done : closed) {
    if (!IoThreads.empty()) done.wait();
  }
}

void Session::Shutdown() {
  if (ShutDown) return;
  ShutDown = true;
  StopSource.request_stop();

  // No connection starts from here on.
  CloseListeners();
  Stopping.store(true);
  // Every open connection is closed on its own thread.
  for (auto& context : Runtime->Contexts) {
    asio::post(context->Io, [slot = context.get()] {
      std::vector<std::shared_ptr<ConnectionBase>> open;
      for (const auto& [key, weak] : slot->Open) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
      }
      for (auto& connection : open) connection->FinishNow();
    });
  }
  // Handlers still running see their writes fail and their waits wake.
  Pool.Shutdown();
  {
    TUniqueLock lock(Mutex);
    AllClosed.wait_for(lock.Native(), kCloseWait, [this] { return OpenCount.load() == 0; });
  }
  Work.clear();
  for (auto& context : Runtime->Contexts) context->Io.stop();
  for (auto& thread : IoThreads) thread.join();
  IoThreads.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpServer

struct HttpServer::Impl {
  HttpServerConfig Config;
  HttpHandler Handler;
  mutable TMutex Mutex;                                // guards Running for the queries
  std::unique_ptr<Session> Running GUARDED_BY(Mutex);  // set while active
  std::atomic<bool> CipherFallback{false};
};

HttpServer::HttpServer(HttpServerConfig config, HttpHandler handler) : State(std::make_unique<Impl>()) {
  State->Config = std::move(config);
  State->Handler = std::move(handler);
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  {
    TMutexLock lock(State->Mutex);
    if (State->Running) return;
  }
  auto session = std::make_unique<Session>(State->Config, State->Handler);
  session->Begin();
  State->CipherFallback.store(session->CipherFallback);
  TMutexLock lock(State->Mutex);
  State->Running = std::move(session);
}

void HttpServer::Stop() {
  std::unique_ptr<Session> session;
  {
    TMutexLock lock(State->Mutex);
    if (State->Running && tCurrentSession == State->Running.get()) {
      throw std::logic_error("HttpServer::Stop called from one of its own handlers");
    }
    session = std::move(State->Running);
  }
  if (session) session->Shutdown();
}

void HttpServer::StopAccepting() {
  Session* session;
  {
    TMutexLock lock(State->Mutex);
    session = State->Running.get();
  }
  // Start, Stop and this run on the owner thread only, so the session stays.
  if (session) session->CloseListeners();
}

bool HttpServer::Active() const {
  TMutexLock lock(State->Mutex);
  return State->Running != nullptr;
}

std::vector<std::uint16_t> HttpServer::BoundPorts() const {
  TMutexLock lock(State->Mutex);
  return State->Running ? State->Running->Ports() : std::vector<std::uint16_t>{};
}

bool HttpServer::CipherListFallbackUsed() const { return State->CipherFallback.load(); }

std::size_t HttpServer::OpenConnectionCount() const {
  TMutexLock lock(State->Mutex);
  return State->Running ? State->Running->OpenConnections() : 0;
}

}  // namespace sentrova::platform
