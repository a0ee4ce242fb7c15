#pragma once
// A fake Absher vehicle-verification service on loopback: HTTPS that demands
// a client certificate of the test CA (TestCertificates::Shared()) and takes
// PATCH requests whose body is a nested token: a compact JWS (RS384) whose
// payload is a compact JWE (RSA1_5 key wrap, A256CBC-HS512). The peer checks
// the signature with the client's public key and deciphers the JWE with the
// server's private key using OpenSSL's EVP interfaces directly (no JOSE
// library), and records what it found. Every PATCH is answered with the
// scripted answer (204 without a body unless told otherwise); any other
// method gets 405.
//
//   FakeAbsherPeer absher;
//   ... write AbsherKeyPairs::Shared() texts into the program folder, deliver to absher.Url() ...
//   EXPECT_TRUE(absher.Receptions().back().SignatureValid);

#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::testing {

// RSA 2048 keys for the tokens, as PEM texts: the service's certificate
// (self-signed) with its key, and the client's signing key with its public
// half. Made once per run (any thread); construction throws
// std::runtime_error when OpenSSL fails.
struct AbsherKeyPairs {
  AbsherKeyPairs();
  static const AbsherKeyPairs& Shared();

  std::string ServerCertificatePem;
  std::string ServerPrivateKeyPem;
  std::string ClientPrivateKeyPem;  // unencrypted
  std::string ClientPublicKeyPem;
};

class FakeAbsherPeer {
public:
  explicit FakeAbsherPeer(const AbsherKeyPairs& keys = AbsherKeyPairs::Shared());

  std::string Url() const { return Http.Url("/absher/v1/travel-requests"); }

  struct Reception {
    std::string Method;
    int Version = 0;
    platform::HttpHeaders Headers;
    std::string ClientSubject;
    std::string Token;
    std::string JwsHeader;        // the JWS's protected header, decoded JSON text
    bool SignatureValid = false;  // RS384 over the JWS's signing input, client's key
    std::string JweHeader;        // the JWE's protected header, decoded JSON text
    std::string Claims;           // the deciphered plaintext; empty when it could not be deciphered
    std::string Error;            // why checking or deciphering failed; empty when neither did
  };
  std::vector<Reception> Receptions() const;

  // How every later PATCH is answered.
  void Answer(PeerAnswer answer);

  FakeHttpPeer Http;

private:
  const AbsherKeyPairs& Keys;
  mutable std::mutex Lock;
  std::vector<Reception> Received;
  PeerAnswer Scripted{.Status = 204};
};

}  // namespace sentrova::testing
