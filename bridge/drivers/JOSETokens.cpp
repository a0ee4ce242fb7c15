/*
 * Builds a nested token: the claims are encrypted as a JWE to the server's RSA public key, and
 * that compact JWE is then signed as a JWS with the client's RSA private key. OpenSSL reads the
 * PEM keys. Each RSA parameter is taken out as big-endian bytes and handed to cjose as a key spec.
 * Every OpenSSL and cjose object is held by a unique_ptr with its own release function, so it is
 * freed on every path, including a throw. Each failure clears OpenSSL's error queue and then
 * throws std::runtime_error with a readable reason.
 */
#include "bridge/drivers/JOSETokens.h"

#include <cjose/cjose.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sentrova::bridge {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
// BN_clear_free zeroes the number before it frees it, because private exponents and factors pass
// through here.
struct BNFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct JwkRelease {
  void operator()(cjose_jwk_t* jwk) const { cjose_jwk_release(jwk); }
};
struct HeaderRelease {
  void operator()(cjose_header_t* header) const { cjose_header_release(header); }
};
struct JweRelease {
  void operator()(cjose_jwe_t* jwe) const { cjose_jwe_release(jwe); }
};
struct JwsRelease {
  void operator()(cjose_jws_t* jws) const { cjose_jws_release(jws); }
};

using TBio = std::unique_ptr<BIO, BioFree>;
using TPKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using TJwk = std::unique_ptr<cjose_jwk_t, JwkRelease>;
using THeader = std::unique_ptr<cjose_header_t, HeaderRelease>;

// Never asks a terminal for a pass phrase: an encrypted key simply fails.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Clearing the thread's OpenSSL error queue keeps a failed read from leaving stale errors behind
// for later OpenSSL calls on the same thread.
[[noreturn]] void Fail(const std::string& what) {
  ERR_clear_error();
  throw std::runtime_error(what);
}

[[noreturn]] void FailJose(const std::string& what, const cjose_err& err) {
  Fail(what + (err.message ? std::string(": ") + err.message : std::string()));
}

TBio MemoryBio(std::string_view text) {
  // BIO_new_mem_buf reads the caller's bytes in place, so the BIO must not outlive text; here each
  // BIO is freed within the calling function.
  TBio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) Fail("Out of memory reading a key");
  return bio;
}

// A certificate is tried first, then a bare public key. The second try needs a fresh BIO because
// the first read used up the input.
TPKey RecipientKey(std::string_view pem) {
  {
    TBio bio = MemoryBio(pem);
    std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
    if (certificate) {
      TPKey key(X509_get_pubkey(certificate.get()));
      if (!key) Fail("The server's certificate holds no usable public key");
      return key;
    }
  }
  TBio bio = MemoryBio(pem);
  TPKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) Fail("The server's public key is neither a PEM certificate nor a PEM public key");
  return key;
}

TPKey SignerKey(std::string_view pem) {
  TBio bio = MemoryBio(pem);
  TPKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) Fail("The client's private key is not an unencrypted PEM private key");
  return key;
}

// EVP_PKEY_get_bn_param allocates the BIGNUM that the caller owns. BN_bn2bin writes it big-endian
// with no leading zeros, so the usual exponent 65537 becomes the three bytes 01 00 01.
std::vector<std::uint8_t> Parameter(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || !raw) Fail(std::string("The RSA key lacks its ") + name);
  std::unique_ptr<BIGNUM, BNFree> number(raw);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
  BN_bn2bin(number.get(), bytes.data());
  return bytes;
}

// The key as cjose's RSA key, with its private parts when withPrivate.
TJwk RsaJwk(const EVP_PKEY* key, bool withPrivate, const char* role) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) Fail(std::string("The ") + role + " is not an RSA key");
  std::vector<std::uint8_t> n = Parameter(key, OSSL_PKEY_PARAM_RSA_N);
  std::vector<std::uint8_t> e = Parameter(key, OSSL_PKEY_PARAM_RSA_E);
  std::vector<std::uint8_t> d, p, q, dp, dq, qi;
  // The spec only points into the vectors, which stay alive until cjose_jwk_create_RSA_spec
  // returns.
  cjose_jwk_rsa_keyspec spec{};
  spec.e = e.data();
  spec.elen = e.size();
  spec.n = n.data();
  spec.nlen = n.size();
  if (withPrivate) {
    d = Parameter(key, OSSL_PKEY_PARAM_RSA_D);
    p = Parameter(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    q = Parameter(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    dp = Parameter(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    dq = Parameter(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    qi = Parameter(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    spec.d = d.data();
    spec.dlen = d.size();
    spec.p = p.data();
    spec.plen = p.size();
    spec.q = q.data();
    spec.qlen = q.size();
    spec.dp = dp.data();
    spec.dplen = dp.size();
    spec.dq = dq.data();
    spec.dqlen = dq.size();
    spec.qi = qi.data();
    spec.qilen = qi.size();
  }
  cjose_err err{};
  TJwk jwk(cjose_jwk_create_RSA_spec(&spec, &err));
  // The private parts are wiped whether or not the JWK was made. For a public-only key the vectors
  // are empty and nothing is wiped.
  for (auto* secret : {&d, &p, &q, &dp, &dq, &qi}) OPENSSL_cleanse(secret->data(), secret->size());
  if (!jwk) FailJose(std::string("The ") + role + " was refused", err);
  return jwk;
}

// Each value is copied into a std::string, because a string_view need not end in NUL and
// cjose_header_set takes a C string.
THeader Header(std::initializer_list<std::pair<const char*, std::string_view>> values) {
  cjose_err err{};
  THeader header(cjose_header_new(&err));
  if (!header) FailJose("Could not make a token header", err);
  for (const auto& [name, value] : values) {
    if (!cjose_header_set(header.get(), name, std::string(value).c_str(), &err)) {
      FailJose("Could not make a token header", err);
    }
  }
  return header;
}

}  // namespace

std::string MakeSignedEncryptedToken(std::string_view claims, std::string_view recipientCertificate,
                                     std::string_view signerPrivateKey) {
  // All four keys are read and checked before anything is encrypted, so a bad key fails before any
  // token work starts.
  const TPKey recipient = RecipientKey(recipientCertificate);
  const TPKey signer = SignerKey(signerPrivateKey);
  const TJwk recipientJwk = RsaJwk(recipient.get(), false, "server's public key");
  const TJwk signerJwk = RsaJwk(signer.get(), true, "client's private key");

  cjose_err err{};
  const THeader jweHeader = Header({{CJOSE_HDR_ALG, kJOSEKeyWrap}, {CJOSE_HDR_ENC, kJOSEContentEncryption},
                                    {"typ", "JWT"}});
  std::unique_ptr<cjose_jwe_t, JweRelease> jwe(
      cjose_jwe_encrypt(recipientJwk.get(), jweHeader.get(), reinterpret_cast<const std::uint8_t*>(claims.data()),
                        claims.size(), &err));
  if (!jwe) FailJose("Could not encipher the token", err);
  char* compactJwe = cjose_jwe_export(jwe.get(), &err);
  if (!compactJwe) FailJose("Could not write the enciphered token", err);
  const std::string encrypted = compactJwe;
  // The compact JWE was allocated by cjose, so it goes back through cjose's own deallocator once
  // it has been copied.
  cjose_get_dealloc()(compactJwe);

  // The content type "JWT" marks the signed payload as a token nested inside.
  const THeader jwsHeader = Header({{CJOSE_HDR_ALG, kJOSESignature}, {CJOSE_HDR_CTY, "JWT"}});
  std::unique_ptr<cjose_jws_t, JwsRelease> jws(
      cjose_jws_sign(signerJwk.get(), jwsHeader.get(), reinterpret_cast<const std::uint8_t*>(encrypted.data()),
                     encrypted.size(), &err));
  if (!jws) FailJose("Could not sign the token", err);
  const char* compactJws = nullptr;
  // The export gives a pointer into the JWS rather than a new allocation, so it is never freed
  // here.
  if (!cjose_jws_export(jws.get(), &compactJws, &err) || !compactJws) FailJose("Could not write the token", err);
  return compactJws;  // owned by the JWS: copied before it goes
}

}  // namespace sentrova::bridge
