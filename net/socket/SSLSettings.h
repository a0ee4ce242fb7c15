#pragma once
// The transport's TLS settings and the factory that turns them into a client
// TLS context for its sockets (through the platform's one TLS builder).
//
// Process-wide: the keys folder (empty: the program's folder), the cipher
// list, the key-exchange groups, the protocol bounds (TLS 1.2 up to the
// highest by default), and whether a server's certificate is verified. The
// certificate, private key and CA certificate are read once per process, on
// the first context, under the settings' lock: from the plain PEM files
// "SSLCert", "SSLKey" and "SSLRootCert" of the keys folder, replaced all three
// by the key store's bundle "SSLCertificate.dcf" when that file is there.
//
// Verification of servers. The transport's TLS clients verify the server by
// default: against the CA certificate when one is configured (the
// "SSLRootCert" text, from the file or the bundle: the key store's root, which
// signs the family's processing servers), else against the system's trusted
// CA store. The chain must lead to that CA and, for a connection made to a
// host name, the certificate must name that host (to an address: hold that
// address). The registry value VerifyServerCertificate (DWORD,
// Software\Sentrova\Global\SSL, HKLM then HKCU, default 1), read with the
// PEM data, turns verification off when it is 0; a client that then connects
// reports it once per host (ReportUnverifiedServer).
//
// Any thread may call everything here.

#include <functional>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/SSLVersionMethod.h"

namespace boost::asio::ssl {
class context;
}

namespace sentrova::net {

// The one enumeration of TLS versions, shared with the records that carry it.
using core::TSSLVersionMethod;

inline constexpr const char* kSSLSettingsRegistryKey = "Software\\Sentrova\\Global\\SSL";
inline constexpr const char* kDefaultSSLCipherList = "ALL:!aNULL:!ADH:!eNULL:!LOW:!EXP:RC4+RSA:+HIGH:+MEDIUM";

// A client TLS context made by the factory, shared by the sockets that use it.
class TSSLContext {
public:
  TSSLContext(std::unique_ptr<boost::asio::ssl::context> context, bool verifyPeer);
  ~TSSLContext();
  TSSLContext(const TSSLContext&) = delete;
  TSSLContext& operator=(const TSSLContext&) = delete;

  boost::asio::ssl::context& Context() const { return *FContext; }
  // Whether connections made with it verify the server (verification is on:
  // against the configured CA, else the system's store).
  bool VerifyPeer() const { return FVerifyPeer; }

private:
  std::unique_ptr<boost::asio::ssl::context> FContext;
  const bool FVerifyPeer;
};

class TSSLSettings {
public:
  TSSLSettings() = delete;

  static std::string KeysRoot();
  static void SetKeysRoot(const std::string& value);
  // KeysRoot when set, else the program's folder; with a trailing delimiter.
  static std::string GetKeysRoot();
  static std::string CipherList();
  static void SetCipherList(const std::string& value);
  static std::string CryptoGroups();
  static void SetCryptoGroups(const std::string& value);
  static TSSLVersionMethod MinVersion();
  static void SetMinVersion(TSSLVersionMethod value);
  static TSSLVersionMethod MaxVersion();
  static void SetMaxVersion(TSSLVersionMethod value);

  // The cached PEM texts (loading them when not loaded yet).
  static core::TBytes CertificatePem();
  static core::TBytes PrivateKeyPem();
  static core::TBytes CAPem();
  static bool VerifyServerCertificate();

  // Where ReportUnverifiedServer's line goes: a program hands its log at
  // start-up; without one (or after a null one) it goes to standard error.
  using TNoticeSink = std::function<void(const std::string& line)>;
  static void SetNoticeSink(TNoticeSink sink);
  // A TLS connection to host whose certificate is not verified: one line per
  // host and process (until Reset), naming the setting that decides it.
  static void ReportUnverifiedServer(const std::string& host);
  // The line ReportUnverifiedServer writes for host.
  static std::string UnverifiedServerNotice(const std::string& host);

  // Back to the start: settings cleared (TLS 1.2 up to the highest), PEM data
  // forgotten so that the next context reads it again, hosts reported forgotten.
  static void Reset();
};

// The OpenSSL version number of a version method (0 for sslVerMax: the highest).
int SSLVersionNumber(TSSLVersionMethod method);

class TSSLContextFactory {
public:
  TSSLContextFactory() = delete;
  // A new client context: the cipher list (kDefaultSSLCipherList when none is
  // set), the groups when set, the protocol bounds, the certificate and key
  // when both are loaded, and the CA to verify servers against (above).
  // Throws platform::TlsContextError when OpenSSL refuses the settings.
  static std::shared_ptr<TSSLContext> CreateSSLContext();
};

}  // namespace sentrova::net
