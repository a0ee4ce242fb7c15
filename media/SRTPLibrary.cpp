/*
 * Binds the SRTP library once per process and keeps the binding, and the file it came from, in two
 * file-local variables. BindFamilySRTP tries the family's library in the program folder and checks
 * the search-path setting. LoadSRTP calls it first and binds libsrtp2.so.1 only when nothing got
 * bound. Both go through BindAndInit, which keeps a binding only when every name of SRTPEntryNames
 * binds and srtp_init answers 0. UnloadSRTP calls srtp_shutdown before unbinding and clears the
 * file name, so SRTPLibraryFile answers empty again.
 */
#include "media/SRTPLibrary.h"

#include <cstdint>

namespace sentrova::media {

namespace {

// Every routine here shares this binding, and its Loaded() is the one test of whether SRTP is
// bound.
TLibraryBinding srtpBinding;
// Written only after srtp_init answers 0, so it never names a file that was unbound again.
std::string boundFile;

using TSrtpStatusProc = std::int32_t (*)();

// Binds the file and runs srtp_init; unbinds again when it fails.
bool BindAndInit(const char* windowsName, const std::string& fileName, bool checkSearchPathSetting) {
  if (!BindLibraryFile(srtpBinding, windowsName, fileName, checkSearchPathSetting, SRTPEntryNames(),
                       {TVersionGate::vgAllEntries, 0, 0, {}})) {
    return false;
  }
  const auto init = reinterpret_cast<TSrtpStatusProc>(srtpBinding.Entry("srtp_init"));
  // A non-zero status unbinds at once, so Loaded() is false again and LoadSRTP can go on to the
  // next file.
  if (init() != 0) {
    UnbindLibrary(srtpBinding);
    return false;
  }
  boundFile = fileName;
  return true;
}

}  // namespace

const std::vector<std::string>& SRTPEntryNames() {
  // Built once, on the first call; every later call returns the same vector.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"srtp_init", "srtp_shutdown", "srtp_protect", "srtp_protect_mki",
                                     "srtp_unprotect", "srtp_unprotect_mki", "srtp_create", "srtp_add_stream",
                                     "srtp_remove_stream", "srtp_update", "srtp_update_stream"};
    for (const char* policy :
         {"rtp_default", "rtcp_default", "aes_cm_128_hmac_sha1_32", "aes_cm_128_null_auth", "null_cipher_hmac_sha1_80",
          "null_cipher_hmac_null", "aes_cm_256_hmac_sha1_80", "aes_cm_256_hmac_sha1_32", "aes_cm_256_null_auth",
          "aes_gcm_128_8_auth", "aes_gcm_256_8_auth", "aes_gcm_128_8_only_auth", "aes_gcm_256_8_only_auth",
          "aes_gcm_128_16_auth", "aes_gcm_256_16_auth", "from_profile_for_rtp", "from_profile_for_rtcp"}) {
      // Each of the 17 policy names becomes one entry, e.g. "rtp_default" gives
      // srtp_crypto_policy_set_rtp_default.
      list.push_back(std::string("srtp_crypto_policy_set_") + policy);
    }
    list.insert(list.end(),
                {"srtp_dealloc", "srtp_profile_get_master_key_length", "srtp_profile_get_master_salt_length",
                 "srtp_append_salt_to_key", "srtp_protect_rtcp", "srtp_protect_rtcp_mki", "srtp_unprotect_rtcp",
                 "srtp_unprotect_rtcp_mki", "srtp_set_user_data", "srtp_get_user_data", "srtp_install_event_handler",
                 "srtp_get_version_string", "srtp_get_version", "srtp_set_debug_module", "srtp_list_debug_modules",
                 "srtp_install_log_handler", "srtp_get_protect_trailer_length",
                 "srtp_get_protect_rtcp_trailer_length", "srtp_set_stream_roc", "srtp_get_stream_roc"});
    return list;
  }();
  return names;
}

void BindFamilySRTP() {
  // Does nothing when a library is already bound, including Debian's after an earlier LoadSRTP.
  if (srtpBinding.Loaded()) return;
  BindAndInit("QVX32SRTP.dll", LibraryFileName("QVX32SRTP.dll"), true);
}

void LoadSRTP() {
  BindFamilySRTP();
  // Reached only when the family's library could not be bound or its srtp_init failed.
  if (srtpBinding.Loaded()) return;
  // Same Windows name, but Debian's file, and the search-path setting is not checked.
  BindAndInit("QVX32SRTP.dll", "libsrtp2.so.1", false);
}

void UnloadSRTP() {
  if (!srtpBinding.Loaded()) return;
  // Looked up before unbinding, because the entry lives in the library that is about to be
  // unloaded.
  const auto shutdown = reinterpret_cast<TSrtpStatusProc>(srtpBinding.Entry("srtp_shutdown"));
  if (shutdown) shutdown();
  UnbindLibrary(srtpBinding);
  boundFile.clear();
}

bool IsSRTPLoaded() { return srtpBinding.Loaded(); }

// Answers empty whenever nothing is bound, whatever boundFile still holds.
std::string SRTPLibraryFile() { return srtpBinding.Loaded() ? boundFile : std::string(); }

const TLibraryBinding& SRTPBinding() { return srtpBinding; }

}  // namespace sentrova::media
