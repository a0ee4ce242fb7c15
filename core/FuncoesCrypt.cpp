#include "core/FuncoesCrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/BlockCiphers.h"
#include "core/Config.h"
#include "core/GeneralHelpers.h"
#include "core/StartupRoutines.h"
#include "core/Utf16.h"
#include "platform/Ansi.h"
#include "platform/ThreadSafety.h"
#include "platform/TickCount.h"

// Blowfish lives only behind libcrypto's low-level interface (EVP offers it
// only through the legacy provider, and not in CFB-8); that interface is
// deprecated in OpenSSL 3 but present, so the warning is silenced for it alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#pragma GCC diagnostic pop

namespace sentrova::core {

namespace {

constexpr std::size_t kCipherKeySize = 16;  // MD5 of the key text: 128 bits

// ---------------------------------------------------------------------------
// Wiping

void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

void Wipe(TBytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The derived key is overwritten with 0xFF bytes before its buffer goes; the
// volatile writes keep the compiler from dropping the stores as dead.
void FillWithOnes(std::uint8_t* p, std::size_t size) {
  volatile std::uint8_t* v = p;
  for (std::size_t i = 0; i < size; ++i) v[i] = 0xFF;
}

// ---------------------------------------------------------------------------
// Text to bytes

// The text as valid UTF-8: invalid input is read as Windows-1252.
std::string Utf8Of(std::string_view text) {
  return platform::IsValidUtf8(text) ? std::string(text) : platform::Windows1252ToUtf8(text);
}

TBytes BytesOf(std::string_view bytes) {
  return TBytes(bytes.begin(), bytes.end());
}

TBytes EncodeText(std::string_view text, TCryptTextEncoding encoding) {
  switch (encoding) {
    case teUTF8: {
      std::string utf8 = Utf8Of(text);
      TBytes out = BytesOf(utf8);
      Wipe(utf8);
      return out;
    }
    case teUTF16LE:
    case teUTF16BE: {
      std::u16string units = Utf8ToUtf16(text);
      TBytes out;
      out.reserve(units.size() * 2);
      for (const char16_t unit : units) {
        const auto low = static_cast<std::uint8_t>(unit & 0xFF);
        const auto high = static_cast<std::uint8_t>(unit >> 8);
        out.push_back(encoding == teUTF16LE ? low : high);
        out.push_back(encoding == teUTF16LE ? high : low);
      }
      OPENSSL_cleanse(units.data(), units.size() * sizeof(char16_t));
      return out;
    }
    case teANSI: {
      std::string ansi = platform::Utf8ToWindows1252(Utf8Of(text));
      TBytes out = BytesOf(ansi);
      Wipe(ansi);
      return out;
    }
    case teASCII: {
      std::u32string codePoints = Utf8ToCodePoints(text);
      TBytes out;
      out.reserve(codePoints.size());
      for (const char32_t c : codePoints) out.push_back(c < 0x80 ? static_cast<std::uint8_t>(c) : '?');
      OPENSSL_cleanse(codePoints.data(), codePoints.size() * sizeof(char32_t));
      return out;
    }
  }
  throw std::invalid_argument("unknown text encoding");
}

std::string ToHexUpper(const TBytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// ---------------------------------------------------------------------------
// Shared digest objects

const EVP_MD* DigestOf(TCryptHash hash) {
  switch (hash) {
    case chNone:
    case chMD5: return EVP_md5();
    case chSHA1: return EVP_sha1();
    case chSHA256: return EVP_sha256();
    case chSHA512: return EVP_sha512();
  }
  throw std::invalid_argument("unknown digest selector");
}

// One context per selector (chNone included), created on first use and kept
// until FreeCryptDigests. Reusing them keeps hashing free of allocations apart
// from its result; the price is that all hashing goes through one lock.
// The holder is never destroyed: freeing happens in the shutdown routine, and
// a static destructor could run after OpenSSL's own exit clean-up.
struct DigestSlots {
  platform::TMutex Lock;
  std::array<EVP_MD_CTX*, 5> Contexts GUARDED_BY(Lock){};  // index: selector + 1
};

DigestSlots& Digests() {
  static DigestSlots* slots = new DigestSlots;
  return *slots;
}

TBytes SharedDigest(const std::uint8_t* data, std::size_t size, TCryptHash hash) {
  if (size == 0) return {};
  const EVP_MD* md = DigestOf(hash);
  TBytes result(static_cast<std::size_t>(EVP_MD_get_size(md)));
  DigestSlots& slots = Digests();
  platform::TMutexLock guard(slots.Lock);
  EVP_MD_CTX*& ctx = slots.Contexts[static_cast<std::size_t>(hash + 1)];
  if (ctx == nullptr) {
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) throw std::runtime_error("digest object could not be created");
  }
  unsigned int written = 0;
  const bool ok = EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, data, size) == 1 &&
                  EVP_DigestFinal_ex(ctx, result.data(), &written) == 1 && written == result.size();
  // Initialising again overwrites the state the data left behind.
  EVP_DigestInit_ex2(ctx, md, nullptr);
  if (!ok) throw std::runtime_error("digest failed");
  return result;
}

// ---------------------------------------------------------------------------
// Ciphers

class BlowfishCipher final : public TBlockCipher {
public:
  explicit BlowfishCipher(const std::uint8_t* key) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BF_set_key(&Key, static_cast<int>(kCipherKeySize), key);
#pragma GCC diagnostic pop
  }
  ~BlowfishCipher() override { OPENSSL_cleanse(&Key, sizeof(Key)); }
  std::size_t BlockSize() const override { return BF_BLOCK; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) override {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BF_ecb_encrypt(in, out, &Key, BF_ENCRYPT);
#pragma GCC diagnostic pop
  }

private:
  BF_KEY Key{};
};

// AES-128 in ECB through EVP, one block per call, no padding. The EVP context
// cleanses its key schedule when freed.
class AesCipher final : public TBlockCipher {
public:
  explicit AesCipher(const std::uint8_t* key) : Ctx(EVP_CIPHER_CTX_new()) {
    if (Ctx == nullptr || EVP_EncryptInit_ex2(Ctx, EVP_aes_128_ecb(), key, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(Ctx, 0) != 1) {
      EVP_CIPHER_CTX_free(Ctx);
      throw std::runtime_error("AES cipher could not be set up");
    }
  }
  ~AesCipher() override { EVP_CIPHER_CTX_free(Ctx); }
  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;
  std::size_t BlockSize() const override { return 16; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) override {
    int written = 0;
    if (EVP_EncryptUpdate(Ctx, out, &written, in, 16) != 1 || written != 16)
      throw std::runtime_error("AES block encryption failed");
  }

private:
  EVP_CIPHER_CTX* Ctx;
};

std::unique_ptr<TBlockCipher> MakeCipher(TCryptCipher cipher, const std::uint8_t* key) {
  const std::span<const std::uint8_t> keySpan(key, kCipherKeySize);
  switch (cipher) {
    case ccBlowfish: return std::make_unique<BlowfishCipher>(key);
    case ccRC5: return std::make_unique<TRc5Cipher>(keySpan);
    case ccRC6: return std::make_unique<TRc6Cipher>(keySpan);
    case ccRijndael: return std::make_unique<AesCipher>(key);
  }
  throw std::invalid_argument("unknown cipher selector");
}

using TCipherKey = std::array<std::uint8_t, kCipherKeySize>;

// Holds a derived cipher key and overwrites it with 0xFF bytes when it goes.
struct ScopedCipherKey {
  TCipherKey Key{};
  ScopedCipherKey() = default;
  ScopedCipherKey(const ScopedCipherKey&) = delete;
  ScopedCipherKey& operator=(const ScopedCipherKey&) = delete;
  ~ScopedCipherKey() { FillWithOnes(Key.data(), Key.size()); }
};

// The cipher key of key under hash: MD5 of the key text (see TCrypt::Encrypt).
void DeriveCipherKey(std::string_view key, TCryptHash hash, TCipherKey& cipherKey) {
  std::string keyText = hash == chNone ? Utf8Of(key) : TCrypt::Hash(key, hash, teUTF8);
  // The cipher key's MD5 has an object of its own, outside the shared ones.
  unsigned int written = 0;
  const bool digested = EVP_Digest(keyText.data(), keyText.size(), cipherKey.data(), &written, EVP_md5(), nullptr) == 1;
  Wipe(keyText);
  if (!digested || written != kCipherKeySize) {
    FillWithOnes(cipherKey.data(), cipherKey.size());
    throw std::runtime_error("key derivation failed");
  }
}

// A block cipher keyed with a derived cipher key and its initialisation
// vector: what every CFB-8 pass under that key starts from. Both are wiped
// as it goes (the cipher wipes its key schedule).
class TKeyedCipher {
public:
  TKeyedCipher(const TCipherKey& cipherKey, TCryptCipher cipher)
      : BlockCipher(MakeCipher(cipher, cipherKey.data())), Iv(BlockCipher->BlockSize(), 0) {
    BlockCipher->EncryptBlock(Iv.data(), Iv.data());
  }
  ~TKeyedCipher() { Wipe(Iv); }
  TKeyedCipher(const TKeyedCipher&) = delete;
  TKeyedCipher& operator=(const TKeyedCipher&) = delete;

  TBytes Transform(std::span<const std::uint8_t> data, bool decrypt) {
    return Cfb8Transform(*BlockCipher, Iv, data, decrypt);
  }

private:
  std::unique_ptr<TBlockCipher> BlockCipher;
  TBytes Iv;
};

// The CFB-8 pass under a derived cipher key, shared by Encrypt and Decrypt.
TBytes TransformWithKey(std::span<const std::uint8_t> data, const TCipherKey& cipherKey, TCryptCipher cipher,
                        bool decrypt) {
  return TKeyedCipher(cipherKey, cipher).Transform(data, decrypt);
}

TBytes Transform(std::span<const std::uint8_t> data, std::string_view key, TCryptCipher cipher,
                 TCryptHash hash, bool decrypt) {
  ScopedCipherKey cipherKey;
  DeriveCipherKey(key, hash, cipherKey.Key);
  return TransformWithKey(data, cipherKey.Key, cipher, decrypt);
}

// The text forms under a keyed cipher: UTF-8 in, Base64 out, and back.
std::string EncryptTextWithKey(std::string_view value, TKeyedCipher& cipher) {
  std::string plain = Utf8Of(value);
  TBytes cipherText;
  try {
    cipherText = cipher.Transform({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, false);
  } catch (...) {
    Wipe(plain);
    throw;
  }
  Wipe(plain);
  return BytesToBase64(cipherText);
}

std::string DecryptTextWithKey(std::string_view value, TKeyedCipher& cipher) {
  TBytes plain = cipher.Transform(Base64ToBytes(value), true);
  std::string text = platform::ReadUtf8Lenient(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  Wipe(plain);
  return text;
}

// ---------------------------------------------------------------------------
// "EV1:" key text

constexpr std::string_view kValuePrefixKey = "EV1";

// The built-in passphrases, by position in the passphrase alphabet. Changing
// either makes what was written under it unreadable.
TSafeString BuiltInConfigValuePassphrase() { return TakeAlphabetCharacters({17, 62, 5, 88, 41, 29, 73, 10, 55, 36}); }
TSafeString BuiltInKeyStorePassphrase() {
  return TakeAlphabetCharacters({8, 91, 44, 23, 67, 3, 80, 52, 15, 70, 33, 86, 60, 1, 47, 26});
}

// The setting under name with the built-in value as its default; an empty
// value counts as missing.
TSafeString ReadPassphraseSetting(std::string_view name, const TSafeString& builtIn) {
  std::string fallback = builtIn.AsString();
  std::string stored = ReadRegistryString(kCryptSettingsKey, name, fallback);
  TSafeString result(stored.empty() ? fallback : stored);
  Wipe(fallback);
  Wipe(stored);
  return result;
}

// Reversed by characters (code points), so that a passphrase outside the
// basic plane still reverses into valid text.
std::string Reversed(std::string_view text) {
  std::u32string codePoints = Utf8ToCodePoints(text);
  std::u32string reversed(codePoints.rbegin(), codePoints.rend());
  std::string out = CodePointsToUtf8(reversed);
  OPENSSL_cleanse(codePoints.data(), codePoints.size() * sizeof(char32_t));
  OPENSSL_cleanse(reversed.data(), reversed.size() * sizeof(char32_t));
  return out;
}

std::string Md5Hex(std::string_view text) { return TCrypt::Hash(text, chMD5, teUTF8); }

// From the passphrase P: T = P + reverse(P); key text = MD5 hex of
// T, reverse(T), T, reverse(T), MD5 hex of T, MD5 hex of T + reverse(T).
std::string ConfigValueKeyText(const TSafeString& passphraseSetting) {
  std::string passphrase = passphraseSetting.AsString();
  std::string reversedPassphrase = Reversed(passphrase);
  std::string t = passphrase + reversedPassphrase;
  std::string reversedT = Reversed(t);
  std::string hashOfT = Md5Hex(t);
  std::string tAndReversed = t + reversedT;
  std::string hashOfTAndReversed = Md5Hex(tAndReversed);
  std::string material = t + reversedT + t + reversedT + hashOfT + hashOfTAndReversed;
  std::string keyText = Md5Hex(material);
  for (std::string* s : {&passphrase, &reversedPassphrase, &t, &reversedT, &hashOfT, &tAndReversed,
                         &hashOfTAndReversed, &material})
    Wipe(*s);
  return keyText;
}

constexpr TCryptCipher kConfigValueCipher = ccRC5;
constexpr TCryptHash kConfigValueHash = chSHA512;

// The cipher a TConfigValueKeyScope pinned on this thread: keyed at the first
// use in the outermost scope, which drops (and so wipes) it at its end.
struct PinnedConfigValueKey {
  int Depth = 0;  // scopes open on this thread
  std::optional<TKeyedCipher> Cipher;
};

thread_local PinnedConfigValueKey pinnedKey;

// The cipher key of "EV1:" values for the passphrase last seen. Deriving it
// takes seven digests, more than enciphering a value does, so the key is kept
// for the passphrase it came from, compared in its scrambled form (the plain
// passphrase is not kept). One entry only: a changed passphrase overwrites the
// old key, and FreeCryptDigests wipes it. The passphrase is still read at every
// use, so an operator's change takes effect at once.
// Never destroyed, for the same reason as the digest objects.
struct ConfigValueKeySlot {
  platform::TMutex Lock;
  bool BuiltIn GUARDED_BY(Lock) = false;  // Key is the built-in passphrase's (Passphrase is then empty)
  TSafeString Passphrase GUARDED_BY(Lock);
  TCipherKey Key GUARDED_BY(Lock){};
  bool Valid GUARDED_BY(Lock) = false;
};

ConfigValueKeySlot& ConfigValueKey() {
  static ConfigValueKeySlot* slot = new ConfigValueKeySlot;
  return *slot;
}

void ForgetConfigValueKey() {
  pinnedKey.Cipher.reset();
  ConfigValueKeySlot& slot = ConfigValueKey();
  platform::TMutexLock guard(slot.Lock);
  FillWithOnes(slot.Key.data(), slot.Key.size());
  slot.Passphrase = TSafeString();
  slot.BuiltIn = false;
  slot.Valid = false;
}

void DeriveConfigValueCipherKey(TCipherKey& cipherKey);

// Runs use with the keyed cipher of "EV1:" values under the current
// passphrase setting (the one read at the first use within the thread's
// scope, when one is open).
template <class F>
auto WithConfigValueCipher(F&& use) {
  PinnedConfigValueKey& pinned = pinnedKey;
  if (pinned.Depth > 0) {
    if (!pinned.Cipher) {
      ScopedCipherKey cipherKey;
      DeriveConfigValueCipherKey(cipherKey.Key);
      pinned.Cipher.emplace(cipherKey.Key, kConfigValueCipher);
    }
    return use(*pinned.Cipher);
  }
  ScopedCipherKey cipherKey;
  DeriveConfigValueCipherKey(cipherKey.Key);
  TKeyedCipher cipher(cipherKey.Key, kConfigValueCipher);
  return use(cipher);
}

void DeriveConfigValueCipherKey(TCipherKey& cipherKey) {
  // Without a setting (or with an empty one) the built-in passphrase applies,
  // and a key derived from it is taken without assembling it again.
  std::string stored = ReadRegistryString(kCryptSettingsKey, kConfigValuePassphraseSetting, "");
  const bool builtIn = stored.empty();
  TSafeString passphrase = builtIn ? TSafeString() : TSafeString(stored);
  Wipe(stored);
  ConfigValueKeySlot& slot = ConfigValueKey();
  {
    platform::TMutexLock guard(slot.Lock);
    if (slot.Valid && slot.BuiltIn == builtIn && (builtIn || slot.Passphrase == passphrase)) {
      cipherKey = slot.Key;
      return;
    }
  }
  // Derived outside the lock; two threads that miss together both derive the
  // same key.
  std::string keyText = ConfigValueKeyText(builtIn ? BuiltInConfigValuePassphrase() : passphrase);
  try {
    DeriveCipherKey(keyText, kConfigValueHash, cipherKey);
  } catch (...) {
    Wipe(keyText);
    throw;
  }
  Wipe(keyText);
  platform::TMutexLock guard(slot.Lock);
  slot.Key = cipherKey;
  slot.Passphrase = std::move(passphrase);
  slot.BuiltIn = builtIn;
  slot.Valid = true;
}


}  // namespace

// ---------------------------------------------------------------------------
// TCrypt

std::string TCrypt::Hash(std::string_view text, TCryptHash hash, TCryptTextEncoding encoding) {
  TBytes bytes = EncodeText(text, encoding);
  const TBytes digest = SharedDigest(bytes.data(), bytes.size(), hash);
  Wipe(bytes);
  return ToHexUpper(digest);
}

TBytes TCrypt::HashBytes(const TBytes& data, TCryptHash hash) { return SharedDigest(data.data(), data.size(), hash); }

std::string TCrypt::Encrypt(std::string_view value, std::string_view key, TCryptCipher cipher, TCryptHash hash) {
  ScopedCipherKey cipherKey;
  DeriveCipherKey(key, hash, cipherKey.Key);
  TKeyedCipher keyed(cipherKey.Key, cipher);
  return EncryptTextWithKey(value, keyed);
}

TBytes TCrypt::Encrypt(const TBytes& data, std::string_view key, TCryptCipher cipher, TCryptHash hash) {
  return Transform(data, key, cipher, hash, false);
}

std::string TCrypt::Decrypt(std::string_view value, std::string_view key, TCryptCipher cipher, TCryptHash hash) {
  ScopedCipherKey cipherKey;
  DeriveCipherKey(key, hash, cipherKey.Key);
  TKeyedCipher keyed(cipherKey.Key, cipher);
  return DecryptTextWithKey(value, keyed);
}

TBytes TCrypt::Decrypt(const TBytes& data, std::string_view key, TCryptCipher cipher, TCryptHash hash) {
  return Transform(data, key, cipher, hash, true);
}

// ---------------------------------------------------------------------------
// TSimpleConfigCrypt

std::string TSimpleConfigCrypt::EncryptValue(std::string_view value) {
  const std::string cipherText =
      WithConfigValueCipher([value](TKeyedCipher& cipher) { return EncryptTextWithKey(value, cipher); });
  return JoinPackedStrings({std::string(kValuePrefixKey) + ":" + cipherText});
}

std::string TSimpleConfigCrypt::DecryptValue(std::string_view value) {
  // The list parsed once for both questions (IsValueEncryted and
  // GetPackedValue ask them of the same items).
  TStringArray items(static_cast<std::size_t>(CountPackedStrings(value)));
  SplitPackedStrings(value, items);
  const std::string prefix = std::string(kValuePrefixKey) + ":";
  if (std::none_of(items.begin(), items.end(), [&](const std::string& item) { return item.starts_with(prefix); })) {
    return std::string(value);
  }
  // Existence is tested case-sensitively, but the item deciphered is the first
  // one whose prefix matches in any case: the two rules differ on purpose.
  const std::string cipherText = FindPackedValue(items, kValuePrefixKey);
  return WithConfigValueCipher([&cipherText](TKeyedCipher& cipher) { return DecryptTextWithKey(cipherText, cipher); });
}

bool TSimpleConfigCrypt::IsValueEncryted(std::string_view value) { return PackedValueExists(value, kValuePrefixKey); }

TConfigValueKeyScope::TConfigValueKeyScope() { ++pinnedKey.Depth; }

TConfigValueKeyScope::~TConfigValueKeyScope() {
  PinnedConfigValueKey& pinned = pinnedKey;
  if (--pinned.Depth > 0) return;
  pinned.Cipher.reset();
}

// ---------------------------------------------------------------------------
// Random token

std::string NewGuidText() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("random generator failed");
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[39];
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string CreateRandomHash() {
  std::uint32_t random = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof(random)) != 1)
    throw std::runtime_error("random generator failed");
  const std::uint32_t number = random % 2147483647u;  // 0 ... 2147483646
  const std::string text = std::to_string(number) + std::to_string(platform::GetTickCount()) + NewGuidText();
  return TCrypt::Hash(text, chMD5, teUTF8);
}

bool SameSecretText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---------------------------------------------------------------------------
// Settings

TSafeString ReadConfigValuePassphrase() {
  return ReadPassphraseSetting(kConfigValuePassphraseSetting, BuiltInConfigValuePassphrase());
}

TSafeString ReadKeyStorePassphrase() {
  const TSafeString stored = ReadPassphraseSetting(kKeyStorePassphraseSetting, BuiltInKeyStorePassphrase());
  std::string text = stored.AsString();
  std::string plain = TSimpleConfigCrypt::DecryptValue(text);
  TSafeString result(plain);
  Wipe(text);
  Wipe(plain);
  return result;
}

// ---------------------------------------------------------------------------
// Start-up registry

void FreeCryptDigests() {
  ForgetConfigValueKey();
  DigestSlots& slots = Digests();
  platform::TMutexLock guard(slots.Lock);
  for (EVP_MD_CTX*& ctx : slots.Contexts) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
}

void RegisterFuncoesCryptRoutines() { RegisterFinalizationProc(&FreeCryptDigests, "crypto digest objects"); }

}  // namespace sentrova::core
