#pragma once
// The bridge's settings file, Platewise.ini, in the program folder.
//
// Operators see the file read anew at every use: a change is seen at the next
// read of that key. Underneath, one parsed copy serves the whole process
// (platform::CachedIniFile): every read costs one stat of the file, and the
// file is read and parsed again only when that stat shows it changed. Reads come
// from the main thread, handler threads and driver threads at once; they share
// the parsed copy and never wait for a parse. What is read per event is read
// in one go: an event's deliveries share one TRequestsSettings.
//
// The file is written with every default (mode 0600: it holds the account's
// password) when it is missing at a read and no settings were read from it
// yet. Once they were, a file that goes missing, cannot be read, or holds
// nothing usable (empty, not text, no section) leaves the last settings in
// force until it reads again; each such episode is reported once to the
// settings log (SetSettingsLog: the "Server" log source), and its end too.
// Nothing writes the file back while it runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::bridge {

// Process-wide settings with built-in defaults, overwritten from the file when
// the server is created. A fresh file is written with their current values.
extern std::atomic<std::int32_t> ServerHTTPPort;     // plain HTTP port of the API, 8632
extern std::atomic<std::int32_t> ServerHTTPSPort;    // HTTPS port of the API, 8432
extern std::atomic<std::int32_t> RequestsTimeout;    // outside HTTP requests, ms, 10000

// An integer key with its reader's default and, where it has one, its clamp.
struct TConfigIntegerKey {
  std::string_view Section;
  std::string_view Key;
  std::int32_t Default;
  bool Clamped = false;
  std::int32_t Min = 0;
  std::int32_t Max = 0;
};

struct TConfigStringKey {
  std::string_view Section;
  std::string_view Key;
  std::string_view Default;
};

// Every key read with a fixed default. The [Server] ports and the request
// time-out read at server creation take the current process-wide value as their
// default instead (ReadServerSettings).
namespace ConfigKeys {
inline constexpr TConfigIntegerKey AbsherRequestsTimeout{"Requests", "Timeout", 10000, true, 10, 30000};
inline constexpr TConfigIntegerKey RequestsVerifyServerCertificate{"Requests", "VerifyServerCertificate", 1};  // 0: accept any
// PEM CA certificates that the database driver verifies PlatewiseDatabase against instead of
// the system's store (a relative path is taken from the program folder); not written into a fresh file.
inline constexpr TConfigStringKey RequestsCaFile{"Requests", "CaFile", ""};
// The certificate (PEM, optionally followed by its key) and key (PEM, not
// encrypted; empty when the certificate file holds it) that the database
// driver presents to PlatewiseDatabase when the companion asks for one; a
// relative path is taken from the program folder. Not written into a fresh file.
inline constexpr TConfigStringKey RequestsDatabaseClientCertificate{"Requests", "DatabaseClientCertificate", ""};
inline constexpr TConfigStringKey RequestsDatabaseClientKey{"Requests", "DatabaseClientKey", ""};
// What is kept of one service's answer: its body in bytes, and the JSON values
// it may hold (each becomes at most one key/value pair of the result). Beyond
// either the service's entry is an error. Not written into a fresh file.
inline constexpr TConfigIntegerKey RequestsMaxAnswerBytes{"Requests", "MaxAnswerBytes", 4 * 1024 * 1024, true, 1024,
                                                          64 * 1024 * 1024};
inline constexpr TConfigIntegerKey RequestsMaxAnswerValues{"Requests", "MaxAnswerValues", 10000, true, 1, 1000000};
// The calls to one PlatewiseDatabase (database deliveries and connection
// tests of every session together) that run at once, each on a connection
// kept open for the next; the others wait their turn. By default what the
// companion serves one address at once (its HandlerThreads, 64: every call
// of the bridge comes from the bridge's one address), so that the bridge is
// not the narrow end; the spare turns beyond it (an eighth) wait in the
// companion's queue for its address, which never refuses them. Not written
// into a fresh file.
inline constexpr TConfigIntegerKey RequestsDatabaseConnections{"Requests", "DatabaseConnections", 64, true, 1, 1024};
// Of those, the calls that run at once on one connection name: by default
// the connections the companion's pool of one name runs at once (50), so
// that a call beyond them waits here, before its time-out starts, rather
// than in the companion for a connection while its time-out runs. Not
// written into a fresh file.
inline constexpr TConfigIntegerKey RequestsDatabaseConnectionsPerName{"Requests", "DatabaseConnectionsPerName", 50,
                                                                      true, 1, 1024};
// The largest body of a request to /Interfaces/Gateway (the services' callbacks
// and image downloads), refused with 413 before it is read. A callback carries
// a service's verdict on one plate, a few kilobytes; anyone who reaches a
// gateway port may post one. Read at start; not written into a fresh file.
inline constexpr TConfigIntegerKey ServerMaxCallbackBytes{"Server", "MaxCallbackBytes", 1024 * 1024, true, 1024,
                                                          64 * 1024 * 1024};
// How many MiB the bodies of the requests being read and handled may hold
// together, counted as their bytes arrive; a request whose declared body does
// not fit in what is left is answered 503 before it is read, one whose bytes
// pass it as they come. Read at start; not written into a fresh file.
inline constexpr TConfigIntegerKey ServerMaxBodiesMB{"Server", "MaxBodiesMB", 256, true, 64, 65536};

inline constexpr TConfigIntegerKey CortexPortHTTP{"Cortex", "ConnectionPort_HTTP", 8091};
inline constexpr TConfigIntegerKey CortexPortHTTPS{"Cortex", "ConnectionPort_HTTPS", 8090};
inline constexpr TConfigIntegerKey MuralhaPaulistaPortHTTP{"MuralhaPaulista", "ConnectionPort_HTTP", 8091};
inline constexpr TConfigIntegerKey MuralhaPaulistaPortHTTPS{"MuralhaPaulista", "ConnectionPort_HTTPS", 8090};
inline constexpr TConfigIntegerKey MuralhaPaulistaV1_3PortHTTP{"MuralhaPaulistaV1_3", "ConnectionPort_HTTP", 8091};
inline constexpr TConfigIntegerKey MuralhaPaulistaV1_3PortHTTPS{"MuralhaPaulistaV1_3", "ConnectionPort_HTTPS", 8090};
inline constexpr TConfigIntegerKey ReceitaFederalPortHTTP{"ReceitaFederal", "ConnectionPort_HTTP", 8091};
inline constexpr TConfigIntegerKey ReceitaFederalPortHTTPS{"ReceitaFederal", "ConnectionPort_HTTPS", 8090};

inline constexpr TConfigIntegerKey CortexWaitTimeout{"Cortex", "WaitTimeout", 15000, true, 10, 300000};
inline constexpr TConfigIntegerKey MuralhaPaulistaWaitTimeout{"MuralhaPaulista", "WaitTimeout", 15000, true, 10, 300000};
inline constexpr TConfigIntegerKey MuralhaPaulistaV1_3WaitTimeout{"MuralhaPaulistaV1_3", "WaitTimeout", 30000, true, 10, 30000};
inline constexpr TConfigIntegerKey ReceitaFederalWaitTimeout{"ReceitaFederal", "WaitTimeout", 15000, true, 10, 300000};
inline constexpr TConfigIntegerKey ONEWaitTimeout{"ONE", "WaitTimeout", 15000, true, 10, 300000};
// These two sections are spelt with a space, unlike the sections the fresh file holds.
inline constexpr TConfigIntegerKey AlertaBrasilWaitTimeout{"Alerta Brasil", "WaitTimeout", 15000, true, 10, 300000};
inline constexpr TConfigIntegerKey SpikeBridgeWaitTimeout{"Spike Bridge", "WaitTimeout", 15000, true, 10, 300000};

// The image link handed to MuralhaPaulistaV1_3: its port is read as text.
inline constexpr TConfigStringKey MuralhaPaulistaV1_3LinkPort{"MuralhaPaulistaV1_3", "ConnectionPort_HTTP", ""};
inline constexpr TConfigStringKey MuralhaPaulistaV1_3WebAPIConfigAddress{"MuralhaPaulistaV1_3", "WebAPIConfigAddress", ""};
// Compared with the image size in KiB; a fresh file holds it with its default.
inline constexpr TConfigIntegerKey MuralhaPaulistaV1_3FileSizeMaxMB{"MuralhaPaulistaV1_3", "FileSizeMaxMB", 15000};
inline constexpr TConfigIntegerKey MuralhaPaulistaV1_3FileDeleteOnError{"MuralhaPaulistaV1_3", "FileDeleteOnError", 1};
inline constexpr TConfigIntegerKey SpikeBridgeDeleteFiles{"SpikeBridge", "DeleteFiles", 1, true, 0, 1};
// How SpikeBridge's SFTP deliveries trust a server's host key: 0 any key, 1 a
// new server's key is recorded in SFTPKnownHosts and a changed one refused,
// 2 only keys already listed there. The file (OpenSSH format; a relative path
// is taken from the program folder). Neither is written into a fresh file.
inline constexpr TConfigIntegerKey SpikeBridgeSFTPHostKeys{"SpikeBridge", "SFTPHostKeys", 1, true, 0, 2};
inline constexpr TConfigStringKey SpikeBridgeSFTPKnownHosts{"SpikeBridge", "SFTPKnownHosts", "LPRSpikeBridgeKnownHosts"};

// The credentials behind every session digest. Read but never written into a
// fresh file: without them the built-in account applies.
inline constexpr TConfigStringKey AuthenticationUserName{"Authentication", "UserName", "XPAAE"};
inline constexpr TConfigStringKey AuthenticationPassword{"Authentication", "Password", "xpaae"};
// How long a session may stay idle, read when a session is made.
inline constexpr TConfigIntegerKey AuthenticationSessionTimeout{"Authentication", "SessionTimeout", 60000, true, 1000,
                                                                86400000};
// How many sessions may live at once, read when the session list is made; not
// written into a fresh file. Anyone may create sessions, so the list is bounded.
inline constexpr TConfigIntegerKey AuthenticationMaxSessions{"Authentication", "MaxSessions", 10000, true, 1, 1000000};

inline constexpr TConfigIntegerKey LogActivated{"LOG", "LogActivated", 0};
inline constexpr TConfigStringKey LogPath{"LOG", "LogPath", ""};
inline constexpr TConfigIntegerKey LogImage{"LOG", "LogImage", 0};
inline constexpr TConfigIntegerKey LogResultData{"LOG", "LogResultData", 0};
// Log files a day for names from outside (services' names), read with the
// other [LOG] switches; not written into a fresh file. Clients choose service
// names, so each could otherwise add a file.
inline constexpr TConfigIntegerKey LogMaxFilesPerDay{"LOG", "MaxFilesPerDay", 100, true, 0, 100000};
// What the log may write whoever makes it write, read with the other [LOG]
// switches and not written into a fresh file: a day's lines, all files
// together, in MiB, and the room in MiB it leaves free on its folder's file
// system (0: no bound). Far above what a deployment writes: only a flood
// meets them.
inline constexpr TConfigIntegerKey LogMaxMBPerDay{"LOG", "MaxMBPerDay", 32768, true, 0, 16777216};
inline constexpr TConfigIntegerKey LogMinFreeMB{"LOG", "MinFreeMB", 256, true, 0, 16777216};
}  // namespace ConfigKeys

// Where the settings report a file that stops reading and reads again. The
// log reads its own switches from this file, so it sits above it and is
// plugged in here at start: the shared start-up entry
// (bridge/shared/BridgeSharedRoutines.h) sets the "Server" log source. Until
// then, or with nullptr, the lines go nowhere, as lines logged before the log
// exists do. Set on the main thread; called from any thread that reads settings.
using TSettingsLog = void (*)(std::string_view line);
void SetSettingsLog(TSettingsLog log);

class TConfig {
public:
  TConfig() = delete;

  // The value of the key, or defaultValue when the key or its section is
  // missing or its text is not an integer. Writes the file with every default
  // first when it is missing and was never read. Throws platform::EIniFileError
  // when, with no settings read yet, the file cannot be created or read.
  static std::int32_t ReadInteger(std::string_view section, std::string_view param, std::int32_t defaultValue);
  static std::string ReadString(std::string_view section, std::string_view param, std::string_view defaultValue);

  // With the key's own default, then its clamp.
  static std::int32_t Read(const TConfigIntegerKey& key);
  static std::string Read(const TConfigStringKey& key);

  // As ReadInteger and Read, but never throwing for the file: when no settings
  // can be read (the cases where those throw), the default. For settings whose
  // reader has nothing better to do than go on with the default.
  static std::int32_t ReadIntegerOrDefault(std::string_view section, std::string_view param,
                                           std::int32_t defaultValue);
  static std::int32_t ReadOrDefault(const TConfigIntegerKey& key);
  static std::string ReadOrDefault(const TConfigStringKey& key);
  // Whether the file has the key (its section and key, without regard to case),
  // whatever its value; for telling a default in effect from a value written.
  static bool ValueExists(std::string_view section, std::string_view param);

  // Reads [Requests] Timeout and the [Server] ports into the process-wide
  // variables, each with its current value as the default.
  static void ReadServerSettings();

  // Writes the file with every default when it is missing, and reads it; what
  // the program does once at start, before anything else reads the file.
  // Throws platform::EIniFileError when the folder cannot hold the file, and
  // when the file there is no settings file at all (binary bytes, NUL bytes,
  // no [section] line: platform::CheckIniFileIsSettings), naming the file.
  static void EnsureFile();

  // A number that changes whenever the settings change: it is taken from the
  // file as a read is (one stat; the same errors), and grows each time a new
  // copy with other contents is parsed. Callers that derive something costly
  // from the settings (the session list's password digest) keep the number
  // they derived it under and derive again when it differs. Take the number
  // before reading the keys, so a change between the two is seen next time.
  static std::uint64_t Generation();

  // Full path of Platewise.ini in the program folder.
  static std::string FileName();

  // One line for each setting the file holds that earlier versions read and
  // this one no longer does, naming it, its value and what stands in its
  // place; none when the file holds none (or cannot be read). Said at start,
  // so that whoever set one knows it has no effect.
  static std::vector<std::string> RetiredSettingWarnings();

  // The text a fresh file is written with: the 23 keys, in their order.
  static std::string DefaultFileText();
};

// Pins one reading of the settings to the calling thread while it lives:
// every TConfig read (and TRequestsSettings::Current) on this thread meanwhile
// sees the file as it was when the scope began, from one look at it. The
// server holds one around each request's handler, so that a request costs one
// look at the file and its reads agree with each other. Nested scopes keep the
// outer one's reading. When no settings can be read at all, nothing is pinned
// and every read goes to the file (and fails) as without a scope. On the
// thread that makes it only.
class TConfigReadingScope {
public:
  TConfigReadingScope();
  ~TConfigReadingScope();
  TConfigReadingScope(const TConfigReadingScope&) = delete;
  TConfigReadingScope& operator=(const TConfigReadingScope&) = delete;

private:
  bool Pinned = false;
};

// The [Requests] values a delivery uses, read together from one reading of the
// file (one stat for all of them). The request manager reads them once per
// event and hands the record to every driver of the event, so a change of the
// file is seen from the next event on; a driver made outside an event reads
// its own. Every value has its key's default and clamp.
struct TRequestsSettings {
  // VerifyServerCertificate other than 0: outside servers' certificates are verified.
  bool VerifyServerCertificate = true;
  // CaFile, trimmed, a relative path taken from the program folder: the CA
  // certificates that replace the system's store; empty: the store.
  std::string CaFile;
  // What is kept of one service's answer (MaxAnswerBytes, MaxAnswerValues).
  std::size_t MaxAnswerBytes = static_cast<std::size_t>(ConfigKeys::RequestsMaxAnswerBytes.Default);
  std::size_t MaxAnswerValues = static_cast<std::size_t>(ConfigKeys::RequestsMaxAnswerValues.Default);
  // Timeout with its clamp of 10 to 30000 ms, as the Absher driver reads it at
  // each delivery (the other drivers take RequestsTimeout, read at server start).
  std::int32_t AbsherTimeoutMs = ConfigKeys::AbsherRequestsTimeout.Default;
  // The database driver's client certificate and key files, as CaFile; empty: none.
  std::string DatabaseClientCertificate;
  std::string DatabaseClientKey;
  // The database driver's calls to one companion at once (DatabaseConnections).
  std::size_t DatabaseConnections = static_cast<std::size_t>(ConfigKeys::RequestsDatabaseConnections.Default);
  // Of them, those on one connection name at once (DatabaseConnectionsPerName).
  std::size_t DatabaseConnectionsPerName =
      static_cast<std::size_t>(ConfigKeys::RequestsDatabaseConnectionsPerName.Default);
  // Why no settings could be read, when none could (every value above is then
  // its default, certificates verified against the system's store); else empty.
  std::string ReadError;

  // Never throws for the file: a file that cannot be read gives the defaults
  // and ReadError.
  static TRequestsSettings Read();
  // The same values, as a shared record that stays the same object for as
  // long as the file does (kept per thread and settings generation), so that
  // an event takes it without rebuilding it. Never throws for the file.
  static std::shared_ptr<const TRequestsSettings> Current();
};

}  // namespace sentrova::bridge
