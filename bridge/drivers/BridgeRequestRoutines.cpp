#include "bridge/drivers/BridgeRequestRoutines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "bridge/drivers/ClientDataFolders.h"
#include "bridge/shared/PlatewiseServerTypes.h"
#include "core/SSLKeyStore.h"
#include "platform/AsciiText.h"
#include "platform/PosixFile.h"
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

namespace {

// Whether info describes a file the program's own TLS is made from: the
// server's key store and PEM files in the program folder, and the client
// certificate and key it presents to the companion. A service that names one
// of them, under any of its names, would have the bridge present or sign
// with the program's own key to a peer the service chooses.
bool IsProgramTlsFile(const struct stat& info) {
  const std::string folder = platform::GetProgramFolder();
  for (const std::string_view name :
       {core::kSSLKeyFileName, core::kSSLCertFileName, core::kSSLRootCertFileName, core::kCertificateFileName}) {
    if (platform::NamesSameFile(folder + std::string(name), info)) return true;
  }
  const auto settings = TRequestsSettings::Current();
  for (const std::string* file : {&settings->DatabaseClientCertificate, &settings->DatabaseClientKey}) {
    if (!file->empty() && platform::NamesSameFile(*file, info)) return true;
  }
  return false;
}

// The folder the drivers write clients' data into that relative (free of
// ".." steps, below folder) lies in, or null. Its first folder is compared
// with each such folder's name without regard to case (a folder of another
// case is the same one where names are compared so), and every folder on
// its way with each such folder by device and inode (the same folder under
// another name, a bind mount); links on the way are refused by the opener.
const TClientDataFolder* ClientDataFolderOf(const std::string& folder, std::string_view relative) {
  std::vector<std::string_view> steps;
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view step = relative.substr(0, slash);
    if (!step.empty() && step != ".") steps.push_back(step);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  if (steps.size() < 2) return nullptr;  // a file of the program folder itself
  for (const TClientDataFolder& data : kClientDataFolders) {
    const std::string_view name = data.Name.substr(0, data.Name.find('/'));
    if (platform::SameTextAscii(steps.front(), name)) return &data;
    const std::string dataPath = folder + std::string(name);
    struct stat dataInfo {};
    if (::stat(dataPath.c_str(), &dataInfo) != 0) continue;
    std::string way = folder;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      way.append(steps[i]).push_back('/');
      struct stat info {};
      if (::lstat(way.c_str(), &info) != 0) break;
      if (info.st_dev == dataInfo.st_dev && info.st_ino == dataInfo.st_ino) return &data;
    }
  }
  return nullptr;
}

// Checks the name a service gives as ProgramFolderFile says and opens the
// file without following a link. Answers the open file (Fd -1 when it could
// not be opened for a reason the caller reports, a missing file among them);
// false, with the reason in error, for a name that is refused.
bool OpenProgramFolderFile(std::string_view name, std::string_view field, std::string& path,
                           platform::OpenedRegularFile& opened, std::string& error) {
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
  const std::string folder = platform::GetProgramFolder();
  if (const TClientDataFolder* data = ClientDataFolderOf(folder, relative)) {
    // What a client sent lies there as it was sent: an event's image can be
    // a PEM key as well as a picture.
    error = "The " + std::string(field) + " must not lie in " + std::string(data->Name) + ", where the bridge writes " +
            std::string(data->Holds);
    return false;
  }
  path = folder + relative;
  opened = platform::OpenRegularFileBelow(folder, relative);
  if (opened.SymbolicLink) {
    error = "The " + std::string(field) + " must not be a symbolic link, nor lie in a folder reached through one";
    return false;
  }
  if (opened.Fd >= 0 && IsProgramTlsFile(opened.Info)) {
    ::close(opened.Fd);
    opened.Fd = -1;
    error = "The " + std::string(field) + " must not be one of the program's own TLS files";
    return false;
  }
  return true;
}

}  // namespace

bool ProgramFolderFile(std::string_view name, std::string_view field, std::string& path, std::string& error) {
  platform::OpenedRegularFile opened;
  if (!OpenProgramFolderFile(name, field, path, opened, error)) return false;
  // The file is read again by name (the TLS library loads it); a file that
  // cannot be opened is left for that reader to report as it does.
  if (opened.Fd >= 0) ::close(opened.Fd);
  return true;
}

TProgramFolderFileRead ReadProgramFolderFile(std::string_view name, std::string_view field, std::size_t maxBytes,
                                             std::string& bytes, std::string& error) {
  std::string path;
  platform::OpenedRegularFile opened;
  if (!OpenProgramFolderFile(name, field, path, opened, error)) return TProgramFolderFileRead::Refused;
  if (opened.Fd < 0) return TProgramFolderFileRead::CannotOpen;
  std::string data;
  const bool tooLarge = opened.Info.st_size > static_cast<off_t>(maxBytes);
  const int failure = tooLarge ? 0 : platform::ReadToEnd(opened.Fd, data);
  ::close(opened.Fd);
  if (tooLarge || data.size() > maxBytes) return TProgramFolderFileRead::TooLarge;
  if (failure != 0) return TProgramFolderFileRead::CannotRead;
  bytes = std::move(data);
  return TProgramFolderFileRead::Read;
}

}  // namespace sentrova::bridge
