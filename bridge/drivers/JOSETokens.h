#pragma once
// Signed and enciphered tokens (JOSE) over cjose, for the drivers whose
// services take them. Keys come as PEM text; cjose and OpenSSL stay inside
// JOSETokens.cpp. Any thread; nothing is shared between calls.

#include <string>
#include <string_view>

namespace sentrova::bridge {

// The algorithms of the nested token.
inline constexpr std::string_view kJOSEKeyWrap = "RSA1_5";
inline constexpr std::string_view kJOSEContentEncryption = "A256CBC-HS512";
inline constexpr std::string_view kJOSESignature = "RS384";

// One nested compact token: claims (JSON text) enciphered as a compact JWE
// with kJOSEKeyWrap and kJOSEContentEncryption for the RSA public key of
// recipientCertificate (a PEM X.509 certificate, or a PEM public key), and
// that JWE text signed as the payload of a compact JWS with kJOSESignature
// and signerPrivateKey (an unencrypted PEM RSA private key). The JWE's header
// names "typ" JWT, the JWS's "cty" JWT.
//
// Throws std::runtime_error with the reason when a key cannot be read, is no
// RSA key, or the library refuses the operation.
std::string MakeSignedEncryptedToken(std::string_view claims, std::string_view recipientCertificate,
                                     std::string_view signerPrivateKey);

}  // namespace sentrova::bridge
