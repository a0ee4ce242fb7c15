#include "core/SSLKeyStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CommParams.h"
#include "core/FileSystem.h"
#include "core/FuncoesCrypt.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "tests/support/TempFolder.h"

namespace sentrova::core {
namespace {

namespace fs = std::filesystem;
using platform::MemoryRegistryStore;
using platform::RegistryHive;
using platform::RegistryValue;
using platform::ScopedRegistryStore;
using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

TBytes Bytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

// Byte for byte: CR LF, a zero byte and a byte that is not UTF-8 must survive,
// which a text value of the block would not keep.
constexpr char kKeyText[] = "-----BEGIN PRIVATE KEY-----\r\nK3y\0\xFF\r\n-----END PRIVATE KEY-----\r\n";
const TBytes kKey = Bytes(std::string_view(kKeyText, sizeof kKeyText - 1));
const TBytes kCert = Bytes("-----BEGIN CERTIFICATE-----\nCert\n-----END CERTIFICATE-----\n");
const TBytes kRoot = Bytes("-----BEGIN CERTIFICATE-----\nRoot\n-----END CERTIFICATE-----\n");

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Every test runs with an in-memory registry (no hive file is touched), a
// program folder and a TEMP of its own, so the unpacked files land inside the
// test's folder.
class SSLKeyStoreTest : public ::testing::Test {
protected:
  SSLKeyStoreTest() : Scope(Registry) {
    for (const char* name : {"TEMP", "TMPDIR"}) {
      const char* value = std::getenv(name);
      SavedEnv.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::setenv(name, Temp().c_str(), 1);
    }
    fs::create_directories(Temp());
    fs::create_directories(Program());
    fs::create_directories(Server());
    platform::SetProgramFolder(Program().string());
  }
  ~SSLKeyStoreTest() override {
    platform::ResetProgramFolder();
    for (const auto& [name, value] : SavedEnv) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  fs::path Temp() const { return Root.Path / "tmp"; }
  fs::path Program() const { return Root.Path / "program"; }
  fs::path Server() const { return Root.Path / "server"; }
  // GetTempFolder() under this TEMP, without its trailing '/'.
  fs::path TempParent() const { return Temp() / "Sentrova"; }

  void SetPassphrase(const std::string& value) {
    Registry->WriteValue(RegistryHive::LocalMachine, kCryptSettingsKey, kKeyStorePassphraseSetting,
                         RegistryValue::FromString(value));
  }

  // A block enciphered the way bundles are, for blocks the packer never makes.
  static TBytes Encipher(TCommParams& block) {
    return TCrypt::Encrypt(block.Serialize(), ReadKeyStorePassphrase().AsString(), ccRijndael, chSHA512);
  }

  static void WriteFile(const fs::path& path, const TBytes& bytes) {
    WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
  }

  TempFolder Root;
  std::shared_ptr<MemoryRegistryStore> Registry = std::make_shared<MemoryRegistryStore>();
  ScopedRegistryStore Scope;
  std::vector<std::pair<std::string, std::optional<std::string>>> SavedEnv;
};

// ---------------------------------------------------------------------------
// The bundle

TEST_F(SSLKeyStoreTest, BundleIsTheEncipheredBlockOfVersionAndThreePemsAndReadsBack) {
  const TBytes bundle = TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot);

  // The file format itself, as another reader or writer of bundles sees it.
  const TBytes plain = TCrypt::Decrypt(bundle, ReadKeyStorePassphrase().AsString(), ccRijndael, chSHA512);
  TCommParams block;
  ASSERT_TRUE(block.Deserialize(plain));
  EXPECT_EQ(block.Count(), 4);
  EXPECT_EQ(block.ReadIntegerParam("Version", false, 0), 1);
  EXPECT_EQ(block.ReadBytesParam("SSLKey", false, {}), kKey);
  EXPECT_EQ(block.ReadBytesParam("SSLCert", false, {}), kCert);
  EXPECT_EQ(block.ReadBytesParam("SSLRootCert", false, {}), kRoot);
  EXPECT_EQ(bundle.size(), plain.size());

  TBytes key, cert, root;
  ASSERT_TRUE(TSSLKeyStore::ReadCertificateFileData(bundle, key, cert, root));
  EXPECT_EQ(key, kKey);
  EXPECT_EQ(cert, kCert);
  EXPECT_EQ(root, kRoot);

  // The file-name form reads the same bytes from disk; a missing file is false.
  WriteFile(Server() / "SSLCertificate.dcf", bundle);
  key.clear();
  EXPECT_TRUE(TSSLKeyStore::ReadCertificateFileData((Server() / "SSLCertificate.dcf").string(), key, cert, root));
  EXPECT_EQ(key, kKey);
  EXPECT_FALSE(TSSLKeyStore::ReadCertificateFileData((Server() / "missing.dcf").string(), key, cert, root));
}

TEST_F(SSLKeyStoreTest, RefusesBlocksThatAreNotVersionOneWithThreePemValues) {
  struct Case {
    const char* what;
    std::function<TBytes()> bundle;
    bool keyAssigned, certAssigned;  // outputs assigned before the failure keep their value
    const char* problem;             // what an unpack says of it
  };
  const char* damaged =
      "it does not decipher into a key store: the file is damaged, or it was packed under another passphrase "
      "than this machine's KeyStorePassphrase setting";
  const auto block = [](std::function<void(TCommParams&)> fill) {
    return [fill] {
      TCommParams params;
      fill(params);
      return Encipher(params);
    };
  };
  const std::vector<Case> cases = {
      {"version 2", block([](TCommParams& p) {
         p.CreateIntegerParam("Version", 2);
         p.CreateBytesParam("SSLKey", kKey);
         p.CreateBytesParam("SSLCert", kCert);
         p.CreateBytesParam("SSLRootCert", kRoot);
       }), false, false, "its Version is 2; only version 1 is read"},
      {"no version", block([](TCommParams& p) {
         p.CreateBytesParam("SSLKey", kKey);
         p.CreateBytesParam("SSLCert", kCert);
         p.CreateBytesParam("SSLRootCert", kRoot);
       }), false, false, "it holds no Version"},
      {"version as text", block([](TCommParams& p) {
         p.CreateStringParam("Version", "1");
         p.CreateBytesParam("SSLKey", kKey);
         p.CreateBytesParam("SSLCert", kCert);
         p.CreateBytesParam("SSLRootCert", kRoot);
       }), false, false, "its Version value is missing or of another type"},
      {"no root certificate", block([](TCommParams& p) {
         p.CreateIntegerParam("Version", 1);
         p.CreateBytesParam("SSLKey", kKey);
         p.CreateBytesParam("SSLCert", kCert);
       }), true, true, "its SSLRootCert value is missing or of another type"},
      {"certificate as text", block([](TCommParams& p) {
         p.CreateIntegerParam("Version", 1);
         p.CreateBytesParam("SSLKey", kKey);
         p.CreateStringParam("SSLCert", "-----BEGIN CERTIFICATE-----");
         p.CreateBytesParam("SSLRootCert", kRoot);
       }), true, false, "its SSLCert value is missing or of another type"},
      {"cut short", [] {
         TBytes bundle = TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot);
         bundle.resize(bundle.size() - 1);
         return bundle;
       }, false, false, damaged},
      {"not enciphered", [] {
         TCommParams p;
         p.CreateIntegerParam("Version", 1);
         p.CreateBytesParam("SSLKey", kKey);
         p.CreateBytesParam("SSLCert", kCert);
         p.CreateBytesParam("SSLRootCert", kRoot);
         return TBytes(p.Serialize());
       }, false, false, damaged},
      {"empty", [] { return TBytes(); }, false, false, damaged},
  };
  const TBytes old = Bytes("old");
  for (const Case& c : cases) {
    TBytes key = old, cert = old, root = old;
    EXPECT_FALSE(TSSLKeyStore::ReadCertificateFileData(c.bundle(), key, cert, root)) << c.what;
    EXPECT_EQ(key, c.keyAssigned ? kKey : old) << c.what;
    EXPECT_EQ(cert, c.certAssigned ? kCert : old) << c.what;
    EXPECT_EQ(root, old) << c.what;
    std::string problem;
    EXPECT_FALSE(TSSLKeyStore().MakeCertificateTempFiles(c.bundle(), &problem)) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

TEST_F(SSLKeyStoreTest, ThePassphraseIsTheRegistrySettingPlainOrEV1) {
  const TBytes underDefault = TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot);
  SetPassphrase("operator's own passphrase");
  const TBytes underSetting = TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot);
  EXPECT_NE(underSetting, underDefault);

  TBytes key, cert, root;
  EXPECT_FALSE(TSSLKeyStore::ReadCertificateFileData(underDefault, key, cert, root));
  EXPECT_TRUE(TSSLKeyStore::ReadCertificateFileData(underSetting, key, cert, root));
  SetPassphrase(TSimpleConfigCrypt::EncryptValue("operator's own passphrase"));
  EXPECT_TRUE(TSSLKeyStore::ReadCertificateFileData(underSetting, key, cert, root));
  SetPassphrase("");  // empty counts as missing: the built-in value again
  EXPECT_TRUE(TSSLKeyStore::ReadCertificateFileData(underDefault, key, cert, root));
  EXPECT_FALSE(TSSLKeyStore::ReadCertificateFileData(underSetting, key, cert, root));
}

// ---------------------------------------------------------------------------
// The key manager's choice

TEST_F(SSLKeyStoreTest, ManagerUsesTheBundleOrThePlainFilesOfTheChosenFolder) {
  enum Where { ServerPlain, ProgramPlain, Unpacked };
  struct Case {
    const char* what;
    std::function<void()> prepare;
    Where where;
    std::string problem = "";  // why the server folder's key store was refused, after its name
  };
  const auto bundle = [] { return TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot); };
  const fs::path server = Server(), program = Program();
  const std::vector<Case> cases = {
      {"a valid bundle in the server folder", [&] { WriteFile(server / "SSLCertificate.dcf", bundle()); },
       Unpacked},
      {"only SSLKey in the server folder keeps that folder", [&] {
         WriteFile(server / "SSLKey", kKey);
         WriteFile(program / "SSLCertificate.dcf", bundle());
       }, ServerPlain},
      {"only SSLRootCert in the server folder keeps that folder", [&] {
         WriteFile(server / "SSLRootCert", kRoot);
       }, ServerPlain},
      {"an empty server folder falls back to the program folder's bundle", [&] {
         WriteFile(program / "SSLCertificate.dcf", bundle());
       }, Unpacked},
      {"an empty server folder falls back to the program folder's plain files", [&] {
         WriteFile(program / "SSLKey", kKey);
       }, ProgramPlain},
      {"a missing server folder falls back to the program folder", [&] { fs::remove(server); }, ProgramPlain},
      {"a bundle of version 2 is refused", [&] {
         TCommParams p;
         p.CreateIntegerParam("Version", 2);
         p.CreateBytesParam("SSLKey", kKey);
         p.CreateBytesParam("SSLCert", kCert);
         p.CreateBytesParam("SSLRootCert", kRoot);
         WriteFile(server / "SSLCertificate.dcf", Encipher(p));
         WriteFile(program / "SSLCertificate.dcf", bundle());
       }, ServerPlain, "its Version is 2; only version 1 is read"},
      {"a bundle under another passphrase is refused", [&] {
         SetPassphrase("another");
         WriteFile(server / "SSLCertificate.dcf", bundle());
         SetPassphrase("");
       }, ServerPlain,
       "it does not decipher into a key store: the file is damaged, or it was packed under another passphrase "
       "than this machine's KeyStorePassphrase setting"},
      {"a bundle with an empty key cannot be unpacked", [&] {
         WriteFile(server / "SSLCertificate.dcf", TSSLKeyStore::MakeCertificateFileData({}, kCert, kRoot));
       }, ServerPlain, "its SSLKey value is empty"},
      {"a FIFO in the bundle's place is refused without waiting for a writer", [&] {
         ASSERT_EQ(::mkfifo((server / "SSLCertificate.dcf").c_str(), 0600), 0);
       }, ServerPlain, "it is a named pipe (FIFO), not a regular file"},
  };
  for (const Case& c : cases) {
    fs::remove_all(server);
    fs::remove_all(program);
    fs::create_directories(server);
    fs::create_directories(program);
    c.prepare();

    std::vector<std::string> paths;
    {
      // Blanks around and no trailing '/': the folder is trimmed and completed.
      TSSLKeyManager manager("  " + server.string() + " ");
      paths = {manager.SSLKeyFile(), manager.SSLCertFile(), manager.SSLRootCertFile()};
      EXPECT_EQ(manager.KeyStoreProblem(),
                c.problem.empty() ? std::string()
                                  : "the key store \"" + (server / "SSLCertificate.dcf").string() +
                                        "\" could not be read: " + c.problem)
          << c.what;
      switch (c.where) {
        case ServerPlain:
        case ProgramPlain: {
          const fs::path folder = c.where == ServerPlain ? server : program;
          EXPECT_EQ(paths, (std::vector<std::string>{(folder / "SSLKey").string(), (folder / "SSLCert").string(),
                                                      (folder / "SSLRootCert").string()}))
              << c.what;
          break;
        }
        case Unpacked:
          ASSERT_TRUE(paths[0].starts_with(GetTempFolder())) << c.what << ": " << paths[0];
          EXPECT_EQ(ReadWholeFile(paths[0]), std::string(kKey.begin(), kKey.end())) << c.what;
          EXPECT_EQ(ReadWholeFile(paths[1]), std::string(kCert.begin(), kCert.end())) << c.what;
          EXPECT_EQ(ReadWholeFile(paths[2]), std::string(kRoot.begin(), kRoot.end())) << c.what;
          break;
      }
    }
    // Nothing unpacked outlives the manager, and a refused bundle leaves
    // nothing behind at all.
    EXPECT_FALSE(fs::exists(TempParent()) && !fs::is_empty(TempParent())) << c.what;
    if (c.where == Unpacked) {
      for (const std::string& path : paths) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.what;
    }
  }
}

TEST_F(SSLKeyStoreTest, AFailedTlsLoadNamesTheKeyStoreThatCouldNotBeRead) {
  const std::string tlsError = "Could not load the certificate file \"" + (Server() / "SSLCert").string() +
                               "\": the file does not exist";
  const std::string keyStore = (Server() / "SSLCertificate.dcf").string();
  WriteWholeFile(keyStore, "no key store");
  {
    // Without the key store the plain files were tried, and one is missing:
    // the key store's reason comes first.
    const TSSLKeyManager manager(Server().string());
    EXPECT_EQ(manager.TlsLoadFailure(tlsError),
              "the key store \"" + keyStore +
                  "\" could not be read: it does not decipher into a key store: the file is damaged, or it was "
                  "packed under another passphrase than this machine's KeyStorePassphrase setting; without it, the "
                  "plain files beside it were tried: " + tlsError);
  }
  {
    // The plain files are all there: what failed is theirs.
    for (const char* name : {"SSLKey", "SSLCert", "SSLRootCert"}) WriteFile(Server() / name, kCert);
    const TSSLKeyManager manager(Server().string());
    EXPECT_FALSE(manager.KeyStoreProblem().empty());
    EXPECT_EQ(manager.TlsLoadFailure("bad PEM"), "bad PEM");
  }
  {
    // A key store that reads: the error as it is.
    WriteFile(keyStore, TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot));
    const TSSLKeyManager manager(Server().string());
    EXPECT_EQ(manager.KeyStoreProblem(), "");
    EXPECT_EQ(manager.TlsLoadFailure("bad PEM"), "bad PEM");
  }
}

// ---------------------------------------------------------------------------
// The unpacked files on disk

TEST_F(SSLKeyStoreTest, UnpackedFilesAreOwnerOnlyPrivateToEachStoreAndDeletedWithIt) {
  const TBytes bundle = TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot);
  auto first = std::make_unique<TSSLKeyStore>();
  TSSLKeyStore second;
  ASSERT_TRUE(first->MakeCertificateTempFiles(bundle));
  ASSERT_TRUE(second.MakeCertificateTempFiles(bundle));

  const fs::path folder = fs::path(first->TempFolder()).parent_path();
  EXPECT_EQ(folder.parent_path().string() + "/", GetTempFolder());
  EXPECT_NE(folder.filename().string().find("." + std::to_string(::getpid()) + "."), std::string::npos)
      << folder;
  EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
  EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
  for (const std::string& file : {first->TempSSLKeyFile(), first->TempSSLCertFile(), first->TempSSLRootCertFile()}) {
    EXPECT_EQ(fs::path(file).parent_path(), folder);
    EXPECT_TRUE(S_ISREG(ModeOf(file))) << file;
    EXPECT_EQ(ModeOf(file) & 07777, 0600u) << file;
  }

  // Two stores alive at once never share a file, and freeing one leaves the
  // other's files in place.
  EXPECT_NE(second.TempFolder(), first->TempFolder());
  const std::vector<std::string> firstFiles = {first->TempSSLKeyFile(), first->TempSSLCertFile(),
                                               first->TempSSLRootCertFile()};
  first.reset();
  for (const std::string& file : firstFiles) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ReadWholeFile(second.TempSSLKeyFile()), std::string(kKey.begin(), kKey.end()));

  // Deleting, then unpacking again, works in the same store.
  second.DeleteCertificateTempFile();
  EXPECT_FALSE(fs::exists(second.TempSSLKeyFile()));
  EXPECT_TRUE(second.MakeCertificateTempFiles(bundle));
  EXPECT_EQ(ModeOf(second.TempSSLKeyFile()) & 07777, 0600u);
}

TEST_F(SSLKeyStoreTest, UnpackNeverWritesThroughALinkOrIntoAFolderOthersControl) {
  const TBytes bundle = TSSLKeyStore::MakeCertificateFileData(kKey, kCert, kRoot);
  const fs::path victim = Root.Path / "victim";
  struct Case {
    const char* what;
    std::function<void(const TSSLKeyStore&)> plant;
    bool unpacks;
  };
  const fs::path parent = TempParent();
  const std::vector<Case> cases = {
      {"the temporary folder is a link", [&](const TSSLKeyStore&) { fs::create_directory_symlink(victim, parent); },
       false},
      {"the temporary folder is writable by others", [&](const TSSLKeyStore&) {
         fs::create_directory(parent);
         fs::permissions(parent, fs::perms::all);
       }, false},
      {"the temporary folder is writable by others but sticky, like /tmp", [&](const TSSLKeyStore&) {
         fs::create_directory(parent);
         fs::permissions(parent, fs::perms::all | fs::perms::sticky_bit);
       }, true},
      {"the store's own folder name is taken by a link", [&](const TSSLKeyStore& store) {
         fs::create_directory(parent);
         fs::create_directory_symlink(victim, fs::path(store.TempFolder()).parent_path());
       }, false},
      {"the store's own folder name is taken by a folder", [&](const TSSLKeyStore& store) {
         fs::create_directories(fs::path(store.TempFolder()));
         fs::permissions(fs::path(store.TempFolder()), fs::perms::owner_all);
       }, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(parent);
    fs::remove_all(victim);
    fs::create_directory(victim);
    {
      TSSLKeyStore store;
      c.plant(store);
      EXPECT_EQ(store.MakeCertificateTempFiles(bundle), c.unpacks) << c.what;
      EXPECT_TRUE(fs::is_empty(victim)) << c.what;
    }
    // What the store did not make, it does not delete.
    if (!c.unpacks) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(parent))) << c.what;
    }
  }

  // A link put in place of an unpacked file is replaced, not written through,
  // and deleting removes the store's file, never the link's target.
  fs::remove_all(parent);
  const fs::path target = victim / "precious";
  WriteWholeFile(target, "precious");
  TSSLKeyStore store;
  ASSERT_TRUE(store.MakeCertificateTempFiles(bundle));
  fs::remove(store.TempSSLKeyFile());
  fs::create_symlink(target, store.TempSSLKeyFile());
  ASSERT_TRUE(store.MakeCertificateTempFiles(bundle));
  EXPECT_EQ(ReadWholeFile(target), "precious");
  EXPECT_TRUE(S_ISREG(ModeOf(store.TempSSLKeyFile())));
  EXPECT_EQ(ModeOf(store.TempSSLKeyFile()) & 07777, 0600u);
  fs::remove(store.TempSSLCertFile());
  fs::create_symlink(target, store.TempSSLCertFile());
  store.DeleteCertificateTempFile();
  EXPECT_EQ(ReadWholeFile(target), "precious");
  EXPECT_FALSE(fs::exists(store.TempFolder()));
}

}  // namespace
}  // namespace sentrova::core
