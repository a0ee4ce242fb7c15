#include "bridge/drivers/BridgeRequestRoutines.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/AsciiText.h"
#include "platform/ProgramFolder.h"

namespace sentrova::bridge {

namespace {

struct TURIParts {
  std::string_view Scheme;
  std::string_view UserInfo;  // without '@'
  bool HasUserInfo = false;
  std::string_view Host;  // IPv6 with its brackets
  std::string_view Port;  // without ':'
  bool HasPort = false;
  std::string_view Rest;  // path, query and fragment as they are
};

// Length of a scheme followed by "://" at the start of url, or 0.
std::size_t SchemeLength(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  std::size_t i = 1;
  while (i < url.size() &&
         (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  return url.substr(i, 3) == "://" ? i : 0;
}

bool ParseURI(std::string_view url, TURIParts& parts) {
  const std::size_t schemeLength = SchemeLength(url);
  if (schemeLength == 0) return false;
  parts.Scheme = url.substr(0, schemeLength);
  std::string_view rest = url.substr(schemeLength + 3);
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  parts.Rest = rest.substr(authorityEnd);
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.HasUserInfo = true;
    parts.UserInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  std::string_view hostPort = authority;
  std::size_t portColon = std::string_view::npos;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    parts.Host = hostPort.substr(0, close + 1);
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return false;
      portColon = close + 1;
    }
  } else {
    portColon = hostPort.find(':');
    parts.Host = hostPort.substr(0, portColon);
  }
  if (parts.Host.empty() || parts.Host == "[]") return false;
  if (portColon != std::string_view::npos) {
    parts.HasPort = true;
    parts.Port = hostPort.substr(portColon + 1);
    if (parts.Port.empty() || parts.Port.size() > 5 ||
        !std::all_of(parts.Port.begin(), parts.Port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(parts.Port)) > 65535) {
      return false;
    }
  }
  return true;
}

std::string BuildURI(const TURIParts& parts) {
  std::string url;
  url.append(parts.Scheme).append("://");
  if (parts.HasUserInfo) url.append(parts.UserInfo).append("@");
  url.append(parts.Host);
  if (parts.HasPort) url.append(":").append(parts.Port);
  url.append(parts.Rest);
  return url;
}

std::string WithScheme(std::string_view url) {
  return SchemeLength(url) ? std::string(url) : "https://" + std::string(url);
}

}  // namespace

std::string GetHost(std::string_view URL) {
  const std::string full = WithScheme(URL);
  TURIParts parts;
  if (!ParseURI(full, parts)) return std::string(URL);
  std::string_view host = parts.Host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

void NormalizeURL(std::string& URL) {
  const std::string full = WithScheme(URL);
  TURIParts parts;
  if (ParseURI(full, parts)) URL = BuildURI(parts);
}

bool SplitHeader(std::string_view Text, THeaderPair& Pair) {
  const auto colon = Text.find(':');
  if (colon == std::string_view::npos) return false;
  // The whole rest is the value: a value such as a URL or a time keeps its own colons.
  Pair = {std::string(Text.substr(0, colon)), std::string(Text.substr(colon + 1))};
  return true;
}

bool ProgramFolderFile(std::string_view name, std::string_view field, std::string& path, std::string& error) {
  std::string relative(platform::TrimBlanks(name));
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative.empty()) {
    error = "The service names no " + std::string(field);
    return false;
  }
  bool parentStep = false;
  std::string_view rest = relative;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    parentStep = parentStep || rest.substr(0, slash) == "..";
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (relative.front() == '/' || parentStep) {
    error = "The " + std::string(field) + " must lie in the program's folder";
    return false;
  }
  path = platform::GetProgramFolder() + relative;
  return true;
}

}  // namespace sentrova::bridge
