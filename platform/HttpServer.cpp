// The HTTP/HTTPS server layer over Boost.Beast (request parsing) and Asio with
// its OpenSSL stream (sockets, TLS). Nothing of Boost leaves this file.
//
// Threads: one accept thread per started server runs an io_context with every
// listening socket; each accepted connection gets its own std::thread with an
// io_context of its own, which only that thread runs. The connection's I/O is
// asynchronous only so that a timer can bound each read and write; the thread
// runs its io_context until the single pending operation completes, so the
// handler sees plain blocking calls.
//
// Stopping: the accept thread is stopped and joined first (so no connection
// starts afterwards), then every open connection's socket is shut down, which
// fails its pending and future reads and writes and wakes its waits, and then
// every connection thread is joined. A connection's descriptor stays in the
// registry until its thread has left it, and is closed only afterwards, so Stop
// never shuts down a descriptor that was closed and reused.

#include "platform/HttpServer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/AsciiText.h"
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
// Slices of a long write, so that the write time-out bounds a stall rather
// than the whole transfer.
constexpr std::size_t kWriteSlice = 256 * 1024;
// Retry delay after a failed accept (out of descriptors, for instance).
constexpr milliseconds kAcceptRetryDelay{50};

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

using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using TlsStream = ssl::stream<Socket>;

// What one connection's thread owns. Member order matters: the sockets go
// before the io_context they belong to.
struct ConnectionState {
  asio::io_context Io{1};
  std::optional<Socket> Plain;  // the accepted socket; moved into Tls on TLS bindings
  std::optional<TlsStream> Tls;
};

// The server's record of one connection thread.
struct ConnectionSlot {
  std::thread Thread;
  // Guarded by the owning Session's Mutex (a lock of another object, which an
  // annotation here cannot name); -1 once the thread no longer uses it.
  int Fd = -1;
  std::atomic<bool> Finished{false};
};

class Session;
// The session whose connection the calling thread serves, so that Stop from a
// handler fails loudly instead of waiting for itself.
thread_local const Session* tCurrentSession = nullptr;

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
  void Shutdown();

  std::vector<std::uint16_t> Ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& listener : Listeners) ports.push_back(listener->Port);
    return ports;
  }
  std::size_t OpenConnections() const {
    TMutexLock lock(Mutex);
    return static_cast<std::size_t>(std::count_if(Connections.begin(), Connections.end(),
                                                  [](const auto& slot) { return !slot->Finished.load(); }));
  }

  const HttpServerConfig& Config;
  const HttpHandler& Handler;
  bool CipherFallback = false;
  std::optional<ssl::context> TlsContext;
  std::stop_source StopSource;

private:
  struct Listener {
    explicit Listener(asio::io_context& io) : Acceptor(io), Retry(io) {}
    tcp::acceptor Acceptor;
    asio::steady_timer Retry;
    std::uint16_t Port = 0;
    bool Tls = false;
  };

  void AcceptNext(Listener& listener);
  void Launch(const Listener& listener, std::unique_ptr<ConnectionState> state);
  void RunConnection(ConnectionState& state, std::uint16_t port, bool tls, ConnectionSlot& slot);

  asio::io_context AcceptIo{1};
  std::vector<std::unique_ptr<Listener>> Listeners;
  std::thread AcceptThread;
  bool ShutDown = false;  // owner thread only

  mutable TMutex Mutex;
  bool Stopping GUARDED_BY(Mutex) = false;
  std::list<std::unique_ptr<ConnectionSlot>> Connections GUARDED_BY(Mutex);
};

// ---------------------------------------------------------------------------
// One connection, served on its own thread. Stream is the plain socket or the
// TLS stream over it; Lowest is the socket itself.

template <class Stream>
class ConnectionServer final : public HttpConnection {
public:
  ConnectionServer(Session& session, asio::io_context& io, Stream& stream, Socket& lowest,
                   std::uint16_t localPort, bool tls)
      : Owner(session), Io(io), Transport(stream), Lowest(lowest), LocalPort(localPort), Tls(tls) {}

  // Serves the connection up to the point where it may be closed. Never throws.
  void Serve() {
    try {
      ServeRequest();
    } catch (...) {
      // Nothing from a client may take the thread down; the caller closes.
    }
  }

  bool WriteHead(const HttpResponse& head) override {
    TakenOver = true;
    std::string text = OpenHead(head);
    text += head.Body;
    return WriteOrClose(text);
  }

  bool WriteRaw(std::string_view bytes) override {
    TakenOver = true;
    return WriteOrClose(bytes);
  }

  bool IsOpen() override { return !WaitUntilClosed(milliseconds(0)); }

  bool WaitUntilClosed(milliseconds timeout) override {
    const auto deadline = Clock::now() + std::max(timeout, milliseconds(0));
    while (Open) {
      if (Owner.StopSource.stop_requested()) {
        Open = false;
        break;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      // Only a hang-up wakes the wait: input the client sends meanwhile is not
      // read, and must not turn the wait into a busy loop. Stop shuts the
      // socket down, which also counts as a hang-up.
      pollfd entry{Lowest.native_handle(), POLLRDHUP, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (ready > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)) {
        Open = false;
        break;
      }
      if (Clock::now() >= deadline) {
        if (Owner.StopSource.stop_requested()) Open = false;
        break;
      }
    }
    return !Open;
  }

  std::stop_token StopToken() const override { return Owner.StopSource.get_token(); }

private:
  enum class ReadOutcome { Complete, Dropped, Malformed, TooLarge };

  // Completion of one timed operation; works for both handler signatures.
  struct Completion {
    error_code* Result;
    std::size_t* Bytes;
    bool* Completed;
    asio::steady_timer* Timer;
    void operator()(error_code ec, std::size_t bytes) const {
      *Completed = true;
      *Result = ec;
      *Bytes = bytes;
      Timer->cancel();
    }
    void operator()(error_code ec) const { (*this)(ec, 0); }
  };

  // Starts one asynchronous operation and runs this connection's io_context
  // until it completes; the operation is cancelled when timeout passes first.
  template <class Initiate>
  error_code RunTimed(milliseconds timeout, Initiate&& initiate, std::size_t* bytes = nullptr) {
    error_code result;
    std::size_t transferred = 0;
    bool completed = false;
    bool timedOut = false;
    asio::steady_timer timer(Io);
    timer.expires_after(timeout);
    timer.async_wait([&](error_code ec) {
      if (!ec && !completed) {
        timedOut = true;
        error_code ignored;
        Lowest.cancel(ignored);
      }
    });
    initiate(Completion{&result, &transferred, &completed, &timer});
    Io.restart();
    Io.run();
    if (bytes) *bytes = transferred;
    if (result && timedOut) return asio::error::timed_out;
    return result;
  }

  // Writes everything, each slice bounded by the write time-out.
  error_code WriteAll(std::string_view data) {
    while (!data.empty()) {
      const std::size_t slice = std::min(data.size(), kWriteSlice);
      std::size_t written = 0;
      const error_code ec = RunTimed(
          Owner.Config.WriteTimeout,
          [&](Completion done) { Transport.async_write_some(asio::buffer(data.data(), slice), done); }, &written);
      if (ec) return ec;
      data.remove_prefix(written);
    }
    return {};
  }

  bool WriteOrClose(std::string_view bytes) {
    if (!Open || Owner.StopSource.stop_requested()) {
      Open = false;
      return false;
    }
    if (WriteAll(bytes)) {
      Open = false;
      return false;
    }
    return true;
  }

  void ServeRequest() {
    error_code ec;
    const auto peer = Lowest.remote_endpoint(ec);
    if (ec) return;
    if constexpr (!std::is_same_v<Stream, Socket>) {
      ec = RunTimed(Owner.Config.ReadTimeout,
                    [&](Completion done) { Transport.async_handshake(ssl::stream_base::server, done); });
      if (ec) return;
    }

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kHttpMaxHeaderBytes));
    parser.body_limit(static_cast<std::uint64_t>(kHttpMaxBodyBytes));
    switch (ReadRequest(parser)) {
      case ReadOutcome::Dropped:
        return;
      case ReadOutcome::Malformed:
        SendLayerAnswer(400);
        return;
      case ReadOutcome::TooLarge:
        SendLayerAnswer(413);
        return;
      case ReadOutcome::Complete:
        break;
    }

    HttpRequest request;
    auto message = parser.release();
    request.Method = std::string(message.method_string());
    request.Target = std::string(message.target());
    SplitTarget(request.Target, request.Document, request.Query);
    for (const auto& field : message) request.Headers.Add(std::string(field.name_string()), std::string(field.value()));
    request.Body = std::move(message.body());
    request.Version = static_cast<int>(message.version());
    request.LocalPort = LocalPort;
    request.Tls = Tls;
    if constexpr (!std::is_same_v<Stream, Socket>) {
      request.ClientCertificateSubject = ClientSubject(Transport.native_handle());
    }
    request.PeerAddress = peer.address().to_string();
    request.PeerPort = peer.port();

    HttpResponse response;
    bool failed = false;
    try {
      Owner.Handler(request, response, *this);
    } catch (...) {
      // The exception's text may hold internals; the client learns only that it failed.
      failed = true;
    }
    if (TakenOver) {
      CloseGracefully();
      return;
    }
    if (failed) response = LayerAnswer(500);
    SendComplete(response, !SameTextAscii(request.Method, "HEAD"));
  }

  ReadOutcome ReadRequest(http::request_parser<http::string_body>& parser) {
    boost::beast::flat_buffer buffer;
    bool continueChecked = false;
    for (;;) {
      while (buffer.size() > 0 && !parser.is_done()) {
        error_code ec;
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) break;
        if (ec == http::error::body_limit) return ReadOutcome::TooLarge;
        if (ec) return ReadOutcome::Malformed;
        if (used == 0) break;
      }
      if (parser.is_done()) return ReadOutcome::Complete;
      if (parser.is_header_done() && !continueChecked) {
        continueChecked = true;
        const auto& header = parser.get();
        if (header.version() >= 11 && SameTextAscii(TrimBlanks(header[http::field::expect]), "100-continue")) {
          if (WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return ReadOutcome::Dropped;
        }
      }
      // Each read waits at most the read time-out for new bytes; a client that
      // goes silent or away mid-request cannot be answered, so it is dropped.
      std::size_t received = 0;
      const auto space = buffer.prepare(kReadChunk);
      const error_code ec = RunTimed(
          Owner.Config.ReadTimeout, [&](Completion done) { Transport.async_read_some(space, done); }, &received);
      if (ec) return ReadOutcome::Dropped;
      buffer.commit(received);
    }
  }

  void SendLayerAnswer(int status) {
    SendComplete(LayerAnswer(status), true);
  }

  void SendComplete(const HttpResponse& response, bool withBody) {
    const std::string head = CompleteHead(response);
    // Small answers go out in one write: one segment, one TLS record.
    bool ok;
    if (withBody && response.Body.size() <= kReadChunk) {
      ok = WriteOrClose(head + response.Body);
    } else {
      ok = WriteOrClose(head) && (!withBody || WriteOrClose(response.Body));
    }
    if (ok) CloseGracefully();
  }

  // Ends the connection after the last byte was written: TLS close_notify,
  // then our side of the TCP connection, then drains what the client still
  // sends until it closes or the linger time passes.
  void CloseGracefully() {
    if (!Open || Owner.StopSource.stop_requested()) return;
    const auto linger = std::min(kLingerTime, Owner.Config.ReadTimeout);
    const auto deadline = Clock::now() + linger;
    if constexpr (!std::is_same_v<Stream, Socket>) {
      RunTimed(linger, [&](Completion done) { Transport.async_shutdown(done); });
    }
    error_code ignored;
    Lowest.shutdown(asio::socket_base::shutdown_send, ignored);
    char sink[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left <= milliseconds(0)) break;
      if (RunTimed(left, [&](Completion done) { Lowest.async_read_some(asio::buffer(sink), done); })) break;
    }
  }

  Session& Owner;
  asio::io_context& Io;
  Stream& Transport;
  Socket& Lowest;
  const std::uint16_t LocalPort;
  const bool Tls;
  bool Open = true;
  bool TakenOver = false;
};

// ---------------------------------------------------------------------------
// Session

Session::Session(const HttpServerConfig& config, const HttpHandler& handler) : Config(config), Handler(handler) {
  const bool needsTls = std::any_of(config.Bindings.begin(), config.Bindings.end(),
                                    [](const HttpBinding& binding) { return binding.Tls; });
  if (needsTls) MakeTlsContext(TlsContext, config.Tls, CipherFallback);

  for (const auto& binding : config.Bindings) {
    error_code ec;
    const auto address = asio::ip::make_address(binding.Address, ec);
    if (ec) throw HttpServerError("Invalid listening address \"" + binding.Address + "\"");
    const tcp::endpoint endpoint(address, binding.Port);
    auto listener = std::make_unique<Listener>(AcceptIo);
    listener->Tls = binding.Tls;
    auto& acceptor = listener->Acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
      SetCloseOnExec(acceptor.native_handle());
      acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw HttpServerError("Could not bind socket to " + DescribeEndpoint(endpoint) + ": " + ec.message());
    listener->Port = acceptor.local_endpoint(ec).port();
    Listeners.push_back(std::move(listener));
  }
}

void Session::Begin() {
  for (auto& listener : Listeners) AcceptNext(*listener);
  AcceptThread = std::thread([this] {
    for (;;) {
      try {
        AcceptIo.run();
        return;
      } catch (...) {
        // Out of memory while launching a connection: keep accepting.
      }
    }
  });
}

void Session::AcceptNext(Listener& listener) {
  auto state = std::make_unique<ConnectionState>();
  asio::io_context& connectionIo = state->Io;
  listener.Acceptor.async_accept(
      connectionIo, [this, &listener, state = std::move(state)](error_code ec, Socket socket) mutable {
        if (ec == asio::error::operation_aborted || !listener.Acceptor.is_open()) return;
        if (ec) {
          listener.Retry.expires_after(kAcceptRetryDelay);
          listener.Retry.async_wait([this, &listener](error_code waitError) {
            if (!waitError) AcceptNext(listener);
          });
          return;
        }
        state->Plain.emplace(std::move(socket));
        AcceptNext(listener);
        Launch(listener, std::move(state));
      });
}

void Session::Launch(const Listener& listener, std::unique_ptr<ConnectionState> state) {
  error_code ignored;
  state->Plain->set_option(tcp::no_delay(true), ignored);
  SetCloseOnExec(state->Plain->native_handle());

  auto slot = std::make_unique<ConnectionSlot>();
  slot->Fd = state->Plain->native_handle();
  ConnectionSlot* const registered = slot.get();
  std::vector<std::unique_ptr<ConnectionSlot>> finished;
  {
    TMutexLock lock(Mutex);
    if (Stopping) return;
    for (auto it = Connections.begin(); it != Connections.end();) {
      if ((*it)->Finished.load()) {
        finished.push_back(std::move(*it));
        it = Connections.erase(it);
      } else {
        ++it;
      }
    }
    Connections.push_back(std::move(slot));
  }
  for (auto& done : finished) done->Thread.join();

  const std::uint16_t port = listener.Port;
  const bool tls = listener.Tls;
  try {
    registered->Thread = std::thread([this, registered, port, tls, state = std::move(state)]() mutable {
      tCurrentSession = this;
      RunConnection(*state, port, tls, *registered);
      state.reset();
      registered->Finished.store(true);
    });
  } catch (...) {
    // No thread: the connection was closed with the callable; forget it.
    TMutexLock lock(Mutex);
    Connections.remove_if([&](const auto& entry) { return entry.get() == registered; });
  }
}

void Session::RunConnection(ConnectionState& state, std::uint16_t port, bool tls, ConnectionSlot& slot) {
  try {
    if (tls) {
      state.Tls.emplace(state.Io, *TlsContext);
      state.Tls->next_layer() = std::move(*state.Plain);
      ConnectionServer<TlsStream>(*this, state.Io, *state.Tls, state.Tls->next_layer(), port, true).Serve();
    } else {
      ConnectionServer<Socket>(*this, state.Io, *state.Plain, *state.Plain, port, false).Serve();
    }
  } catch (...) {
    // Setting up the TLS stream failed: the connection just closes.
  }
  {
    TMutexLock lock(Mutex);
    slot.Fd = -1;
  }
  error_code ignored;
  if (state.Tls) state.Tls->next_layer().close(ignored);
  if (state.Plain) state.Plain->close(ignored);
}

void Session::Shutdown() {
  if (ShutDown) return;
  ShutDown = true;
  StopSource.request_stop();
  AcceptIo.stop();
  if (AcceptThread.joinable()) AcceptThread.join();
  for (auto& listener : Listeners) {
    error_code ignored;
    listener->Acceptor.close(ignored);
  }

  std::list<std::unique_ptr<ConnectionSlot>> all;
  {
    TMutexLock lock(Mutex);
    Stopping = true;
    for (const auto& slot : Connections) {
      if (slot->Fd >= 0) ::shutdown(slot->Fd, SHUT_RDWR);
    }
    all.swap(Connections);
  }
  for (auto& slot : all) {
    if (slot->Thread.joinable()) slot->Thread.join();
  }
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
      throw std::logic_error("HttpServer::Stop called from one of its own connection threads");
    }
    session = std::move(State->Running);
  }
  if (session) session->Shutdown();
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
