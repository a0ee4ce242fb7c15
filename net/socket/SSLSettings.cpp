/*
 * Holds the process-wide TLS settings (keys folder, cipher list, groups, version bounds) and the
 * key material read from disk behind one lock, and builds client TLS contexts from them. The plain
 * setters only store values. The certificate, key, CA and verify flag are read lazily, once, by
 * the first reader under the lock, and Reset restores the defaults and forces a reread.
 * CreateSSLContext copies a snapshot under the lock and builds the context after releasing it.
 * ReportUnverifiedServer reports each host once until Reset, to the notice sink or to stderr.
 */
#include "net/socket/SSLSettings.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <filesystem>
#include <set>

#include "core/Config.h"
#include "core/FileSystem.h"
#include "core/GeneralHelpers.h"
#include "core/SSLKeyStore.h"
#include "platform/ThreadSafety.h"
#include "platform/TlsContext.h"

namespace sentrova::net {

namespace {

// Every field is guarded by Lock. The initial values are the ones Reset restores, except
// NoticeSink, which Reset keeps.
struct TSettingsState {
  platform::TMutex Lock;
  std::string KeysRoot GUARDED_BY(Lock);
  std::string CipherList GUARDED_BY(Lock);
  std::string CryptoGroups GUARDED_BY(Lock);
  TSSLVersionMethod MinVersion GUARDED_BY(Lock) = TSSLVersionMethod::sslVerTLS1_2;
  TSSLVersionMethod MaxVersion GUARDED_BY(Lock) = TSSLVersionMethod::sslVerMax;
  core::TBytes Certificate GUARDED_BY(Lock);
  core::TBytes PrivateKey GUARDED_BY(Lock);
  core::TBytes CA GUARDED_BY(Lock);
  bool Verify GUARDED_BY(Lock) = true;
  bool Loaded GUARDED_BY(Lock) = false;
  // The hosts whose unverified connection was reported, and where to.
  std::set<std::string> Reported GUARDED_BY(Lock);
  TSSLSettings::TNoticeSink NoticeSink GUARDED_BY(Lock);
};

// A cache of settings and key files with its lock; no start-up routine makes
// it, and it is never destroyed, so a socket that connects while the process
// exits still finds it.
TSettingsState& State() {
  // The function-local static is initialised once, even when several threads ask for it at the
  // same time.
  static TSettingsState* state = new TSettingsState;
  return *state;
}

std::string KeysRootLocked(TSettingsState& state) REQUIRES(state.Lock) {
  // An empty KeysRoot means the application's folder. A set root goes through IncludePathDelimiter
  // so that the file names below can be appended to it directly.
  return state.KeysRoot.empty() ? core::GetApplicationPath() : core::IncludePathDelimiter(state.KeysRoot);
}

bool ReadWhole(const std::string& path, core::TBytes& data) {
  std::error_code ignored;
  // A missing path, a directory or a failed check returns false with data untouched; the error
  // code is swallowed, so nothing throws.
  if (!std::filesystem::is_regular_file(path, ignored)) return false;
  return core::ReadFileBytes(path, data);
}

// Once per process (until Reset), under the settings' lock: two first users
// at once must not fill the cache together.
void LoadLocked(TSettingsState& state) REQUIRES(state.Lock) {
  if (state.Loaded) return;
  const std::string root = KeysRootLocked(state);
  // Cleared first because ReadWhole leaves a field unchanged when its file is absent; a missing
  // file must yield an empty field.
  state.Certificate.clear();
  state.PrivateKey.clear();
  state.CA.clear();
  ReadWhole(root + std::string(core::kSSLCertFileName), state.Certificate);
  ReadWhole(root + std::string(core::kSSLKeyFileName), state.PrivateKey);
  ReadWhole(root + std::string(core::kSSLRootCertFileName), state.CA);
  core::TBytes bundle;
  // A bundle file that is present and parses replaces all three fields at once with what
  // ReadCertificateFileData yields, overriding the separate files.
  if (ReadWhole(root + std::string(core::kCertificateFileName), bundle)) {
    core::TBytes key, certificate, ca;
    if (core::TSSLKeyStore::ReadCertificateFileData(bundle, key, certificate, ca)) {
      state.PrivateKey = std::move(key);
      state.Certificate = std::move(certificate);
      state.CA = std::move(ca);
    }
  }
  try {
    state.Verify = core::ReadRegistryBoolean(kSSLSettingsRegistryKey, "VerifyServerCertificate", true);
  } catch (...) {
    state.Verify = true;
  }
  // Set even when every file is missing, so absent files are not looked for again until Reset.
  state.Loaded = true;
}

// The bytes are copied unchanged into a string to serve as PEM text.
std::string Text(const core::TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TSSLContext::TSSLContext(std::unique_ptr<boost::asio::ssl::context> context, bool verifyPeer)
    : FContext(std::move(context)), FVerifyPeer(verifyPeer) {}

TSSLContext::~TSSLContext() = default;

std::string TSSLSettings::KeysRoot() {
  platform::TMutexLock guard(State().Lock);
  return State().KeysRoot;
}
// Changing the root after the files were loaded does not reread them; only Reset clears Loaded.
void TSSLSettings::SetKeysRoot(const std::string& value) {
  platform::TMutexLock guard(State().Lock);
  State().KeysRoot = value;
}
// Unlike KeysRoot, this returns the folder actually searched, with the empty-root fallback
// applied.
std::string TSSLSettings::GetKeysRoot() {
  TSettingsState& state = State();
  platform::TMutexLock guard(state.Lock);
  return KeysRootLocked(state);
}
std::string TSSLSettings::CipherList() {
  platform::TMutexLock guard(State().Lock);
  return State().CipherList;
}
void TSSLSettings::SetCipherList(const std::string& value) {
  platform::TMutexLock guard(State().Lock);
  State().CipherList = value;
}
std::string TSSLSettings::CryptoGroups() {
  platform::TMutexLock guard(State().Lock);
  return State().CryptoGroups;
}
void TSSLSettings::SetCryptoGroups(const std::string& value) {
  platform::TMutexLock guard(State().Lock);
  State().CryptoGroups = value;
}
TSSLVersionMethod TSSLSettings::MinVersion() {
  platform::TMutexLock guard(State().Lock);
  return State().MinVersion;
}
void TSSLSettings::SetMinVersion(TSSLVersionMethod value) {
  platform::TMutexLock guard(State().Lock);
  State().MinVersion = value;
}
TSSLVersionMethod TSSLSettings::MaxVersion() {
  platform::TMutexLock guard(State().Lock);
  return State().MaxVersion;
}
void TSSLSettings::SetMaxVersion(TSSLVersionMethod value) {
  platform::TMutexLock guard(State().Lock);
  State().MaxVersion = value;
}

// These four load on first use and return a copy of the cached value, taken under the lock.
core::TBytes TSSLSettings::CertificatePem() {
  TSettingsState& state = State();
  platform::TMutexLock guard(state.Lock);
  LoadLocked(state);
  return state.Certificate;
}
core::TBytes TSSLSettings::PrivateKeyPem() {
  TSettingsState& state = State();
  platform::TMutexLock guard(state.Lock);
  LoadLocked(state);
  return state.PrivateKey;
}
core::TBytes TSSLSettings::CAPem() {
  TSettingsState& state = State();
  platform::TMutexLock guard(state.Lock);
  LoadLocked(state);
  return state.CA;
}
bool TSSLSettings::VerifyServerCertificate() {
  TSettingsState& state = State();
  platform::TMutexLock guard(state.Lock);
  LoadLocked(state);
  return state.Verify;
}

void TSSLSettings::Reset() {
  TSettingsState& state = State();
  platform::TMutexLock guard(state.Lock);
  state.KeysRoot.clear();
  state.CipherList.clear();
  state.CryptoGroups.clear();
  state.MinVersion = TSSLVersionMethod::sslVerTLS1_2;
  state.MaxVersion = TSSLVersionMethod::sslVerMax;
  state.Certificate.clear();
  state.PrivateKey.clear();
  state.CA.clear();
  state.Verify = true;
  // The next reader of key material reloads from the default folder, and every host may be
  // reported again.
  state.Loaded = false;
  state.Reported.clear();
}

int SSLVersionNumber(TSSLVersionMethod method) {
  switch (method) {
    case TSSLVersionMethod::sslVerSSL3:
      return SSL3_VERSION;
    case TSSLVersionMethod::sslVerTLS1:
      return TLS1_VERSION;
    case TSSLVersionMethod::sslVerTLS1_1:
      return TLS1_1_VERSION;
    case TSSLVersionMethod::sslVerTLS1_2:
      return TLS1_2_VERSION;
    case TSSLVersionMethod::sslVerTLS1_3:
      return TLS1_3_VERSION;
    case TSSLVersionMethod::sslVerMax:
    // sslVerMax and any unlisted value give 0 rather than a protocol constant.
    default:
      return 0;
  }
}

// Only copying happens under the lock; the context is built after the lock is released, so parsing
// PEM never blocks other settings users.
std::shared_ptr<TSSLContext> TSSLContextFactory::CreateSSLContext() {
  platform::TlsClientSettings settings;
  {
    TSettingsState& state = State();
    platform::TMutexLock guard(state.Lock);
    LoadLocked(state);
    // An empty CipherList means kDefaultSSLCipherList.
    settings.CipherList = state.CipherList.empty() ? std::string(kDefaultSSLCipherList) : state.CipherList;
    settings.Groups = state.CryptoGroups;
    settings.MinVersion = SSLVersionNumber(state.MinVersion);
    settings.MaxVersion = SSLVersionNumber(state.MaxVersion);
    // A client certificate is passed only with its key; either one alone is dropped.
    if (!state.Certificate.empty() && !state.PrivateKey.empty()) {
      settings.CertificatePem = Text(state.Certificate);
      settings.KeyPem = Text(state.PrivateKey);
    }
    // Without a configured CA the system's store decides: a client that
    // accepted any certificate would let anyone on the path speak for the
    // server.
    settings.VerifyPeer = state.Verify;
    // The CA is passed only when verifying; with Verify off, the configured CA is ignored.
    if (settings.VerifyPeer && !state.CA.empty()) settings.CaPem = Text(state.CA);
  }
  const bool verify = settings.VerifyPeer;
  return std::make_shared<TSSLContext>(platform::MakeTlsClientContext(settings), verify);
}

void TSSLSettings::SetNoticeSink(TNoticeSink sink) {
  TSettingsState& state = State();
  platform::TMutexLock guard(state.Lock);
  state.NoticeSink = std::move(sink);
}

std::string TSSLSettings::UnverifiedServerNotice(const std::string& host) {
  return "TLS: the certificate of " + host + " is not verified (VerifyServerCertificate is 0 under HKLM or HKCU\\" +
         std::string(kSSLSettingsRegistryKey) + "): anyone on the path may speak for it";
}

void TSSLSettings::ReportUnverifiedServer(const std::string& host) {
  TNoticeSink sink;
  {
    TSettingsState& state = State();
    platform::TMutexLock guard(state.Lock);
    // insert fails for a host already in the set, so each host is reported at most once until
    // Reset. For example, connects to "a", "a" and "b" give two notices.
    if (!state.Reported.insert(host).second) return;
    // The sink is copied so it can be called outside the lock; a SetNoticeSink running meanwhile
    // does not affect this call.
    sink = state.NoticeSink;
  }
  // Outside the lock: the sink is the program's log.
  const std::string line = UnverifiedServerNotice(host);
  if (sink) {
    sink(line);
  } else {
    // Without a sink, the notice goes to stderr.
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace sentrova::net
