#pragma once
// The certificate key store and key manager: where an HTTPS server finds its
// private key, certificate and root (CA) certificate. They belong with the
// crypto helpers (core/FuncoesCrypt.h) but live in files of their own so that
// FuncoesCrypt.cpp does not grow further.
//
// The bundle file SSLCertificate.dcf is ciphertext only, no header or checksum:
// TCrypt::Encrypt (byte form, ccRijndael, chSHA512) under the store passphrase
// of one TCommParams block (core/CommParams.h) holding
//   "Version"      Integer  1
//   "SSLKey"       Bytes    the private-key PEM file, byte for byte
//   "SSLCert"      Bytes    the certificate PEM file
//   "SSLRootCert"  Bytes    the root certificate PEM file
// The passphrase is the KeyStorePassphrase setting (ReadKeyStorePassphrase in
// core/FuncoesCrypt.h), read anew for every bundle read or written, so every
// program on one machine reads the bundles the others write. A bundle under
// another passphrase does not parse and is refused like a damaged one. The
// programs/platewise-keystore command packs PEM files into a bundle.
//
// Temporary files. A TLS layer loads PEM files by path, so an unpacked bundle
// must lie on disk while the server starts, and one of the files is the private
// key in plain form. Each key store therefore unpacks into a private folder of
// its own instead of fixed names shared by every store of the account:
//   GetTempFolder() + "SSLKeyStore.<pid>.<16 random hex digits>/" + "SSLKey",
//   "SSLCert", "SSLRootCert"
// The folder is created with mode 0700 by the first unpack (never earlier, so a
// manager that uses plain files leaves nothing behind) and the files get 0600.
// Two stores, in one process or in two, never share a folder, so neither
// overwrites nor deletes the other's files. Nothing is written through a
// symbolic link: an unpack refuses a temporary folder (GetTempFolder) that is a
// link, is not owned by this user, or can be written by others without the
// sticky bit; it refuses a private folder name that already exists (planted);
// and each file is written through a fresh O_EXCL|O_NOFOLLOW temporary name and
// a rename (WriteFileBytes), which replaces a link at the final name instead of
// following it. The store deletes its files and its folder when it is
// destroyed; a process that dies before that leaves its folder behind, owner-only.
//
// Nothing here logs, and no exception or result carries key material or the
// passphrase; the plain copies this code makes are wiped when dropped.
//
// Threads: the classes hold no lock. A store or a manager belongs to the thread
// that created it; the class functions (ReadCertificateFileData,
// MakeCertificateFileData) may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Bytes.h"

namespace sentrova::core {

// The file names a server folder may hold; the plain PEM files use the same
// names as the unpacked ones.
inline constexpr std::string_view kCertificateFileName = "SSLCertificate.dcf";
inline constexpr std::string_view kSSLKeyFileName = "SSLKey";
inline constexpr std::string_view kSSLCertFileName = "SSLCert";
inline constexpr std::string_view kSSLRootCertFileName = "SSLRootCert";

// The only bundle version that is read and the one that is written.
inline constexpr std::int32_t kCertificateFileVersion = 1;

class TSSLKeyStore {
public:
  // Chooses this store's private folder name; creates nothing on disk.
  TSSLKeyStore();
  // Calls DeleteCertificateTempFile.
  ~TSSLKeyStore();
  TSSLKeyStore(const TSSLKeyStore&) = delete;
  TSSLKeyStore& operator=(const TSSLKeyStore&) = delete;

  // True when data is a bundle of version 1 that holds the three PEM values
  // under the current store passphrase; the outputs receive them in the order
  // key, certificate, root, each as soon as it is read, so outputs assigned
  // before a failure keep what they received. Any failure (a damaged block, a
  // missing value, a value of another type, another passphrase) gives false;
  // a "Version" other than 1 gives false before any output is assigned.
  // Never throws.
  static bool ReadCertificateFileData(const TBytes& data, TBytes& pemSSLKey, TBytes& pemSSLCert,
                                      TBytes& pemSSLRootCert);
  // Reads the whole file (ReadFileBytes), then as above; false when it cannot.
  static bool ReadCertificateFileData(const std::string& fileName, TBytes& pemSSLKey, TBytes& pemSSLCert,
                                      TBytes& pemSSLRootCert);

  // The bundle of the three PEM files under the current store passphrase:
  // exactly the bytes ReadCertificateFileData accepts. Empty when it cannot be
  // made (a cipher failure); never throws.
  static TBytes MakeCertificateFileData(const TBytes& pemSSLKey, const TBytes& pemSSLCert,
                                        const TBytes& pemSSLRootCert);

  // This store's paths of the unpacked PEM files (see the top of this file:
  // unique per store, not fixed names). Known from construction; the files
  // exist only between a successful MakeCertificateTempFiles and
  // DeleteCertificateTempFile.
  const std::string& TempSSLKeyFile() const { return FKeyFile; }
  const std::string& TempSSLCertFile() const { return FCertFile; }
  const std::string& TempSSLRootCertFile() const { return FRootCertFile; }
  // The private folder that holds them, with a trailing '/'.
  const std::string& TempFolder() const { return FFolder; }

  // Reads the bundle, then writes key, certificate and root, in this order, to
  // this store's temporary paths with mode 0600, creating the private folder
  // first when this store has not made it yet. False when the bundle does not
  // read, the folder is refused or cannot be made, or a file cannot be written
  // (the writing stops there; files already written stay until
  // DeleteCertificateTempFile). A PEM value that is empty counts as a failed
  // write, as WriteFileBytes reports it. On false, problem (when given)
  // receives why, for a message after the key store's name ("its Version is
  // 2; only version 1 is read"); it never holds key material.
  bool MakeCertificateTempFiles(const TBytes& data, std::string* problem = nullptr);
  // Reads the whole file first (opened without waiting, so a FIFO in its
  // place is refused); false when it cannot. A file that does not exist
  // leaves problem empty: there is no key store to read.
  bool MakeCertificateTempFiles(const std::string& certificateFile, std::string* problem = nullptr);

  // Deletes the three files of this store's private folder and the folder,
  // when this store made it; a name planted there by someone else is never
  // made by this store and therefore never deleted. Ignores every error.
  void DeleteCertificateTempFile();

private:
  // Makes the private folder on first use, or checks that the one made before
  // is still this user's owner-only folder.
  bool PrepareTempFolder();

  std::string FFolder;  // GetTempFolder() + private name + '/'
  std::string FKeyFile;
  std::string FCertFile;
  std::string FRootCertFile;
  bool FFolderMade = false;  // this store created FFolder and has not removed it
};

// Chooses, for one server, the folder whose PEM files it loads, and unpacks the
// bundle of that folder when there is one. Created, asked for its three paths
// and freed by the server's starting thread; the unpacked files exist from the
// constructor until the manager is destroyed, so the server frees it as soon
// as its TLS layer has loaded them.
class TSSLKeyManager {
public:
  // aDir is trimmed and given a trailing '/' (a blank aDir stays as it is).
  // When that folder holds none of SSLCertificate.dcf, SSLKey, SSLCert and
  // SSLRootCert, the program folder (GetApplicationPath) is used instead. Then
  // the bundle of the chosen folder is unpacked, when it reads. Nothing is
  // logged and nothing is thrown for a missing or refused bundle: the plain
  // files of the chosen folder are offered instead, and a missing one shows
  // when the TLS layer loads it. Why a bundle that is there was refused is
  // kept (KeyStoreProblem) for the server to report.
  explicit TSSLKeyManager(std::string_view aDir);
  // Whether the manager for aDir would find any certificate file at all (a key
  // store or a plain file, in aDir or else in the program folder); when not,
  // the TLS layer will fail to load. Lets a program say how to make one.
  static bool AnyCertificateFile(std::string_view aDir);
  // Frees the key store, which deletes the unpacked files.
  ~TSSLKeyManager();
  TSSLKeyManager(const TSSLKeyManager&) = delete;
  TSSLKeyManager& operator=(const TSSLKeyManager&) = delete;

  // The paths the TLS layer is to load: the unpacked files when the bundle was
  // unpacked, else the plain files of the chosen folder, whether or not they
  // exist.
  std::string SSLKeyFile() const;
  std::string SSLCertFile() const;
  std::string SSLRootCertFile() const;

  // Why the key store of the chosen folder, which is there, was not unpacked,
  // naming it: "the key store \"<folder>SSLCertificate.dcf\" could not be
  // read: " and the reason (a damaged file or another passphrase, its
  // version, a value it lacks, the file's own error). Empty when it was
  // unpacked or there is none.
  const std::string& KeyStoreProblem() const { return FKeyStoreProblem; }
  // What a start whose TLS layer could not load the offered paths should
  // report for the layer's error: the error itself, or, when the key store
  // could not be read and a plain file offered instead is missing, the key
  // store's problem first, so that an unreadable key store is not reported
  // as a missing SSLCert.
  std::string TlsLoadFailure(std::string_view error) const;

private:
  std::string FDir;  // the chosen folder, with a trailing '/'
  std::unique_ptr<TSSLKeyStore> FKeyStore;  // owned
  bool FUnpacked = false;  // the bundle of FDir was unpacked into all three files
  std::string FKeyStoreProblem;  // see KeyStoreProblem
};

}  // namespace sentrova::core
