#include "platform/IniFile.h"

#include "platform/Ansi.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"
#include "platform/PosixFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrova::platform {

namespace {

// A value wholly enclosed in one pair of the same quote loses that pair; this
// happens on read only, so what the file holds is written back unchanged.
std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A line break inside a name or value would turn into extra lines (and possibly
// extra keys) the next time the file is read, so it is written as a blank.
std::string OneLine(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

// Serialises read-modify-write of ini files within the process, so two threads
// writing different keys of one file do not lose each other's change. Writes are
// rare (settings), so one lock for all files costs nothing.
std::mutex& WriteLock() {
  static std::mutex lock;
  return lock;
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(generator()));
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------
// IniDocument

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument document;
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // TrimBlanks also takes away the CR of a CRLF line end.
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    if (line.empty() || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) {
        continue;
      }
      // A repeated section is kept so the file is written back as it was read;
      // lookups only ever see the first one.
      document.Sections.push_back({TrimBlanksCopy(line.substr(1, close - 1)), {}});
      current = &document.Sections.back();
      continue;
    }
    if (current == nullptr) {
      continue;  // a key before any section belongs to nothing
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    if (key.empty()) {
      continue;
    }
    current->Entries.push_back({std::string(key), TrimBlanksCopy(line.substr(equals + 1))});
  }
  return document;
}

std::string IniDocument::ToText() const {
  std::string text;
  for (const Section& section : Sections) {
    if (!text.empty()) {
      text += '\n';
    }
    text += '[';
    text += section.Name;
    text += "]\n";
    for (const Entry& entry : section.Entries) {
      text += entry.Key;
      text += '=';
      text += entry.Value;
      text += '\n';
    }
  }
  return text;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  name = TrimBlanks(name);
  for (const Section& section : Sections) {
    if (SameTextAscii(section.Name, name)) {
      return &section;
    }
  }
  return nullptr;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

bool IniDocument::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool IniDocument::ValueExists(std::string_view section, std::string_view key) const {
  std::string ignored;
  return TryReadString(section, key, ignored);
}

bool IniDocument::TryReadString(std::string_view section, std::string_view key,
                                std::string& value) const {
  const Section* found = FindSection(section);
  if (found == nullptr) {
    return false;
  }
  key = TrimBlanks(key);
  for (const Entry& entry : found->Entries) {
    if (SameTextAscii(entry.Key, key)) {
      // Trimmed here as well as in Parse, so a value written in memory reads the
      // same as it will after a round trip through the file.
      value = StripQuotes(TrimBlanks(entry.Value));
      return true;
    }
  }
  return false;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  std::string value;
  return TryReadString(section, key, value) ? value : std::string(defaultValue);
}

std::int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key,
                                      std::int32_t defaultValue) const {
  std::string value;
  return TryReadString(section, key, value) ? TextToIntDef(value, defaultValue) : defaultValue;
}

void IniDocument::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  const std::string sectionName = OneLine(TrimBlanks(section));
  const std::string keyName = OneLine(TrimBlanks(key));
  std::string text = OneLine(value);

  Section* found = FindSection(sectionName);
  if (found == nullptr) {
    Sections.push_back({sectionName, {}});
    found = &Sections.back();
  }
  for (Entry& entry : found->Entries) {
    if (SameTextAscii(entry.Key, keyName)) {
      entry.Value = std::move(text);  // the key keeps its spelling and its place
      return;
    }
  }
  found->Entries.push_back({keyName, std::move(text)});
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

std::vector<std::string> IniDocument::SectionNames() const {
  // A repeated section is listed once, under its first spelling, because that is
  // the only one a lookup reaches.
  std::vector<std::string> names;
  for (const Section& section : Sections) {
    if (FindSection(section.Name) == &section) {
      names.push_back(section.Name);
    }
  }
  return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  const Section* found = FindSection(section);
  if (found == nullptr) {
    return names;
  }
  for (const Entry& entry : found->Entries) {
    bool seen = false;
    for (const std::string& name : names) {
      seen = seen || SameTextAscii(name, entry.Key);
    }
    if (!seen) {
      names.push_back(entry.Key);
    }
  }
  return names;
}

// ---------------------------------------------------------------------------
// IniFile

IniFile::IniFile(std::string fileName) : Path(std::move(fileName)) {}

bool IniFile::Exists() const {
  struct stat info {};
  return ::stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// The whole file at path, opened as OpenRegularFile does, so that a FIFO in
// its place is refused at once rather than waited on. False, with bytes
// empty, when nothing is there; throws EIniFileError naming the file for
// anything else that keeps it from being read.
bool ReadIniFileBytes(const std::string& path, std::string& bytes) {
  const OpenedRegularFile opened = OpenRegularFile(path);
  if (opened.Fd < 0) {
    if (opened.Error == ENOENT) return false;
    throw EIniFileError("Cannot read ini file \"" + path + "\": " + opened.Problem);
  }
  const int error = ReadToEnd(opened.Fd, bytes);
  ::close(opened.Fd);
  if (error != 0) throw EIniFileError("Cannot read ini file \"" + path + "\": " + ErrorText(error));
  return true;
}

}  // namespace

IniDocument IniFile::Load() const {
  std::string bytes;
  if (!ReadIniFileBytes(Path, bytes)) return {};
  return IniDocument::Parse(DecodeTextBytes(bytes));
}

std::string IniTextProblem(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) {
    return "it holds NUL bytes (binary data, or UTF-16 text: save it as UTF-8)";
  }
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab, line ends, vertical tab, form feed and the old end-of-file mark
    // (0x1A) turn up in text; the other control characters do not.
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != 0x0B && byte != 0x0C &&
        byte != 0x1A) {
      return "it holds control characters, so it is no text";
    }
  }
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool content = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.find(']') != std::string_view::npos) return {};
    content = true;
  }
  return content ? "it holds no [section] line, so none of its lines would be read" : std::string();
}

void CheckIniFileIsSettings(const std::string& path) {
  std::string bytes;
  if (!ReadIniFileBytes(path, bytes)) return;
  if (const std::string problem = IniTextProblem(bytes); !problem.empty()) {
    throw EIniFileError("The settings file \"" + path + "\" is no ini file: " + problem);
  }
}

namespace {

void SaveUnlocked(const std::string& path, const IniDocument& document) {
  // Keep the rights an operator gave the file (an ini holding passwords may be 0600).
  unsigned mode = 0644;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    mode = info.st_mode & 07777;
  }
  if (!ReplaceFileContents(path, document.ToText(), mode)) {
    throw EIniFileError("Cannot write ini file \"" + path + "\": " + ErrorText(errno));
  }
}

}  // namespace

void IniFile::Save(const IniDocument& document) const {
  std::lock_guard<std::mutex> guard(WriteLock());
  SaveUnlocked(Path, document);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  return Load().ReadString(section, key, defaultValue);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  return Load().ReadInteger(section, key, defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) const {
  std::lock_guard<std::mutex> guard(WriteLock());
  IniDocument document = Load();
  document.WriteString(section, key, value);
  SaveUnlocked(Path, document);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) const {
  WriteString(section, key, std::to_string(value));
}

// ---------------------------------------------------------------------------

namespace {

// Writes bytes with mode into a new temporary file beside target, for a rename
// or link onto target. False with errno set, and nothing left behind, on failure.
bool WriteTemporaryFile(const std::string& target, std::string_view bytes, unsigned mode,
                        std::string& temporary) {
  // The temporary file must lie in the target's folder: rename only replaces
  // atomically within one file system.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  // O_EXCL and O_NOFOLLOW: a name planted in the folder beforehand (a link to
  // some other file) makes the open fail instead of being written through.
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + "." + base + ".tmp-" + RandomSuffix();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) {
    return false;
  }

  // fchmod rather than the open mode, which the umask would narrow.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 && WriteAll(fd, bytes) &&
            ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    errno = error;
  }
  return ok;
}

}  // namespace

// On failure errno still tells why (IniFile puts it in its message).
bool ReplaceFileContents(const std::string& path, std::string_view bytes, unsigned mode,
                         bool followLink) {
  // When the file is a symbolic link, replace the file it points to rather than
  // the link, so an operator's link survives a write.
  std::string target = path;
  struct stat linkInfo {};
  if (followLink && ::lstat(path.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }

  std::string temporary;
  if (!WriteTemporaryFile(target, bytes, mode, temporary)) {
    return false;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

bool CreateFileContents(const std::string& path, std::string_view bytes, unsigned mode) {
  std::string temporary;
  if (!WriteTemporaryFile(path, bytes, mode, temporary)) {
    return false;
  }
  // A rename that refuses to replace; where the file system lacks it, a hard
  // link does the same (it fails on a taken name), and the temporary name goes.
  int result = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  int error = result == 0 ? 0 : errno;
  if (result != 0 && (error == EINVAL || error == ENOSYS || error == ENOTSUP)) {
    result = ::link(temporary.c_str(), path.c_str());
    error = result == 0 ? 0 : errno;
    ::unlink(temporary.c_str());
  } else if (result != 0) {
    ::unlink(temporary.c_str());
  }
  errno = error;
  return result == 0;
}

// ---------------------------------------------------------------------------
// CachedIniFile

namespace {

// What tells one version of a file from another without reading it.
struct FileStamp {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ModifiedNanoseconds = 0;
  std::int64_t ChangedSeconds = 0;
  std::int64_t ChangedNanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::int64_t>(info.st_size),  info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec,                      info.st_ctim.tv_sec,
          info.st_ctim.tv_nsec};
}

bool NotBefore(const timespec& time, const timespec& limit) {
  return time.tv_sec > limit.tv_sec || (time.tv_sec == limit.tv_sec && time.tv_nsec >= limit.tv_nsec);
}

// Whether a later change could still leave the file's times as they are: they
// lie within the racy margin of the moment (taken before the open) the file
// was read.
bool IsRacy(const struct stat& info, timespec readAt) {
  readAt.tv_sec -= CachedIniFile::kRacySeconds;
  return NotBefore(info.st_mtim, readAt) || NotBefore(info.st_ctim, readAt);
}

bool IsUsable(std::string_view bytes, const IniDocument& document) {
  return !bytes.empty() && bytes.find('\0') == std::string_view::npos && !document.SectionNames().empty();
}

// One counter for the generations of every CachedIniFile, so numbers never repeat.
std::atomic<std::uint64_t> generationCounter{0};

timespec RealTimeNow() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::string ReadError(const std::string& path, const std::string& why) {
  return "Cannot read ini file \"" + path + "\": " + why;
}

}  // namespace

// The system's watch of the folder that holds the file: counts the changes
// it reports for the file's name. Any thread.
class CachedIniFile::FolderWatch {
public:
  // Null when the folder cannot be watched, or when the path is a symbolic
  // link (a change to what it points at is not reported by this folder).
  static std::unique_ptr<FolderWatch> For(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return nullptr;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return nullptr;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(fd, folder.c_str(), kEvents) < 0) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<FolderWatch>(new FolderWatch(fd, std::move(name)));
  }

  ~FolderWatch() { ::close(Fd); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The changes reported for the name so far, once what the system has
  // queued is taken in; none when the watch has ended (the folder was moved
  // or removed, or the system dropped reports), from then on, and none when
  // another thread was taking reports meanwhile: one it took may not be
  // counted yet, so the caller looks at the file instead.
  std::optional<std::uint64_t> Changes() {
    // Every thread that takes reports counts them before it leaves; one that
    // leaves alone has seen every count of reports taken before it came.
    Taking.fetch_add(1);
    const bool ended = !TakeReports();
    const bool alone = Taking.fetch_sub(1) == 1;
    if (ended || Ended.load()) return std::nullopt;
    if (!alone) return std::nullopt;
    return Count.load();
  }

private:
  FolderWatch(int fd, std::string name) : Fd(fd), Name(std::move(name)) {}

  // Reads what the system has queued and counts the reports for the name;
  // false when the watch has ended.
  bool TakeReports() {
    constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
    alignas(inotify_event) char buffer[16 * kLargestEvent];
    for (;;) {
      const ssize_t got = ::read(Fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) {
        Ended.store(true);
        return false;
      }
      for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof event;
        if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          Ended.store(true);
          return false;
        }
        if (event.len > 0 && std::string_view(name, ::strnlen(name, event.len)) == Name) Count.fetch_add(1);
        at += sizeof event + event.len;
      }
      // Room for more in the buffer: the queue was empty when it was read.
      if (static_cast<std::size_t>(got) + kLargestEvent <= sizeof buffer) return true;
    }
  }

  const int Fd;
  const std::string Name;
  std::atomic<int> Taking{0};  // threads in Changes
  std::atomic<std::uint64_t> Count{0};
  std::atomic<bool> Ended{false};
};

// One look at the file: what it was, and what it meant. Never changed once
// published, but for the record of the last look that found it so.
struct CachedIniFile::Examined {
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kNoLook = ~std::uint64_t{0};

  // Whether a Read may take this without a look: the watch has counted no
  // change for the name since the last look found the file so, and that look
  // is recent.
  bool Trusted(std::uint64_t changes, Clock::time_point now) const {
    return LookedChanges.load() == changes && now - Clock::time_point(Clock::duration(LookedAt.load())) < kWatchTrust;
  }
  // A look, after the watch had counted changes, found the file so. Two looks
  // that record at once can leave the older count, which only costs a look.
  void LookedAgain(std::optional<std::uint64_t> changes, Clock::time_point now) const {
    if (!changes) return;
    LookedAt.store(now.time_since_epoch().count());
    LookedChanges.store(*changes);
  }

  FileStamp Stamp;
  bool Racy = false;
  std::string Bytes;       // to tell a rewrite with the same bytes from a change
  std::uint64_t Ticket = 0;
  FileState State = FileState::Current;  // Current or Unusable
  std::shared_ptr<const IniDocument> Document;  // the file's, or the last good one when Unusable
  std::uint64_t Generation = 0;
  mutable std::atomic<std::uint64_t> LookedChanges{kNoLook};
  mutable std::atomic<Clock::rep> LookedAt{0};
};

CachedIniFile::CachedIniFile(std::string fileName, Clock clock)
    : Path(std::move(fileName)), Now(clock ? std::move(clock) : Clock(&RealTimeNow)), Watch(FolderWatch::For(Path)) {}

CachedIniFile::~CachedIniFile() = default;

CachedIniFile::Reading CachedIniFile::Read() {
  std::shared_ptr<const Examined> seen;
  {
    TMutexLock guard(Lock);
    seen = Latest;
  }
  // Counted before the look, so that the look covers every change counted.
  const std::optional<std::uint64_t> changes = Watch ? Watch->Changes() : std::nullopt;
  const auto now = Examined::Clock::now();
  if (seen && !seen->Racy && changes && seen->Trusted(*changes, now)) return Report(*seen);
  ++LookCount;
  struct stat info {};
  if (::stat(Path.c_str(), &info) != 0) {
    const int error = errno;
    return Trouble(seen, error == ENOENT || error == ENOTDIR ? FileState::Missing : FileState::Unreadable,
                   ReadError(Path, ErrorText(error)));
  }
  if (!S_ISREG(info.st_mode)) {
    return Trouble(seen, FileState::Missing, ReadError(Path, NotRegularFileProblem(info.st_mode)));
  }
  if (seen && !seen->Racy && seen->Stamp == StampOf(info)) {
    seen->LookedAgain(changes, now);
    return Report(*seen);
  }
  return Load(seen, changes, now);
}

CachedIniFile::Reading CachedIniFile::Load(const std::shared_ptr<const Examined>& seen,
                                           std::optional<std::uint64_t> changes,
                                           std::chrono::steady_clock::time_point lookedAt) {
  // The ticket and the time are taken before the open: a read that starts
  // later sees a file at least as new, and a time taken before the read errs
  // towards calling the file racy.
  const std::uint64_t ticket = ++Tickets;
  const timespec readAt = Now();

  // Not blocking: what was a regular file at the look may be a FIFO by now.
  // The identity comes from the descriptor, before the bytes: a change made
  // while reading moves the file's times past this identity, so the next Read
  // looks again.
  const OpenedRegularFile opened = OpenRegularFile(Path);
  if (opened.Fd < 0) {
    // Another kind of file in its place counts as missing, as at the look.
    return Trouble(seen, opened.Missing || opened.NotRegular ? FileState::Missing : FileState::Unreadable,
                   ReadError(Path, opened.Problem));
  }
  const int fd = opened.Fd;
  const struct stat& info = opened.Info;
  std::string bytes;
  const int readError = ReadToEnd(fd, bytes);
  ::close(fd);
  if (readError != 0) return Trouble(seen, FileState::Unreadable, ReadError(Path, ErrorText(readError)));
  ++LoadCount;

  // What the bytes mean, worked out before taking the lock. Bytes the last
  // look already met need no parse: its meaning holds.
  std::shared_ptr<const IniDocument> parsed;
  bool usable = false;
  if (seen && seen->Bytes == bytes) {
    usable = seen->State == FileState::Current;
    if (usable) parsed = seen->Document;
  } else {
    parsed = std::make_shared<const IniDocument>(IniDocument::Parse(DecodeTextBytes(bytes)));
    usable = IsUsable(bytes, *parsed);
    ++ParseCount;
  }

  auto next = std::make_shared<Examined>();
  next->Stamp = StampOf(info);
  next->Racy = IsRacy(info, readAt);
  next->Ticket = ticket;
  next->Bytes = std::move(bytes);
  next->LookedAgain(changes, lookedAt);

  std::shared_ptr<const Examined> published;
  {
    TMutexLock guard(Lock);
    // Decided against the newest published look, which may be newer than
    // seen: its document is the one to keep, and a new one needs a new number.
    const std::shared_ptr<const Examined>& base = Latest;
    if (base && base->Ticket > ticket) {
      published = base;  // a read that opened the file later has published already: it wins
    } else {
      if (base && base->Bytes == next->Bytes) {
        next->State = base->State;
        next->Document = base->Document;
        next->Generation = base->Generation;
      } else if (parsed && (usable || !base)) {
        // Before any document exists, the file is taken as it parses.
        next->State = FileState::Current;
        next->Document = std::move(parsed);
        next->Generation = ++generationCounter;
      } else {
        next->State = FileState::Unusable;
        if (base) {
          next->Document = base->Document;
          next->Generation = base->Generation;
        }
      }
      Latest = next;
      published = std::move(next);
    }
  }
  return Report(*published);
}

CachedIniFile::Reading CachedIniFile::Report(const Examined& examined) {
  Reading reading;
  reading.Document = examined.Document;
  reading.Generation = examined.Generation;
  if (examined.State != FileState::Current) {
    return Troubled(std::move(reading), examined.State,
                    ReadError(Path, "it is empty, not text, or holds no section"));
  }
  reading.TroubleEnds = InTrouble.load(std::memory_order_relaxed) && InTrouble.exchange(false);
  return reading;
}

CachedIniFile::Reading CachedIniFile::Trouble(const std::shared_ptr<const Examined>& seen, FileState state,
                                              std::string error) {
  Reading reading;
  if (seen) {
    reading.Document = seen->Document;
    reading.Generation = seen->Generation;
  }
  return Troubled(std::move(reading), state, std::move(error));
}

CachedIniFile::Reading CachedIniFile::Troubled(Reading reading, FileState state, std::string error) {
  reading.State = state;
  reading.Error = std::move(error);
  reading.TroubleBegins =
      reading.Document && !InTrouble.load(std::memory_order_relaxed) && !InTrouble.exchange(true);
  return reading;
}

}  // namespace sentrova::platform
