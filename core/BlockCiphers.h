#pragma once
// Raw block ciphers and the one 8-bit cipher-feedback (CFB-8) loop that every
// cipher of the crypto helpers (core/FuncoesCrypt.h) runs in.
//
// RC5 and RC6 are written here because the system's OpenSSL build has neither;
// Blowfish and AES come from libcrypto and are wrapped in core/FuncoesCrypt.cpp.
// CFB-8 only ever runs the forward direction of a cipher, so the classes offer
// encryption of one block and nothing else.
//
// A cipher object belongs to one thread at a time; it is made for one call,
// keyed at construction, and wipes its key schedule when destroyed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/Bytes.h"

namespace sentrova::core {

// One keyed block cipher in its electronic-codebook form.
class TBlockCipher {
public:
  virtual ~TBlockCipher() = default;
  // Bytes per block.
  virtual std::size_t BlockSize() const = 0;
  // Enciphers exactly BlockSize() bytes of in into out; in and out may be the
  // same buffer.
  virtual void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) = 0;
};

// RC5-32/12: 32-bit words, 12 rounds, 64-bit block, keys of 0 to 255 bytes;
// words are read and written little-endian, as the algorithm's paper defines.
class TRc5Cipher final : public TBlockCipher {
public:
  static constexpr int kRounds = 12;
  explicit TRc5Cipher(std::span<const std::uint8_t> key);
  ~TRc5Cipher() override;
  TRc5Cipher(const TRc5Cipher&) = delete;
  TRc5Cipher& operator=(const TRc5Cipher&) = delete;

  std::size_t BlockSize() const override { return 8; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) override;

private:
  std::array<std::uint32_t, 2 * (kRounds + 1)> S{};
};

// RC6-32/20: 32-bit words, 20 rounds, 128-bit block, keys of 0 to 255 bytes;
// little-endian words as in the algorithm's paper.
class TRc6Cipher final : public TBlockCipher {
public:
  static constexpr int kRounds = 20;
  explicit TRc6Cipher(std::span<const std::uint8_t> key);
  ~TRc6Cipher() override;
  TRc6Cipher(const TRc6Cipher&) = delete;
  TRc6Cipher& operator=(const TRc6Cipher&) = delete;

  std::size_t BlockSize() const override { return 16; }
  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) override;

private:
  std::array<std::uint32_t, 2 * kRounds + 4> S{};
};

// CFB-8 over cipher: the shift register starts as iv (BlockSize() bytes); for
// each byte the register is enciphered, the first byte of the result is XORed
// with the data byte, and the register shifts left by one byte and takes the
// ciphertext byte. The output is exactly as long as data; there is no padding.
// decrypt selects which side of the XOR is the ciphertext. Throws
// std::invalid_argument when iv is not one block long.
TBytes Cfb8Transform(TBlockCipher& cipher, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> data, bool decrypt);

}  // namespace sentrova::core
