#pragma once
// Which attributes the "advanced" text of a request may add to an ODBC
// connection string.
//
// A data source may store a log-in (Username/Password in odbc.ini), and the
// drivers read many attributes beside the documented ones, under short aliases
// too: with the PostgreSQL driver "D5={hostaddr=...}" (pqopt) sends the stored
// password to another host and "CA=disable" (SSLmode) turns TLS off. No list
// of refused names can foresee every such alias, so the advanced text is held
// against a list of allowed attributes per driver instead: attributes that
// change neither the server, the log-in, the files the driver reads or writes,
// nor TLS (time-outs, read-only, fetch sizes, how types are reported). Each is
// known under every name its driver reads it by, so that an alias can neither
// slip past the list nor set an allowed attribute twice. Anything else is
// refused, with an error that names it.
//
// The driver is the one the data source names (OdbcDataSourceDriverLibrary);
// a data source whose driver is neither the PostgreSQL nor the SQLite ODBC
// driver takes no advanced attributes at all.
//
// Pure functions, any thread, except OdbcDataSourceDriverFamily, which reads
// the ODBC settings files (call it with no lock held).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/Odbc.h"

namespace sentrova::dbsvc {

enum class TOdbcDriverFamily {
  Unknown,     // takes no advanced attributes
  PostgreSQL,  // psqlODBC (psqlodbcw.so, psqlodbca.so)
  SQLite,      // the SQLite ODBC driver (libsqlite3odbc.so, libsqliteodbc.so)
};

// The family of a driver library, by its file name.
TOdbcDriverFamily OdbcDriverFamilyOfLibrary(std::string_view library);
// The family of the driver the data source names in the ODBC settings.
TOdbcDriverFamily OdbcDataSourceDriverFamily(std::string_view dataSource);

// The advanced text ("NAME=VALUE;...", read by ParseOdbcAttributes) held
// against the family's list: the attributes under their full names, in the
// order given. Names are compared ignoring case, as both drivers do. Throws
// EConnectionStringError naming the first attribute that is not on the list,
// is set twice (under any of its names), or has a value of the wrong form
// (flags are 0 or 1; sizes and time-outs a whole number of at most 9 digits;
// ReadOnly only 1, so that a data source set read-only stays so; StepAPI and
// UseDeclareFetch only 1, see BoundDriverResults).
std::vector<OdbcAttribute> AllowedAdvancedAttributes(TOdbcDriverFamily family, std::string_view text);

// "ReadOnly (A0), Fetch (A7), ..." for the family; "none" for Unknown.
std::string AllowedAdvancedAttributeNames(TOdbcDriverFamily family);

// The SQLite driver waits for a locked database as long as its busy time-out
// says: Timeout, in ms, from the connection string, else from the data source,
// else 100000; 0 and anything above 1000000 count as 1000000. It already waits
// so while it connects, where neither the login time-out (which it does not
// read) nor the statement watchdog (no statement exists yet) can end the wait.
// So the attributes of a SQLite data source always get a Timeout of at least
// 1 ms and at most loginTimeout: the one given when it is within that, else
// the data source's stored one (storedTimeout, empty when none) when that is,
// else loginTimeout. The bound also holds each busy wait of its statements.
// attributes are those AllowedAdvancedAttributes gave (full names); other
// families' are left as they are.
void BoundDriverWaits(TOdbcDriverFamily family, std::string_view storedTimeout, std::chrono::milliseconds loginTimeout,
                      std::vector<OdbcAttribute>& attributes);

// Both drivers build a query's whole result set before its first row can be
// read, unless asked not to, and the companion reads only that first row:
//   - the SQLite driver, every value as text, unless StepAPI is on: then it
//     makes one row at a time (sqlite3_step), and a query whose rows never end
//     costs no more than its first;
//   - psqlODBC receives every row, unless UseDeclareFetch is on: then it runs
//     a query (one statement that begins with SELECT or WITH) through a cursor
//     and fetches Fetch rows at a time, and the server makes no row beyond
//     those (OdbcConnection keeps this on for psqlODBC connections whatever
//     their string says, and RunQuery turns it off for a text it executes).
// So the attributes of a data source of either driver always ask for it
// (StepAPI=1; UseDeclareFetch=1 and Fetch=1), written after the others unless
// they hold it, a Fetch they hold set to 1; AllowedAdvancedAttributes refuses
// StepAPI=0 and UseDeclareFetch=0. The data source's own entries cannot undo
// it: the connection string comes first for both drivers. OdbcConnection keeps
// a SQLite connection only when its string asks so. Other families'
// attributes are left as they are.
void BoundDriverResults(TOdbcDriverFamily family, std::vector<OdbcAttribute>& attributes);

}  // namespace sentrova::dbsvc
