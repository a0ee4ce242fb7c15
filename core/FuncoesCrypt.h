#pragma once
// Crypto helpers: digests of texts and byte blocks, enciphering under a key
// text, "EV1:" values for configuration secrets, and random tokens.
//
// Digests and AES come from OpenSSL 3 (EVP), Blowfish from libcrypto's own
// Blowfish, RC5 and RC6 from core/BlockCiphers.h. Every cipher runs in CFB-8
// with a key and initialisation vector derived from the key text (see
// TCrypt::Encrypt); there is no padding, header or integrity check, so a wrong
// key gives wrong bytes, never an error.
//
// Settings. The two built-in passphrases are registry settings (core/Config.h,
// ReadRegistryString) under kCryptSettingsKey, Software\Sentrova\Global\Crypto:
// machine hive first, then the user hive. Each defaults to a built-in value that
// the program assembles at run time from the passphrase alphabet
// (core/SafeString.h); an empty value counts as missing.
//   ConfigValuePassphrase  string, plain text: the passphrase from which the
//                          key of "EV1:" values is derived. Changing it makes
//                          every "EV1:" value written before unreadable.
//   KeyStorePassphrase     string, an "EV1:" value (enciphered under the
//                          ConfigValuePassphrase) or plain text: the passphrase
//                          of the certificate key store's bundles.
// Both are read anew at every use, so an operator's change takes effect at
// once; inside a TConfigValueKeyScope (a record being written or read) the
// ConfigValuePassphrase is read at the first use only, and the change takes
// effect from the next record. Tests install a registry store of their own
// (platform/Registry.h), so that nothing reaches the hive files. Nothing here
// logs, and no exception message carries a key, a passphrase or a plain text.
//
// Threads: any thread may call everything here. Digests through TCrypt::Hash
// and TCrypt::HashBytes share one object per algorithm behind one lock; cipher
// objects are private to each call, or to the thread's open scope for "EV1:"
// values. The cipher key of "EV1:" values is kept,
// behind a lock of its own, for the last passphrase it was derived from (only
// one, held scrambled); it is derived anew when the setting changes.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/SafeString.h"

namespace sentrova::core {

enum TCryptCipher : std::uint8_t { ccBlowfish, ccRC5, ccRC6, ccRijndael };

// chNone: when a key is derived, the key text is used as it is; when a digest
// is asked for, MD5.
enum TCryptHash : std::int8_t { chNone = -1, chMD5, chSHA1, chSHA256, chSHA512 };

// How a text becomes bytes before hashing; never with a byte-order mark.
// teANSI is Windows-1252 and teASCII US-ASCII; characters either cannot hold
// become '?' (one per character, a surrogate pair included).
enum TCryptTextEncoding : std::uint8_t { teUTF8, teUTF16LE, teUTF16BE, teANSI, teASCII };

// Texts are UTF-8; a text that is not valid UTF-8 is first read as Windows-1252,
// the system's rule for text of unknown encoding (core/Utf16.h).
class TCrypt {
public:
  TCrypt() = delete;

  // The digest of text's bytes in encoding, as upper-case hexadecimal (two
  // digits per byte); "" for a text that gives no bytes.
  static std::string Hash(std::string_view text, TCryptHash hash, TCryptTextEncoding encoding);
  // The raw digest; empty for empty data (the digest of nothing is never
  // computed). Lengths: MD5 16, SHA-1 20, SHA-256 32, SHA-512 64 bytes.
  static TBytes HashBytes(const TBytes& data, TCryptHash hash);

  // Enciphering under key:
  //   key text   = key itself for chNone, else Hash(key, hash, teUTF8);
  //   cipher key = MD5 of the key text's UTF-8 bytes (128 bits);
  //   IV         = the cipher's encryption of one all-zero block under that key
  //                (8 bytes for Blowfish and RC5, 16 for RC6 and Rijndael);
  //   mode       = CFB-8 (core/BlockCiphers.h), output as long as input.
  // Ciphers: Blowfish (16 rounds), RC5-32/12, RC6-32/20, Rijndael with a
  // 128-bit block (AES-128).
  //
  // The text form enciphers the UTF-8 bytes of value and returns standard
  // Base64 (core/GeneralHelpers.h).
  static std::string Encrypt(std::string_view value, std::string_view key, TCryptCipher cipher, TCryptHash hash);
  // The byte form: no text or Base64 step. The certificate key store writes
  // its bundles with it.
  static TBytes Encrypt(const TBytes& data, std::string_view key, TCryptCipher cipher, TCryptHash hash);
  // The text form decodes Base64 (whole groups of four; malformed input raises
  // nothing), deciphers and reads the bytes as UTF-8, byte sequences that are
  // not UTF-8 becoming U+FFFD.
  static std::string Decrypt(std::string_view value, std::string_view key, TCryptCipher cipher, TCryptHash hash);
  static TBytes Decrypt(const TBytes& data, std::string_view key, TCryptCipher cipher, TCryptHash hash);
};

// Configuration secrets as "EV1:" values: the one-item packed string list
// (core/SafeString.h) of "EV1:" followed by TCrypt::Encrypt of the value with
// ccRC5 and chSHA512 under a key text derived from the ConfigValuePassphrase
// setting. "28-EV1:" + 24 Base64 characters; "4-EV1:" for an empty value.
class TSimpleConfigCrypt {
public:
  TSimpleConfigCrypt() = delete;

  static std::string EncryptValue(std::string_view value);
  // When some item of value begins with "EV1:" in exactly that case, the text
  // after the prefix of the first item that begins with "EV1:" in any case is
  // deciphered and returned; any other value comes back unchanged (plain
  // settings pass through). Never fails on a value that is not "EV1:".
  static std::string DecryptValue(std::string_view value);
  // Whether DecryptValue would decipher value.
  static bool IsValueEncryted(std::string_view value);
};

// Pins one reading of the ConfigValuePassphrase setting to the calling thread
// while it lives: the first "EV1:" value enciphered or deciphered on this
// thread meanwhile reads the setting and finds its key, and every later one
// takes that key. A record's writer and reader hold one around the record, so
// that a record costs one read of the setting however many secrets it holds;
// a change of the setting is seen from the next record on. A scope inside
// another shares the outer one's reading. The key is wiped when the outermost
// scope ends.
class TConfigValueKeyScope {
public:
  TConfigValueKeyScope();
  ~TConfigValueKeyScope();
  TConfigValueKeyScope(const TConfigValueKeyScope&) = delete;
  TConfigValueKeyScope& operator=(const TConfigValueKeyScope&) = delete;
};

// A version-4 GUID from the cryptographically secure generator, in the braced
// registry form ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case). Throws
// std::runtime_error when that generator fails.
std::string NewGuidText();

// A random token of 32 upper-case hexadecimal digits: the MD5 of a random
// integer, the tick counter and a fresh random GUID, all random parts from the
// cryptographically secure generator. Throws std::runtime_error when that
// generator fails.
std::string CreateRandomHash();

// Whether two secrets (digests, tokens) are equal, in time that does not depend
// on where they differ; only their lengths may show.
bool SameSecretText(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Settings

inline constexpr std::string_view kCryptSettingsKey = "Software\\Sentrova\\Global\\Crypto";
inline constexpr std::string_view kConfigValuePassphraseSetting = "ConfigValuePassphrase";
inline constexpr std::string_view kKeyStorePassphraseSetting = "KeyStorePassphrase";

// The passphrase of "EV1:" values: the setting, else the built-in value.
TSafeString ReadConfigValuePassphrase();
// The key store's passphrase in plain form: the setting (or the built-in value)
// passed through TSimpleConfigCrypt::DecryptValue.
TSafeString ReadKeyStorePassphrase();

// ---------------------------------------------------------------------------
// Start-up registry

// Frees the shared digest objects and wipes the kept cipher key of "EV1:"
// values; a later use creates them again.
void FreeCryptDigests();

// Hands FreeCryptDigests to the start-up registry as a shutdown routine (the
// unit has no start-up routine: the digests are created on first use). Called
// once by each program's start code.
void RegisterFuncoesCryptRoutines();

}  // namespace sentrova::core
