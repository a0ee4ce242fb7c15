#pragma once
// The one TLS-context builder: settings in, an OpenSSL context out, for the
// server side (the HTTP server's TLS ports) and the client side (the network
// layer's sockets; libcurl's transfers take the client policy through
// ApplyTlsClientPolicy on the context libcurl makes). Every TLS context of the
// process is made or finished here, so that the minimum protocol version, the
// cipher rule and the certificate checks are decided in one place.
//
// Failures are TlsContextError with a one-line text naming the file and
// OpenSSL's reason; callers that have an error type of their own wrap it
// (the HTTP server makes it an HttpServerError with the same text).
//
// Neither Asio nor OpenSSL is included here: the contexts are declared, and
// the users include what they use.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}
// OpenSSL's SSL_CTX and SSL.
struct ssl_ctx_st;
struct ssl_st;

namespace sentrova::platform {

// The cipher list (TLS 1.2 and below) a server uses unless its configuration
// names another.
inline constexpr std::string_view kTlsDefaultServerCipherList =
    "ALL:!aNULL:!ADH:!eNULL:!LOW:!EXP:RC4+RSA:+HIGH:+MEDIUM";

class TlsContextError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The server side. Every file is PEM. (Every member has an initializer, so
// designated initializers may leave any out; the same for the client side.)
//
// Cipher list rule: CipherList is applied as given to TLS 1.2 and below. When
// OpenSSL accepts none of it (nothing in the list names a cipher it offers),
// OpenSSL's built-in default list is used rather than refusing to start, and
// the builder reports it. TLS 1.3 suites are not affected by the list.
struct TlsServerSettings {
  std::string CertificateFile{};      // the server certificate, optionally followed by its chain
  std::string PrivateKeyFile{};       // unencrypted
  std::string RootCertificateFile{};  // CA certificates used to complete the chain sent
                                    // to clients; empty for none. Not used to verify clients.
  std::string CipherList{kTlsDefaultServerCipherList};
  // Client certificates. Empty: clients are not asked for one. Otherwise every
  // client is asked for a certificate, and one that it presents must verify
  // against the CA certificates in this file, or the handshake fails.
  std::string ClientCaFile{};
  // With ClientCaFile set: a client that presents no certificate fails the
  // handshake too. The builder refuses this flag without a ClientCaFile.
  bool RequireClientCertificate = false;
};

// The client side.
struct TlsClientSettings {
  // The server's certificate chain is verified against CaFile alone when it
  // is set, else against CaPem when that is set, else against the system's CA
  // store. Off: any certificate is accepted. (The host name is checked per
  // connection: ExpectTlsPeerName.)
  bool VerifyPeer = true;
  std::string CaFile{};
  // CA certificates as PEM text, for callers that hold them in memory (the
  // network layer's key store); one or more certificates.
  std::string CaPem{};
  // A certificate to present when the server asks for one: PEM, optionally
  // followed by its key; KeyFile names the key when it is apart. Empty: none.
  std::string CertificateFile{};
  std::string KeyFile{};
  // The pass phrase of an encrypted key; empty for none. A key is never
  // prompted for on a terminal.
  std::string KeyPassphrase{};
  // The same certificate (optionally followed by its chain) and unencrypted key
  // as PEM text, when no CertificateFile is set; used only when both are set.
  std::string CertificatePem{};
  std::string KeyPem{};
  // For TLS 1.2 and below; empty: OpenSSL's default list.
  std::string CipherList{};
  // Protocol bounds as OpenSSL's version numbers (TLS1_2_VERSION ...); 0: the
  // policy's minimum (TLS 1.2) and the highest version. A minimum below TLS
  // 1.2 is raised to it.
  int MinVersion = 0;
  int MaxVersion = 0;
  // The key-exchange groups, in OpenSSL's list form; empty: OpenSSL's default.
  std::string Groups{};
};

// What the builder made of the server settings.
struct TlsServerContext {
  std::unique_ptr<boost::asio::ssl::context> Context;
  // The configured cipher list selected nothing; OpenSSL's default is in use.
  bool CipherListFallbackUsed = false;

  TlsServerContext();
  TlsServerContext(TlsServerContext&&) noexcept;
  TlsServerContext& operator=(TlsServerContext&&) noexcept;
  ~TlsServerContext();
};

// Loads the certificate, key and CA files and sets the server policy:
// minimum TLS 1.2, no compression, no password prompt, record buffers
// released while idle, the cipher rule above, and client verification as
// asked. Throws TlsContextError naming what failed.
TlsServerContext MakeTlsServerContext(const TlsServerSettings& settings);

// A client context with the client policy (ApplyTlsClientPolicy), the CA
// store and the client certificate of settings. Throws TlsContextError.
std::unique_ptr<boost::asio::ssl::context> MakeTlsClientContext(const TlsClientSettings& settings);

// The client policy on a context made elsewhere (libcurl makes its own):
// minimum TLS 1.2 and settings' cipher list when it names one. Loads no
// file. Throws TlsContextError when the cipher list selects nothing.
void ApplyTlsClientPolicy(ssl_ctx_st* context, const TlsClientSettings& settings);

// Before the handshake of one client connection: sends host as the server
// name (SNI, unless it is an IP address or sendServerName is false) and, when
// verifying, requires the certificate to name it. Throws TlsContextError when
// OpenSSL refuses.
void ExpectTlsPeerName(ssl_st* connection, const std::string& host, bool sendServerName = true);

// The subject of the certificate the peer presented and that verified (one
// line, RFC 2253 form, e.g. "CN=Client,O=Org"); empty when there is none.
std::string TlsPeerSubject(ssl_st* connection);

}  // namespace sentrova::platform
