#pragma once
// TOAuthClient: obtains an OAuth 2.0 access token from a token endpoint with
// one form-encoded POST. It keeps no token between requests (no cache, no
// refresh, no use of the expiry): the Detecta driver asks for a fresh one
// before every delivery.
//
// The token endpoint's certificate is verified like every outside call of the
// bridge (VerifyServerCertificate, CaFile of the request settings, which the
// caller copies from its own driver's). The client secret travels only in the
// form body and the token only in the answer: neither is ever logged here.
//
// One client is used by one thread at a time; nothing is shared between
// clients.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"

namespace sentrova::bridge {

enum class TOAuthGrantType { Password, AuthCode, ClientCredentials };

// The form value of a grant: "password", "authorization_code", "client_credentials".
std::string_view OAuthGrantTypeText(TOAuthGrantType grantType);

struct TOAuthAccessToken {
  std::string AccessToken{};
  std::int32_t Expires = -1;  // seconds as the endpoint states them; -1 when not given
  std::string TokenType{};
};

// The token endpoint could not be asked (no connection, TLS refused,
// time-out); the message is the HTTP client's.
class EOAuthError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The token endpoint answered with JSON beyond the bounds every answer of an
// outside service has: more values than the client's MaxAnswerValues, or an
// object of more than core::kMaxJSONObjectMembers members. The answer was not
// read; the message says which bound it passed.
class EOAuthAnswerTooLarge : public EOAuthError {
public:
  EOAuthAnswerTooLarge(const std::string& message, bool tooManyValues)
      : EOAuthError(message), TooManyValues(tooManyValues) {}
  // True: beyond MaxAnswerValues; false: an object of too many members.
  bool TooManyValues;
};

class TOAuthClient {
public:
  TOAuthClient();

  // The token endpoint.
  void SetAccessTokenURL(std::string value) { FAccessTokenURL = std::move(value); }
  // Form values. A name set for the first time is appended, one set again
  // keeps its place with the new value, and an empty value removes it (or
  // adds nothing), so the form's fields come in the order they were first set.
  void SetGrantType(TOAuthGrantType value) { SetFormValue("grant_type", OAuthGrantTypeText(value)); }
  void SetClientID(std::string_view value) { SetFormValue("client_id", value); }
  void SetClientSecret(std::string_view value) { SetFormValue("client_secret", value); }

  // Transfer settings of the token request (time-outs, certificate checks,
  // answer limit, stop token); URL, method, content type and body are the
  // client's own.
  platform::HttpClientRequest Transport;
  // The JSON values the token answer may hold, as [Requests] MaxAnswerValues
  // bounds every answer; the caller copies its driver's.
  std::size_t MaxAnswerValues = kDefaultMaxAnswerValues;
  static constexpr std::size_t kDefaultMaxAnswerValues = 10000;

  // Asks the endpoint, on the calling thread, and reads its answer
  // (ReadAccessToken). Throws EOAuthError when it could not be asked.
  TOAuthAccessToken AccessToken() const;

  // The token request as it goes out, for a caller that sends it itself.
  platform::HttpClientRequest TokenRequest() const;
  // The form body: each name=value line URL-encoded, joined with "&".
  std::string FormData() const;
  // The token of one answer, whatever its status: a JSON object's
  // "access_token" and "token_type" as text ("" when missing) and
  // "expires_in" as an integer, given as a number or as text (-1 when missing
  // or not one). Anything else gives the empty token. Throws EOAuthError with
  // the client's error when the transfer failed, and EOAuthAnswerTooLarge for
  // JSON of more than maxValues values or an object of too many members
  // (counted before anything is built).
  static TOAuthAccessToken ReadAccessToken(const platform::HttpClientResult& answer,
                                           std::size_t maxValues = kDefaultMaxAnswerValues);

private:
  void SetFormValue(std::string_view name, std::string_view value);

  std::vector<std::pair<std::string, std::string>> FData;
  std::string FAccessTokenURL;
};

}  // namespace sentrova::bridge
