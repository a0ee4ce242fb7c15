// A stand-in for one of the product family's outside libraries, for the tests
// of the bindings: it carries a version and entry points by name, nothing
// more. Its decoder entries decode nothing: they answer that no decoder could
// be made. Built in variants by compile definitions:
//   VERSION_MAJOR, VERSION_MINOR  GetMajorVersion / GetMinorVersion (none without)
//   IPP_ENTRIES                   the H.263 / H.264 / MPEG-4 decoder entries
//   SRTP_ENTRIES                  the SRTP entries; SRTP_MISSING_ONE leaves out
//                                 srtp_get_stream_roc, SRTP_INIT_RESULT is
//                                 srtp_init's answer (0 by default)
// srtp_init appends a line to the file named by FAKE_LIBRARY_MARKER, so a
// test can tell whether it was called.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifdef VERSION_MAJOR
EXPORT std::int32_t GetMajorVersion() { return VERSION_MAJOR; }
EXPORT std::int32_t GetMinorVersion() { return VERSION_MINOR; }
EXPORT std::int32_t GetBugfixVersion() { return 0; }
#endif

#ifdef IPP_ENTRIES
#define IPP_DECODER(codec)                                                                               \
  EXPORT void* codec##CreateDecoder() { return nullptr; }                                               \
  EXPORT void codec##FreeDecoder(void*) {}                                                              \
  EXPORT std::int32_t codec##DecodeData(void*, const void*, std::int32_t, void*, std::int32_t) { return 4; } \
  EXPORT bool codec##GetVideoParameters(void*, std::int32_t*) { return false; }
IPP_DECODER(H263)
IPP_DECODER(H264)
IPP_DECODER(MPEG4)
EXPORT bool H264ChangeVideoDecodingSpeed(void*, std::int32_t) { return false; }
#endif

#ifdef SRTP_ENTRIES
#ifndef SRTP_INIT_RESULT
#define SRTP_INIT_RESULT 0
#endif
EXPORT int srtp_init() {
  if (const char* marker = std::getenv("FAKE_LIBRARY_MARKER")) {
    if (FILE* f = std::fopen(marker, "a")) {
      std::fputs("srtp_init\n", f);
      std::fclose(f);
    }
  }
  return SRTP_INIT_RESULT;
}
#define SRTP_ENTRY(name) \
  EXPORT int name() { return 0; }
SRTP_ENTRY(srtp_shutdown)
SRTP_ENTRY(srtp_protect)
SRTP_ENTRY(srtp_protect_mki)
SRTP_ENTRY(srtp_unprotect)
SRTP_ENTRY(srtp_unprotect_mki)
SRTP_ENTRY(srtp_create)
SRTP_ENTRY(srtp_add_stream)
SRTP_ENTRY(srtp_remove_stream)
SRTP_ENTRY(srtp_update)
SRTP_ENTRY(srtp_update_stream)
SRTP_ENTRY(srtp_crypto_policy_set_rtp_default)
SRTP_ENTRY(srtp_crypto_policy_set_rtcp_default)
SRTP_ENTRY(srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32)
SRTP_ENTRY(srtp_crypto_policy_set_aes_cm_128_null_auth)
SRTP_ENTRY(srtp_crypto_policy_set_null_cipher_hmac_sha1_80)
SRTP_ENTRY(srtp_crypto_policy_set_null_cipher_hmac_null)
SRTP_ENTRY(srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80)
SRTP_ENTRY(srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32)
SRTP_ENTRY(srtp_crypto_policy_set_aes_cm_256_null_auth)
SRTP_ENTRY(srtp_crypto_policy_set_aes_gcm_128_8_auth)
SRTP_ENTRY(srtp_crypto_policy_set_aes_gcm_256_8_auth)
SRTP_ENTRY(srtp_crypto_policy_set_aes_gcm_128_8_only_auth)
SRTP_ENTRY(srtp_crypto_policy_set_aes_gcm_256_8_only_auth)
SRTP_ENTRY(srtp_crypto_policy_set_aes_gcm_128_16_auth)
SRTP_ENTRY(srtp_crypto_policy_set_aes_gcm_256_16_auth)
SRTP_ENTRY(srtp_crypto_policy_set_from_profile_for_rtp)
SRTP_ENTRY(srtp_crypto_policy_set_from_profile_for_rtcp)
SRTP_ENTRY(srtp_dealloc)
SRTP_ENTRY(srtp_profile_get_master_key_length)
SRTP_ENTRY(srtp_profile_get_master_salt_length)
SRTP_ENTRY(srtp_append_salt_to_key)
SRTP_ENTRY(srtp_protect_rtcp)
SRTP_ENTRY(srtp_protect_rtcp_mki)
SRTP_ENTRY(srtp_unprotect_rtcp)
SRTP_ENTRY(srtp_unprotect_rtcp_mki)
SRTP_ENTRY(srtp_set_user_data)
SRTP_ENTRY(srtp_get_user_data)
SRTP_ENTRY(srtp_install_event_handler)
SRTP_ENTRY(srtp_get_version_string)
SRTP_ENTRY(srtp_get_version)
SRTP_ENTRY(srtp_set_debug_module)
SRTP_ENTRY(srtp_list_debug_modules)
SRTP_ENTRY(srtp_install_log_handler)
SRTP_ENTRY(srtp_get_protect_trailer_length)
SRTP_ENTRY(srtp_get_protect_rtcp_trailer_length)
SRTP_ENTRY(srtp_set_stream_roc)
#ifndef SRTP_MISSING_ONE
SRTP_ENTRY(srtp_get_stream_roc)
#endif
#endif
