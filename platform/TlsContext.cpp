// The TLS-context builder over OpenSSL, with Asio's ssl::context as the
// owning handle, so that Asio's streams take the context as it is made here.

#include "platform/TlsContext.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <boost/asio/ssl/context.hpp>
#include <string>

#include "platform/PosixFile.h"

namespace sentrova::platform {

namespace ssl = boost::asio::ssl;

namespace {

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

// Why path cannot be loaded as a file before OpenSSL is asked to: "the file
// does not exist", the kind of thing that stands there instead (a FIFO would
// hold the start in OpenSSL's open until a writer came), or the error of the
// look itself; empty for a regular file. A link is followed: these are the
// operator's own files.
std::string FileProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return "the file does not exist";
    return std::strerror(error);
  }
  return NotRegularFileProblem(info.st_mode);
}

// A file that must load: a clear message when it is not even there, or not a
// file. The message for an unset file names the server's TLS ports, where it
// is read from the configuration.
void RequireFile(const std::string& path, std::string_view what) {
  if (path.empty()) throw TlsContextError("No " + std::string(what) + " is set for the TLS ports");
  const std::string problem = FileProblem(path);
  if (!problem.empty()) {
    throw TlsContextError("Could not load the " + std::string(what) + " \"" + path + "\": " + problem);
  }
}

// A key that needs a password fails to load rather than prompting on the terminal.
int NoPassword(char*, int, int, void*) { return 0; }

// The pass phrase of a client key, from the settings the context was made with.
int GivePassphrase(char* buffer, int size, int, void* user) {
  const auto& phrase = *static_cast<const std::string*>(user);
  if (size <= 0 || phrase.size() > static_cast<std::size_t>(size)) return 0;
  phrase.copy(buffer, phrase.size());
  return static_cast<int>(phrase.size());
}

// Asks clients for certificates and verifies them against ClientCaFile only:
// the store of RootCertificateFile completes the server's own chain and must
// not make its CAs trusted for clients.
void RequireClientVerification(SSL_CTX* native, const TlsServerSettings& settings) {
  RequireFile(settings.ClientCaFile, "client CA file");
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr || X509_STORE_load_file(store, settings.ClientCaFile.c_str()) != 1 ||
      SSL_CTX_set1_verify_cert_store(native, store) != 1) {
    X509_STORE_free(store);
    throw TlsContextError("Could not load the client CA file \"" + settings.ClientCaFile + "\": " + OpenSslErrors());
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

// Every certificate of a PEM text into the context's trust store.
void LoadCaPem(SSL_CTX* native, const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (in == nullptr) throw TlsContextError("Could not read the CA certificates: " + OpenSslErrors());
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(in);
  ERR_clear_error();  // the end of the text reads as an error
  if (added == 0) throw TlsContextError("The CA certificate text holds no certificate");
}

// A client certificate, its chain and its key from PEM text.
void UseCertificatePem(SSL_CTX* native, const std::string& certificatePem, const std::string& keyPem) {
  const auto refused = [] { return TlsContextError("Could not use the client certificate text: " + OpenSslErrors()); };
  BIO* in = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  if (in == nullptr) throw refused();
  X509* leaf = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  const bool used = leaf != nullptr && SSL_CTX_use_certificate(native, leaf) == 1;
  X509_free(leaf);
  if (!used) {
    BIO_free(in);
    throw refused();
  }
  while (X509* chained = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    if (SSL_CTX_add0_chain_cert(native, chained) != 1) X509_free(chained);
  }
  BIO_free(in);
  ERR_clear_error();
  BIO* keyIn = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  if (keyIn == nullptr) throw refused();
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyIn, nullptr, &NoPassword, nullptr);
  BIO_free(keyIn);
  const bool keyUsed = key != nullptr && SSL_CTX_use_PrivateKey(native, key) == 1;
  EVP_PKEY_free(key);
  if (!keyUsed || SSL_CTX_check_private_key(native) != 1) throw refused();
}

}  // namespace

TlsServerContext::TlsServerContext() = default;
TlsServerContext::TlsServerContext(TlsServerContext&&) noexcept = default;
TlsServerContext& TlsServerContext::operator=(TlsServerContext&&) noexcept = default;
TlsServerContext::~TlsServerContext() = default;

TlsServerContext MakeTlsServerContext(const TlsServerSettings& settings) {
  TlsServerContext made;
  made.Context = std::make_unique<ssl::context>(ssl::context::tls_server);
  ssl::context& context = *made.Context;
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

  made.CipherListFallbackUsed = SSL_CTX_set_cipher_list(native, settings.CipherList.c_str()) != 1;
  if (made.CipherListFallbackUsed) {
    ERR_clear_error();
    if (SSL_CTX_set_cipher_list(native, OSSL_default_cipher_list()) != 1) {
      throw TlsContextError("Could not set the TLS cipher list: " + OpenSslErrors());
    }
  }

  RequireFile(settings.CertificateFile, "certificate file");
  if (SSL_CTX_use_certificate_chain_file(native, settings.CertificateFile.c_str()) != 1) {
    throw TlsContextError("Could not load the certificate file \"" + settings.CertificateFile +
                          "\": " + OpenSslErrors());
  }
  RequireFile(settings.PrivateKeyFile, "private key file");
  if (SSL_CTX_use_PrivateKey_file(native, settings.PrivateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw TlsContextError("Could not load the private key file \"" + settings.PrivateKeyFile +
                          "\": " + OpenSslErrors());
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    throw TlsContextError("The private key file \"" + settings.PrivateKeyFile +
                          "\" does not match the certificate file \"" + settings.CertificateFile +
                          "\": " + OpenSslErrors());
  }
  if (!settings.RootCertificateFile.empty()) {
    RequireFile(settings.RootCertificateFile, "root certificate file");
    if (SSL_CTX_load_verify_locations(native, settings.RootCertificateFile.c_str(), nullptr) != 1) {
      throw TlsContextError("Could not load the root certificate file \"" + settings.RootCertificateFile +
                            "\": " + OpenSslErrors());
    }
  }
  if (!settings.ClientCaFile.empty()) {
    RequireClientVerification(native, settings);
  } else if (settings.RequireClientCertificate) {
    throw TlsContextError("No client CA file is set to verify the required client certificates");
  }
  return made;
}

void ApplyTlsClientPolicy(SSL_CTX* native, const TlsClientSettings& settings) {
  SSL_CTX_set_min_proto_version(native, std::max(settings.MinVersion, static_cast<int>(TLS1_2_VERSION)));
  if (settings.MaxVersion != 0 && SSL_CTX_set_max_proto_version(native, settings.MaxVersion) != 1) {
    throw TlsContextError("Could not set the highest TLS version: " + OpenSslErrors());
  }
  if (!settings.CipherList.empty() && SSL_CTX_set_cipher_list(native, settings.CipherList.c_str()) != 1) {
    throw TlsContextError("The TLS cipher list \"" + settings.CipherList + "\" selects no cipher: " + OpenSslErrors());
  }
  if (!settings.Groups.empty() && SSL_CTX_set1_groups_list(native, settings.Groups.c_str()) != 1) {
    throw TlsContextError("The TLS groups \"" + settings.Groups + "\" name no group: " + OpenSslErrors());
  }
}

std::unique_ptr<ssl::context> MakeTlsClientContext(const TlsClientSettings& settings) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  ERR_clear_error();
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
  ApplyTlsClientPolicy(native, settings);
  SSL_CTX_set_default_passwd_cb(native, &NoPassword);

  if (settings.VerifyPeer) {
    if (!settings.CaFile.empty()) {
      if (const std::string problem = FileProblem(settings.CaFile); !problem.empty()) {
        throw TlsContextError("Could not load the CA file \"" + settings.CaFile + "\": " + problem);
      }
      if (SSL_CTX_load_verify_locations(native, settings.CaFile.c_str(), nullptr) != 1) {
        throw TlsContextError("Could not load the CA file \"" + settings.CaFile + "\": " + OpenSslErrors());
      }
    } else if (!settings.CaPem.empty()) {
      LoadCaPem(native, settings.CaPem);
    } else if (SSL_CTX_set_default_verify_paths(native) != 1) {
      throw TlsContextError("Could not load the system's CA store: " + OpenSslErrors());
    }
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  }

  if (!settings.CertificateFile.empty()) {
    const std::string& keyFile = settings.KeyFile.empty() ? settings.CertificateFile : settings.KeyFile;
    const auto refused = [&](const std::string& file) {
      return TlsContextError("Could not use the client certificate \"" + settings.CertificateFile +
                             "\": " + (file.empty() ? std::string() : file + ": ") + OpenSslErrors());
    };
    if (const std::string problem = FileProblem(settings.CertificateFile); !problem.empty()) {
      throw TlsContextError("Could not use the client certificate \"" + settings.CertificateFile + "\": " + problem);
    }
    if (SSL_CTX_use_certificate_chain_file(native, settings.CertificateFile.c_str()) != 1) throw refused({});
    // The key is read with the pass phrase given, never with a prompt; the
    // callback is taken off again, as it points at this call's copy.
    std::string phrase = settings.KeyPassphrase;
    SSL_CTX_set_default_passwd_cb(native, &GivePassphrase);
    SSL_CTX_set_default_passwd_cb_userdata(native, &phrase);
    const bool keyLoaded = SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    SSL_CTX_set_default_passwd_cb(native, &NoPassword);
    SSL_CTX_set_default_passwd_cb_userdata(native, nullptr);
    if (!keyLoaded) throw refused(keyFile);
    if (SSL_CTX_check_private_key(native) != 1) throw refused(keyFile);
  } else if (!settings.CertificatePem.empty() && !settings.KeyPem.empty()) {
    UseCertificatePem(native, settings.CertificatePem, settings.KeyPem);
  }
  return context;
}

void ExpectTlsPeerName(SSL* connection, const std::string& host, bool sendServerName) {
  ERR_clear_error();
  in6_addr address{};
  const bool isAddress =
      ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
  bool set;
  if (isAddress) {
    // An address is checked against the certificate's IP entries and is
    // never sent as a server name.
    set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host.c_str()) == 1;
  } else {
    set = (!sendServerName || SSL_set_tlsext_host_name(connection, host.c_str()) == 1) &&
          SSL_set1_host(connection, host.c_str()) == 1;
  }
  if (!set) throw TlsContextError("Could not expect the TLS peer name \"" + host + "\": " + OpenSslErrors());
}

std::string TlsPeerSubject(SSL* connection) {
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

}  // namespace sentrova::platform
