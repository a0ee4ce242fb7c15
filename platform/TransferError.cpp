/*
 * Maps each TransferError enumerator to its own name as text, and any other value to "Unknown".
 */
#include "platform/TransferError.h"

namespace sentrova::platform {

// Each result views a string literal, which has static storage, so the returned view stays valid
// for the whole run and the caller never needs to copy it.
std::string_view TransferErrorName(TransferError error) {
  switch (error) {
    case TransferError::None: return "None";
    case TransferError::InvalidRequest: return "InvalidRequest";
    case TransferError::Resolve: return "Resolve";
    case TransferError::Connect: return "Connect";
    case TransferError::ConnectTimeout: return "ConnectTimeout";
    case TransferError::ResponseTimeout: return "ResponseTimeout";
    case TransferError::IdleTimeout: return "IdleTimeout";
    case TransferError::ServerNotTrusted: return "ServerNotTrusted";
    case TransferError::ClientCertificate: return "ClientCertificate";
    case TransferError::Tls: return "Tls";
    case TransferError::Login: return "Login";
    case TransferError::RemoteRefused: return "RemoteRefused";
    case TransferError::ConnectionLost: return "ConnectionLost";
    case TransferError::TooLarge: return "TooLarge";
    case TransferError::Aborted: return "Aborted";
    case TransferError::Cancelled: return "Cancelled";
    case TransferError::Other: return "Other";
  }
  // Reached only by a value outside the listed enumerators, such as
  // static_cast<TransferError>(99), since every enumerator returns inside the switch.
  return "Unknown";
}

}  // namespace sentrova::platform
