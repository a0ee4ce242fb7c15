#include "core/SafeString.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

#include "core/LocaleText.h"
#include "core/StartupRoutines.h"
#include "core/Utf16.h"
#include "platform/IntegerText.h"
#include "platform/ThreadSafety.h"

namespace sentrova::core {

namespace {

// ---------------------------------------------------------------------------
// Packed lists

bool IsAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An item as UTF-8 text.
std::string ItemText(std::string_view item) { return std::string(item); }
std::string ItemText(std::u16string_view item) { return Utf16ToUtf8(item); }

// The walk below over the text's code units: the UTF-16 form of the text, or
// the text itself when it is ASCII (each byte is then one code unit).
template <typename Char, typename Store>
int ParsePackedUnits(std::basic_string_view<Char> units, Store& store) {
  const std::size_t size = units.size();
  int found = 0;
  std::size_t fieldStart = 0;
  std::size_t i = 0;
  while (i < size) {
    if (units[i] != Char('-')) {
      ++i;
      continue;
    }
    // The length field holds no "-" (the walk stops at the first one), so it
    // is never negative; anything but digits, sign, "$"/"0x" fails here.
    const std::string field = ItemText(units.substr(fieldStart, i - fieldStart));
    std::int32_t length = 0;
    if (!platform::TryTextToInt(field, length) || length < 0) break;
    const std::size_t itemStart = i + 1;
    const std::size_t itemLength = std::min<std::size_t>(static_cast<std::size_t>(length), size - itemStart);
    store(units.substr(itemStart, itemLength));
    ++found;
    i = itemStart + static_cast<std::size_t>(length);  // may pass the end: the walk is over
    fieldStart = i;
  }
  return found;
}

// Walks the packed text once and hands each item (a view of its code units,
// char for an ASCII text, char16_t otherwise) to store; stops when the length
// field before a "-" is not an integer.
template <typename Store>
int ParsePacked(std::string_view text, Store&& store) {
  if (IsAsciiText(text)) return ParsePackedUnits(text, store);
  const std::u16string units = Utf8ToUtf16(text);
  return ParsePackedUnits(std::u16string_view(units), store);
}

// ---------------------------------------------------------------------------
// Scramble

constexpr int kScrambleRounds = 8;

std::uint8_t RotateLeft(std::uint8_t value, unsigned shift) {
  return static_cast<std::uint8_t>((value << shift) | (value >> (8 - shift)));
}

std::uint8_t RotateRight(std::uint8_t value, unsigned shift) {
  return static_cast<std::uint8_t>((value >> shift) | (value << (8 - shift)));
}

struct RoundKey {
  std::uint8_t Mask;
  std::uint8_t Add;
  unsigned Shift;  // 1..7
};

RoundKey KeyAt(std::size_t position, std::size_t length, int round) {
  const std::size_t r = static_cast<std::size_t>(round);
  return RoundKey{
      static_cast<std::uint8_t>(position * 31 + length * 17 + r * 101 + 0x5A),
      static_cast<std::uint8_t>(position * 7 + length * 13 + r * 29 + (position ^ length) + 0xC3),
      static_cast<unsigned>((position + r) % 7 + 1),
  };
}

void Scramble(TBytes& data) {
  const std::size_t length = data.size();
  for (int round = 0; round < kScrambleRounds; ++round)
    for (std::size_t i = 0; i < length; ++i) {
      const RoundKey key = KeyAt(i, length, round);
      data[i] = static_cast<std::uint8_t>(RotateLeft(data[i] ^ key.Mask, key.Shift) + key.Add);
    }
}

void Unscramble(TBytes& data) {
  const std::size_t length = data.size();
  for (int round = kScrambleRounds - 1; round >= 0; --round)
    for (std::size_t i = 0; i < length; ++i) {
      const RoundKey key = KeyAt(i, length, round);
      data[i] = static_cast<std::uint8_t>(RotateRight(static_cast<std::uint8_t>(data[i] - key.Add), key.Shift) ^ key.Mask);
    }
}

void Cleanse(TBytes& data) {
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

void Cleanse(std::u16string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
}

void Cleanse(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// ---------------------------------------------------------------------------
// Alphabet

platform::TMutex alphabetLock;
std::string alphabet GUARDED_BY(alphabetLock);  // empty when not built

// All printable ASCII but the blank, shuffled by a fixed generator, so that
// neither the alphabet nor any passphrase appears as a literal in the program.
// Changing the seed, the generator or the range changes every built-in
// passphrase and makes stored "EV1:" values unreadable.
std::string MakeAlphabet() {
  std::string chars;
  chars.reserve(kPassphraseAlphabetSize);
  for (char c = '!'; c <= '~'; ++c) chars += c;
  std::uint32_t state = 0x5E17B0A5u;
  for (std::size_t i = chars.size() - 1; i > 0; --i) {
    state = state * 1664525u + 1013904223u;  // Numerical Recipes LCG
    std::swap(chars[i], chars[(state >> 8) % (i + 1)]);
  }
  return chars;
}

}  // namespace

// ---------------------------------------------------------------------------
// Packed lists

std::string JoinPackedStrings(const TStringArray& Items) {
  std::string out;
  for (const std::string& item : Items) {
    if (item.empty()) continue;
    out += std::to_string(Utf16Length(item));
    out += '-';
    out += item;
  }
  return out;
}

int CountPackedStrings(std::string_view Text) {
  return ParsePacked(Text, [](auto) {});
}

int SplitPackedStrings(std::string_view Text, TStringArray& Items) {
  std::size_t stored = 0;
  ParsePacked(Text, [&](auto item) {
    if (stored < Items.size()) Items[stored++] = ItemText(item);
  });
  return static_cast<int>(stored);
}

std::string FindPackedValue(const TStringArray& Items, std::string_view Key) {
  const std::string prefix = std::string(Key) + ":";
  const std::size_t prefixLength = Utf16Length(prefix);
  for (const std::string& item : Items) {
    if (SameTextLocale(Utf16Copy(item, 0, prefixLength), prefix))
      return Utf16Copy(item, prefixLength, Utf16Length(item));
  }
  return {};
}

std::string GetPackedValue(std::string_view Text, std::string_view Key) {
  TStringArray items(static_cast<std::size_t>(CountPackedStrings(Text)));
  SplitPackedStrings(Text, items);
  return FindPackedValue(items, Key);
}

bool PackedValueExists(std::string_view Text, std::string_view Key) {
  TStringArray items(static_cast<std::size_t>(CountPackedStrings(Text)));
  SplitPackedStrings(Text, items);
  const std::string prefix = std::string(Key) + ":";
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item.starts_with(prefix); });
}

// ---------------------------------------------------------------------------
// TSafeString

TSafeString::TSafeString(std::string_view text) {
  std::u16string units = Utf8ToUtf16(text);
  Data.resize(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    Data[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    Data[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  Cleanse(units);
  Scramble(Data);
}

TSafeString& TSafeString::operator=(const TSafeString& other) {
  if (this != &other) {
    Cleanse(Data);
    Data = other.Data;
  }
  return *this;
}

TSafeString& TSafeString::operator=(TSafeString&& other) noexcept {
  if (this != &other) {
    Cleanse(Data);
    Data = std::move(other.Data);
    other.Data.clear();
  }
  return *this;
}

TSafeString::~TSafeString() { Cleanse(Data); }

std::string TSafeString::AsString() const {
  TBytes plain = Data;
  Unscramble(plain);
  std::u16string units(plain.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
  Cleanse(plain);
  std::string text = Utf16ToUtf8(units);
  Cleanse(units);
  return text;
}

// ---------------------------------------------------------------------------
// Alphabet

void BuildPassphraseAlphabet() {
  platform::TMutexLock guard(alphabetLock);
  if (alphabet.empty()) alphabet = MakeAlphabet();
}

void ClearPassphraseAlphabet() {
  platform::TMutexLock guard(alphabetLock);
  Cleanse(alphabet);
  alphabet.clear();
  alphabet.shrink_to_fit();
}

TSafeString TakeAlphabetCharacters(std::initializer_list<int> positions) {
  std::string text;
  text.reserve(positions.size());
  {
    platform::TMutexLock guard(alphabetLock);
    if (alphabet.empty()) alphabet = MakeAlphabet();
    for (const int position : positions) {
      if (position < 0 || position >= static_cast<int>(alphabet.size())) {
        Cleanse(text);
        throw std::out_of_range("passphrase position outside the alphabet");
      }
      text += alphabet[static_cast<std::size_t>(position)];
    }
  }
  TSafeString result(text);
  Cleanse(text);
  return result;
}

void RegisterSafeStringRoutines() {
  RegisterInitializationProc(&BuildPassphraseAlphabet, "passphrase alphabet");
  RegisterFinalizationProc(&ClearPassphraseAlphabet, "passphrase alphabet");
}

}  // namespace sentrova::core
