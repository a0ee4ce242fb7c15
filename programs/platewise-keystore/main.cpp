// platewise-keystore: makes and checks the certificate key store of the HTTPS
// servers (core/SSLKeyStore.h), so that an operator can turn the three PEM
// files of a server into one SSLCertificate.dcf.
//
//   platewise-keystore pack --key SSLKey --cert SSLCert --root SSLRootCert --out SSLCertificate.dcf
//   platewise-keystore check SSLCertificate.dcf
//
// The passphrase is the servers' KeyStorePassphrase registry setting (or its
// built-in default), read the way the servers read it, so a bundle packed on a
// machine reads on every machine with the same setting. Nothing printed ever
// holds key material or the passphrase: only file names, sizes and verdicts.
// Like the servers, it answers --version and --help on standard output and
// writes every error to standard error.
// Exit codes: 0 done, 1 failed, 2 bad command line.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/FileSystem.h"
#include "core/GeneralHelpers.h"
#include "core/SSLKeyStore.h"
#include "programs/ProgramVersion.h"

namespace {

using sentrova::core::TBytes;
using sentrova::core::TSSLKeyStore;

constexpr const char* kUsage =
    "Usage: platewise-keystore pack --key SSLKey --cert SSLCert --root SSLRootCert --out SSLCertificate.dcf\n"
    "       platewise-keystore check SSLCertificate.dcf\n"
    "       platewise-keystore [--version] [--help]\n"
    "Packs the PEM files of an HTTPS server into one key store, or checks one,\n"
    "with the passphrase of this machine's KeyStorePassphrase setting.\n"
    "  pack        write the key, certificate and root certificate into --out\n"
    "  check FILE  tell whether FILE reads, and the sizes of what it holds\n"
    "  --version   print the version and exit\n"
    "  --help      print this text and exit\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "platewise-keystore: %s\n%s", problem, kUsage);
  return 2;
}

bool Contains(const TBytes& bytes, std::string_view text) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(text) !=
         std::string_view::npos;
}

// Catches the usual slip of an operator (files given in the wrong places, a
// DER file, an empty file) before it turns into a bundle that the TLS layer
// refuses at start; it does not parse the PEM.
bool LooksLikePem(const TBytes& bytes, std::string_view kind) {
  return Contains(bytes, "-----BEGIN ") && Contains(bytes, kind);
}

void Wipe(TBytes& bytes) {
  for (auto& b : bytes) reinterpret_cast<volatile std::uint8_t&>(b) = 0;
}

int Pack(const std::vector<std::string>& args) {
  std::string key, cert, root, out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string* target = args[i] == "--key"    ? &key
                          : args[i] == "--cert" ? &cert
                          : args[i] == "--root" ? &root
                          : args[i] == "--out"  ? &out
                                                : nullptr;
    if (target == nullptr) return Usage(("unknown argument \"" + args[i] + "\"").c_str());
    if (i + 1 >= args.size()) return Usage((args[i] + " needs a file name").c_str());
    *target = args[++i];
  }
  if (key.empty() || cert.empty() || root.empty() || out.empty())
    return Usage("pack needs --key, --cert, --root and --out");

  struct Input {
    const std::string& file;
    const char* what;
    std::string_view kind;
    TBytes bytes;
  };
  Input inputs[] = {{key, "private key", "PRIVATE KEY-----", {}},
                    {cert, "certificate", "CERTIFICATE-----", {}},
                    {root, "root certificate", "CERTIFICATE-----", {}}};
  int result = 0;
  for (Input& input : inputs) {
    if (!sentrova::core::ReadFileBytes(input.file, input.bytes)) {
      std::fprintf(stderr, "platewise-keystore: cannot read the %s file %s\n", input.what, input.file.c_str());
      result = 1;
    } else if (!LooksLikePem(input.bytes, input.kind)) {
      std::fprintf(stderr, "platewise-keystore: %s is not a PEM %s file\n", input.file.c_str(), input.what);
      result = 1;
    }
  }

  if (result == 0) {
    TBytes bundle = TSSLKeyStore::MakeCertificateFileData(inputs[0].bytes, inputs[1].bytes, inputs[2].bytes);
    // The bundle holds the key under a passphrase every installation shares:
    // owner-only, like the key file itself.
    if (bundle.empty() ||
        !sentrova::core::WriteFileBytes(out, bundle, sentrova::core::kOwnerOnlyFileMode)) {
      std::fprintf(stderr, "platewise-keystore: cannot write %s\n", out.c_str());
      result = 1;
    } else {
      // Read back through the servers' own reader before saying it is done.
      TBytes readKey, readCert, readRoot;
      const bool same = TSSLKeyStore::ReadCertificateFileData(out, readKey, readCert, readRoot) &&
                        readKey == inputs[0].bytes && readCert == inputs[1].bytes &&
                        readRoot == inputs[2].bytes;
      Wipe(readKey);
      if (same) {
        std::printf("wrote %s (%zu bytes); it reads back\n", out.c_str(), bundle.size());
      } else {
        std::fprintf(stderr, "platewise-keystore: %s was written but does not read back\n", out.c_str());
        result = 1;
      }
    }
  }
  for (Input& input : inputs) Wipe(input.bytes);
  return result;
}

int Check(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("check needs exactly one file name");
  const std::string& file = args[0];
  TBytes key, cert, root;
  const bool reads = TSSLKeyStore::ReadCertificateFileData(file, key, cert, root);
  const std::size_t keySize = key.size();
  Wipe(key);
  if (!reads) {
    // Told apart because the remedies differ: a wrong path against a bundle
    // to pack again (or a passphrase setting to mend).
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) {
      std::fprintf(stderr, "platewise-keystore: %s does not exist\n", file.c_str());
    } else {
      std::fprintf(stderr,
                   "platewise-keystore: %s does not read: damaged, not version %d, or packed under another "
                   "passphrase\n",
                   file.c_str(), sentrova::core::kCertificateFileVersion);
    }
    return 1;
  }
  std::printf("%s reads: key %zu bytes, certificate %zu bytes, root certificate %zu bytes\n", file.c_str(),
              keySize, cert.size(), root.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return Usage("no command");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    if (!args.empty()) return Usage(("unexpected argument \"" + args.front() + "\" after --version").c_str());
    std::printf("platewise-keystore %s\n", sentrova::programs::ProgramVersionText().c_str());
    return 0;
  }
  if (command == "pack") return Pack(args);
  if (command == "check") return Check(args);
  return Usage(("unknown command \"" + command + "\"").c_str());
}
