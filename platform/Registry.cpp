/*
 * Emulates a registry of keys and typed values, with two interchangeable stores behind one
 * interface. FileRegistryStore keeps each hive in an ini file, one section per key, each value
 * written as a type tag, a colon and text (sz:, dword:, qword:, hex:). MemoryRegistryStore keeps
 * the same in maps and applies the same limits to names and values. Both stores and RegistryKey
 * pass every key through NormalizeRegistryKey. CurrentRegistryStore picks the installed store or
 * else a shared file store, and RegistryKey holds on to that choice when it opens a key.
 */
#include "platform/Registry.h"

#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/IniFile.h"
#include "platform/IntegerText.h"
#include "platform/PosixFile.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrova::platform {

namespace {

constexpr char Delimiter = '\\';

// Every byte up to and including the space counts as blank, so tabs, CR, LF and other control
// characters are blank too; bytes of 0x80 and above are not.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= static_cast<unsigned char>(' ');
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

// A value name must survive a line of a hive file unchanged: the ini reader
// trims names, splits at the first '=' and takes lines starting with ';' or '['
// for comments and sections.
bool IsStorableName(std::string_view name) {
  return !name.empty() && !IsBlank(name.front()) && !IsBlank(name.back()) &&
         name.front() != ';' && name.front() != '[' &&
         name.find_first_of("=\r\n") == std::string_view::npos;
}

// Signed decimal within 64 bits, or "$"/"0x" hexadecimal of up to 64 bits taken
// as a bit pattern, each after an optional sign: the 64-bit twin of IntegerText.h.
bool TryTextToInt64(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  // Hexadecimal is taken as a 64-bit pattern, so "$FFFFFFFFFFFFFFFF" reads as -1. A sign applies
  // afterwards: "-0x1" negates 1, also giving -1. More than 16 digits is refused rather than
  // wrapped.
  if (StartsWithNoCase(text, "0x") || (!text.empty() && text.front() == '$')) {
    text.remove_prefix(text.front() == '$' ? 1 : 2);
    if (text.empty() || text.size() > 16) return false;
    for (char c : text) {
      const int digit = HexDigitValue(c);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + static_cast<unsigned>(digit);
    }
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
  }
  if (text.empty()) return false;
  // The limit lets "-9223372036854775808" through while "9223372036854775808" fails. The check
  // before each step keeps magnitude * 10 + digit within the limit, so nothing wraps.
  const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // The negation is done in unsigned arithmetic, so negating 9223372036854775808 does not
  // overflow.
  value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

// Reads pairs of hex digits and skips commas and blanks between pairs, so "0a, ff" and "0aff" both
// give two bytes. A lone digit at the end fails.
bool TryHexToBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',' || IsBlank(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return true;
}

// Index into the per-hive arrays: LocalMachine is 0 and every other hive is 1.
std::size_t HiveIndex(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? 0 : 1;
}

std::string HomeFolder() {
  // HOME wins when it is set and non-empty; otherwise the password entry of the effective user is
  // asked. The result is empty when neither gives a folder.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Hive files

// The file's text: empty when the file does not exist; false when it cannot be
// read (no rights, a folder, a path through a regular file, a FIFO or a device:
// opened without waiting, as the settings files are).
bool ReadHiveBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  const OpenedRegularFile opened = OpenRegularFile(path);
  // A missing file (ENOENT) reads as empty text, so CreateKey can create it; any other reason the
  // file cannot be opened fails.
  if (opened.Fd < 0) return opened.Error == ENOENT;
  const int error = ReadToEnd(opened.Fd, bytes);
  ::close(opened.Fd);
  return error == 0;
}

bool LoadHive(const std::string& path, IniDocument& document) {
  // An empty path, which DefaultRegistryFile gives when there is no home folder, fails without
  // touching IniFile. An EIniFileError while loading becomes false.
  if (path.empty()) return false;
  try {
    document = IniFile(path).Load();
    return true;
  } catch (const EIniFileError&) {
    return false;
  }
}

// The section of the file that holds key (given in stored form): the first one
// whose name, normalised, equals it. An operator may have written
// "[Software\Sentrova\]"; it is still the key "Software\Sentrova".
std::optional<std::string> FindKeySection(const IniDocument& document, std::string_view key) {
  // Sections match without regard to ASCII case. When the file spells the same key twice, the
  // first matching section wins.
  for (const std::string& section : document.SectionNames()) {
    if (SameTextAscii(NormalizeRegistryKey(section), key)) return section;
  }
  return std::nullopt;
}

// A key also exists when only a key below it has a section. With "[Software\Sentrova\Agent]" in
// the file, "Software" and "Software\Sentrova" exist, but "Soft" does not, because the character
// after the match must be the delimiter.
bool KeyExistsIn(const IniDocument& document, std::string_view key) {
  for (const std::string& section : document.SectionNames()) {
    const std::string stored = NormalizeRegistryKey(section);
    if (stored.size() < key.size() || !SameTextAscii(std::string_view(stored).substr(0, key.size()), key)) {
      continue;
    }
    if (stored.size() == key.size() || stored[key.size()] == Delimiter) return true;
  }
  return false;
}

bool EnsureFolderOf(const std::string& path) {
  // A path with no folder part needs nothing created; otherwise every missing folder on the way is
  // created.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Serialises read-modify-write of hive files within the process.
std::mutex& HiveWriteLock() {
  static std::mutex lock;
  return lock;
}

// ---------------------------------------------------------------------------
// Store selection

std::mutex selectionLock;
// Null until a store is installed; CurrentRegistryStore then falls back to DefaultStore.
std::shared_ptr<RegistryStore> installedStore;

std::shared_ptr<RegistryStore> DefaultStore() {
  // Made once and shared by every caller. Since it was built with defaults, it looks up its hive
  // files anew on each call.
  static const auto store = std::make_shared<FileRegistryStore>();
  return store;
}

// Installs store and returns the one it replaced, so ScopedRegistryStore can put that one back.
std::shared_ptr<RegistryStore> SwapInstalled(std::shared_ptr<RegistryStore> store) {
  std::lock_guard guard(selectionLock);
  std::swap(installedStore, store);
  return store;
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

RegistryValue RegistryValue::FromString(std::string_view text) {
  RegistryValue value;
  value.Type = RegistryValueType::String;
  value.Text = std::string(text);
  return value;
}

RegistryValue RegistryValue::FromDWord(std::int32_t number) {
  RegistryValue value;
  value.Type = RegistryValueType::DWord;
  value.DWord = number;
  return value;
}

RegistryValue RegistryValue::FromQWord(std::int64_t number) {
  RegistryValue value;
  value.Type = RegistryValueType::QWord;
  value.QWord = number;
  return value;
}

RegistryValue RegistryValue::FromBytes(std::vector<std::uint8_t> bytes) {
  RegistryValue value;
  value.Type = RegistryValueType::Binary;
  value.Bytes = std::move(bytes);
  return value;
}

std::string NormalizeRegistryKey(std::string_view key) {
  while (!key.empty() && key.front() == Delimiter) key.remove_prefix(1);
  while (!key.empty() && key.back() == Delimiter) key.remove_suffix(1);
  if (key.empty() || key.find_first_of("]\r\n") != std::string_view::npos) return {};
  std::string_view rest = key;
  for (;;) {
    const std::size_t end = rest.find(Delimiter);
    const std::string_view component = rest.substr(0, end);
    if (component.empty() || IsBlank(component.front()) || IsBlank(component.back())) return {};
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(key);
}

std::string EncodeRegistryValue(const RegistryValue& value) {
  switch (value.Type) {
    case RegistryValueType::String: {
      const std::string& text = value.Text;
      // A line break would end the ini line, so such text is refused with the empty result.
      if (text.find_first_of("\r\n") != std::string::npos) return {};
      // Quotes are added when the text starts with a quote or ends with a blank, and
      // DecodeRegistryValue strips one outer pair. The text "a", quotes included, is stored as
      // sz:""a"" and read back with its quotes.
      const bool quote = !text.empty() && (text.front() == '"' || IsBlank(text.back()));
      return quote ? "sz:\"" + text + "\"" : "sz:" + text;
    }
    case RegistryValueType::DWord:
      return "dword:" + std::to_string(value.DWord);
    case RegistryValueType::QWord:
      return "qword:" + std::to_string(value.QWord);
    case RegistryValueType::Binary: {
      // Two lowercase digits per byte with no separators: the bytes 0x0a and 0xff become hex:0aff.
      static constexpr char Digits[] = "0123456789abcdef";
      std::string text = "hex:";
      for (std::uint8_t byte : value.Bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 15];
      }
      return text;
    }
  }
  // Reached only for a Type outside the four cases; the empty result makes both stores refuse the
  // value.
  return {};
}

std::optional<RegistryValue> DecodeRegistryValue(std::string_view text) {
  // The tag is the text before the first colon and matches without regard to ASCII case. An
  // unknown tag, or a payload that does not parse, gives nullopt rather than a string value.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view tag = text.substr(0, colon);
  const std::string_view payload = text.substr(colon + 1);

  if (SameTextAscii(tag, "sz")) {
    std::string_view inner = payload;
    if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
      inner = inner.substr(1, inner.size() - 2);
    }
    return RegistryValue::FromString(inner);
  }
  if (SameTextAscii(tag, "dword")) {
    std::int32_t number = 0;
    if (!TryTextToInt(payload, number)) return std::nullopt;
    return RegistryValue::FromDWord(number);
  }
  if (SameTextAscii(tag, "qword")) {
    std::int64_t number = 0;
    // Blanks around a qword are trimmed first, because TryTextToInt64 itself accepts none.
    if (!TryTextToInt64(TrimBlanks(payload), number)) return std::nullopt;
    return RegistryValue::FromQWord(number);
  }
  if (SameTextAscii(tag, "hex")) {
    std::vector<std::uint8_t> bytes;
    if (!TryHexToBytes(payload, bytes)) return std::nullopt;
    return RegistryValue::FromBytes(std::move(bytes));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// FileRegistryStore

std::string DefaultRegistryFile(RegistryHive hive) {
  // SENTROVA_REGISTRY_DIR, when set and non-empty, holds both hive files. Otherwise the machine
  // hive is /etc/sentrova/hklm.ini and the user hive goes under the XDG config folder. With HOME
  // /home/u and no XDG_CONFIG_HOME, that is /home/u/.config/sentrova/hkcu.ini.
  const char* fileName = hive == RegistryHive::LocalMachine ? "hklm.ini" : "hkcu.ini";
  if (const char* folder = std::getenv("SENTROVA_REGISTRY_DIR"); folder != nullptr && *folder != '\0') {
    std::string path = folder;
    if (path.back() != '/') path += '/';
    return path + fileName;
  }
  if (hive == RegistryHive::LocalMachine) {
    return std::string("/etc/sentrova/") + fileName;
  }
  // XDG base directories: a relative XDG_CONFIG_HOME is invalid and ignored.
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const std::string home = HomeFolder();
    // No home folder gives no file, and every FileRegistryStore operation on that hive then fails.
    if (home.empty()) return {};
    config = home + (home.back() == '/' ? "" : "/") + ".config";
  }
  if (config.back() != '/') config += '/';
  return config + "sentrova/" + fileName;
}

FileRegistryStore::FileRegistryStore() : UseDefaults(true) {}

FileRegistryStore::FileRegistryStore(std::string machineFile, std::string userFile)
    : UseDefaults(false), MachineFile(std::move(machineFile)), UserFile(std::move(userFile)) {}

std::string FileRegistryStore::FileOf(RegistryHive hive) const {
  // With the default constructor the file is looked up again on every call, so changed environment
  // variables take effect at once.
  if (UseDefaults) return DefaultRegistryFile(hive);
  return hive == RegistryHive::LocalMachine ? MachineFile : UserFile;
}

bool FileRegistryStore::KeyExists(RegistryHive hive, std::string_view key) {
  const std::string stored = NormalizeRegistryKey(key);
  IniDocument document;
  // Loads the whole hive for each question; a hive that cannot be loaded counts as having no keys.
  return !stored.empty() && LoadHive(FileOf(hive), document) && KeyExistsIn(document, stored);
}

bool FileRegistryStore::CreateKey(RegistryHive hive, std::string_view key) {
  const std::string stored = NormalizeRegistryKey(key);
  const std::string path = FileOf(hive);
  if (stored.empty() || path.empty()) return false;

  // Held across read, check and replace, so two threads creating keys in the same hive cannot drop
  // each other's sections.
  std::lock_guard guard(HiveWriteLock());
  std::string bytes;
  // The raw bytes are read rather than loaded through IniFile, so the file can be appended to
  // exactly as it stands.
  if (!ReadHiveBytes(path, bytes)) return false;
  const IniDocument document = IniDocument::Parse(DecodeTextBytes(bytes));
  // A key that already exists, even only as the parent of another section, is not added again.
  if (KeyExistsIn(document, stored)) return true;
  if (!EnsureFolderOf(path)) return false;

  // Append the section to the file as it is, so an operator's comments and
  // layout survive. A non-ASCII name cannot be appended to a file that is not
  // UTF-8 without mixing encodings; such a file is rewritten as UTF-8 instead.
  std::string text;
  if (IsAscii(stored) || IsValidUtf8(bytes)) {
    text = std::move(bytes);
    if (!text.empty() && text.back() != '\n') text += '\n';
  } else {
    text = document.ToText();
  }
  text += "[" + stored + "]\n";

  // A new file gets mode 0644. An existing regular file keeps its permission bits through the
  // replacement, including setuid, setgid and sticky.
  unsigned mode = 0644;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
  return ReplaceFileContents(path, text, mode);
}

std::optional<RegistryValue> FileRegistryStore::ReadValue(RegistryHive hive, std::string_view key,
                                                          std::string_view name) {
  const std::string stored = NormalizeRegistryKey(key);
  IniDocument document;
  if (stored.empty() || !LoadHive(FileOf(hive), document)) return std::nullopt;
  const std::optional<std::string> section = FindKeySection(document, stored);
  std::string text;
  // A missing section or value name gives nullopt, and so does text that DecodeRegistryValue
  // cannot read.
  if (!section || !document.TryReadString(*section, name, text)) return std::nullopt;
  return DecodeRegistryValue(text);
}

bool FileRegistryStore::WriteValue(RegistryHive hive, std::string_view key, std::string_view name,
                                   const RegistryValue& value) {
  const std::string stored = NormalizeRegistryKey(key);
  const std::string path = FileOf(hive);
  const std::string text = EncodeRegistryValue(value);
  // Every check comes before the lock, so a refused write never loads the file.
  if (stored.empty() || path.empty() || text.empty() || !IsStorableName(name)) return false;

  std::lock_guard guard(HiveWriteLock());
  IniDocument document;
  if (!LoadHive(path, document) || !EnsureFolderOf(path)) return false;
  // An existing section keeps the operator's spelling; a new section is named by the stored form
  // of the key.
  document.WriteString(FindKeySection(document, stored).value_or(stored), name, text);
  try {
    IniFile(path).Save(document);
    return true;
  } catch (const EIniFileError&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// MemoryRegistryStore

struct MemoryRegistryStore::State {
  // Keys and names are kept lower-cased: they match without regard to ASCII case.
  using Values = std::map<std::string, RegistryValue>;
  std::mutex Lock;
  // One map per hive, indexed by HiveIndex, from lower-cased key path to that key's values.
  std::array<std::map<std::string, Values>, 2> Keys;
  std::array<bool, 2> ReadOnly{false, false};

  // Adds key and every parent of it; the caller holds Lock.
  Values& Create(RegistryHive hive, const std::string& lowerKey) {
    // For "a\b\c" this adds "a", "a\b" and "a\b\c", so parents exist just as KeyExistsIn finds
    // them in a hive file through a child section. Existing entries are left as they are.
    auto& keys = Keys[HiveIndex(hive)];
    for (std::size_t at = lowerKey.find(Delimiter); at != std::string::npos;
         at = lowerKey.find(Delimiter, at + 1)) {
      keys[lowerKey.substr(0, at)];
    }
    return keys[lowerKey];
  }
};

MemoryRegistryStore::MemoryRegistryStore() : Data(std::make_unique<State>()) {}
MemoryRegistryStore::~MemoryRegistryStore() = default;

void MemoryRegistryStore::SetReadOnly(RegistryHive hive, bool readOnly) {
  std::lock_guard guard(Data->Lock);
  Data->ReadOnly[HiveIndex(hive)] = readOnly;
}

bool MemoryRegistryStore::KeyExists(RegistryHive hive, std::string_view key) {
  const std::string lower = ToLowerAscii(NormalizeRegistryKey(key));
  std::lock_guard guard(Data->Lock);
  return !lower.empty() && Data->Keys[HiveIndex(hive)].count(lower) != 0;
}

bool MemoryRegistryStore::CreateKey(RegistryHive hive, std::string_view key) {
  const std::string lower = ToLowerAscii(NormalizeRegistryKey(key));
  if (lower.empty()) return false;
  std::lock_guard guard(Data->Lock);
  // An existing key answers true even in a read-only hive, as the file store does for a key
  // already in its file.
  if (Data->Keys[HiveIndex(hive)].count(lower) != 0) return true;
  if (Data->ReadOnly[HiveIndex(hive)]) return false;
  Data->Create(hive, lower);
  return true;
}

std::optional<RegistryValue> MemoryRegistryStore::ReadValue(RegistryHive hive, std::string_view key,
                                                            std::string_view name) {
  const std::string lower = ToLowerAscii(NormalizeRegistryKey(key));
  std::lock_guard guard(Data->Lock);
  const auto& keys = Data->Keys[HiveIndex(hive)];
  const auto found = keys.find(lower);
  // Uses the same lower-cased forms as WriteValue, so "Software\Sentrova" and "SOFTWARE\sentrova"
  // are one key.
  if (lower.empty() || found == keys.end()) return std::nullopt;
  const auto value = found->second.find(ToLowerAscii(name));
  if (value == found->second.end()) return std::nullopt;
  return value->second;
}

bool MemoryRegistryStore::WriteValue(RegistryHive hive, std::string_view key, std::string_view name,
                                     const RegistryValue& value) {
  // The same limits as the files, so a test cannot pass with a value that a
  // hive file would refuse.
  const std::string lower = ToLowerAscii(NormalizeRegistryKey(key));
  // EncodeRegistryValue is called only to test that the value could be stored; the value itself is
  // kept, not its text.
  if (lower.empty() || !IsStorableName(name) || EncodeRegistryValue(value).empty()) return false;
  std::lock_guard guard(Data->Lock);
  if (Data->ReadOnly[HiveIndex(hive)]) return false;
  // Writing to a key that was never created creates it and its parents, as a hive file gains a new
  // section.
  Data->Create(hive, lower)[ToLowerAscii(name)] = value;
  return true;
}

// ---------------------------------------------------------------------------
// Store selection

std::shared_ptr<RegistryStore> CurrentRegistryStore() {
  {
    std::lock_guard guard(selectionLock);
    // A copy of the installed store is taken under the lock, so a later install does not affect a
    // caller that already holds it.
    if (installedStore) return installedStore;
  }
  return DefaultStore();
}

void InstallRegistryStore(std::shared_ptr<RegistryStore> store) {
  SwapInstalled(std::move(store));
}

// Installs store for this object's lifetime, then puts back whatever was installed before, null
// included. Overlapping scopes restore correctly only when they end in the reverse order of their
// start.
ScopedRegistryStore::ScopedRegistryStore(std::shared_ptr<RegistryStore> store)
    : Previous(SwapInstalled(std::move(store))) {}

ScopedRegistryStore::~ScopedRegistryStore() {
  SwapInstalled(std::move(Previous));
}

// ---------------------------------------------------------------------------
// RegistryKey

void RegistryKey::SetRootKey(RegistryHive hive) {
  CloseKey();
  Root = hive;
}

bool RegistryKey::OpenKey(std::string_view key, bool canCreate) {
  CloseKey();
  std::string stored = NormalizeRegistryKey(key);
  if (stored.empty()) return false;
  std::shared_ptr<RegistryStore> store = CurrentRegistryStore();
  // An existing key opens as it is; a missing one opens only with canCreate and a successful
  // CreateKey. On failure the key stays closed.
  if (!store->KeyExists(Root, stored) && !(canCreate && store->CreateKey(Root, stored))) {
    return false;
  }
  // The key keeps the store it opened with, so a store installed later does not redirect an open
  // key.
  Store = std::move(store);
  Path = std::move(stored);
  return true;
}

void RegistryKey::CloseKey() {
  Store.reset();
  Path.clear();
}

bool RegistryKey::ValueExists(std::string_view name) const {
  return ReadValue(name).has_value();
}

std::optional<RegistryValue> RegistryKey::ReadValue(std::string_view name) const {
  if (!Store) return std::nullopt;
  return Store->ReadValue(Root, Path, name);
}

bool RegistryKey::WriteValue(std::string_view name, const RegistryValue& value) const {
  return Store && Store->WriteValue(Root, Path, name, value);
}

namespace {

// A missing value and a value of another type both throw the same ERegistryException: ReadInteger
// on a qword value throws just as on a missing one.
RegistryValue Require(std::optional<RegistryValue> value, RegistryValueType type,
                      std::string_view name) {
  if (!value || value->Type != type) {
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
  }
  return std::move(*value);
}

}  // namespace

std::string RegistryKey::ReadString(std::string_view name) const {
  return Require(ReadValue(name), RegistryValueType::String, name).Text;
}

std::int32_t RegistryKey::ReadInteger(std::string_view name) const {
  return Require(ReadValue(name), RegistryValueType::DWord, name).DWord;
}

bool RegistryKey::ReadBool(std::string_view name) const {
  // Reads a dword: any non-zero number is true, and a value of another type throws.
  return ReadInteger(name) != 0;
}

std::int64_t RegistryKey::ReadInt64(std::string_view name) const {
  return Require(ReadValue(name), RegistryValueType::QWord, name).QWord;
}

std::vector<std::uint8_t> RegistryKey::ReadBinaryData(std::string_view name) const {
  return Require(ReadValue(name), RegistryValueType::Binary, name).Bytes;
}

}  // namespace sentrova::platform
