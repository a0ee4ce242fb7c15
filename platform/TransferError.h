#pragma once
// Why an outgoing transfer (an HTTP request, an FTP/SFTP upload) did not
// complete: the one classification that every client result carries.

#include <string_view>

namespace sentrova::platform {

// Why a transfer did not complete.
enum class TransferError {
  None,
  InvalidRequest,     // a URL without scheme or of another protocol, a bad header name, ...
  Resolve,            // the host name does not resolve
  Connect,            // the connection was refused or the network is unreachable
  ConnectTimeout,     // connecting (TCP, TLS handshake, FTP/SSH login) took longer than ConnectTimeout
  ResponseTimeout,    // the exchange after connecting took longer than ResponseTimeout
  IdleTimeout,        // no byte moved on the connection for IdleTimeout
  ServerNotTrusted,   // the server's certificate or SSH host key failed verification
  ClientCertificate,  // the client certificate or its key could not be loaded (missing, wrong pass phrase)
  Tls,                // any other TLS failure, the server refusing our certificate included
  Login,              // FTP/SFTP: user or password refused
  RemoteRefused,      // FTP/SFTP: the server refused the folder or the file
  ConnectionLost,     // the connection broke or closed before the answer was complete
  TooLarge,           // the answer's body exceeds MaxBodyBytes
  Aborted,            // a callback of the caller asked to stop
  Cancelled,          // the request's stop token was triggered
  Other,
};

// The enumerator's name ("ConnectTimeout"), for logs and test output.
std::string_view TransferErrorName(TransferError error);

}  // namespace sentrova::platform
