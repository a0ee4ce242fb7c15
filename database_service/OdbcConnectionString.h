#pragma once
// The connection strings of the companion's ODBC layer (Odbc.h): how a value
// from outside is placed in one so that every reader of the string reads it
// back as it was, and the look-ups in the ODBC settings files (odbc.ini,
// odbcinst.ini) that tell which driver a data source loads and whether that
// driver would read the data source's settings.
//
// Threads: the string helpers are pure and may be called from any thread; the
// settings-file look-ups say what they read.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::dbsvc {

// Values from outside (a data source name, a user, a password, the advanced
// attributes) must never add, drop or change an attribute of the string they
// are placed in, nor reach the driver as another value. unixODBC reads a value
// that begins with '{' up to a '}' that is not doubled, and any other value as
// it is written up to the next ';'. The drivers differ (OdbcDriverQuoting):
// most read braces as unixODBC does, psqlODBC takes them off its password
// only, the SQLite driver reads none at all and ends every value at the first
// ';', and MariaDB's drops the blanks at either end of a value. So:
//   - a value holding ';', NUL or another control character is refused: no
//     quoting keeps it whole for every parser;
//   - a value holding a character that the driver manager or the driver reads
//     as another one is refused (OdbcDriverText): each is checked in the form
//     its readers see, not as it came;
//   - for a driver that reads braces, a value that begins or ends with a blank
//     or holds any of []{}(),?*=!@ is put in braces with each '}' doubled,
//     which every brace-reading parser reads back exactly;
//   - for a driver that keeps the braces of a value, the value is written as
//     it is, which unixODBC and the driver both read up to the next ';'; one
//     that begins with '{' is refused, as both would read a brace there as the
//     start of a value in braces;
//   - any other value is written as it is.

// How the string reaches what reads it. The string goes to the driver manager
// as UTF-16 (SQLDriverConnectW); unixODBC reads a copy of its own first, to
// find the data source or the driver and its own attributes, made by cutting
// every UTF-16 unit to its low byte, so that U+013B is read as ';' and U+013D
// as '='. A driver without wide entry points (the SQLite driver, psqlODBC's
// ANSI driver) is handed that same cut copy; a driver with them (psqlODBC's
// Unicode driver, MariaDB's) the UTF-16 text itself.
enum class OdbcDriverText {
  // The driver reads the cut copy: only printable ASCII (U+0020 to U+007E)
  // reaches it as it was.
  Narrowed,
  // The driver reads the UTF-16 text: besides printable ASCII, a character
  // whose every UTF-16 unit has a low byte of 0x80 or more (U+00A0 to U+00FF,
  // U+20AC, ...) reaches it whole, and cut it is no ASCII character for the
  // driver manager's own reading.
  Wide,
};

// How the driver in that library file reads a connection string: Wide for
// psqlODBC's Unicode driver (psqlodbcw) and MariaDB's (libmaodbc), known by
// the file's name; Narrowed for every other file, and for an empty name.
OdbcDriverText OdbcDriverTextOfLibrary(std::string_view library);

// How a driver reads the braces and the outer blanks of a value (this header's
// connection-string rules above).
enum class OdbcDriverQuoting {
  // ODBC's braces, read back whole, blanks kept: unixODBC's own reading, and
  // that of every driver not known here.
  Braces,
  // psqlODBC (both of its drivers): only the password (PWD, Password) is read
  // in braces, which it takes off; its password without braces it decodes
  // ('+' and "%xx" become other characters), so a password is always written
  // in braces. Every other value it takes as it is written up to the next
  // ';', braces and blanks included, so those are written without braces.
  PasswordBraces,
  // The SQLite driver: no braces; every value is taken as it is written up to
  // the next ';', so every value is written without braces.
  NoBraces,
  // MariaDB's driver: ODBC's braces, but it drops the blanks at either end of
  // every value, in braces or not, so a value that begins or ends with a
  // blank is refused.
  BracesOuterBlanksDropped,
};

// How the driver in that library file reads braces and blanks, known by the
// file's name (OdbcKnownDriverStem): PasswordBraces for psqlodbcw and
// psqlodbca, NoBraces for the SQLite drivers, BracesOuterBlanksDropped for
// maodbc; Braces for every other file, and for an empty name.
OdbcDriverQuoting OdbcDriverQuotingOfLibrary(std::string_view library);

// Raised when a value or an attribute text cannot be placed in a connection
// string. The message names the attribute, never the value (it may be a password).
class EConnectionStringError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct OdbcAttribute {
  std::string Key;
  std::string Value;
  bool operator==(const OdbcAttribute&) const = default;
};

// The value as it is to be written after "KEY=", for a driver that reads the
// string as text and quoting say. Throws EConnectionStringError (naming key,
// never the value) for a value that cannot be placed.
std::string QuoteOdbcValue(std::string_view key, std::string_view value,
                           OdbcDriverText text = OdbcDriverText::Narrowed,
                           OdbcDriverQuoting quoting = OdbcDriverQuoting::Braces);

// The longest connection string handed to the driver manager: some drivers and
// the driver manager copy it into buffers of this size, and a longer one would
// be cut, which drops attributes.
inline constexpr std::size_t kMaxOdbcConnectionStringLength = 2048;

// "K1=V1;K2=V2" with every value quoted as above, for a driver that reads the
// string as text and quoting say; the values of the attributes the driver
// manager reads to find what it loads (DSN, DRIVER, FILEDSN, SAVEFILE) are
// always checked as Narrowed (and quoted for the driver too, which reads the
// data source's name as well). Throws EConnectionStringError for a key that is empty, has blanks
// at either end or holds a character outside letters, digits, blanks, '_', '-'
// and '.', and for a result longer than kMaxOdbcConnectionStringLength.
std::string BuildOdbcConnectionString(const std::vector<OdbcAttribute>& attributes,
                                      OdbcDriverText text = OdbcDriverText::Narrowed,
                                      OdbcDriverQuoting quoting = OdbcDriverQuoting::Braces);

// A value as psqlODBC reads it back from a connection string where it
// decodes one (ConnSettings, pqopt: a value not in braces, in which '+'
// stands for a blank and "%xx" for the byte of that code): every byte but
// letters, digits, '-', '_' and '.' written as "%XX", so that neither the
// driver manager nor the driver reads anything in it but the text it was.
std::string PsqlOdbcEncodedValue(std::string_view value);

// Reads a list of attributes written as a connection string ("K=V;K2={V;2}"),
// the way the driver manager reads one: ';' separates pairs, a value in braces
// runs to the first '}' that is not doubled. Keys and unbraced values are
// trimmed. Empty pairs (";;") are skipped. Throws EConnectionStringError for a
// pair without '=', a brace that is not closed or text after a closing brace.
std::vector<OdbcAttribute> ParseOdbcAttributes(std::string_view text);

// Whether the string asks the SQLite ODBC driver to make one row at a time
// (StepAPI=1, the name in any case) rather than the whole result set at once.
// False for a text ParseOdbcAttributes refuses.
bool AsksForOneRowAtATime(std::string_view connectionString);

// The driver library of a data source, as the driver manager finds it for
// "DSN=<dataSource>": the data source's "Driver" entry in the user's, then the
// system's odbc.ini (or the file ODBCINI names), and when that names a driver
// rather than a library, that driver's "Driver64" or "Driver" entry in
// odbcinst.ini. Empty when the data source or its driver is not found. Reads
// the settings files: call it with no lock held. Any thread.
std::string OdbcDataSourceDriverLibrary(std::string_view dataSource);

// The library of a driver registered with the driver manager (odbcinst.ini)
// under driverName: its "Driver64" or "Driver" entry. Empty when no driver of
// that name is registered. Reads the settings files: call it with no lock
// held. Any thread.
std::string OdbcDriverLibrary(std::string_view driverName);

// One entry of a data source in the user's, then the system's odbc.ini (or the
// file ODBCINI names), trimmed; empty when it is missing. Reads the settings
// files: call it with no lock held. Any thread.
std::string OdbcDataSourceSetting(std::string_view dataSource, const char* key);

// Why the data source's driver would not read the data source's settings, or
// empty. unixODBC opens the user's data-source file (the file ODBCINI names,
// else ~/.odbc.ini) for appending before it reads it for a driver, and reads
// a file that this process cannot write as if it were absent; the driver
// manager still finds the data source's driver in it, and that driver then
// connects with its own defaults (the SQLite driver to a throw-away database,
// psqlODBC to a local socket nobody configured). So a data source that is in
// such a file gets a reason here. Reads the file system and the settings
// files: call it with no lock held. Any thread.
std::string OdbcDataSourceFileProblem(std::string_view dataSource);

// The name a known driver gives for itself, from the file name of its library
// or from what it reports (SQL_DRIVER_NAME): the file name in lower case
// without a leading "lib" and from its first '.' or '-' on ("sqlite3odbc" for
// libsqlite3odbc.so, libsqlite3odbc-0.9998.so and sqlite3odbc.so; "psqlodbcw",
// "psqlodbca", "sqliteodbc", "maodbc"). Empty for any other driver: one under
// another file name is not known by its file.
std::string OdbcKnownDriverStem(std::string_view libraryOrName);

}  // namespace sentrova::dbsvc
