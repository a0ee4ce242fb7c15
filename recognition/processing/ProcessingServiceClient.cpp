/*
 * Parses the manual "IP:host[:port]" entry, which the service client tries on its network text
 * before looking for announced servers.
 */
#include "recognition/processing/ProcessingServiceClient.h"

#include <cstdint>

#include "core/LocaleText.h"
#include "platform/IntegerText.h"

namespace sentrova::recognition {

namespace {

std::string Trim(std::string_view text) {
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
  // The port is integer text as the platform reads it ("+9000", "$2328").
  std::int32_t port = 0;
  // Host and Port are written only after the port text parses, so a rejected entry leaves both as
  // the caller had them.
  if (!platform::TryTextToInt(Trim(std::string_view(rest).substr(second + 1)), port)) return false;
  Host = Trim(std::string_view(rest).substr(0, second));
  Port = port;
  return true;
}

}  // namespace sentrova::recognition
