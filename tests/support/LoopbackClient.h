#pragma once
// A blocking loopback client, plain or TLS, with deadlines on every read: for
// tests that need the bytes of a connection as the server sends them (one
// request or several on one connection, TLS versions and ciphers, a client
// that stalls). One test thread uses one client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sentrova::testing {

struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ClientContext = std::unique_ptr<SSL_CTX, SslCtxFree>;

inline ClientContext MakeClientContext(int minVersion = 0, int maxVersion = 0, const char* ciphers = nullptr) {
  ClientContext context(SSL_CTX_new(TLS_client_method()));
  if (minVersion) SSL_CTX_set_min_proto_version(context.get(), minVersion);
  if (maxVersion) SSL_CTX_set_max_proto_version(context.get(), maxVersion);
  if (ciphers) SSL_CTX_set_cipher_list(context.get(), ciphers);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  // Let SSL_read return after a record without data (session tickets), so the
  // deadlines below hold.
  SSL_CTX_clear_mode(context.get(), SSL_MODE_AUTO_RETRY);
  return context;
}

class Client {
public:
  // Connects to 127.0.0.1:port, from the loopback address from when given
  // (another loopback address, "127.0.0.2", is another client to the
  // server); Connected() says whether it worked.
  explicit Client(std::uint16_t port, const char* from = nullptr) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval guard{10, 0};  // no test hangs on a read, whatever the server does
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
          ::bind(Fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        return;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected_ = ::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (Ssl) SSL_free(Ssl);
    if (Fd >= 0) ::close(Fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return Connected_; }

  // Runs the TLS handshake; on failure TlsErrorReasons holds OpenSSL's reasons.
  bool StartTls(SSL_CTX* context) {
    Ssl = SSL_new(context);
    SSL_set_fd(Ssl, Fd);
    ERR_clear_error();
    for (;;) {
      const int result = SSL_connect(Ssl);
      if (result == 1) return true;
      if (SSL_get_error(Ssl, result) == SSL_ERROR_WANT_READ) continue;
      while (const unsigned long code = ERR_get_error()) TlsErrorReasons.push_back(ERR_GET_REASON(code));
      return false;
    }
  }
  std::string CipherName() const { return Ssl ? SSL_get_cipher_name(Ssl) : ""; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const long sent = Ssl ? SSL_write(Ssl, bytes.data(), static_cast<int>(bytes.size()))
                            : ::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // A client that never stops sending: sends head, then piece after piece
  // until the server has something to say (or has closed) or limit bytes of
  // pieces have gone, and answers all the server sends until it closes (at
  // most ReadToEnd's wait).
  std::string SendUntilAnswered(std::string_view head, std::string_view piece, std::size_t limit) {
    if (!Send(head)) return "<head not sent>";
    for (std::size_t sent = 0; sent < limit && !Readable(); sent += piece.size()) {
      if (!Send(piece)) break;
    }
    return ReadToEnd();
  }

  // Reads until the server closes the connection (Closed() is then true) or
  // the time limit passes.
  std::string ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Closed_ && ReadSome(text, deadline)) {
    }
    return text;
  }

  // Reads until the text received so far contains marker, the server closes
  // or the time limit passes.
  std::string ReadUntil(std::string_view marker, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find(marker) == std::string::npos && !Closed_ && ReadSome(text, deadline)) {
    }
    return text;
  }

  // Reads one complete answer (its head and the Content-Length bytes of its
  // body) and returns it; what arrives after it is kept for the next call.
  // Returns what arrived when the server closes or the time limit passes
  // first.
  std::string ReadAnswer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto headEnd = Pending.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::size_t length = 0;
        const std::string head = Pending.substr(0, headEnd);
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
          length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        }
        if (Pending.size() >= headEnd + 4 + length) {
          std::string answer = Pending.substr(0, headEnd + 4 + length);
          Pending.erase(0, answer.size());
          return answer;
        }
      }
      if (Closed_ || !ReadSome(Pending, deadline)) return std::exchange(Pending, {});
    }
  }

  bool Closed() const { return Closed_; }
  // True when bytes of the server (or the end of the connection) wait to be
  // read; does not wait for them. TLS records without data (session tickets)
  // are taken on the way.
  bool Readable() {
    if (!Pending.empty()) return true;
    for (;;) {
      if (Ssl && SSL_pending(Ssl) > 0) return true;
      pollfd entry{Fd, POLLIN, 0};
      if (::poll(&entry, 1, 0) <= 0) return false;
      if (!Ssl) return true;
      char next;
      const int got = SSL_peek(Ssl, &next, 1);
      if (got > 0 || SSL_get_error(Ssl, got) != SSL_ERROR_WANT_READ) return true;
    }
  }
  // Ends the connection with a reset, as a client that is killed or gives
  // up abruptly does (SO_LINGER of 0): the server can tell it from a close
  // of the client's sending side, after which the client may still read.
  void ResetNow() {
    const linger abrupt{1, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    CloseNow();
  }
  // Half-closes: the client sends nothing more and still reads.
  bool ShutdownSending() { return ::shutdown(Fd, SHUT_WR) == 0; }
  void CloseNow() {
    if (Ssl) {
      SSL_free(Ssl);
      Ssl = nullptr;
    }
    ::close(Fd);
    Fd = -1;
  }

  std::vector<int> TlsErrorReasons;

private:
  // Appends what arrives; false when the deadline passed or the connection ended.
  bool ReadSome(std::string& text, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (!(Ssl && SSL_pending(Ssl) > 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{Fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
      }
      char buffer[16384];
      long got;
      if (Ssl) {
        got = SSL_read(Ssl, buffer, sizeof buffer);
        if (got <= 0 && SSL_get_error(Ssl, static_cast<int>(got)) == SSL_ERROR_WANT_READ) continue;
      } else {
        got = ::recv(Fd, buffer, sizeof buffer, 0);
      }
      if (got <= 0) {
        Closed_ = true;  // end of stream, close_notify or reset
        return false;
      }
      text.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
  }

  std::string Pending;  // read beyond the last answer ReadAnswer gave
  int Fd = -1;
  SSL* Ssl = nullptr;
  bool Connected_ = false;
  bool Closed_ = false;
};

}  // namespace sentrova::testing
