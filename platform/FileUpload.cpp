// FTP, FTPS and SFTP uploads over libcurl, on the calling thread through the
// synchronous transfer loop (curl::RunTransfer) that the HTTP client uses too.

#include "platform/FileUpload.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/CurlTransfer.h"

namespace sentrova::platform {

using namespace curl;

namespace {

// Percent-encodes a path for a URL, keeping "/" and the characters a path
// segment may hold as they are.
std::string EncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

// The URL path of remoteName in folder. FTP reads a URL's path relative to
// the login folder and needs an encoded "/" to start at the root; SFTP reads
// it from the root and needs "~" for the login folder.
std::string RemotePath(bool sftp, std::string_view folder, std::string_view remoteName) {
  std::string path;
  const bool absolute = !folder.empty() && folder.front() == '/';
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (sftp) {
    path = absolute ? "/" : "/~/";
  } else {
    path = absolute ? "/%2F" : "/";
  }
  if (!folder.empty()) path += EncodePath(folder) + "/";
  path += EncodePath(remoteName);
  return path;
}

struct UploadSource {
  std::string_view Rest;
};

size_t OnUploadRead(char* buffer, size_t size, size_t count, void* user) {
  auto& source = *static_cast<UploadSource*>(user);
  const std::size_t take = std::min(size * count, source.Rest.size());
  std::memcpy(buffer, source.Rest.data(), take);
  source.Rest.remove_prefix(take);
  return take;
}

int OnHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* user) {
  const auto policy = *static_cast<const SshHostKeyPolicy*>(user);
  if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
  if (match == CURLKHMATCH_MISSING && policy == SshHostKeyPolicy::AddUnknownToKnownHosts) {
    return CURLKHSTAT_FINE_ADD_TO_FILE;
  }
  return CURLKHSTAT_REJECT;
}

FileUploadResult UploadRefused(TransferError kind, std::string text) {
  FileUploadResult result;
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return result;
}

// libcurl writes the user name and the password into FTP commands as they are
// ("PASS <password>\r\n"): a CR or LF in one ends the command, and what
// follows reaches the server as commands of its own; a NUL cuts the value
// short where libcurl reads it as C text. Folder and file names travel
// percent-encoded in the URL, and libcurl refuses the control characters it
// decodes there, but only with "URL using bad/illegal format". SFTP carries
// every value as a counted string; the same rule holds there all the same, so
// that a value never means something else when a line moves from SFTP to FTP.
bool HoldsCommandBreak(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why these settings cannot be used for any upload; empty when they can.
// The value itself is never named: it may be a password.
std::string SettingsRefusal(const FileServerSettings& settings) {
  const std::pair<const std::string*, const char*> values[] = {
      {&settings.User, "user name"}, {&settings.Password, "password"}, {&settings.Folder, "folder"}};
  for (const auto& [value, what] : values) {
    if (HoldsCommandBreak(*value)) {
      return std::string("The ") + what + " holds a line break or NUL character; it is refused, as it would end " +
             "a command to the server";
    }
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// FileUploadSession

struct FileUploadSession::Impl {
  FileServerSettings Settings;
  std::string Refusal;  // why no upload can use Settings; empty when they can
  // The multi handle keeps the connection between uploads; the easy handle is
  // reset and configured again for each.
  MultiHandle Multi;
  EasyHandle Easy;
};

FileUploadSession::FileUploadSession(FileServerSettings settings) : State(std::make_unique<Impl>()) {
  State->Settings = std::move(settings);
  State->Refusal = SettingsRefusal(State->Settings);
}

FileUploadSession::~FileUploadSession() {
  // The easy handle is never left in the multi handle (RunTransfer removes it),
  // so the two may go in either order; the connection closes with the multi.
  State->Easy.reset();
  State->Multi.reset();
}

FileUploadResult FileUploadSession::Upload(std::string_view remoteName, std::string_view bytes) {
  return Run(remoteName, bytes, false);
}

FileUploadResult FileUploadSession::Connect() { return Run({}, {}, true); }

FileUploadResult FileUploadSession::Run(std::string_view remoteName, std::string_view bytes, bool connectOnly) {
  const FileServerSettings& settings = State->Settings;
  // Refused before anything is sent, so that no part of such a value ever
  // reaches the server.
  if (!State->Refusal.empty()) return UploadRefused(TransferError::InvalidRequest, State->Refusal);
  if (HoldsCommandBreak(remoteName)) {
    return UploadRefused(TransferError::InvalidRequest,
                         "The remote file name holds a line break or NUL character; it is refused, as it would end a "
                         "command to the server");
  }
  if (const CURLcode init = EnsureCurl(); init != CURLE_OK) {
    return UploadRefused(TransferError::Other, std::string("The upload client could not start: ") + curl_easy_strerror(init));
  }
  std::string whyNot;
  const auto target = ParseTarget(settings.Url, whyNot);
  if (!target) {
    return UploadRefused(TransferError::InvalidRequest, "Invalid server URL: " + whyNot);
  }
  const bool sftp = target->Scheme == "sftp";
  if (!sftp && target->Scheme != "ftp" && target->Scheme != "ftps") {
    return UploadRefused(TransferError::InvalidRequest, "Unsupported scheme \"" + target->Scheme + "\" for an upload");
  }
  if (!target->Path.empty() && target->Path != "/") {
    return UploadRefused(TransferError::InvalidRequest, "The server URL must not hold a path; the folder is set apart");
  }
  while (!remoteName.empty() && remoteName.front() == '/') remoteName.remove_prefix(1);
  if (!connectOnly && (remoteName.empty() || remoteName.back() == '/')) {
    return UploadRefused(TransferError::InvalidRequest, "No remote file name to upload to");
  }
  if (settings.HostKeyPolicy != SshHostKeyPolicy::AcceptAny && sftp && settings.KnownHostsFile.empty()) {
    return UploadRefused(TransferError::InvalidRequest, "No known-hosts file is set to check the server's key");
  }

  if (!State->Multi) State->Multi.reset(curl_multi_init());
  if (!State->Easy) {
    State->Easy.reset(curl_easy_init());
  } else {
    curl_easy_reset(State->Easy.get());  // keeps the connection the multi handle caches
  }
  CURL* easy = State->Easy.get();
  if (!easy || !State->Multi) return UploadRefused(TransferError::Other, "The upload client could not start: out of memory");

  const std::string url =
      target->Scheme + "://" + target->Host + ":" + target->Port + RemotePath(sftp, settings.Folder, remoteName);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  UploadSource source{bytes};
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
  UseTlsPolicy(easy);  // FTPS
  if (connectOnly) {
    // The folder's URL without a body: FTP logs in and changes into the
    // folder; SFTP logs in. The connection stays for the uploads that follow.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OnUploadRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  }
  curl_easy_setopt(easy, CURLOPT_USERNAME, settings.User.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.Password.c_str());
  if (settings.CreateMissingFolders) {
    curl_easy_setopt(easy, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  }
  if (settings.ConnectTimeout > milliseconds(0)) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(ClampedMs(settings.ConnectTimeout), 1L));
  }
  // FTP: passive mode is libcurl's default (EPSV, then PASV).
  if (sftp) {
    long authTypes = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    if (!settings.SshPrivateKeyFile.empty()) {
      authTypes |= CURLSSH_AUTH_PUBLICKEY;
      curl_easy_setopt(easy, CURLOPT_SSH_PRIVATE_KEYFILE, settings.SshPrivateKeyFile.c_str());
      if (!settings.SshPublicKeyFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSH_PUBLIC_KEYFILE, settings.SshPublicKeyFile.c_str());
      }
      curl_easy_setopt(easy, CURLOPT_KEYPASSWD, settings.SshKeyPassphrase.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, authTypes);
    if (settings.HostKeyPolicy != SshHostKeyPolicy::AcceptAny) {
      curl_easy_setopt(easy, CURLOPT_SSH_KNOWNHOSTS, settings.KnownHostsFile.c_str());
      curl_easy_setopt(easy, CURLOPT_SSH_KEYFUNCTION, &OnHostKey);
      curl_easy_setopt(easy, CURLOPT_SSH_KEYDATA, const_cast<SshHostKeyPolicy*>(&settings.HostKeyPolicy));
    }
  }
  Activity activity;
  WatchActivity(easy, activity);

  const Limits limits{settings.ConnectTimeout, settings.ResponseTimeout, settings.IdleTimeout};
  const Outcome outcome = RunTransfer(State->Multi.get(), easy, limits, settings.Cancel, activity);
  FileUploadResult result;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0) {
    result.BytesSent = static_cast<std::uint64_t>(sent);
  }
  if (outcome.Own == TransferError::None && outcome.Code == CURLE_OK) return result;
  ErrorContext context;
  context.Where = &*target;
  context.Detail = errorBuffer;
  context.Timeouts = &limits;
  auto [kind, text] = DescribeFailure(easy, outcome, TransferError::None, context);
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return result;
}

FileUploadResult UploadFile(const FileServerSettings& server, std::string_view remoteName, std::string_view bytes) {
  FileUploadSession session(server);
  return session.Upload(remoteName, bytes);
}

}  // namespace sentrova::platform
