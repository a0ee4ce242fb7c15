#pragma once
// The client side of HTTP Digest access authentication (RFC 2617, MD5 and
// MD5-sess, with and without qop "auth"): keeps the last accepted challenge,
// the user's name and password and the nonce count, and builds the
// Authorization value of each request. One thread at a time.

#include <cstdint>
#include <string>
#include <string_view>

namespace sentrova::net {

class TDigestAuthentication {
public:
  TDigestAuthentication() = default;
  virtual ~TDigestAuthentication() = default;

  // Accepts a challenge (the text after the scheme name) that has a "realm"
  // and a "nonce" and no "algorithm" or one naming MD5 ("MD5", "MD5-sess",
  // any case); MD5-sess is accepted only with qop "auth" offered, since its
  // session key needs the client nonce that only qop brings. An accepted
  // challenge replaces the old one and sets NonceCount to 1; a refused one
  // leaves the old one in place.
  bool SetChallenge(std::string_view challenge);
  bool HasChallenge() const { return !FChallenge.empty(); }

  // The Authorization value for a request: "Digest " and the pairs
  // username, realm, nonce, uri, response (then qop, nc, cnonce with qop
  // "auth"; then opaque when the challenge has one; algorithm=MD5-sess for a
  // MD5-sess challenge). Empty when the challenge offers qop without "auth".
  std::string MakeAuthentication(std::string_view method, std::string_view uri);

  // A parameter of a challenge: commas outside double quotes separate the
  // items, names are compared ignoring case, a quoted value loses its quotes
  // (doubled quotes inside become one). False when there is no such item.
  static bool ReadParameter(std::string_view challenge, std::string_view name, std::string& value);

  const std::string& Challenge() const { return FChallenge; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  std::uint32_t NonceCount() const { return FNonceCount; }

private:
  std::string FChallenge;
  std::string FUsername;
  std::string FPassword;
  std::uint32_t FNonceCount = 0;
};

}  // namespace sentrova::net
