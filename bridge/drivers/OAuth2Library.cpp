/*
 * Builds the form-encoded POST that asks a token endpoint for an access token, sends it, and reads
 * the token from the JSON answer. The Set methods fill an ordered list of name/value pairs.
 * FormData encodes that list, TokenRequest wraps it in a copy of the Transport settings, and
 * AccessToken sends the request and passes the result to ReadAccessToken. Unreadable JSON, missing
 * members and members of the wrong kind give defaults. A failed transfer or JSON over its bounds
 * throws.
 */
#include "bridge/drivers/OAuth2Library.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "core/JSONText.h"
#include "platform/Ansi.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

namespace {

using TJSON = nlohmann::ordered_json;

// application/x-www-form-urlencoded: unreserved characters as they are, the
// blank as '+', every other byte as %XX.
std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Taken as unsigned so that a byte above 0x7F splits into two hex digits from 0 to 15: 0xE9
    // becomes "%E9".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

// A member as text: strings as they are, numbers and booleans in their JSON
// spelling; "" when absent or of another kind.
std::string MemberText(const TJSON& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_number() || found->is_boolean()) return found->dump();
  return {};
}

// Accepts an integer, a whole-valued float such as 3600.0, or text read by TextToIntDef. A value
// outside the int32 range, a fraction such as 3600.5, a non-finite number or any other kind gives
// defaultValue.
std::int32_t MemberInteger(const TJSON& object, const char* name, std::int32_t defaultValue) {
  const auto found = object.find(name);
  if (found == object.end()) return defaultValue;
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(value);
    }
    return defaultValue;
  }
  if (found->is_number_float()) {
    const double value = found->get<double>();
    if (std::isfinite(value) && std::trunc(value) == value && value >= std::numeric_limits<std::int32_t>::min() &&
        value <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(value);
    }
    return defaultValue;
  }
  if (found->is_string()) return platform::TextToIntDef(found->get<std::string>(), defaultValue);
  return defaultValue;
}

}  // namespace

std::string_view OAuthGrantTypeText(TOAuthGrantType grantType) {
  switch (grantType) {
    case TOAuthGrantType::Password:
      return "password";
    case TOAuthGrantType::AuthCode:
      return "authorization_code";
    case TOAuthGrantType::ClientCredentials:
      return "client_credentials";
  }
  return {};
}

TOAuthClient::TOAuthClient() = default;

void TOAuthClient::SetFormValue(std::string_view name, std::string_view value) {
  // The search is linear, so a field set again keeps its place. After erase the loop returns at
  // once, so the invalidated iterator is never advanced.
  for (auto it = FData.begin(); it != FData.end(); ++it) {
    if (it->first != name) continue;
    if (value.empty()) {
      FData.erase(it);
    } else {
      it->second = std::string(value);
    }
    return;
  }
  if (!value.empty()) FData.emplace_back(std::string(name), std::string(value));
}

std::string TOAuthClient::FormData() const {
  std::string body;
  for (const auto& [name, value] : FData) {
    if (!body.empty()) body += '&';
    body += FormEncode(name) + '=' + FormEncode(value);
  }
  return body;
}

platform::HttpClientRequest TOAuthClient::TokenRequest() const {
  // Starts from Transport so its time-outs and certificate checks carry over. KeepBody and the
  // cleared streaming callbacks leave the whole answer in Body for ReadAccessToken.
  platform::HttpClientRequest request = Transport;
  request.Method = "POST";
  request.Url = FAccessTokenURL;
  request.ContentType = "application/x-www-form-urlencoded";
  request.Body = FormData();
  request.KeepBody = true;
  request.OnHeaders = nullptr;
  request.OnBodyChunk = nullptr;
  return request;
}

TOAuthAccessToken TOAuthClient::ReadAccessToken(const platform::HttpClientResult& answer, std::size_t maxValues) {
  // A failed transfer throws before anything is parsed.
  if (!answer.Ok()) throw EOAuthError(answer.Error);
  TOAuthAccessToken token;
  // Only this answer is read: a request that brought none leaves the empty token.
  const core::TJSONLimits limits{.MaxValues = maxValues};
  core::TJSONTextCheck outcome = core::TJSONTextCheck::Ok;
  const TJSON parsed = core::ParseJSONText(platform::DecodeTextBytes(answer.Body), limits, &outcome);
  // Only the two bound outcomes throw. Any other parse failure reaches is_discarded below and
  // returns the empty token.
  if (outcome == core::TJSONTextCheck::TooManyValues || outcome == core::TJSONTextCheck::TooManyMembers) {
    throw EOAuthAnswerTooLarge("The token answer was not read: " + core::JSONTextCheckText(outcome, limits),
                               outcome == core::TJSONTextCheck::TooManyValues);
  }
  if (parsed.is_discarded() || !parsed.is_object()) return token;
  token.AccessToken = MemberText(parsed, "access_token");
  // -1 marks an expires_in that is missing or not an int32.
  token.Expires = MemberInteger(parsed, "expires_in", -1);
  token.TokenType = MemberText(parsed, "token_type");
  return token;
}

TOAuthAccessToken TOAuthClient::AccessToken() const {
  // The static reader gets this client's bound, so the bound set by the caller applies to the
  // answer.
  return ReadAccessToken(platform::SendHttpRequest(TokenRequest()), MaxAnswerValues);
}

}  // namespace sentrova::bridge
