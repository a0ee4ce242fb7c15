#pragma once
// Ini files with the platform's rules: sections and keys are matched without
// regard to ASCII case, the first occurrence of a section or key wins, values
// are trimmed and a value wholly enclosed in one pair of matching quotes (" or ')
// loses them. Lines starting with ';' are comments; lines without '=' inside a
// section are ignored. Files are read as DecodeTextBytes does and written as
// UTF-8 with LF line ends.
//
// IniDocument is an in-memory copy (not thread-safe; one owner). IniFile reads
// the file anew at every call and writes it back at every write, so that a
// change made by an operator is seen at the next read; writes replace the file
// through a temporary file and a rename, so a reader never sees half a file.
// CachedIniFile keeps that promise for readers that read often, parsing the
// file again only when it changed.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ThreadSafety.h"

namespace sentrova::platform {

class IniDocument {
public:
  IniDocument() = default;

  // Parses text (already decoded to UTF-8). Never fails: what cannot be read is skipped.
  static IniDocument Parse(std::string_view text);
  std::string ToText() const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The value of the first matching key of the first matching section.
  bool TryReadString(std::string_view section, std::string_view key, std::string& value) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // Integer text as IntegerText.h reads it; anything else gives the default.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;

  // Replaces the first matching key's value, or appends the key to the first
  // matching section, or appends a new section.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;

private:
  struct Entry {
    std::string Key;
    std::string Value;
  };
  struct Section {
    std::string Name;
    std::vector<Entry> Entries;
  };
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);

  std::vector<Section> Sections;
};

// Raised when an ini file cannot be read or written (missing rights, a folder
// that does not exist, a folder or a FIFO in the file's place). Reading a file
// that does not exist is not an error: it reads as empty. Every read opens the
// file without waiting (platform::OpenRegularFile), so a FIFO where the file
// belongs is this error at once, never a read that waits for a writer.
class EIniFileError : public std::exception {
public:
  explicit EIniFileError(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }

private:
  std::string Message;
};

// Why bytes cannot be a settings file, or empty when they can: NUL bytes or
// other control characters (binary data, UTF-16 text), or lines none of which
// stands in a [section] (not one would be read). An empty file, or one of
// blank and comment lines only, is a settings file with every key at its
// default. Programs check their files at start with it, where a file that is
// no settings must stop the start rather than run on every default.
std::string IniTextProblem(std::string_view bytes);

// Throws EIniFileError naming the file and the problem when it exists and
// IniTextProblem finds one, or when it cannot be read; a missing file passes.
void CheckIniFileIsSettings(const std::string& path);

class IniFile {
public:
  explicit IniFile(std::string fileName);

  const std::string& FileName() const { return Path; }
  bool Exists() const;

  IniDocument Load() const;              // throws EIniFileError when unreadable
  void Save(const IniDocument& document) const;  // throws EIniFileError

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value) const;
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value) const;

private:
  std::string Path;
};

// Writes bytes to path through a temporary file in the same folder and a rename,
// so the old file stays whole when the write fails. Returns false on failure and
// leaves the old file untouched. When path is a symbolic link, followLink
// replaces the file it points to (an operator's link to an ini file survives);
// without it the link itself is replaced by the new file, which is what a file
// that may hold secrets in a shared folder needs (a planted link is never
// written through).
bool ReplaceFileContents(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                         bool followLink = true);

// Writes bytes to a new file at path, whole or not at all (through a temporary
// file in the same folder), and never over anything already at path: when the
// name is taken, even by a dangling link, it returns false with errno EEXIST
// and leaves that alone. Several threads or processes may race to create the
// same file: one wins, the others see EEXIST.
bool CreateFileContents(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// One ini file kept parsed for readers that want "read anew at every use"
// without a parse at every use.
//
// A Read looks at the file (one stat) when the system's watch of its folder
// (inotify) has reported a change to its name since the last look, when the
// last look is older than kWatchTrust, or always when the folder cannot be
// watched or the path is a symbolic link; otherwise it costs one read of the
// watch, which an unrelated file of the folder does not turn into a look.
// A change made before a Read begins is seen by it. (The trust time bounds
// how long a change the watch cannot report stays unseen: one made through a
// linked folder above, or on another machine of a network file system.)
// The file is read again only when its identity (device, inode, size,
// modification and status-change times to the nanosecond) differs from the
// one read last, and parsed again only when its bytes differ too, so touching
// the file parses nothing.
//
// File times are coarse (a kernel tick, seconds on some file systems), so a
// file rewritten in place twice within one tick can keep its identity. A file
// whose times lie within kRacySeconds of the moment it was read is therefore
// read again (and compared, not parsed) at every Read until that has passed.
//
// The last good document is kept when the file goes missing, cannot be read,
// or is unusable: empty, holding NUL bytes, or without any section, which is
// what a file caught in the middle of an in-place rewrite or replaced by the
// wrong file looks like. Before any document exists, an unusable file is
// taken as it parses (a file of no sections reads as all defaults).
//
// Any thread may call Read. Readers share one immutable document; a short
// lock guards only the pointer to the current one. The file is read and
// parsed outside it, so readers never wait for a parse (when the file changes,
// readers that notice at once may each parse it; the newest read wins).
class CachedIniFile {
public:
  enum class FileState {
    Current,     // Document holds the file's contents
    Missing,     // nothing at the path, or not a regular file
    Unreadable,  // the file is there but cannot be read (Error says why)
    Unusable,    // empty, NUL bytes, or no section
  };

  struct Reading {
    // Null only while no document was ever taken (the file was missing or
    // unreadable at every Read so far).
    std::shared_ptr<const IniDocument> Document;
    // Names Document: a new document with other contents gets a higher number,
    // drawn from one counter for every CachedIniFile of the process, so a
    // caller that keeps one number sees a change even across objects.
    std::uint64_t Generation = 0;
    FileState State = FileState::Current;
    std::string Error;  // why, when State is not Current
    // Set on the one Read that first found the file in trouble (State not
    // Current, a Document kept) since it was last Current, and on the one
    // Read that first found it Current again; so an episode is told once.
    bool TroubleBegins = false;
    bool TroubleEnds = false;
  };

  // CLOCK_REALTIME, the clock of file times; tests move it.
  using Clock = std::function<timespec()>;
  static constexpr int kRacySeconds = 2;

  explicit CachedIniFile(std::string fileName, Clock clock = {});
  CachedIniFile(const CachedIniFile&) = delete;
  CachedIniFile& operator=(const CachedIniFile&) = delete;
  ~CachedIniFile();

  const std::string& FileName() const { return Path; }
  Reading Read();

  // How often the file was looked at (its identity asked of the system), read
  // and parsed so far; for tests and diagnostics.
  std::uint64_t Looks() const { return LookCount.load(); }
  std::uint64_t Loads() const { return LoadCount.load(); }
  std::uint64_t Parses() const { return ParseCount.load(); }

  // A look at the file that found it unchanged is trusted this long while
  // the folder's watch reports nothing for it (see Read).
  static constexpr std::chrono::milliseconds kWatchTrust{1000};

private:
  struct Examined;
  class FolderWatch;

  // changes: the watch's count before the look at lookedAt.
  Reading Load(const std::shared_ptr<const Examined>& seen, std::optional<std::uint64_t> changes,
               std::chrono::steady_clock::time_point lookedAt);
  Reading Report(const Examined& examined);
  // A Reading of the last good document (seen's), in trouble.
  Reading Trouble(const std::shared_ptr<const Examined>& seen, FileState state, std::string error);
  Reading Troubled(Reading reading, FileState state, std::string error);

  const std::string Path;
  const Clock Now;
  const std::unique_ptr<FolderWatch> Watch;  // null: every Read looks at the file
  TMutex Lock;
  std::shared_ptr<const Examined> Latest GUARDED_BY(Lock);  // the newest file read that was published
  std::atomic<std::uint64_t> Tickets{0};   // orders loads: the one that opened the file last wins
  std::atomic<bool> InTrouble{false};
  std::atomic<std::uint64_t> LookCount{0};
  std::atomic<std::uint64_t> LoadCount{0};
  std::atomic<std::uint64_t> ParseCount{0};
};

}  // namespace sentrova::platform
