#pragma once
// Packed string lists, protected strings and the alphabet of built-in
// passphrases: the small facilities that the crypto helpers (core/FuncoesCrypt.h)
// and the record serialiser rest on.
//
// Packed string list: items written one after another without separators, each
// as the decimal length of its text in UTF-16 code units, "-", then exactly that
// many code units; "3-abc3-d-e" holds abc and d-e. Items may contain any
// character, "-" and digits included, because the length says where each ends.
// Empty items are never written. "EV1:" values are one-item packed lists, and
// keyed items ("key:value") are how media-profile lists and user and device
// records keep their fields.
//
// TSafeString keeps a text that must not lie in memory as plain characters
// (user names, passwords): only a scrambled copy of its UTF-16 bytes is held,
// unscrambled on demand. Scrambled bytes never leave the process: serialisers
// store the text (enciphered), never TSafeString::Data.
//
// Every routine here is reentrant; any thread may call it. A TSafeString is an
// ordinary value: one thread at a time per object, copies are independent.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/StringHelpers.h"

namespace sentrova::core {

// ---------------------------------------------------------------------------
// Packed string lists

// The packed list of the non-empty items, in order.
std::string JoinPackedStrings(const TStringArray& Items);

// The number of items that parse. Parsing walks forward to each "-"; the text
// between the start of the length field and that "-" must be an integer as the
// platform reads one (platform/IntegerText.h), else parsing ends with the items
// found so far. The item is the next n code units (fewer when the text ends
// first, so "5-abc" holds abc; "0-" holds one empty item).
int CountPackedStrings(std::string_view Text);

// Parses like CountPackedStrings and stores the items into Items from its
// first slot while slots remain; Items keeps its size. Returns the number of
// items stored, at most Items.size().
int SplitPackedStrings(std::string_view Text, TStringArray& Items);

// The rest of the first item that begins with Key and ":", letter case ignored
// by the system's locale-aware comparison (core/LocaleText.h); "" when none.
std::string FindPackedValue(const TStringArray& Items, std::string_view Key);

// FindPackedValue over the items of the packed Text.
std::string GetPackedValue(std::string_view Text, std::string_view Key);

// Some item of the packed Text begins with Key and ":" in exactly that case.
// Unlike GetPackedValue, "ev1:..." does not count for the key EV1.
bool PackedValueExists(std::string_view Text, std::string_view Key);

// ---------------------------------------------------------------------------
// Protected strings

// A text held only in scrambled form. Data is the text's UTF-16 code units
// (two bytes each, little-endian) after eight rounds of a reversible per-byte
// transformation that depends on each byte's position and on Data's length.
// The scramble is obfuscation against memory dumps and stray copies, not
// encryption; the bytes are wiped when the value is destroyed or overwritten.
//
// Converts from and to a string implicitly, so fields of this type read and
// assign like strings. Equality compares the texts (equal texts of equal
// length always scramble to equal bytes, so nothing is unscrambled for it).
struct TSafeString {
  TBytes Data;

  TSafeString() = default;
  TSafeString(std::string_view text);  // NOLINT: implicit by design
  TSafeString(const std::string& text) : TSafeString(std::string_view(text)) {}
  TSafeString(const char* text) : TSafeString(std::string_view(text)) {}
  TSafeString(const TSafeString&) = default;
  TSafeString(TSafeString&&) noexcept = default;
  TSafeString& operator=(const TSafeString& other);
  TSafeString& operator=(TSafeString&& other) noexcept;
  ~TSafeString();

  // The plain text (UTF-8). The caller owns the copy and should let it live
  // no longer than needed.
  std::string AsString() const;
  operator std::string() const { return AsString(); }  // NOLINT: implicit by design

  bool IsEmpty() const { return Data.empty(); }

  friend bool operator==(const TSafeString& a, const TSafeString& b) { return a.Data == b.Data; }
};

// ---------------------------------------------------------------------------
// Alphabet of built-in passphrases

// Built-in passphrases are never written in the program as literals: each is
// assembled at run time from characters of this alphabet at fixed positions.
// The alphabet is built by the start-up routine (RegisterSafeStringRoutines)
// and wiped by the shutdown routine; a call made outside that span builds it
// again on demand, so no caller can meet an empty alphabet.

// The number of characters of the alphabet (all printable ASCII but the blank).
inline constexpr int kPassphraseAlphabetSize = 94;

// The characters at the given 0-based positions of the alphabet, in order, as
// a protected string. Throws std::out_of_range for a position outside the
// alphabet (a programming error; the message names no character).
TSafeString TakeAlphabetCharacters(std::initializer_list<int> positions);

void BuildPassphraseAlphabet();
void ClearPassphraseAlphabet();

// Hands BuildPassphraseAlphabet (start-up) and ClearPassphraseAlphabet
// (shutdown) to the start-up routine registry. Called once by each program's
// start code.
void RegisterSafeStringRoutines();

}  // namespace sentrova::core
