// Ini files: the platform's parse rules on text, write-back on a document, and
// the file layer on a real folder under /tmp.

#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "tests/support/FifoWait.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace sentrova::platform {
namespace {

namespace fs = std::filesystem;

// Every rule of the reader in one file, written with a placeholder for the line end.
constexpr const char* RulesText =
    "Orphan=before any section|"
    "; a comment|"
    "[Server]|"
    "  Port = 8080  |"
    "PORT=9090|"
    "Quoted=\"  keep inner blanks  \"|"
    "Single='x'|"
    "Mixed=\"x'|"
    "Lone=\"|"
    "Empty=|"
    ";Hidden=1|"
    "a line without an equals sign|"
    "Url=http://host/?a=b|"
    "=no key|"
    "[server]|"
    "Extra=only in the repeated section|"
    "[ Other ]|"
    "Key=Value|";

// Replaces each '|' in the text with the given line end and copies every other character as it is,
// so "a|b|" with "\r\n" becomes "a\r\nb\r\n". There is no escape for '|', so RulesText cannot hold
// a literal pipe.
std::string WithLineEnd(std::string_view text, std::string_view lineEnd) {
  std::string result;
  for (char c : text) {
    if (c == '|') {
      result += lineEnd;
    } else {
      result += c;
    }
  }
  return result;
}

// Each case names a section, a key and the value the parser should give, or nullopt when the
// reader must report the value absent. Every case is checked against both line-end styles.
TEST(IniDocumentTest, ParseRules) {
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;  // nullopt: no such value
  };
  const std::vector<Case> cases = {
      {"Server", "Port", "8080"},
      {"SERVER", "port", "8080"},  // case of section and key ignored; first key wins
      {"Server", "Quoted", "  keep inner blanks  "},
      {"Server", "Single", "x"},
      {"Server", "Mixed", "\"x'"},
      {"Server", "Lone", "\""},
      {"Server", "Empty", ""},
      {"Server", "Url", "http://host/?a=b"},
      {"Server", "Hidden", std::nullopt},
      {"Server", "Extra", std::nullopt},  // first section wins, the repeat is unseen
      {"Server", "Orphan", std::nullopt},
      {"Server", "", std::nullopt},
      {"Other", "key", "Value"},
      {"Missing", "Key", std::nullopt},
  };
  // The CRLF pass checks that a trailing carriage return is dropped along with other trailing
  // blanks. If it were not, "8080" would read as "8080\r" and the section name "[ Other ]" would
  // not match.
  for (const char* lineEnd : {"\n", "\r\n"}) {
    const IniDocument document = IniDocument::Parse(WithLineEnd(RulesText, lineEnd));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lineEnd == std::string("\n") ? "LF " : "CRLF ") + c.section +
                   "/" + c.key);
      std::string value;
      // ASSERT, not EXPECT: when presence is wrong, comparing the value below would only add a
      // second, misleading failure.
      ASSERT_EQ(document.TryReadString(c.section, c.key, value), c.expected.has_value());
      EXPECT_EQ(document.ValueExists(c.section, c.key), c.expected.has_value());
      if (c.expected) {
        EXPECT_EQ(value, *c.expected);
      } else {
        // For an absent value, ReadString must return the caller's default rather than an empty
        // string.
        EXPECT_EQ(document.ReadString(c.section, c.key, "dflt"), "dflt");
      }
    }
    // The repeated "[server]" header adds no second name, "[ Other ]" is listed trimmed, and the
    // orphan line before any header belongs to no section.
    EXPECT_EQ(document.SectionNames(), (std::vector<std::string>{"Server", "Other"}));
    // Keys come in file order with their first spelling. The duplicate PORT, the commented-out
    // Hidden, the line without '=', the "=no key" line and the repeat section's Extra are all
    // absent from the list.
    EXPECT_EQ(document.KeyNames("server"),
              (std::vector<std::string>{"Port", "Quoted", "Single", "Mixed", "Lone", "Empty", "Url"}));
  }
}

// ReadInteger accepts integer text with a sign, a "$" or "0x" hex prefix and quotes. Anything
// else, text out of the int range, or an empty value gives the caller's default.
TEST(IniDocumentTest, ReadIntegerUsesIntegerText) {
  const IniDocument document = IniDocument::Parse(
      "[N]\nHex=$1F90\nNeg=-0x10\nQuoted=' 7'\nJunk=12x\nBig=2147483648\nBlank=\n");
  // "$1F90" is hexadecimal: 1*4096 + 15*256 + 9*16 = 8080.
  EXPECT_EQ(document.ReadInteger("N", "Hex", 0), 8080);
  EXPECT_EQ(document.ReadInteger("N", "Neg", 0), -16);
  // The quotes are removed first, leaving " 7", so a leading blank inside the quotes is still read
  // as 7.
  EXPECT_EQ(document.ReadInteger("N", "Quoted", 0), 7);
  EXPECT_EQ(document.ReadInteger("N", "Junk", -1), -1);
  // 2147483648 is one past the largest 32-bit int, so it is refused rather than wrapped to a
  // negative number.
  EXPECT_EQ(document.ReadInteger("N", "Big", -1), -1);
  EXPECT_EQ(document.ReadInteger("N", "Blank", -1), -1);
  EXPECT_EQ(document.ReadInteger("N", "Absent", 5), 5);
}

// Writes match section and key names regardless of case but keep the spelling already in the text.
// A new key goes to the end of its section and a new section goes to the end of the document.
TEST(IniDocumentTest, WriteBackKeepsOrderAndSpelling) {
  IniDocument document = IniDocument::Parse("[Main]\nAlpha=1\nBeta=2\nGamma=3\n\n[Log]\nLevel=1\n");
  document.WriteString("MAIN", "beta", "20");
  document.WriteString("main", "Delta", "4");
  document.WriteInteger("NewOne", "Count", -5);
  document.WriteString("log", "Level", "2");
  // Delta is placed after Gamma and before the blank line that ends [Main], so the blank line
  // still separates the sections. The new [NewOne] section is preceded by a blank line of its own.
  EXPECT_EQ(document.ToText(),
            "[Main]\nAlpha=1\nBeta=20\nGamma=3\nDelta=4\n"
            "\n[Log]\nLevel=2\n"
            "\n[NewOne]\nCount=-5\n");
}

// A value read straight from the written document must equal the value read after ToText and a
// fresh Parse. Blanks and surrounding quotes are treated the same either way, and embedded line
// breaks never open a new key.
TEST(IniDocumentTest, WrittenValueReadsTheSameBeforeAndAfterText) {
  IniDocument document;
  document.WriteString("S", "Padded", "  v  ");
  document.WriteString("S", "Quoted", "'q'");
  // A line break must not turn into a second line (and a key) in the file.
  document.WriteString("S", "Multi", "a\nInjected=1\r\nb");
  const IniDocument reread = IniDocument::Parse(document.ToText());
  // Checks the same expectations against the in-memory document and the reparsed one.
  for (const IniDocument* d : std::initializer_list<const IniDocument*>{&document, &reread}) {
    EXPECT_EQ(d->ReadString("S", "Padded", ""), "v");
    EXPECT_EQ(d->ReadString("S", "Quoted", ""), "q");
    EXPECT_FALSE(d->ValueExists("S", "Injected"));
    // Only the three written keys exist, so the text after the embedded "\n" never became a key of
    // its own.
    EXPECT_EQ(d->KeyNames("S"), (std::vector<std::string>{"Padded", "Quoted", "Multi"}));
  }
}

// A fresh folder per test, removed afterwards.
class IniFileTest : public ::testing::Test {
protected:
  // mkdtemp replaces the Xs with a unique name and creates the folder, so tests running in
  // parallel never share files. ASSERT here stops the test before it uses an empty Folder.
  void SetUp() override {
    char pattern[] = "/tmp/platform-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  // Uses the error_code overload so a cleanup failure does not throw out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  std::string PathOf(const std::string& name) const { return (Folder / name).string(); }

  // Binary mode writes the bytes unchanged, including CR, NUL and bytes that are not valid UTF-8,
  // which the decoding and trouble tests rely on.
  static void WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Sorted names make comparisons independent of directory order. Tests use this to prove no
  // temporary file was left beside the target.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so results compare directly with 0640 and similar modes.
  static unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  fs::path Folder;
};

// A missing file is not an error for reading: Load gives an empty document and every read gives
// its default.
TEST_F(IniFileTest, MissingFileReadsAsDefaults) {
  const IniFile ini(PathOf("absent.ini"));
  EXPECT_FALSE(ini.Exists());
  EXPECT_TRUE(ini.Load().SectionNames().empty());
  EXPECT_EQ(ini.ReadString("S", "K", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadInteger("S", "K", 42), 42);
  // Even when the parent folder is missing, reading gives the default. Writing into a missing
  // folder throws instead (see the unwritable test).
  EXPECT_EQ(IniFile(PathOf("no-folder/absent.ini")).ReadInteger("S", "K", 7), 7);
}

TEST_F(IniFileTest, WritesAreSeenByTheNextReaderAndOperatorEditsToo) {
  const IniFile writer(PathOf("Platewise.ini"));
  writer.WriteString("Server", "Host", "example.org");
  writer.WriteInteger("Server", "Port", 8443);
  // "server"/"HOST" matches the existing Server/Host entry regardless of case, so the value is
  // replaced and the first spelling stays, as the exact bytes below show.
  writer.WriteString("server", "HOST", "example.net");

  EXPECT_TRUE(writer.Exists());
  // The written text uses LF line ends and contains no blank lines or spaces around '='.
  EXPECT_EQ(ReadBytes(writer.FileName()), "[Server]\nHost=example.net\nPort=8443\n");
  // Only the file itself: no temporary file is left behind.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Platewise.ini"});

  const IniFile reader(writer.FileName());
  EXPECT_EQ(reader.ReadString("SERVER", "host", ""), "example.net");
  EXPECT_EQ(reader.ReadInteger("Server", "Port", 0), 8443);

  // An operator's CRLF edit, made after the reader's first reads, is seen by the same IniFile
  // object on its next read.
  WriteBytes(writer.FileName(), "[Server]\r\nPort=9000\r\n");
  EXPECT_EQ(reader.ReadInteger("Server", "Port", 0), 9000);
}

// Bytes are decoded to UTF-8 text: a leading byte-order mark is dropped, valid UTF-8 is kept as it
// is, and bytes that are not valid UTF-8 are read as Windows-1252 and re-encoded.
TEST_F(IniFileTest, LoadDecodesTheFileBytes) {
  struct Case {
    std::string bytes;
    std::string expected;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF[S]\nName=caf\xC3\xA9\n", "caf\xC3\xA9", "UTF-8 with byte-order mark"},
      {"[S]\nName=caf\xC3\xA9\n", "caf\xC3\xA9", "UTF-8 without mark"},
      {"[S]\nName=caf\xE9 \x80\n", "caf\xC3\xA9 \xE2\x82\xAC", "Windows-1252"},
  };
  const IniFile ini(PathOf("encoded.ini"));
  for (const Case& c : cases) {
    // One IniFile is reused while the file is rewritten for each case, so each read must take the
    // bytes now on disk.
    WriteBytes(ini.FileName(), c.bytes);
    EXPECT_EQ(ini.ReadString("S", "Name", ""), c.expected) << c.why;
  }
}

// Both a path that names a folder and a write into a missing folder must throw EIniFileError whose
// message contains the full path.
TEST_F(IniFileTest, UnreadableOrUnwritableFileThrowsWithItsPath) {
  const std::string folderPath = PathOf("a-folder.ini");
  fs::create_directory(folderPath);
  try {
    IniFile(folderPath).Load();
    FAIL() << "loading a folder must throw";
  } catch (const EIniFileError& error) {
    EXPECT_NE(std::string(error.what()).find(folderPath), std::string::npos) << error.what();
  }

  const std::string inMissingFolder = PathOf("no-folder/x.ini");
  try {
    IniFile(inMissingFolder).WriteString("S", "K", "V");
    FAIL() << "writing into a missing folder must throw";
  } catch (const EIniFileError& error) {
    EXPECT_NE(std::string(error.what()).find(inMissingFolder), std::string::npos) << error.what();
  }
}

// A FIFO at the settings path must be rejected by every reader without blocking. Opening a FIFO
// for reading can wait for a writer that never comes, which the EndsWithoutAWriter wrapper below
// detects.
TEST_F(IniFileTest, AFifoInTheFilesPlaceIsRefusedAtOnceNamingIt) {
  const std::string fifo = PathOf("Platewise.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Wraps a read so it passes only when it throws EIniFileError with exactly this message.
  // ADD_FAILURE records a read that returned normally without aborting the remaining cases.
  const auto throwsNamingIt = [&](const std::function<void()>& read) {
    // read is captured by value because the returned lambda outlives this call of throwsNamingIt.
    // fifo lives for the whole test, so a reference is enough.
    return [&fifo, read] {
      try {
        read();
        ADD_FAILURE() << "reading a FIFO must throw";
      } catch (const EIniFileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot read ini file \"" + fifo + "\": it is a named pipe (FIFO), not a regular file");
      }
    };
  };
  struct Case {
    const char* reader;
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {"Load", throwsNamingIt([&] { IniFile(fifo).Load(); })},
      {"ReadInteger", throwsNamingIt([&] { IniFile(fifo).ReadInteger("S", "K", 0); })},
      {"CheckIniFileIsSettings", throwsNamingIt([&] { CheckIniFileIsSettings(fifo); })},
      {"CachedIniFile",
       [&] {
         // CachedIniFile reports the FIFO through Error with no document instead of throwing.
         CachedIniFile cached(fifo);
         const auto reading = cached.Read();
         EXPECT_FALSE(reading.Document);
         EXPECT_NE(reading.Error.find("FIFO"), std::string::npos) << reading.Error;
       }},
      {"a registry hive",
       [&] {
         // The registry store built on the same path answers false for both a read and a key
         // creation rather than throwing or blocking.
         FileRegistryStore hives(fifo, fifo);
         EXPECT_FALSE(hives.ReadValue(RegistryHive::LocalMachine, "Software\\Sentrova", "Value"));
         EXPECT_FALSE(hives.CreateKey(RegistryHive::LocalMachine, "Software\\Sentrova"));
       }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(sentrova::testing::EndsWithoutAWriter(fifo, c.read)) << c.reader << " waited for a writer of the FIFO";
  }
  // After every reader ran, the path is still a FIFO: none replaced it with a regular file.
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is left as it was";
}

// An explicit mode is applied to the new file. Without one the file gets 0644, even when the file
// it replaces was 0640.
TEST_F(IniFileTest, ReplaceFileContentsAppliesModeAndCleansUpOnFailure) {
  const std::string path = PathOf("data.txt");
  ASSERT_TRUE(ReplaceFileContents(path, "first", 0640));
  EXPECT_EQ(ReadBytes(path), "first");
  EXPECT_EQ(ModeOf(path), 0640u);
  ASSERT_TRUE(ReplaceFileContents(path, "second"));
  EXPECT_EQ(ReadBytes(path), "second");
  EXPECT_EQ(ModeOf(path), 0644u);

  // The rename onto a non-empty folder fails after the temporary file was written.
  const std::string busy = PathOf("busy");
  fs::create_directory(busy);
  WriteBytes(busy + "/inside", "x");
  // The temporary file is written but renaming it onto a non-empty folder fails. The call must
  // return false, remove the temporary file and leave data.txt untouched.
  EXPECT_FALSE(ReplaceFileContents(busy, "never"));
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"busy", "data.txt"}));
  EXPECT_EQ(ReadBytes(path), "second");
}

// Writing through a symlink updates the target and leaves the link as a link. The target keeps its
// 0600 mode, unlike a plain ReplaceFileContents without a mode.
TEST_F(IniFileTest, WriteKeepsTheFileModeAndAnOperatorsLink) {
  const std::string target = PathOf("real.ini");
  WriteBytes(target, "[S]\nK=1\n");
  ::chmod(target.c_str(), 0600);
  const std::string link = PathOf("link.ini");
  fs::create_symlink(target, link);

  IniFile(link).WriteString("S", "K", "2");

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "[S]\nK=2\n");
  EXPECT_EQ(ModeOf(target), 0600u);
}

// Four threads each write 15 keys into their own section through one IniFile. Each write loads,
// changes and replaces the whole file, so all 60 keys surviving shows no writer's replacement
// dropped another's keys.
TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
  const IniFile ini(PathOf("shared.ini"));
  constexpr int Threads = 4;
  constexpr int KeysEach = 15;
  std::vector<std::thread> writers;
  for (int t = 0; t < Threads; ++t) {
    writers.emplace_back([&ini, t] {
      for (int k = 0; k < KeysEach; ++k) {
        ini.WriteInteger("T" + std::to_string(t), "K" + std::to_string(k), k);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  const IniDocument document = ini.Load();
  for (int t = 0; t < Threads; ++t) {
    EXPECT_EQ(document.KeyNames("T" + std::to_string(t)).size(), static_cast<std::size_t>(KeysEach));
  }
}

// CreateFileContents only ever creates: an existing file, or a dangling symlink, makes it fail
// with errno EEXIST and leaves everything as it was.
TEST_F(IniFileTest, CreateFileContentsNeverReplacesWhatIsThere) {
  const std::string path = PathOf("fresh.ini");
  ASSERT_TRUE(CreateFileContents(path, "[S]\nK=1\n", 0600));
  EXPECT_EQ(ReadBytes(path), "[S]\nK=1\n");
  EXPECT_EQ(ModeOf(path), 0600u);

  // errno is cleared first so the EEXIST seen below can only have come from this call.
  errno = 0;
  EXPECT_FALSE(CreateFileContents(path, "[S]\nK=2\n", 0600));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadBytes(path), "[S]\nK=1\n");

  const std::string dangling = PathOf("dangling.ini");
  fs::create_symlink(PathOf("nowhere"), dangling);
  errno = 0;
  EXPECT_FALSE(CreateFileContents(dangling, "x", 0600));
  EXPECT_EQ(errno, EEXIST);
  // The link's target must not have been created, so the refusal happened at the link itself.
  EXPECT_FALSE(fs::exists(PathOf("nowhere"))) << "never written through a link";
  // No temporary file is left behind by either refusal.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"dangling.ini", "fresh.ini"}));
}

// A clock an hour ahead makes every file look long unchanged, so only the
// file's identity decides whether it is read again.
timespec AnHourAhead() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // 3600 s ahead of the real clock makes every freshly written file look an hour old to the cache.
  now.tv_sec += 3600;
  return now;
}

// Loads counts reads of the file's bytes and Parses counts parses. Both stay at 1 while nothing
// changes, and each Read returns the same shared document.
TEST_F(IniFileTest, CachedFileIsReadOnlyWhenItChangesAndParsedOnlyWhenItsBytesDo) {
  const std::string path = PathOf("cached.ini");
  WriteBytes(path, "[S]\nK=1\n");
  CachedIniFile cached(path, &AnHourAhead);

  const auto first = cached.Read();
  ASSERT_TRUE(first.Document);
  EXPECT_EQ(first.Document->ReadInteger("S", "K", 0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cached.Read().Document, first.Document);
  EXPECT_EQ(cached.Loads(), 1u);
  EXPECT_EQ(cached.Parses(), 1u);

  // A new file with the same bytes is read, not parsed, and is no new generation.
  ASSERT_TRUE(ReplaceFileContents(path, "[S]\nK=1\n"));
  const auto same = cached.Read();
  EXPECT_EQ(same.Document, first.Document);
  EXPECT_EQ(same.Generation, first.Generation);
  EXPECT_EQ(cached.Loads(), 2u);
  EXPECT_EQ(cached.Parses(), 1u);

  ASSERT_TRUE(ReplaceFileContents(path, "[S]\nK=22\n"));
  const auto changed = cached.Read();
  EXPECT_EQ(changed.Document->ReadInteger("S", "K", 0), 22);
  // The generation grows only when the parsed content changes, so callers can compare generations
  // to detect a new document.
  EXPECT_GT(changed.Generation, first.Generation);
  EXPECT_EQ(cached.Parses(), 2u);
}

TEST_F(IniFileTest, CachedFileLooksAgainWhileItsTimesCannotTellAChange) {
  // With the real clock a file just written is racy: every Read reads it
  // again, so rewrites in place within one tick of the file's clock, of one
  // size, are all seen.
  const std::string path = PathOf("racy.ini");
  // The real clock is used here, so each file just written is too recent for its times to prove it
  // unchanged.
  CachedIniFile cached(path);
  // Every value is two digits, so each rewrite has the same size, and 12 and 11 come back. Only
  // the content tells the versions apart.
  for (int value : {11, 12, 13, 12, 14, 11}) {
    WriteBytes(path, "[S]\nK=" + std::to_string(value) + "\n");
    const auto reading = cached.Read();
    ASSERT_TRUE(reading.Document);
    EXPECT_EQ(reading.Document->ReadInteger("S", "K", 0), value);
  }
  // One more Read must load the file again while it is still recent, but finding the same bytes it
  // must not parse them.
  const std::uint64_t loads = cached.Loads(), parses = cached.Parses();
  cached.Read();
  EXPECT_EQ(cached.Loads(), loads + 1) << "read again while racy";
  EXPECT_EQ(cached.Parses(), parses) << "but the same bytes are not parsed again";
}

// The folder's watch spares the look at an unchanged file, whatever else
// happens in the folder, and never hides a change made before a Read.
TEST_F(IniFileTest, CachedFileLooksOnlyWhenItsFolderReportsAChangeToIt) {
  using State = CachedIniFile::FileState;
  const std::string path = PathOf("watched.ini");
  WriteBytes(path, "[S]\nK=1\n");
  CachedIniFile cached(path, &AnHourAhead);
  ASSERT_EQ(cached.Read().Document->ReadInteger("S", "K", 0), 1);
  // Looks counts checks of the file itself. With only another file in the folder changing every
  // tenth read, 100 reads add no look.
  const std::uint64_t looks = cached.Looks();
  for (int i = 0; i < 100; ++i) {
    if (i % 10 == 0) WriteBytes(PathOf("other.log"), "line " + std::to_string(i));
    cached.Read();
  }
  EXPECT_EQ(cached.Looks(), looks) << "looked without a change to the file";

  struct Case {
    const char* what;
    std::function<void()> change;
    State state;
    int value;  // of the document in force
  };
  // The cases run in order on one cache, each starting from the previous one's result. While the
  // file is missing, the last document read (K=4, then K=5) stays in force.
  const std::vector<Case> cases = {
      {"rewritten in place", [&] { WriteBytes(path, "[S]\nK=22\n"); }, State::Current, 22},
      {"rewritten in place at the same size", [&] { WriteBytes(path, "[S]\nK=33\n"); }, State::Current, 33},
      {"replaced by a rename", [&] { ASSERT_TRUE(ReplaceFileContents(path, "[S]\nK=4\n")); }, State::Current, 4},
      {"deleted", [&] { fs::remove(path); }, State::Missing, 4},
      {"created again", [&] { WriteBytes(path, "[S]\nK=5\n"); }, State::Current, 5},
      {"renamed away", [&] { fs::rename(path, PathOf("away.ini")); }, State::Missing, 5},
      {"renamed back", [&] { fs::rename(PathOf("away.ini"), path); }, State::Current, 5},
      {"touched", [&] { fs::last_write_time(path, fs::file_time_type::clock::now()); }, State::Current, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const auto reading = cached.Read();
    EXPECT_EQ(reading.State, c.state);
    ASSERT_TRUE(reading.Document);
    EXPECT_EQ(reading.Document->ReadInteger("S", "K", 0), c.value);
    // After a Current read, an immediate second Read with no change must not look at the file
    // again.
    if (c.state == State::Current) {
      const std::uint64_t after = cached.Looks();
      cached.Read();
      EXPECT_EQ(cached.Looks(), after) << "looked again without a change";
    }
  }

  // A link's target lies beyond the folder's watch: every Read looks.
  fs::create_directory(PathOf("elsewhere"));
  const std::string target = PathOf("elsewhere/target.ini");
  WriteBytes(target, "[S]\nK=1\n");
  fs::create_symlink(target, PathOf("link.ini"));
  CachedIniFile linked(PathOf("link.ini"), &AnHourAhead);
  ASSERT_EQ(linked.Read().Document->ReadInteger("S", "K", 0), 1);
  WriteBytes(target, "[S]\nK=2\n");
  EXPECT_EQ(linked.Read().Document->ReadInteger("S", "K", 0), 2);
  EXPECT_EQ(linked.Looks(), 2u);
}

// Readers on several threads, one of which may take the watch's report of a
// change while another reads: none sees an older file than the one in place
// when its Read began.
TEST_F(IniFileTest, CachedFileReadersOnManyThreadsNeverSeeAFileOlderThanTheirRead) {
  // Four readers loop until done. Each one loads written before its Read, so a value below that
  // floor means the Read returned a file older than the one in place when it started.
  const std::string path = PathOf("shared.ini");
  WriteBytes(path, "[S]\nK=0\n");
  CachedIniFile cached(path, &AnHourAhead);
  std::atomic<int> written{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int floor = written.load();
        if (cached.Read().Document->ReadInteger("S", "K", -1) < floor) ++stale;
      }
    });
  }
  // 300 replacements by rename, 200 µs apart, give the readers many chances to overlap a change.
  for (int value = 1; value <= 300; ++value) {
    // Not ASSERT: the readers must be stopped and joined before the test ends.
    const bool replaced = ReplaceFileContents(path, "[S]\nK=" + std::to_string(value) + "\n");
    EXPECT_TRUE(replaced);
    if (!replaced) break;
    written.store(value);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(stale.load(), 0);
}

// Each way of spoiling a good file keeps the last good document and its generation. The first Read
// of the trouble sets TroubleBegins and the first good Read afterwards sets TroubleEnds; each flag
// is set once per episode.
TEST_F(IniFileTest, CachedFileKeepsTheLastGoodDocumentThroughTrouble) {
  using State = CachedIniFile::FileState;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
    State state;
  };
  const std::vector<Case> cases = {
      {"deleted", [](const std::string& path) { fs::remove(path); }, State::Missing},
      {"emptied", [](const std::string& path) { WriteBytes(path, ""); }, State::Unusable},
      {"NUL bytes", [](const std::string& path) { WriteBytes(path, std::string("[S]\nK=\0\n", 8)); }, State::Unusable},
      {"no section", [](const std::string& path) { WriteBytes(path, "K=3\n"); }, State::Unusable},
      {"a folder", [](const std::string& path) { fs::remove(path); fs::create_directory(path); }, State::Missing},
  };
  const std::string path = PathOf("trouble.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all, not remove, because the "a folder" case leaves a directory at the path.
    fs::remove_all(path);
    WriteBytes(path, "[S]\nK=1\n");
    // A fresh cache per case, so each starts with no episode under way and a document from the
    // good file.
    CachedIniFile cached(path, &AnHourAhead);
    const auto good = cached.Read();
    ASSERT_EQ(good.State, State::Current);

    c.spoil(path);
    const auto first = cached.Read();
    EXPECT_EQ(first.State, c.state);
    EXPECT_EQ(first.Document, good.Document);
    EXPECT_EQ(first.Generation, good.Generation);
    EXPECT_FALSE(first.Error.empty());
    EXPECT_TRUE(first.TroubleBegins);
    const auto second = cached.Read();
    EXPECT_EQ(second.Document, good.Document);
    EXPECT_FALSE(second.TroubleBegins) << "an episode is told once";

    fs::remove_all(path);
    WriteBytes(path, "[S]\nK=2\n");
    const auto back = cached.Read();
    EXPECT_EQ(back.State, State::Current);
    EXPECT_EQ(back.Document->ReadInteger("S", "K", 0), 2);
    EXPECT_TRUE(back.TroubleEnds);
    EXPECT_FALSE(cached.Read().TroubleEnds);
  }

  // Before any document, a missing file gives none, and an unusable one is taken as it parses.
  CachedIniFile absent(PathOf("absent.ini"), &AnHourAhead);
  const auto none = absent.Read();
  EXPECT_EQ(none.State, State::Missing);
  EXPECT_FALSE(none.Document);
  EXPECT_FALSE(none.TroubleBegins);
  // A file with no section, which counts as Unusable once a good document exists, is accepted as
  // Current when there is nothing to keep and gives a document with no sections.
  WriteBytes(PathOf("absent.ini"), "K=3\n");
  const auto taken = absent.Read();
  EXPECT_EQ(taken.State, State::Current);
  ASSERT_TRUE(taken.Document);
  EXPECT_TRUE(taken.Document->SectionNames().empty());
}

}  // namespace
}  // namespace sentrova::platform
