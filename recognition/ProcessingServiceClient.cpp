/*
 * Parses a manually entered processing host written as "IP:host" or "IP:host:port". Each part is
 * trimmed of blanks, and the prefix is compared with "IP" ignoring case. Host and Port are written
 * only when the function returns true.
 */
#include "recognition/ProcessingServiceClient.h"

#include <charconv>

#include "core/LocaleText.h"

namespace sentrova::recognition {

namespace {

std::string Trim(std::string_view text) {
  // Only space, tab, CR and LF count as blanks here.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

bool ParseManualProcessingHost(const std::string& Text, int DefaultPort, std::string& Host, int& Port) {
  const std::string text = Trim(Text);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  if (!core::SameTextLocale(Trim(std::string_view(text).substr(0, colon)), "IP")) return false;
  const std::string rest = text.substr(colon + 1);
  const std::size_t second = rest.find(':');
  if (second == std::string::npos) {
    Host = Trim(rest);
    Port = DefaultPort;
    return true;
  }
  const std::string portText = Trim(std::string_view(rest).substr(second + 1));
  const char* end = portText.data() + portText.size();
  int port = 0;
  const auto [last, error] = std::from_chars(portText.data(), end, port);
  // The whole trimmed port must be a decimal number: "IP:cam:80x" and "IP:cam:" both fail, while
  // "IP:cam: 8080 " gives port 8080.
  if (portText.empty() || error != std::errc() || last != end) return false;
  // Host is assigned only after the port is valid, so a failed parse leaves both outputs
  // unchanged.
  Host = Trim(std::string_view(rest).substr(0, second));
  Port = port;
  return true;
}

}  // namespace sentrova::recognition
