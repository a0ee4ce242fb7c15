#include "bridge/shared/LogMasking.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

#include "platform/AsciiText.h"

namespace sentrova::bridge {

namespace {

constexpr std::string_view kMask = "***";

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool IsSecretName(std::string_view name) {
  // Names of secrets are short; long runs (Base64 images) are skipped at once.
  if (name.size() < 3 || name.size() > 64) return false;
  static constexpr std::string_view words[] = {
      "password", "passwd", "passphrase", "pwd", "senha", "secret", "token", "apikey", "api_key", "api-key",
      "authorization", "credential", "privatekey", "private_key", "private-key", "assinatura", "signature"};
  const std::string lower = platform::ToLowerAscii(name);
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::size_t SkipBlanks(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i;
}

// End of a JSON value that starts at i: after the closing quote of a string,
// else at the first delimiter of a literal.
std::size_t JSONValueEnd(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '"') {
    ++i;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text.size());
  }
  while (i < text.size() && std::string_view(",}] \t\r\n").find(text[i]) == std::string_view::npos) ++i;
  return i;
}

// Appends the masked JSON value at i (a string keeps its quotes); answers its end.
std::size_t AppendMaskedJSONValue(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t end = JSONValueEnd(text, i);
  if (i < text.size() && text[i] == '"') {
    out.append("\"").append(kMask).append("\"");
  } else {
    out.append(kMask);
  }
  return end;
}

// Whether the name at start is that of an opening tag: <name or <prefix:name.
bool IsOpeningTagName(std::string_view text, std::size_t start) {
  if (start == 0) return false;
  if (text[start - 1] == '<') return true;
  if (text[start - 1] != ':') return false;
  std::size_t p = start - 1;
  while (p > 0 && IsNameChar(text[p - 1])) --p;
  return p > 0 && p < start - 1 && text[p - 1] == '<';
}

// The password of user information in URLs: scheme://user:password@host.
std::string MaskUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto mark = text.find("://", i);
    if (mark == std::string_view::npos) break;
    std::size_t authorityStart = mark + 3;
    std::size_t end = authorityStart;
    while (end < text.size() && std::string_view("/?#\"' \t\r\n<>").find(text[end]) == std::string_view::npos) ++end;
    const std::string_view authority = text.substr(authorityStart, end - authorityStart);
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    out.append(text.substr(i, authorityStart - i));
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
      out.append(authority.substr(0, colon + 1)).append(kMask).append(authority.substr(at));
    } else {
      out.append(authority);
    }
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

std::string MaskSecretsForLog(std::string_view input) {
  const std::string withoutUserInfo = MaskUserInfo(input);
  const std::string_view text = withoutUserInfo;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (!IsNameChar(text[i])) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    while (i < n && IsNameChar(text[i])) ++i;
    out.append(text.substr(start, i - start));
    if (!IsSecretName(text.substr(start, i - start))) continue;

    const char before = start > 0 ? text[start - 1] : '\0';
    if (i < n && (text[i] == '"' || text[i] == '\'') && before == text[i]) {
      // A quoted name: "password": "x", or the key of a pair {"Key":"token","Value":"x"}.
      std::size_t k = SkipBlanks(text, i + 1);
      if (k < n && text[k] == ':') {
        const std::size_t valueStart = SkipBlanks(text, k + 1);
        out.append(text.substr(i, valueStart - i));
        i = AppendMaskedJSONValue(text, valueStart, out);
      } else if (k < n && text[k] == ',') {
        const std::size_t label = SkipBlanks(text, k + 1);
        constexpr std::string_view valueLabel = "\"value\"";
        if (platform::SameTextAscii(text.substr(label, valueLabel.size()), valueLabel)) {
          const std::size_t colon = SkipBlanks(text, label + valueLabel.size());
          if (colon < n && text[colon] == ':') {
            const std::size_t valueStart = SkipBlanks(text, colon + 1);
            out.append(text.substr(i, valueStart - i));
            i = AppendMaskedJSONValue(text, valueStart, out);
          }
        }
      }
    } else if (i < n && text[i] == '=') {
      // A form field or query parameter: token=x&...
      std::size_t end = i + 1;
      while (end < n && std::string_view("&;#\"' \t\r\n<>").find(text[end]) == std::string_view::npos) ++end;
      out.append("=").append(kMask);
      i = end;
    } else if (i < n && text[i] == ':' && before != '<') {
      // A header line: Authorization: Bearer x (up to the end of the line, or
      // of the JSON string that carries it).
      std::size_t valueStart = i + 1;
      while (valueStart < n && (text[valueStart] == ' ' || text[valueStart] == '\t')) ++valueStart;
      std::size_t end = valueStart;
      while (end < n && text[end] != '\r' && text[end] != '\n' && text[end] != '"') ++end;
      out.append(text.substr(i, valueStart - i)).append(kMask);
      i = end;
    } else if (IsOpeningTagName(text, start) && i < n && (text[i] == '>' || text[i] == ' ')) {
      // An XML element: <Senha>x</Senha>, <ns:Password attr="1">x</ns:Password>.
      const auto close = text.find('>', i);
      if (close == std::string_view::npos || (close > 0 && text[close - 1] == '/')) continue;
      const auto next = text.find('<', close);
      out.append(text.substr(i, close + 1 - i)).append(kMask);
      i = next == std::string_view::npos ? n : next;
    }
  }
  return out;
}

std::string MaskPassword(std::string_view password) { return password.empty() ? std::string() : "*****"; }

}  // namespace sentrova::bridge
