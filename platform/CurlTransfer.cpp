// The libcurl glue shared by the outgoing clients (see CurlTransfer.h).

#include "platform/CurlTransfer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/AsciiText.h"
#include "platform/ThreadSafety.h"
#include "platform/TlsContext.h"

namespace sentrova::platform::curl {

namespace {

// The one share handle of the process: DNS answers and TLS sessions, so that a
// delivery does not resolve and negotiate anew what the one before it did.
// libcurl keeps a TLS session only for an identical TLS configuration (CA
// file, verification, client certificate), so nothing is resumed across
// settings. Every HTTP transfer on any thread uses it, hence a lock per kind of
// shared data, which libcurl takes and releases through the callbacks below.
// TLS sessions are resumed only by the asynchronous client, whose transfers
// run on its own few threads; SendHttpRequest negotiates afresh as it always
// has.
// Made after the global set-up, on first use; never freed, like that set-up,
// because a transfer on another thread may still hold it.
class SharedCaches {
public:
  SharedCaches() : Handle(curl_share_init()) {
    if (Handle == nullptr) return;
    curl_share_setopt(Handle, CURLSHOPT_LOCKFUNC, &SharedCaches::Take);
    curl_share_setopt(Handle, CURLSHOPT_UNLOCKFUNC, &SharedCaches::Give);
    curl_share_setopt(Handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(Handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(Handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  CURLSH* const Handle;  // null when libcurl could not make one: each transfer then keeps its own caches

private:
  TMutex& For(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return Locks[index < Locks.size() ? index : 0];
  }
  // libcurl pairs each lock with an unlock in another call, which the
  // analysis cannot follow.
  static void Take(CURL*, curl_lock_data data, curl_lock_access, void* user) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<SharedCaches*>(user)->For(data).lock();
  }
  static void Give(CURL*, curl_lock_data data, void* user) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<SharedCaches*>(user)->For(data).unlock();
  }

  std::array<TMutex, CURL_LOCK_DATA_LAST> Locks;
};

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

int OnDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
  if (type != CURLINFO_TEXT) static_cast<Activity*>(user)->Last = Clock::now();
  return 0;
}

// Called when a connection (TLS and protocol login included) stands, just
// before a request goes out on it. The response time-out counts from the
// first: a request repeated for a challenge or a redirect does not restart it.
int OnConnected(void* user, char*, char*, int, int) {
  auto* activity = static_cast<Activity*>(user);
  activity->Last = Clock::now();
  if (!activity->ConnectedAt) {
    activity->ConnectedAt = activity->Last;
    if (activity->OnFirstConnect) activity->OnFirstConnect(activity->Context);
  }
  return CURL_PREREQFUNC_OK;
}

// The drivers' policy: no cipher list of their own, OpenSSL's default.
const TlsClientSettings kDriverTls{};

CURLcode ApplyTlsPolicy(CURL*, void* context, void* settings) {
  try {
    ApplyTlsClientPolicy(static_cast<ssl_ctx_st*>(context), *static_cast<const TlsClientSettings*>(settings));
    return CURLE_OK;
  } catch (...) {
    return CURLE_SSL_CIPHER;  // nothing may be thrown through libcurl
  }
}

}  // namespace

CURLcode EnsureCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

CURLSH* SharedHandle() {
  static SharedCaches* const caches = new SharedCaches();  // never freed, see above
  return caches->Handle;
}

void UseTlsPolicy(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ApplyTlsPolicy);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<TlsClientSettings*>(&kDriverTls));
}

// curl_slist_append copies the text; a failed append leaves the list as it was.
bool Append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// Reads url; a URL without scheme is refused rather than guessed.
std::optional<Target> ParseTarget(const std::string& url, std::string& whyNot) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) {
    whyNot = "out of memory";
    return std::nullopt;
  }
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    whyNot = curl_url_strerror(code);
    return std::nullopt;
  }
  Target target;
  target.Scheme = ToLowerAscii(UrlPart(parsed.get(), CURLUPART_SCHEME));
  target.Host = UrlPart(parsed.get(), CURLUPART_HOST);
  target.Port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  target.Path = UrlPart(parsed.get(), CURLUPART_PATH);
  char* query = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK && query != nullptr) {
    target.HasQuery = true;
    target.Query = query;
    curl_free(query);
  }
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, 0) == CURLUE_OK && text != nullptr) {
      target.HasUser = true;
      curl_free(text);
    }
  }
  if (target.Port.empty()) target.Port = '?';  // a character: GCC 12 -O3 misreads "?" (-Wrestrict)
  return target;
}

// Hooks the loop's callbacks to a configured easy handle.
void WatchActivity(CURL* easy, Activity& activity) {
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);  // without it the debug callback is silent
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &activity);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &activity);
}

long ClampedMs(milliseconds value) {
  return static_cast<long>(std::clamp<milliseconds::rep>(value.count(), 0, 0x7fffffff));
}

Outcome RunTransfer(CURLM* multi, CURL* easy, const Limits& limits, const std::stop_token& cancel,
                    Activity& activity) {
  Outcome outcome;
  activity.Last = Clock::now();
  activity.ConnectedAt.reset();
  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    outcome.Own = TransferError::Other;
    outcome.OwnText = curl_multi_strerror(added);
    return outcome;
  }
  std::optional<std::stop_callback<std::function<void()>>> wake;
  if (cancel.stop_possible()) wake.emplace(cancel, [multi] { curl_multi_wakeup(multi); });

  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(multi, &running);
    if (step != CURLM_OK) {
      outcome.Own = TransferError::Other;
      outcome.OwnText = curl_multi_strerror(step);
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) outcome.Code = message->data.result;
      }
      break;
    }
    if (cancel.stop_requested()) {
      outcome.Own = TransferError::Cancelled;
      break;
    }
    const auto now = Clock::now();
    milliseconds wait{1000};
    const auto within = [&](Clock::time_point since, milliseconds limit, TransferError error) {
      if (limit <= milliseconds(0)) return true;
      const auto left = std::chrono::ceil<milliseconds>(since + limit - now);
      if (left <= milliseconds(0)) {
        outcome.Own = error;
        return false;
      }
      wait = std::min(wait, left);
      return true;
    };
    // The idle limit also runs while connecting: with no connect limit of its
    // own, a server that never answers must not hold the thread for minutes.
    if (!within(activity.Last, limits.Idle, TransferError::IdleTimeout)) break;
    if (activity.ConnectedAt && !within(*activity.ConnectedAt, limits.Response, TransferError::ResponseTimeout)) break;
    step = curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long>(ClampedMs(wait), 1)), nullptr);
    if (step != CURLM_OK) {
      outcome.Own = TransferError::Other;
      outcome.OwnText = curl_multi_strerror(step);
      break;
    }
  }
  outcome.Connected = activity.ConnectedAt.has_value();
  wake.reset();
  // Removing an unfinished transfer aborts it and closes its connection.
  curl_multi_remove_handle(multi, easy);
  return outcome;
}

std::string Ms(milliseconds value) { return std::to_string(value.count()) + " ms"; }

bool Mentions(std::string_view text, std::string_view what) {
  return ToLowerAscii(text).find(ToLowerAscii(what)) != std::string::npos;
}

// Turns the transfer's outcome into the result's kind and text.
// `stopped` is the reason a callback of ours gave for ending it, if any.
std::pair<TransferError, std::string> DescribeFailure(CURL* easy, const Outcome& outcome, TransferError stopped,
                                                      const ErrorContext& context) {
  const std::string where = context.Where ? context.Where->HostPort() : std::string("the server");
  const Limits& limits = *context.Timeouts;
  switch (outcome.Own) {
    case TransferError::None:
      break;
    case TransferError::Cancelled:
      return {outcome.Own, "Request to " + where + " cancelled"};
    case TransferError::IdleTimeout:
      return {outcome.Own, "Connection to " + where + " idle for " + Ms(limits.Idle)};
    case TransferError::ResponseTimeout:
      return {outcome.Own, "No complete answer from " + where + " within " + Ms(limits.Response)};
    default:
      return {outcome.Own, "Transfer with " + where + " failed: " + outcome.OwnText};
  }

  const CURLcode code = outcome.Code;
  const std::string detail = context.Detail[0] != '\0' ? std::string(context.Detail) : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OK:
      return {TransferError::None, {}};
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      if (stopped == TransferError::TooLarge) return {stopped, "Answer from " + where + " is too large"};
      if (stopped == TransferError::Aborted) return {stopped, "Transfer with " + where + " stopped by the caller"};
      // An answer beyond a bound that libcurl does not keep (the exchange's
      // own), worded as libcurl words the ones it keeps.
      if (stopped == TransferError::ConnectionLost) return {stopped, "Connection to " + where + " lost: " + detail};
      return {TransferError::Other, "Transfer with " + where + " failed: " + detail};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {TransferError::InvalidRequest, "Invalid URL: " + detail};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {TransferError::Resolve, "Could not resolve host " + (context.Where ? context.Where->Host : std::string())};
    case CURLE_COULDNT_CONNECT: {
      long osError = outcome.OsError;
      if (osError == 0 && easy != nullptr) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      return {TransferError::Connect,
              "Could not connect to " + where + ": " + (osError != 0 ? std::strerror(static_cast<int>(osError)) : detail)};
    }
    case CURLE_OPERATION_TIMEDOUT:
      if (!outcome.Connected) {
        return {TransferError::ConnectTimeout, "Could not connect to " + where + " within " + Ms(limits.Connect)};
      }
      return {TransferError::ResponseTimeout, "No answer from " + where + " in time: " + detail};
    case CURLE_PEER_FAILED_VERIFICATION:
      return {TransferError::ServerNotTrusted, "The identity of " + where + " could not be verified: " + detail};
    case CURLE_SSL_CACERT_BADFILE:
      return {TransferError::InvalidRequest, "Could not load the CA file \"" + context.CaFile + "\": " + detail};
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return {TransferError::ClientCertificate,
              "Could not use the client certificate \"" + context.CertificateFile + "\": " + detail};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return {TransferError::Tls, "TLS failure with " + where + ": " + detail};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // With TLS 1.3 a server that refuses our certificate says so in an alert
      // that arrives only when the answer is read.
      if (Mentions(detail, "ssl") || Mentions(detail, "alert")) {
        return {TransferError::Tls, "TLS failure with " + where + ": " + detail};
      }
      return {TransferError::ConnectionLost, "Connection to " + where + " lost: " + detail};
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:  // also FTP's
      return {TransferError::ConnectionLost, "Connection to " + where + " ended early: " + detail};
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
      return {TransferError::Login, "Login to " + where + " refused: " + detail};
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_EXISTS:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_PORT_FAILED:
      return {TransferError::RemoteRefused, where + " refused the transfer: " + detail};
    default:
      return {TransferError::Other, "Transfer with " + where + " failed: " + detail};
  }
}

}  // namespace sentrova::platform::curl
