#include "core/SSLKeyStore.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "core/CommParams.h"
#include "core/FileSystem.h"
#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/SafeString.h"
#include "platform/PosixFile.h"

namespace sentrova::core {

namespace {

void WipeAndClear(TBytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

void WipeAndClear(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The plain copies of one bundle's contents; wiped however the caller leaves.
struct TPemSet {
  TBytes Key, Cert, RootCert;
  ~TPemSet() {
    WipeAndClear(Key);
    WipeAndClear(Cert);
    WipeAndClear(RootCert);
  }
};

// The random part of a private folder name. The name's secrecy protects
// nothing (the folder is created exclusively and owner-only); the randomness
// only keeps stores of one process, and of a process that reuses a dead one's
// pid, apart. When the secure generator fails, a process-wide counter and the
// clock still keep the stores of this process apart.
std::string RandomNamePart() {
  try {
    return CreateRandomHash().substr(0, 16);
  } catch (const std::exception&) {
    static std::uint64_t counter = 0;  // only reached when the generator fails
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(++counter) + "x" + std::to_string(now);
  }
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder in which private folders are made must be a real folder of this
// user that nobody else can rename entries of (not writable by others, or
// sticky like /tmp). It is created owner-only when missing.
bool TempParentIsSafe(const std::string& parent) {
  const std::string folder = WithoutTrailingSlash(parent);
  if (folder.empty()) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) ForceFolder(folder.substr(0, slash));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(folder.c_str(), &info) != 0) return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

// A folder made by this store: still a real folder of this user, owner-only.
bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(WithoutTrailingSlash(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSSLKeyStore

TSSLKeyStore::TSSLKeyStore()
    : FFolder(GetTempFolder() + "SSLKeyStore." + std::to_string(::getpid()) + "." + RandomNamePart() + "/"),
      FKeyFile(FFolder + std::string(kSSLKeyFileName)),
      FCertFile(FFolder + std::string(kSSLCertFileName)),
      FRootCertFile(FFolder + std::string(kSSLRootCertFileName)) {}

TSSLKeyStore::~TSSLKeyStore() { DeleteCertificateTempFile(); }

namespace {
// Why data is no bundle that reads, for a message after the key store's name;
// empty when it reads, the outputs then holding its three values (assigned
// in order as they are read, as ReadCertificateFileData documents). Names
// only values and settings, never key material. Never throws.
std::string ReadBundleData(const TBytes& data, TBytes& pemSSLKey, TBytes& pemSSLCert, TBytes& pemSSLRootCert) {
  std::string passphrase;
  TBytes block;
  std::string problem;
  const char* reading = "";  // the value being read, for the reason
  try {
    try {
      passphrase = ReadKeyStorePassphrase().AsString();
    } catch (const std::exception&) {
      problem = "this machine's KeyStorePassphrase setting could not be deciphered";
      throw;
    }
    block = TCrypt::Decrypt(data, passphrase, ccRijndael, chSHA512);
    TCommParams params;
    // There is no header or checksum: a block that does not parse is the
    // only sign of a wrong passphrase (or of a damaged file).
    if (!params.Deserialize(block) || params.Count() == 0) {
      problem = "it does not decipher into a key store: the file is damaged, or it was packed under another "
                "passphrase than this machine's KeyStorePassphrase setting";
    } else if (!params.ParamExists("Version")) {
      problem = "it holds no Version";
    } else {
      reading = "Version";
      const std::int32_t version = params.ReadIntegerParam("Version", false, 0);
      if (version != kCertificateFileVersion) {
        problem = "its Version is " + std::to_string(version) + "; only version " +
                  std::to_string(kCertificateFileVersion) + " is read";
      } else {
        reading = "SSLKey";
        pemSSLKey = params.ReadBytesParam("SSLKey", false, {});
        reading = "SSLCert";
        pemSSLCert = params.ReadBytesParam("SSLCert", false, {});
        reading = "SSLRootCert";
        pemSSLRootCert = params.ReadBytesParam("SSLRootCert", false, {});
      }
    }
  } catch (const std::exception&) {
    if (problem.empty()) {
      problem = *reading != '\0' ? "its " + std::string(reading) + " value is missing or of another type"
                                 : std::string("it could not be deciphered");
    }
  }
  WipeAndClear(passphrase);
  WipeAndClear(block);
  return problem;
}

// The whole key store file, opened without waiting on a FIFO. Empty when it
// was read; "missing" stays true when there is no such file.
std::string ReadKeyStoreFile(const std::string& fileName, TBytes& data, bool& missing) {
  missing = false;
  const platform::OpenedRegularFile opened = platform::OpenRegularFile(fileName);
  if (opened.Fd < 0) {
    missing = opened.Error == ENOENT;
    return opened.Problem;
  }
  std::string bytes;
  const int error = platform::ReadToEnd(opened.Fd, bytes);
  ::close(opened.Fd);
  if (error != 0) return std::strerror(error);
  data.assign(bytes.begin(), bytes.end());
  WipeAndClear(bytes);
  return {};
}
}  // namespace

bool TSSLKeyStore::ReadCertificateFileData(const TBytes& data, TBytes& pemSSLKey, TBytes& pemSSLCert,
                                           TBytes& pemSSLRootCert) {
  return ReadBundleData(data, pemSSLKey, pemSSLCert, pemSSLRootCert).empty();
}

bool TSSLKeyStore::ReadCertificateFileData(const std::string& fileName, TBytes& pemSSLKey, TBytes& pemSSLCert,
                                           TBytes& pemSSLRootCert) {
  TBytes data;
  if (!ReadFileBytes(fileName, data)) return false;
  return ReadCertificateFileData(data, pemSSLKey, pemSSLCert, pemSSLRootCert);
}

TBytes TSSLKeyStore::MakeCertificateFileData(const TBytes& pemSSLKey, const TBytes& pemSSLCert,
                                             const TBytes& pemSSLRootCert) {
  std::string passphrase;
  TBytes result;
  try {
    TCommParams params;
    params.CreateIntegerParam("Version", kCertificateFileVersion);
    params.CreateBytesParam("SSLKey", pemSSLKey);
    params.CreateBytesParam("SSLCert", pemSSLCert);
    params.CreateBytesParam("SSLRootCert", pemSSLRootCert);
    passphrase = ReadKeyStorePassphrase().AsString();
    result = TCrypt::Encrypt(params.Serialize(), passphrase, ccRijndael, chSHA512);
  } catch (const std::exception&) {
    result.clear();
  }
  WipeAndClear(passphrase);
  return result;
}

bool TSSLKeyStore::PrepareTempFolder() {
  if (FFolderMade) return IsPrivateFolder(FFolder);
  const std::string folder = WithoutTrailingSlash(FFolder);
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos || !TempParentIsSafe(folder.substr(0, slash + 1))) return false;
  // Exclusive: an existing name, whatever it is (a planted link included),
  // makes the unpack fail rather than be used.
  if (::mkdir(folder.c_str(), 0700) != 0) return false;
  FFolderMade = true;
  return IsPrivateFolder(FFolder);
}

bool TSSLKeyStore::MakeCertificateTempFiles(const TBytes& data, std::string* problem) {
  const auto fail = [problem](std::string why) {
    if (problem) *problem = std::move(why);
    return false;
  };
  TPemSet pems;
  if (std::string why = ReadBundleData(data, pems.Key, pems.Cert, pems.RootCert); !why.empty()) return fail(why);
  if (!PrepareTempFolder()) {
    return fail("its files cannot be unpacked into " + FFolder +
                " (the folder it is made in must be this user's, and others may not write to it unless it is "
                "sticky like /tmp)");
  }
  const std::pair<const std::string*, const TBytes*> files[] = {
      {&FKeyFile, &pems.Key}, {&FCertFile, &pems.Cert}, {&FRootCertFile, &pems.RootCert}};
  for (const auto& [file, pem] : files) {
    if (pem->empty()) {
      return fail("its " + file->substr(FFolder.size()) + " value is empty");
    }
    if (!WriteFileBytes(*file, *pem, kOwnerOnlyFileMode)) {
      return fail("its unpacked file " + *file + " could not be written");
    }
  }
  return true;
}

bool TSSLKeyStore::MakeCertificateTempFiles(const std::string& certificateFile, std::string* problem) {
  TBytes data;
  bool missing = false;
  if (std::string why = ReadKeyStoreFile(certificateFile, data, missing); !why.empty()) {
    if (problem) *problem = missing ? std::string() : std::move(why);
    return false;
  }
  const bool made = MakeCertificateTempFiles(data, problem);
  WipeAndClear(data);
  return made;
}

void TSSLKeyStore::DeleteCertificateTempFile() {
  if (!FFolderMade) return;
  FFolderMade = false;
  // Someone who could replace the folder (this user) could point it elsewhere;
  // then nothing is deleted through it.
  if (!IsPrivateFolder(FFolder)) return;
  for (const std::string* file : {&FKeyFile, &FCertFile, &FRootCertFile}) ::unlink(file->c_str());
  ::rmdir(WithoutTrailingSlash(FFolder).c_str());
}

// ---------------------------------------------------------------------------
// TSSLKeyManager

namespace {
// Whether dir (with its trailing delimiter) holds the key store or any plain file.
bool HoldsCertificateFile(const std::string& dir) {
  for (const std::string_view name : {kCertificateFileName, kSSLKeyFileName, kSSLCertFileName, kSSLRootCertFileName}) {
    if (FileExistsOnDisk(dir + std::string(name))) return true;
  }
  return false;
}
}  // namespace

bool TSSLKeyManager::AnyCertificateFile(std::string_view aDir) {
  return HoldsCertificateFile(IncludePathDelimiter(aDir)) ||
         HoldsCertificateFile(IncludePathDelimiter(GetApplicationPath()));
}

TSSLKeyManager::TSSLKeyManager(std::string_view aDir) : FDir(IncludePathDelimiter(aDir)) {
  if (!HoldsCertificateFile(FDir)) FDir = IncludePathDelimiter(GetApplicationPath());
  FKeyStore = std::make_unique<TSSLKeyStore>();
  const std::string keyStore = FDir + std::string(kCertificateFileName);
  std::string problem;
  FUnpacked = FKeyStore->MakeCertificateTempFiles(keyStore, &problem);
  if (!FUnpacked && !problem.empty()) {
    FKeyStoreProblem = "the key store \"" + keyStore + "\" could not be read: " + problem;
  }
}

std::string TSSLKeyManager::TlsLoadFailure(std::string_view error) const {
  if (FKeyStoreProblem.empty()) return std::string(error);
  for (const std::string& plain : {SSLKeyFile(), SSLCertFile(), SSLRootCertFile()}) {
    if (!FileExistsOnDisk(plain)) {
      return FKeyStoreProblem + "; without it, the plain files beside it were tried: " + std::string(error);
    }
  }
  return std::string(error);
}

TSSLKeyManager::~TSSLKeyManager() = default;

std::string TSSLKeyManager::SSLKeyFile() const {
  return FUnpacked ? FKeyStore->TempSSLKeyFile() : FDir + std::string(kSSLKeyFileName);
}

std::string TSSLKeyManager::SSLCertFile() const {
  return FUnpacked ? FKeyStore->TempSSLCertFile() : FDir + std::string(kSSLCertFileName);
}

std::string TSSLKeyManager::SSLRootCertFile() const {
  return FUnpacked ? FKeyStore->TempSSLRootCertFile() : FDir + std::string(kSSLRootCertFileName);
}

}  // namespace sentrova::core
