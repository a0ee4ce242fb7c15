/*
 * Builds the Digest Authorization value of each request. SetChallenge checks a challenge and
 * stores it. Each MakeAuthentication reads the stored parameters again through ReadParameter and
 * hashes name, password, method and URI with MD5. With qop it uses the nonce count and then
 * advances it.
 */
#include "net/http/DigestAuthentication.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "core/FuncoesCrypt.h"
#include "platform/AsciiText.h"

namespace sentrova::net {

namespace {

// Lower-case hexadecimal MD5 of a text's UTF-8 bytes.
std::string MD5Hex(std::string_view text) {
  std::string hash = core::TCrypt::Hash(text, core::chMD5, core::teUTF8);  // never empty: every text here holds a ":"
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return hash;
}

// The items of a comma- or semicolon-separated list outside quotes.
bool ListHolds(std::string_view list, std::string_view item) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string part = platform::TrimBlanksCopy(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (platform::SameTextAscii(part, item)) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Wraps the value in double quotes and doubles any quote inside, so a"b becomes "a""b", the form
// that ReadParameter undoes.
std::string Quote(std::string_view value) {
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool IsSess(const std::string& algorithm) { return platform::SameTextAscii(algorithm, "MD5-sess"); }

}  // namespace

// Commas outside quotes first become ";", so both separators end items alike. For realm="a,b",
// nonce="x" the items are realm="a,b" and nonce="x", and realm reads as a,b. The first item whose
// name matches wins.
bool TDigestAuthentication::ReadParameter(std::string_view challenge, std::string_view name, std::string& value) {
  std::string text(challenge);
  bool quoted = false;
  for (char& c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      c = ';';
    }
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    // Items end at ";" outside quotes (a quoted ";" stays inside its value).
    std::size_t end = start;
    bool inside = false;
    while (end < text.size() && (inside || text[end] != ';')) {
      if (text[end] == '"') inside = !inside;
      ++end;
    }
    const std::string item = platform::TrimBlanksCopy(std::string_view(text).substr(start, end - start));
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos && platform::SameTextAscii(platform::TrimBlanks(std::string_view(item).substr(0, equals)), name)) {
      std::string raw = platform::TrimBlanksCopy(std::string_view(item).substr(equals + 1));
      if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string unquoted;
        // Drops the outer quotes and keeps one quote of each doubled pair: "a""b" gives a"b.
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
          unquoted += raw[i];
          if (raw[i] == '"' && i + 2 < raw.size() && raw[i + 1] == '"') ++i;
        }
        raw = std::move(unquoted);
      }
      value = std::move(raw);
      return true;
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
  return false;
}

bool TDigestAuthentication::SetChallenge(std::string_view challenge) {
  std::string realm, nonce, algorithm, qop;
  if (!ReadParameter(challenge, "realm", realm) || !ReadParameter(challenge, "nonce", nonce)) return false;
  if (ReadParameter(challenge, "algorithm", algorithm)) {
    std::string upper = algorithm;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Any algorithm text containing MD5 passes, in any case.
    if (upper.find("MD5") == std::string::npos) return false;
    // The session key needs a client nonce, which only qop "auth" carries.
    if (IsSess(algorithm) && !(ReadParameter(challenge, "qop", qop) && ListHolds(qop, "auth"))) return false;
  }
  FChallenge = std::string(challenge);
  // The nc sequence starts again for the new nonce.
  FNonceCount = 1;
  return true;
}

std::string TDigestAuthentication::MakeAuthentication(std::string_view method, std::string_view uri) {
  std::string realm, nonce, opaque, algorithm, qop;
  ReadParameter(FChallenge, "realm", realm);
  ReadParameter(FChallenge, "nonce", nonce);
  const bool hasOpaque = ReadParameter(FChallenge, "opaque", opaque);
  ReadParameter(FChallenge, "algorithm", algorithm);
  const bool hasQop = ReadParameter(FChallenge, "qop", qop);

  // HA1 is MD5 of name:realm:password. For MD5-sess it is replaced below by the session key built
  // from it, the nonce and the cnonce.
  std::string ha1 = MD5Hex(FUsername + ":" + realm + ":" + FPassword);
  if (hasQop && !ListHolds(qop, "auth")) return {};
  const std::string ha2 = MD5Hex(std::string(method) + ":" + std::string(uri));

  std::string response;
  std::string nc;
  std::string cnonce;
  if (hasQop) {
    char count[9];
    // Eight upper-case hex digits: a count of 1 gives 00000001, and 26 gives 0000001A.
    std::snprintf(count, sizeof count, "%08X", FNonceCount);
    nc = count;
    // The client nonce is derived from the server nonce and nc, so it differs on each request
    // under one challenge.
    cnonce = MD5Hex(nonce + ":" + nc);
    // The count advances only when qop is used, and each later call sends the next count.
    ++FNonceCount;
    if (IsSess(algorithm)) ha1 = MD5Hex(ha1 + ":" + nonce + ":" + cnonce);
    response = MD5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
  } else {
    // Without qop the response is MD5 of HA1:nonce:HA2, and no nc or cnonce is sent.
    response = MD5Hex(ha1 + ":" + nonce + ":" + ha2);
  }

  std::string value = "Digest username=" + Quote(FUsername) + ", realm=" + Quote(realm) + ", nonce=" + Quote(nonce) +
                      ", uri=" + Quote(uri) + ", response=" + Quote(response);
  // nc is sent bare; every other value is quoted.
  if (hasQop) value += ", qop=" + Quote("auth") + ", nc=" + nc + ", cnonce=" + Quote(cnonce);
  if (hasOpaque) value += ", opaque=" + Quote(opaque);
  if (hasQop && IsSess(algorithm)) value += ", algorithm=MD5-sess";
  return value;
}

}  // namespace sentrova::net
