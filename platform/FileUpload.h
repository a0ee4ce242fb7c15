#pragma once
// FTP, FTPS and SFTP uploads over libcurl (which stays in FileUpload.cpp),
// synchronous, on the calling thread. Failures of the transfer are results,
// as with the HTTP client (HttpClient.h): the result's Error is a one-line
// text for the drivers' logs, naming the server as host:port.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/TransferError.h"

namespace sentrova::platform {

// What an SFTP upload does with the server's host key.
enum class SshHostKeyPolicy {
  AcceptAny,               // no check at all
  KnownHostsOnly,          // the key must be listed in KnownHostsFile
  AddUnknownToKnownHosts,  // an unlisted host's key is accepted and added; a changed key is refused
};

// One file server and how to reach it. A session or call only reads it.
struct FileServerSettings {
  // "ftp://host[:port]", "ftps://host[:port]" (TLS from the start, its
  // certificate verified against the system's CA store) or "sftp://host[:port]",
  // without a path: the folder is given below, because the two protocols read a
  // URL's path differently.
  std::string Url{};
  // User, Password and Folder must not hold CR, LF or NUL: on FTP such a
  // value would end its command and send the rest as commands of its own. A
  // session made with one refuses every call (InvalidRequest, naming which
  // value, never the value) before it connects.
  std::string User{};
  std::string Password{};  // also answers SFTP keyboard-interactive prompts
  // The remote folder files go to: absolute when it begins with "/", else
  // relative to the folder the login starts in; empty for that folder itself.
  std::string Folder{};
  // Creates the missing folders of Folder and of a remote name's path.
  bool CreateMissingFolders = false;

  // Zero means no limit of ours. ConnectTimeout bounds name resolution, TCP
  // connect, TLS handshake and the FTP or SSH login (with zero, libcurl's own
  // 300 s still apply); ResponseTimeout bounds everything after that;
  // IdleTimeout bounds each stretch in which no byte moves on the connection.
  std::chrono::milliseconds ConnectTimeout{0};
  std::chrono::milliseconds ResponseTimeout{0};
  std::chrono::milliseconds IdleTimeout{0};

  // SFTP: public-key login in addition to the password, when set.
  std::string SshPrivateKeyFile{};
  std::string SshPublicKeyFile{};  // empty: derived from the private key
  std::string SshKeyPassphrase{};
  SshHostKeyPolicy HostKeyPolicy = SshHostKeyPolicy::AcceptAny;
  std::string KnownHostsFile{};  // OpenSSH format; needed by the two checking policies

  // A stop request from another thread ends the upload promptly with
  // TransferError::Cancelled.
  std::stop_token Cancel{};
};

struct FileUploadResult {
  bool Ok() const { return ErrorKind == TransferError::None; }
  TransferError ErrorKind = TransferError::None;
  std::string Error{};  // empty when Ok(); e.g. "Could not connect to 10.0.0.5:21: Connection refused"
  std::uint64_t BytesSent = 0;
};

// Uploads to one server over one connection where the protocol allows: the
// first upload connects and logs in, later ones reuse the connection, which
// ends with the session (or when the server drops it; the next upload then
// reconnects). Owned and used by one thread at a time.
class FileUploadSession {
public:
  explicit FileUploadSession(FileServerSettings settings);
  ~FileUploadSession();
  FileUploadSession(const FileUploadSession&) = delete;
  FileUploadSession& operator=(const FileUploadSession&) = delete;

  // Stores bytes under remoteName in the settings' folder, replacing a file of
  // that name. remoteName may hold a relative path ("cam1/a.jpg"); it is sent
  // as it is (no character has a special meaning), but one holding CR, LF or
  // NUL is refused (InvalidRequest) before anything is sent.
  FileUploadResult Upload(std::string_view remoteName, std::string_view bytes);

  // Connects and logs in now, keeping the connection for the uploads that
  // follow. FTP also changes into the folder, so a missing folder fails here
  // (RemoteRefused) unless CreateMissingFolders makes it; SFTP only logs in
  // (a missing folder shows at the first upload). Uploads connect by
  // themselves: this is for callers that must know before they upload.
  FileUploadResult Connect();

private:
  FileUploadResult Run(std::string_view remoteName, std::string_view bytes, bool connectOnly);

  struct Impl;
  std::unique_ptr<Impl> State;
};

// One upload on a connection of its own.
FileUploadResult UploadFile(const FileServerSettings& server, std::string_view remoteName, std::string_view bytes);

}  // namespace sentrova::platform
