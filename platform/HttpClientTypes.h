#pragma once
// What an outgoing HTTP request is and what it answers, for both ways of
// sending it (HttpClient.h, AsyncHttpClient.h) and the libcurl glue beneath
// them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostAddresses.h"
#include "platform/HttpHeaders.h"
#include "platform/TransferError.h"

namespace sentrova::platform {

enum class HttpVersion { Http10, Http11 };

// Which challenge the credentials answer. Basic is sent with the first request
// already; Digest and Any wait for the server's 401 challenge and repeat the
// request with the answer (the body is sent again). Any takes the strongest
// scheme the challenge offers among Basic, Digest, NTLM and Negotiate.
enum class HttpAuthScheme { Basic, Digest, Any };

struct HttpServerCredentials {
  std::string User{};
  std::string Password{};
  HttpAuthScheme Scheme = HttpAuthScheme::Any;
};

enum class ClientCertificateFormat { Pem, Pkcs12 };

// A certificate that the client presents when the server asks for one.
struct HttpClientCertificate {
  ClientCertificateFormat Format = ClientCertificateFormat::Pem;
  // PEM: the certificate, optionally followed by its private key (one file
  // holding both is the common form). PKCS#12: the bundle.
  std::string File{};
  // PEM only: the private key's file; empty when the key is in File.
  std::string KeyFile{};
  // The pass phrase of the PEM key or of the PKCS#12 bundle; empty for none.
  // An encrypted key is never prompted for on a terminal.
  std::string Passphrase{};
};

struct HttpClientResult;

// Called once with the final answer's status line and headers (Status, Reason,
// Version, Headers, ContentType filled; Body still empty): when its body
// begins, or when an answer without body is complete. Interim answers (1xx,
// a 401 that the credentials answer, a redirect that is followed) never reach
// it. Returning false stops the transfer (TransferError::Aborted).
using HttpHeadersCallback = std::function<bool(const HttpClientResult& answer)>;
// Called for each part of the final answer's body as it arrives, in order,
// after the headers callback; answer.Body holds what came before this part
// (when KeepBody). Returning false stops the transfer (TransferError::Aborted).
using HttpBodyCallback = std::function<bool(const HttpClientResult& answer, std::string_view chunk)>;

// The default limit of a kept answer body; an answer beyond it fails with
// TransferError::TooLarge rather than exhausting memory.
inline constexpr std::size_t kHttpClientMaxBodyBytes = 64u * 1024u * 1024u;

// One request. The caller owns it; SendHttpRequest only reads it during the
// call, SendHttpRequestAsync takes a copy. (Every member has an initializer,
// so designated initializers may leave any out.)
struct HttpClientRequest {
  // Any verb, sent as given. A body, when not empty, is sent with every
  // method; POST, PUT and PATCH send "Content-Length: 0" without one. HEAD
  // reads no answer body.
  std::string Method = "GET";
  // Must name its scheme, http or https: a URL without one is refused
  // (InvalidRequest) rather than guessed. Sent as given, no normalisation.
  std::string Url{};
  HttpVersion Version = HttpVersion::Http11;
  // Sent as the Content-Type line when not empty, unless Headers holds one.
  // Without either no Content-Type is sent.
  std::string ContentType{};
  // Sent in this order, duplicates kept, after the lines the client adds
  // first (Host, Authorization, Accept: */*) and the ContentType line, and
  // before Content-Length. A line here named like one the client adds replaces
  // it. An empty value is sent as "Name:". CR and LF in names and values are
  // sent as blanks.
  HttpHeaders Headers{};
  std::string Body{};  // bytes, sent as they are

  // Zero means no limit of ours. ConnectTimeout bounds name resolution, TCP
  // connect and TLS handshake (with zero, libcurl's own 300 s still apply);
  // ResponseTimeout bounds everything after that, from sending the request to
  // the last byte of the answer; IdleTimeout bounds each stretch in which no
  // byte moves on the connection in either direction.
  std::chrono::milliseconds ConnectTimeout{0};
  std::chrono::milliseconds ResponseTimeout{0};
  std::chrono::milliseconds IdleTimeout{0};

  std::optional<HttpServerCredentials> ServerCredentials{};
  std::optional<HttpClientCertificate> ClientCertificate{};

  // Server certificates are verified (chain and host name) against the
  // system's CA store, or against CaFile alone when it is set (PEM, one or more
  // CA certificates). Turning verification off accepts any certificate.
  bool VerifyServerCertificate = true;
  std::string CaFile{};

  // The addresses of the URL's host name as the caller found them: the
  // transfer connects to them, in this order, as to what a name server
  // answered for the name, and asks none itself (libcurl takes them into
  // its cache of answers, where they age as its own answers do). The name
  // stays what the server's certificate is verified against, what TLS
  // names (SNI) and what the Host line says. Empty: the name is resolved as
  // usual. Not used for a host that is an address. The loop client never
  // carries a name (LoopHttpClient.h), so only libcurl reads it.
  std::vector<AddressBytes> ResolvedAddresses{};

  // Off: the transfer opens a connection of its own and closes it after the
  // answer. On (SendHttpRequestAsync only): a connection that the answer
  // leaves open is kept, and a later KeepAlive request to the same scheme,
  // host and port with the same TLS settings sends on it instead of opening
  // one (a request carries none of its own "Connection: close" then); such
  // transfers all run on the HTTP client thread their target picks, so that
  // they find each other's connections. How many such connections are open
  // at once is the caller's to bound: each of its transfers at once holds one.
  bool KeepAlive = false;

  // Off: a 3xx answer is the result. On: up to 5 redirects are followed, to
  // http and https only; credentials are not sent to another host.
  bool FollowRedirects = false;

  // Optional; called on the calling thread (SendHttpRequest) or on the HTTP
  // client thread (SendHttpRequestAsync), where they must not block.
  HttpHeadersCallback OnHeaders{};
  HttpBodyCallback OnBodyChunk{};
  // Off: the body is only handed to OnBodyChunk, Body stays empty and
  // MaxBodyBytes does not apply.
  bool KeepBody = true;
  std::size_t MaxBodyBytes = kHttpClientMaxBodyBytes;

  // A stop request from another thread ends the transfer promptly with
  // TransferError::Cancelled (service stop); a token stopped already ends it
  // before anything is sent.
  std::stop_token Cancel{};
};

// The outcome. Status, Reason, Version, Headers and ContentType describe the
// last answer received (also when the transfer failed after it began); Body
// holds what arrived of its body.
struct HttpClientResult {
  bool Ok() const { return ErrorKind == TransferError::None; }

  TransferError ErrorKind = TransferError::None;
  std::string Error{};  // empty when Ok(); else e.g. "Could not connect to 127.0.0.1:8080: Connection refused"

  int Status = 0;             // 0 when no answer arrived
  std::string Reason{};       // the status line's text, as sent ("Not Found")
  int Version = 0;            // of the answer: 10, 11 or 20
  // The answer's header lines in order, values without surrounding blanks
  // (not the trailers after a chunked body: they are no header lines).
  HttpHeaders Headers{};
  std::string ContentType{};  // the Content-Type value as sent; empty when none
  std::string Body{};
};

}  // namespace sentrova::platform
