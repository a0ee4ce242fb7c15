#include "database_service/OdbcConnectionString.h"

#include <odbcinst.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/Utf16.h"
#include "platform/AsciiText.h"
#include "platform/ThreadSafety.h"

namespace sentrova::dbsvc {

namespace {

constexpr std::string_view kBraceCharacters = "[]{}(),?*=!@";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

void CheckKey(std::string_view key) {
  const bool shaped = !key.empty() && !IsBlank(key.front()) && !IsBlank(key.back());
  bool allowed = shaped;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == ' ';
    allowed = allowed && ok;
  }
  if (!allowed) {
    throw EConnectionStringError("\"" + std::string(key) +
                                 "\" is not a connection attribute name (letters, digits, blanks, '_', '-', '.')");
  }
}

std::string_view TrimBlanksOf(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether every character of the UTF-8 value reaches the driver manager's cut
// copy, and the driver, as it is (OdbcConnectionString.h, OdbcDriverText).
// Control characters and ';' are refused before this is asked.
bool ReadAsWritten(std::string_view value, OdbcDriverText text) {
  const auto printableAscii = [](char32_t c) { return c >= 0x20 && c <= 0x7E; };
  if (text == OdbcDriverText::Narrowed) {
    return std::all_of(value.begin(), value.end(),
                       [&](char c) { return printableAscii(static_cast<unsigned char>(c)); });
  }
  // Each UTF-16 unit is cut on its own (a surrogate's low byte may be ';').
  for (const char16_t unit : core::Utf8ToUtf16(value)) {
    if (!printableAscii(unit) && (unit < 0x80 || (unit & 0xFF) < 0x80)) return false;
  }
  return true;
}

// The attributes the driver manager reads itself to find what it loads, and
// so always in its cut copy.
bool ReadByDriverManager(std::string_view key) {
  for (const char* name : {"DSN", "DRIVER", "FILEDSN", "SAVEFILE"}) {
    if (platform::SameTextAscii(key, name)) return true;
  }
  return false;
}

// The keys under which psqlODBC reads the password, the one value it reads in
// braces.
bool IsPasswordKey(std::string_view key) {
  return platform::SameTextAscii(key, "PWD") || platform::SameTextAscii(key, "Password");
}

std::string Braced(std::string_view value) {
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  quoted += '}';
  return quoted;
}

}  // namespace

OdbcDriverText OdbcDriverTextOfLibrary(std::string_view library) {
  const std::string stem = OdbcKnownDriverStem(library);
  return stem == "psqlodbcw" || stem == "maodbc" ? OdbcDriverText::Wide : OdbcDriverText::Narrowed;
}

OdbcDriverQuoting OdbcDriverQuotingOfLibrary(std::string_view library) {
  const std::string stem = OdbcKnownDriverStem(library);
  if (stem == "psqlodbcw" || stem == "psqlodbca") return OdbcDriverQuoting::PasswordBraces;
  if (stem == "sqlite3odbc" || stem == "sqliteodbc") return OdbcDriverQuoting::NoBraces;
  if (stem == "maodbc") return OdbcDriverQuoting::BracesOuterBlanksDropped;
  return OdbcDriverQuoting::Braces;
}

std::string QuoteOdbcValue(std::string_view key, std::string_view value, OdbcDriverText text,
                           OdbcDriverQuoting quoting) {
  const std::string cannot = "The value of " + std::string(key) + " cannot be placed in an ODBC connection string: ";
  for (char c : value) {
    if (c == ';' || IsControl(c)) {
      throw EConnectionStringError(cannot +
                                   "it holds ';' or a control character, which some ODBC drivers read as the end of "
                                   "the value");
    }
  }
  if (!ReadAsWritten(value, text)) {
    throw EConnectionStringError(
        cannot + (text == OdbcDriverText::Narrowed
                      ? "it holds a character other than printable ASCII, which the ODBC driver manager (and a driver "
                        "that reads no UTF-16) reads cut to one byte, as another character"
                      : "it holds a character that the ODBC driver manager reads cut to one byte, as an ASCII or "
                        "control character"));
  }
  const bool outerBlank = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  if (quoting == OdbcDriverQuoting::BracesOuterBlanksDropped && outerBlank) {
    throw EConnectionStringError(cannot +
                                 "it begins or ends with a blank, which MariaDB's ODBC driver drops, in braces or "
                                 "not, so that it would read another value");
  }
  // psqlODBC decodes a password written without braces.
  if (quoting == OdbcDriverQuoting::PasswordBraces && IsPasswordKey(key)) {
    return value.empty() ? std::string() : Braced(value);
  }
  if (quoting == OdbcDriverQuoting::PasswordBraces || quoting == OdbcDriverQuoting::NoBraces) {
    // The driver keeps braces, so the value goes without them; the driver
    // manager and the driver both read it up to the next ';'.
    if (!value.empty() && value.front() == '{') {
      throw EConnectionStringError(
          cannot + "it begins with '{', which the ODBC driver manager reads as the start of a value in braces, while " +
          (quoting == OdbcDriverQuoting::PasswordBraces ? std::string("the PostgreSQL ODBC driver")
                                                        : std::string("the SQLite ODBC driver")) +
          " keeps braces in this value, so that no quoting passes it as it is");
    }
    return std::string(value);
  }
  bool braces = outerBlank;
  for (char c : value) braces = braces || kBraceCharacters.find(c) != std::string_view::npos;
  return braces ? Braced(value) : std::string(value);
}

std::string BuildOdbcConnectionString(const std::vector<OdbcAttribute>& attributes, OdbcDriverText driverText,
                                      OdbcDriverQuoting quoting) {
  std::string text;
  for (const auto& attribute : attributes) {
    CheckKey(attribute.Key);
    if (!text.empty()) text += ';';
    text += attribute.Key;
    text += '=';
    text += QuoteOdbcValue(attribute.Key, attribute.Value,
                           ReadByDriverManager(attribute.Key) ? OdbcDriverText::Narrowed : driverText, quoting);
  }
  if (text.size() > kMaxOdbcConnectionStringLength) {
    throw EConnectionStringError("The connection string would be longer than " +
                                 std::to_string(kMaxOdbcConnectionStringLength) + " characters");
  }
  return text;
}

std::vector<OdbcAttribute> ParseOdbcAttributes(std::string_view text) {
  std::vector<OdbcAttribute> attributes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';' || IsBlank(text[i])) {
      ++i;
      continue;
    }
    const std::size_t equals = text.find('=', i);
    const std::size_t semicolon = text.find(';', i);
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      throw EConnectionStringError("The advanced parameters are not a list of NAME=VALUE pairs separated by ';'");
    }
    OdbcAttribute attribute;
    attribute.Key = std::string(TrimBlanksOf(text.substr(i, equals - i)));
    i = equals + 1;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '{') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            attribute.Value += '}';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        attribute.Value += text[i++];
      }
      if (!closed) {
        throw EConnectionStringError("The value of " + attribute.Key +
                                     " in the advanced parameters opens a brace that is not closed");
      }
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i < text.size() && text[i] != ';') {
        throw EConnectionStringError("The value of " + attribute.Key +
                                     " in the advanced parameters has text after its closing brace");
      }
    } else {
      const std::size_t end = std::min(text.find(';', i), text.size());
      attribute.Value = std::string(TrimBlanksOf(text.substr(i, end - i)));
      i = end;
    }
    attributes.push_back(std::move(attribute));
  }
  return attributes;
}

std::string PsqlOdbcEncodedValue(std::string_view value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size() * 3);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '_' || byte == '.') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0x0F];
    }
  }
  return encoded;
}

namespace {

// unixODBC's settings reader keeps the file it last read in process-wide
// state without a lock of its own: two requests reading at once could be
// answered each other's entries. The lock is held while the library reads
// its small local settings files: that reading is what it serialises.
platform::TMutex profileReadLock;

// One entry of the ODBC settings files; empty when it is missing.
std::string ProfileString(const std::string& section, const char* key, const char* file) {
  // Sections are never looked up by an empty name: the settings library
  // answers that with the list of every section.
  if (section.empty()) return {};
  std::vector<char> value(4096);
  platform::TMutexLock guard(profileReadLock);
  const int length =
      SQLGetPrivateProfileString(section.c_str(), key, "", value.data(), static_cast<int>(value.size()), file);
  if (length <= 0) return {};
  return std::string(TrimBlanksOf(
      std::string_view(value.data(), std::min<std::size_t>(static_cast<std::size_t>(length), value.size() - 1))));
}

}  // namespace

std::string OdbcDataSourceDriverLibrary(std::string_view dataSource) {
  // The driver manager's own steps for "DSN=...": the data source's Driver
  // entry (user odbc.ini first, then the system's), which is a library path
  // or the name of a driver of odbcinst.ini.
  const std::string driver = ProfileString(std::string(dataSource), "Driver", "ODBC.INI");
  if (driver.find('/') != std::string::npos) return driver;
  return OdbcDriverLibrary(driver);
}

std::string OdbcDriverLibrary(std::string_view driverName) {
  const std::string driver(driverName);
  std::string library = ProfileString(driver, "Driver64", "ODBCINST.INI");
  if (library.empty()) library = ProfileString(driver, "Driver", "ODBCINST.INI");
  return library;
}

std::string OdbcDataSourceSetting(std::string_view dataSource, const char* key) {
  return ProfileString(std::string(dataSource), key, "ODBC.INI");
}

namespace {

// The user's data-source file as unixODBC names it: ODBCINI, else
// .odbc.ini in the home folder of the process's user (else /home).
std::string UserDataSourceFile() {
  if (const char* named = std::getenv("ODBCINI"); named != nullptr && *named != '\0') return named;
  std::string home = "/home";
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    home = found->pw_dir;
  }
  return home + "/.odbc.ini";
}

}  // namespace

std::string OdbcDataSourceFileProblem(std::string_view dataSource) {
  if (dataSource.empty()) return {};
  const std::string file = UserDataSourceFile();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return {};
  // unixODBC's own test, without making the file: it opens it for appending.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (descriptor >= 0) {
    ::close(descriptor);
    return {};
  }
  // Read as it is, by its full name: the settings library reads such a file
  // when it is named.
  const std::string named = std::filesystem::absolute(file, error).string();
  if (error || ProfileString(std::string(dataSource), "Driver", named.c_str()).empty()) return {};
  return "The data source \"" + std::string(dataSource) + "\" is in " + file +
         ", which this process cannot write: unixODBC reads a data-source file that the process cannot write as if "
         "it were absent, so the data source's driver would connect with its own defaults instead of the data "
         "source's settings. Let the service's user write the file, or move the data source into the system's "
         "odbc.ini";
}

std::string OdbcKnownDriverStem(std::string_view libraryOrName) {
  const std::size_t slash = libraryOrName.rfind('/');
  std::string stem =
      platform::ToLowerAscii(slash == std::string_view::npos ? libraryOrName : libraryOrName.substr(slash + 1));
  if (stem.starts_with("lib")) stem.erase(0, 3);
  stem = stem.substr(0, stem.find_first_of(".-"));
  for (const char* known : {"sqlite3odbc", "sqliteodbc", "psqlodbcw", "psqlodbca", "maodbc"}) {
    if (stem == known) return stem;
  }
  return {};
}

bool AsksForOneRowAtATime(std::string_view connectionString) {
  try {
    const auto attributes = ParseOdbcAttributes(connectionString);
    return std::any_of(attributes.begin(), attributes.end(), [](const OdbcAttribute& attribute) {
      return platform::SameTextAscii(attribute.Key, "StepAPI") && attribute.Value == "1";
    });
  } catch (const EConnectionStringError&) {
    return false;
  }
}

}  // namespace sentrova::dbsvc
