#pragma once
// The drivers' settings (odbcinst.ini) the database workers read: the
// host's, less psqlODBC's own logging. psqlODBC reads its CommLog and Debug
// switches from its driver's section of odbcinst.ini when it is loaded, for
// the whole process, and writes with them outside every connection's life
// (a "PQfinish" line as each process closes its last connection, in a file
// of its own in /tmp); Debian's package turns CommLog on there for every
// program, so that each worker left a file behind. A data source that turns
// them on (odbc.ini) still has them: that is the operator asking.
//
// When the host's odbcinst.ini turns either on, the main process writes a
// copy of it without those lines into a folder of its own (worker-drivers
// in the program folder, 0700, made again at each start and removed with
// the workers), beside links to the host's system data sources, and the
// workers start with ODBCSYSINI naming that folder. Otherwise nothing
// changes. Made and read by the thread that starts the workers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::dbsvc {

// The text of an odbcinst.ini without its CommLog and Debug lines (any
// section, any case, blanks around the key), or nothing when none of them
// turns anything on (a value other than empty or 0).
std::optional<std::string> WithoutDriverLogging(std::string_view text);

class TWorkerDriverSettings {
public:
  // Reads the odbcinst.ini the driver manager reads here (ODBCSYSINI and
  // ODBCINSTINI honoured) and makes the workers' folder in programFolder
  // (in the temporary folder when empty) when needed. Throws
  // std::runtime_error, with the reason, when that folder cannot be made.
  explicit TWorkerDriverSettings(const std::string& programFolder);
  ~TWorkerDriverSettings();
  TWorkerDriverSettings(const TWorkerDriverSettings&) = delete;
  TWorkerDriverSettings& operator=(const TWorkerDriverSettings&) = delete;

  // The environment a worker starts with: this process's, with ODBCSYSINI
  // naming the folder (and no ODBCINSTINI) when one was made.
  const std::vector<std::string>& Environment() const { return FEnvironment; }

private:
  std::string FFolder;  // empty: none made
  std::vector<std::string> FEnvironment;
};

}  // namespace sentrova::dbsvc
