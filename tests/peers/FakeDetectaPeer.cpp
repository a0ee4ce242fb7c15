/*
 * Plays an OAuth client-credentials token service and a passage endpoint, on two separate HTTP
 * peers. The token peer checks the form-encoded POST against the client id and secret given at
 * construction, and answers with a JSON token built from TokenType and AccessToken. The passage
 * peer accepts only an Authorization header equal to TokenType, a space and AccessToken, and then
 * returns Accepted. Grant and PassageAnswer change that shared state under the same Lock that the
 * handlers take.
 */
#include "tests/peers/FakeDetectaPeer.h"

#include <map>
#include <string_view>
#include <utility>

namespace sentrova::testing {

namespace {

// Returns -1 for any character that is not a hexadecimal digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns "+" into a space and a well-formed %XX into one byte. A "%" without two hex digits after
// it is kept as text, so "%4" stays "%4".
std::string FormDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Pieces without "=" are skipped, which also covers empty pieces from "&&". A repeated name keeps
// its last value, so "a=1&b&a=2" gives only a=2.
std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    fields[FormDecode(pair.substr(0, eq))] = FormDecode(pair.substr(eq + 1));
  }
  return fields;
}

// Escapes only double quotes and backslashes before wrapping the text in quotes.
std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// Until PassageAnswer is called, passages are answered with code "1100".
FakeDetectaPeer::FakeDetectaPeer(std::string clientId, std::string clientSecret)
    : ClientId(std::move(clientId)), ClientSecret(std::move(clientSecret)), Accepted(Result("1100", "ok")) {
  Token.Respond([this](const RecordedRequest& request) {
    const auto form = ParseForm(request.Body);
    const auto field = [&form](const char* name) {
      const auto found = form.find(name);
      return found == form.end() ? std::string() : found->second;
    };
    // A wrong method, grant type, id or secret all get the same 401 HTML page.
    if (request.Method != "POST" || field("grant_type") != "client_credentials" || field("client_id") != ClientId ||
        field("client_secret") != ClientSecret) {
      return PeerAnswer{.Status = 401, .ContentType = "text/html", .Body = "<html><body>Unauthorized</body></html>"};
    }
    std::lock_guard guard(Lock);
    // The lock keeps a concurrent Grant from changing the token halfway through building the
    // reply.
    return PeerAnswer{.Status = 200,
                      .ContentType = "application/json",
                      .Body = "{\"access_token\":" + JsonString(AccessToken) +
                              ",\"token_type\":" + JsonString(TokenType) + ",\"expires_in\":3600}"};
  });
  Passage.Respond([this](const RecordedRequest& request) {
    std::lock_guard guard(Lock);
    // The header must match exactly, including the case of the token type.
    if (request.Headers.Get("Authorization") != TokenType + " " + AccessToken) {
      return PeerAnswer{.Status = 401, .ContentType = "application/json", .Body = R"({"error":"invalid_token"})"};
    }
    return Accepted;
  });
}

void FakeDetectaPeer::Grant(std::string tokenType, std::string accessToken) {
  std::lock_guard guard(Lock);
  TokenType = std::move(tokenType);
  AccessToken = std::move(accessToken);
}

void FakeDetectaPeer::PassageAnswer(PeerAnswer answer) {
  std::lock_guard guard(Lock);
  Accepted = std::move(answer);
}

// Builds a 200 JSON result with the given code and description and an empty detalhamento.
PeerAnswer FakeDetectaPeer::Result(const std::string& codigo, const std::string& descricao) {
  return PeerAnswer{.Status = 200,
                    .ContentType = "application/json",
                    .Body = "{\"codigo\":" + JsonString(codigo) + ",\"descricao\":" + JsonString(descricao) +
                            ",\"detalhamento\":\"\"}"};
}

}  // namespace sentrova::testing
