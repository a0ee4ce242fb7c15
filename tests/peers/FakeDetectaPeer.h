#pragma once
// A fake Detecta service on loopback: a token endpoint that grants a token
// for the client-credentials grant of one client, and a passage endpoint that
// accepts only that token.
//
//   Token:   POST form client_id, client_secret, grant_type=client_credentials.
//            The right client gets {"access_token":...,"token_type":...,
//            "expires_in":3600}; any other gets 401 with an HTML page.
//   Passage: POST with "Authorization: <type> <token>" of the granted token
//            answers PassageAnswer (by default codigo 1100); without it 401.
//
// Either endpoint's answer can be replaced by a script of its own FakeHttpPeer
// (Token.ReplyOnce, Passage.Reply, ...), and both record their requests.

#include <mutex>
#include <string>

#include "tests/peers/FakeHttpPeer.h"

namespace sentrova::testing {

class FakeDetectaPeer {
public:
  FakeDetectaPeer(std::string clientId = "platewise", std::string clientSecret = "s3cr&t=1");

  std::string TokenUrl() const { return Token.Url("/oauth/token"); }
  std::string PassageUrl() const { return Passage.Url("/api/passagem"); }

  // The token granted to the right client and the type it is given as.
  void Grant(std::string tokenType, std::string accessToken);
  // The answer to a passage that carries the granted token.
  void PassageAnswer(PeerAnswer answer);
  // {"codigo":codigo,"descricao":descricao,"detalhamento":""} with status 200.
  static PeerAnswer Result(const std::string& codigo, const std::string& descricao);

  const std::string ClientId;
  const std::string ClientSecret;
  FakeHttpPeer Token;
  FakeHttpPeer Passage;

private:
  mutable std::mutex Lock;
  std::string TokenType = "Bearer";
  std::string AccessToken = "tok-123";
  PeerAnswer Accepted;
};

}  // namespace sentrova::testing
