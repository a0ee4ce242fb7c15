#include "core/SSLKeyStore.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/CommParams.h"
#include "core/FileSystem.h"
#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/SafeString.h"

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

bool TSSLKeyStore::ReadCertificateFileData(const TBytes& data, TBytes& pemSSLKey, TBytes& pemSSLCert,
                                           TBytes& pemSSLRootCert) {
  std::string passphrase;
  TBytes block;
  bool ok = false;
  try {
    passphrase = ReadKeyStorePassphrase().AsString();
    block = TCrypt::Decrypt(data, passphrase, ccRijndael, chSHA512);
    TCommParams params;
    // A block that does not parse leaves the set empty, and the first read
    // below then fails; that is the only check a wrong passphrase meets.
    params.Deserialize(block);
    if (params.ReadIntegerParam("Version", false, 0) == kCertificateFileVersion) {
      pemSSLKey = params.ReadBytesParam("SSLKey", false, {});
      pemSSLCert = params.ReadBytesParam("SSLCert", false, {});
      pemSSLRootCert = params.ReadBytesParam("SSLRootCert", false, {});
      ok = true;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  WipeAndClear(passphrase);
  WipeAndClear(block);
  return ok;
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

bool TSSLKeyStore::MakeCertificateTempFiles(const TBytes& data) {
  TPemSet pems;
  if (!ReadCertificateFileData(data, pems.Key, pems.Cert, pems.RootCert)) return false;
  if (!PrepareTempFolder()) return false;
  return WriteFileBytes(FKeyFile, pems.Key, kOwnerOnlyFileMode) &&
         WriteFileBytes(FCertFile, pems.Cert, kOwnerOnlyFileMode) &&
         WriteFileBytes(FRootCertFile, pems.RootCert, kOwnerOnlyFileMode);
}

bool TSSLKeyStore::MakeCertificateTempFiles(const std::string& certificateFile) {
  TBytes data;
  if (!ReadFileBytes(certificateFile, data)) return false;
  return MakeCertificateTempFiles(data);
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
  FUnpacked = FKeyStore->MakeCertificateTempFiles(FDir + std::string(kCertificateFileName));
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
