#pragma once
// What both programs add to a failed start's reason so that an operator knows
// the next step. Main thread, while the start fails.

#include <stdexcept>
#include <string>

#include "core/SSLKeyStore.h"
#include "platform/AsciiText.h"
#include "platform/ProgramFolder.h"

namespace sentrova::programs {

// The start's error, with the way to a certificate added when the TLS layer
// could not load one because the program folder (and the executable's) holds
// none at all.
inline std::runtime_error WithCertificateHint(const std::exception& error) {
  const std::string folder = platform::GetProgramFolder();
  const std::string reason = platform::ToLowerAscii(error.what());
  const bool aboutCertificate =
      reason.find("certificate") != std::string::npos || reason.find("private key") != std::string::npos;
  if (!aboutCertificate || core::TSSLKeyManager::AnyCertificateFile(folder)) return std::runtime_error(error.what());
  return std::runtime_error(std::string(error.what()) + " (no certificate in " + folder +
                            ": make a development one with scripts/dev-cert.sh " + folder +
                            " (installed as share/platewise/dev-cert.sh), or see \"Certificates\" in README.md)");
}

}  // namespace sentrova::programs
