/*
 * Generates the RSA keys and the self-signed service certificate with OpenSSL, then answers PATCH
 * requests by unpacking the nested token in the body. The body is split into three JWS parts, and
 * the signature is checked with the client's public key. The payload is base64url-decoded into a
 * five-part JWE, which is authenticated and deciphered with the service's private key. Each
 * failure throws through Fail and is caught in the handler, so a Reception keeps every field
 * filled before the failure plus the message in Error. The recorded receptions and the scripted
 * answer are shared between the handler and the test's calls under one mutex.
 */
#include "tests/peers/FakeAbsherPeer.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sentrova::testing {

namespace {

using Bytes = std::vector<unsigned char>;

// Each deleter lets a unique_ptr release its OpenSSL object with the matching free function,
// including when Fail throws partway through.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Clears OpenSSL's error queue for this thread, so errors left by the failed call are not reported
// by a later, unrelated OpenSSL call.
[[noreturn]] void Fail(const std::string& what) {
  ERR_clear_error();
  throw std::runtime_error(what);
}

// Copies the memory BIO's contents out. The BIO still owns the buffer, so the copy must be made
// before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Reads an unencrypted PEM key, with no password callback: a private key, or otherwise a public
// key. It throws when the text does not parse.
Key LoadKey(const std::string& pem, bool isPrivate) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (!key) Fail("cannot read a test key");
  return Key(key);
}

// Maps the URL alphabet onto the standard one and rejects characters found only in the standard
// form. It pads the text to whole four-character groups for EVP_DecodeBlock, which counts the
// padding as zero bytes, so those bytes are cut off afterwards. Example: "QQ" becomes "QQ==",
// decodes to 3 bytes, and is cut by 2 to 1 byte.
Bytes Base64UrlDecode(const std::string& text) {
  std::string standard = text;
  for (char& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '=' || c == '+' || c == '/') Fail("not base64url text");
  }
  while (standard.size() % 4 != 0) standard += '=';
  // Three bytes for every four characters, plus one spare byte.
  Bytes out(standard.size() / 4 * 3 + 1);
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                     static_cast<int>(standard.size()));
  if (length < 0) Fail("not base64url text");
  std::size_t padding = 0;
  for (std::size_t i = standard.size(); i > 0 && standard[i - 1] == '='; --i) ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

// Empty pieces are kept, so "a..b" gives three parts and "" gives one. The callers' checks for
// exactly 3 or 5 parts rely on this.
std::vector<std::string> SplitDots(const std::string& compact) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = compact.find('.', start);
    parts.push_back(compact.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Verifies SHA-384 with the key's default RSA padding. It returns false instead of throwing, so
// the handler can record SignatureValid before it fails.
bool VerifyRS384(const std::string& signingInput, const Bytes& signature, EVP_PKEY* publicKey) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha384(), nullptr, publicKey) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
}

// RFC 7516 and RFC 7518 5.2.2.1 / 5.2.5: RSA1_5 unwraps a 64-byte key whose
// first half keys HMAC-SHA-512 (tag = its first 32 bytes) and whose second
// half keys AES-256-CBC.
std::string DecipherJwe(const std::vector<std::string>& parts, EVP_PKEY* privateKey) {
  // The compact JWE order is header, wrapped key, IV, ciphertext and tag.
  const Bytes wrapped = Base64UrlDecode(parts[1]);
  const Bytes iv = Base64UrlDecode(parts[2]);
  const Bytes ciphertext = Base64UrlDecode(parts[3]);
  const Bytes tag = Base64UrlDecode(parts[4]);

  std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree> rsa(EVP_PKEY_CTX_new(privateKey, nullptr));
  if (!rsa || EVP_PKEY_decrypt_init(rsa.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(rsa.get(), RSA_PKCS1_PADDING) != 1) {
    Fail("RSA set-up failed");
  }
  // The first call, with a null output, only asks for a buffer size. The second call sets the real
  // unwrapped length, which is why the key is resized afterwards.
  std::size_t keyLength = 0;
  if (EVP_PKEY_decrypt(rsa.get(), nullptr, &keyLength, wrapped.data(), wrapped.size()) != 1) Fail("RSA size failed");
  Bytes key(keyLength);
  if (EVP_PKEY_decrypt(rsa.get(), key.data(), &keyLength, wrapped.data(), wrapped.size()) != 1) {
    Fail("the content key does not unwrap");
  }
  key.resize(keyLength);
  if (key.size() != 64) Fail("the content key is not 64 bytes");

  // The additional authenticated data is the header exactly as it appears in the token, still
  // base64url text and not decoded JSON.
  const std::string& aad = parts[0];
  Bytes macInput(aad.begin(), aad.end());
  macInput.insert(macInput.end(), iv.begin(), iv.end());
  macInput.insert(macInput.end(), ciphertext.begin(), ciphertext.end());
  // The AAD length in bits is appended as eight big-endian bytes. Example: a 30-character header
  // gives 240, so seven zero bytes are followed by one byte of 240.
  const std::uint64_t aadBits = static_cast<std::uint64_t>(aad.size()) * 8;
  for (int shift = 56; shift >= 0; shift -= 8) macInput.push_back(static_cast<unsigned char>(aadBits >> shift));
  unsigned char mac[64];
  unsigned int macLength = 0;
  // The MAC is keyed with the first 32 bytes of the content key, and HMAC-SHA-512 always yields 64
  // bytes.
  if (!HMAC(EVP_sha512(), key.data(), 32, macInput.data(), macInput.size(), mac, &macLength) || macLength != 64) {
    Fail("HMAC failed");
  }
  // Only the first 32 MAC bytes form the tag, and they are compared in constant time. The tag is
  // checked before deciphering, so tampered content is reported as a tag mismatch and not as a
  // padding error.
  if (tag.size() != 32 || CRYPTO_memcmp(mac, tag.data(), 32) != 0) Fail("the authentication tag does not match");

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> aes(EVP_CIPHER_CTX_new());
  // The second 32 bytes of the content key serve as the AES-256 key, and CBC needs a 16-byte IV.
  if (iv.size() != 16 || EVP_DecryptInit_ex(aes.get(), EVP_aes_256_cbc(), nullptr, key.data() + 32, iv.data()) != 1) {
    Fail("AES set-up failed");
  }
  // Allows one extra block of room for the update and final calls.
  Bytes plain(ciphertext.size() + 16);
  int written = 0, last = 0;
  if (EVP_DecryptUpdate(aes.get(), plain.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) !=
          1 ||
      EVP_DecryptFinal_ex(aes.get(), plain.data() + written, &last) != 1) {
    Fail("the content does not decipher");
  }
  // The final call strips the CBC padding, so written + last is the plaintext length.
  plain.resize(static_cast<std::size_t>(written + last));
  return Text(plain);
}

}  // namespace

// Makes two 2048-bit keys and an X.509 v3 certificate (version value 2) with serial 19. The
// certificate is valid from an hour ago to a week ahead, and its issuer is its own subject, signed
// with SHA-256 by the service key.
AbsherKeyPairs::AbsherKeyPairs() {
  Key server(EVP_RSA_gen(2048));
  Key client(EVP_RSA_gen(2048));
  if (!server || !client) Fail("RSA key generation failed");

  std::unique_ptr<X509, X509Free> certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 19);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Absher Test Service"),
                             -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), server.get());
  if (X509_sign(certificate.get(), server.get(), EVP_sha256()) == 0) Fail("signing the service certificate failed");

  // Writes one object into a memory BIO and returns its text. It throws unless the writer returns
  // 1.
  const auto pem = [](const std::function<int(BIO*)>& write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) Fail("writing PEM failed");
    return BioText(bio.get());
  };
  ServerCertificatePem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
  ServerPrivateKeyPem =
      pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, server.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  ClientPrivateKeyPem =
      pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, client.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  ClientPublicKeyPem = pem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, client.get()); });
}

// A function-local static is built once and made thread-safe by the language. If construction
// throws, the exception reaches the caller and the next call tries again.
const AbsherKeyPairs& AbsherKeyPairs::Shared() {
  static const AbsherKeyPairs keys;
  return keys;
}

// The HTTP peer uses TLS and refuses connections without a client certificate.
FakeAbsherPeer::FakeAbsherPeer(const AbsherKeyPairs& keys)
    : Http({.Tls = true, .ClientCertificates = PeerClientCertificates::Required}), Keys(keys) {
  Http.Respond([this](const RecordedRequest& request) {
    // Other methods are refused with 405 and are not recorded.
    if (request.Method != "PATCH") return PeerAnswer{.Status = 405};
    Reception reception;
    reception.Method = request.Method;
    reception.Version = request.Version;
    reception.Headers = request.Headers;
    reception.ClientSubject = request.ClientCertificateSubject;
    reception.Token = request.Body;
    try {
      const std::vector<std::string> jws = SplitDots(request.Body);
      if (jws.size() != 3) Fail("the token is not a compact JWS");
      reception.JwsHeader = Text(Base64UrlDecode(jws[0]));
      // The keys are reloaded from their PEM text on every request.
      const Key clientKey = LoadKey(Keys.ClientPublicKeyPem, false);
      reception.SignatureValid = VerifyRS384(jws[0] + "." + jws[1], Base64UrlDecode(jws[2]), clientKey.get());
      if (!reception.SignatureValid) Fail("the signature does not verify");
      // The JWS payload is itself base64url text of a compact JWE.
      const std::vector<std::string> jwe = SplitDots(Text(Base64UrlDecode(jws[1])));
      if (jwe.size() != 5) Fail("the payload is not a compact JWE");
      reception.JweHeader = Text(Base64UrlDecode(jwe[0]));
      const Key serverKey = LoadKey(Keys.ServerPrivateKeyPem, true);
      reception.Claims = DecipherJwe(jwe, serverKey.get());
    } catch (const std::exception& e) {
      reception.Error = e.what();
    }
    // The reception is recorded even when a check failed, and the scripted answer is copied out
    // under the same lock that Answer takes.
    std::lock_guard guard(Lock);
    Received.push_back(std::move(reception));
    return Scripted;
  });
}

// Returns a copy, so the caller can read it while further requests are being recorded.
std::vector<FakeAbsherPeer::Reception> FakeAbsherPeer::Receptions() const {
  std::lock_guard guard(Lock);
  return Received;
}

void FakeAbsherPeer::Answer(PeerAnswer answer) {
  std::lock_guard guard(Lock);
  Scripted = std::move(answer);
}

}  // namespace sentrova::testing
