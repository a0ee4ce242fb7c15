// The HTTP/HTTPS client and the FTP/SFTP uploader over libcurl. Nothing of
// libcurl leaves this file.
//
// Two ways to send an HTTP request share every option (Configure) and the
// reading of the outcome (HttpOutcome):
//   - SendHttpRequest runs one easy handle inside a multi handle of its own,
//     driven by a loop on the calling thread. The multi interface is used,
//     although the call is synchronous, so that the loop can enforce our own
//     time-outs to the millisecond (libcurl's low-speed limit counts whole
//     seconds and its total time-out would include the connect phase) and wake
//     at once when the caller's stop token fires (curl_multi_wakeup is safe
//     from any thread). Uploads run the same loop.
//   - SendHttpRequestAsync hands the request to one of the process's few HTTP
//     client threads, in turn; each drives its transfers in one multi handle
//     through epoll and curl_multi_socket_action, with the same time-outs, and
//     reuses a few easy handles (reset before each use). More than one thread,
//     because a connection's set-up and teardown cost its thread system time
//     (on loopback the peer's side of the exchange is charged to it too): one
//     thread became the limit of deliveries per second.
// Both use one share handle for DNS answers and TLS sessions.
//
// Activity for the idle time-out is seen through the debug callback, which
// libcurl calls for every header, data and TLS record moving in either
// direction; that is the only place where control-channel traffic (FTP
// commands, TLS handshake records) is visible.

#include "platform/HttpClient.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/ExceptionText.h"
#include "platform/ThreadName.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------
// Global set-up: once per process, on the first call's thread. Never undone:
// curl_global_cleanup is not safe while another thread might still transfer.

CURLcode EnsureCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// The one share handle of the process: DNS answers and TLS sessions, so that a
// delivery does not resolve and negotiate anew what the one before it did.
// libcurl keeps a TLS session only for an identical TLS configuration (CA
// file, verification, client certificate), so nothing is resumed across
// settings. Every HTTP transfer on any thread uses it, hence a lock per kind of
// shared data, which libcurl takes and releases through the callbacks below.
// TLS sessions are resumed only by the asynchronous client, whose transfers
// all run on its one thread: an OpenSSL session object then never passes
// between threads, and SendHttpRequest negotiates afresh as it always has.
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

CURLSH* SharedHandle() {
  static SharedCaches* const caches = new SharedCaches();  // never freed, see above
  return caches->Handle;
}

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiFree {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// curl_slist_append copies the text; a failed append leaves the list as it was.
bool Append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// ---------------------------------------------------------------------------
// What the URL names, for validation and for error texts (host:port only: a
// URL's query may carry tokens that must not reach a log).

struct Target {
  std::string Scheme;  // lower case
  std::string Host;
  std::string Port;
  std::string Path;
  std::string HostPort() const { return Host + ":" + Port; }
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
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
  if (target.Port.empty()) target.Port = "?";
  return target;
}

// ---------------------------------------------------------------------------
// The transfer loop, shared by HTTP and uploads.

struct Limits {
  milliseconds Connect{0};
  milliseconds Response{0};
  milliseconds Idle{0};
};

// What the debug and pre-request callbacks report to the loop; the transfer's
// thread only.
struct Activity {
  Clock::time_point Last;
  std::optional<Clock::time_point> ConnectedAt;
  // Told when ConnectedAt is first set (the asynchronous client starts the
  // response time-out's clock); null for the synchronous loop, which looks.
  void (*OnFirstConnect)(void* context) = nullptr;
  void* Context = nullptr;
};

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

// Hooks the loop's callbacks to a configured easy handle.
void WatchActivity(CURL* easy, Activity& activity) {
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);  // without it the debug callback is silent
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &activity);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &activity);
}

struct Outcome {
  CURLcode Code = CURLE_OK;
  TransferError Own = TransferError::None;  // set when the loop itself ended the transfer
  std::string OwnText;                      // a failure of the multi interface
  bool Connected = false;
};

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

// ---------------------------------------------------------------------------
// Error texts

struct ErrorContext {
  const Target* Where = nullptr;  // null when the URL did not parse
  const char* Detail = "";        // libcurl's error buffer
  const Limits* Timeouts = nullptr;
  std::string CertificateFile;  // for client-certificate failures
  std::string CaFile;
};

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
      return {TransferError::Other, "Transfer with " + where + " failed: " + detail};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {TransferError::InvalidRequest, "Invalid URL: " + detail};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {TransferError::Resolve, "Could not resolve host " + (context.Where ? context.Where->Host : std::string())};
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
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

// ---------------------------------------------------------------------------
// HTTP

// A method token: visible characters without separators.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

std::string HeaderText(std::string_view text) {
  std::string result(text);
  std::replace_if(result.begin(), result.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return result;
}

// The state of one HTTP exchange that the C callbacks reach; the calling
// thread only.
struct HttpExchange {
  explicit HttpExchange(const HttpClientRequest& request) : Request(request) {}

  const HttpClientRequest& Request;
  HttpClientResult Result;
  bool HeadersDelivered = false;  // OnHeaders has seen the current answer
  TransferError Stopped = TransferError::None;
  std::exception_ptr Failure;  // thrown by a callback of the caller

  // False when the caller asked to stop (or threw).
  bool DeliverHeaders() {
    if (HeadersDelivered) return true;
    HeadersDelivered = true;
    if (!Request.OnHeaders) return true;
    if (Request.OnHeaders(Result)) return true;
    Stopped = TransferError::Aborted;
    return false;
  }
};

// "HTTP/1.1 404 Not Found"
void ReadStatusLine(std::string_view line, HttpClientResult& result) {
  line.remove_prefix(5);  // "HTTP/"
  const auto space = line.find(' ');
  const std::string_view version = line.substr(0, space);
  result.Version = 0;
  if (!version.empty() && version[0] >= '0' && version[0] <= '9') {
    result.Version = (version[0] - '0') * 10;
    if (version.size() >= 3 && version[1] == '.' && version[2] >= '0' && version[2] <= '9') {
      result.Version += version[2] - '0';
    }
  }
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  int status = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  result.Status = status;
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
  result.Reason = std::string(rest);
}

size_t OnHeaderLine(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<HttpExchange*>(user);
  const std::string_view line(buffer, size * count);
  auto& result = exchange.Result;
  try {
    if (line.substr(0, 5) == "HTTP/") {
      // A new answer begins: an interim one (1xx, a challenge that is answered,
      // a redirect that is followed) is replaced by what follows it.
      result.Status = 0;
      result.Reason.clear();
      result.Headers = HttpHeaders();
      result.ContentType.clear();
      result.Body.clear();
      exchange.HeadersDelivered = false;
      ReadStatusLine(line, result);
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // An obsolete folded continuation of the previous line. Rare enough that
      // rebuilding the list (HttpHeaders has no in-place edit) costs nothing.
      if (!result.Headers.Empty()) {
        auto items = result.Headers.Items();
        items.back().second += " ";
        items.back().second += TrimBlanks(line);
        HttpHeaders refolded;
        for (auto& [name, value] : items) refolded.Add(std::move(name), std::move(value));
        result.Headers = std::move(refolded);
        result.ContentType = result.Headers.Get("Content-Type");
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(TrimBlanks(line.substr(0, colon)));
      std::string value(TrimBlanks(line.substr(colon + 1)));
      if (SameTextAscii(name, "Content-Type") && !result.Headers.Contains("Content-Type")) result.ContentType = value;
      result.Headers.Add(std::move(name), std::move(value));
    }
  } catch (...) {
    exchange.Failure = std::current_exception();
    return 0;
  }
  return size * count;
}

size_t OnBodyBytes(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<HttpExchange*>(user);
  const std::string_view chunk(buffer, size * count);
  const auto& request = exchange.Request;
  try {
    if (!exchange.DeliverHeaders()) return 0;
    if (request.KeepBody && exchange.Result.Body.size() + chunk.size() > request.MaxBodyBytes) {
      exchange.Stopped = TransferError::TooLarge;
      return 0;
    }
    if (request.OnBodyChunk && !request.OnBodyChunk(exchange.Result, chunk)) {
      exchange.Stopped = TransferError::Aborted;
      return 0;
    }
    if (request.KeepBody) exchange.Result.Body.append(chunk);
  } catch (...) {
    exchange.Failure = std::current_exception();
    exchange.Stopped = TransferError::Aborted;
    return 0;
  }
  return chunk.size();
}

// Sets every option of the request on easy (a fresh handle or one just
// reset), for both ways of sending. The request, headers, exchange and
// errorBuffer must stay in place until the transfer has ended: libcurl keeps
// pointers to them (the body is not copied). Returns an error text for a
// request that cannot be sent as given; empty when all is set.
std::string Configure(CURL* easy, const HttpClientRequest& request, HeaderList& headers, HttpExchange& exchange,
                      char* errorBuffer) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  if (CURLSH* share = SharedHandle()) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  // A transfer ended during name resolution (cancelled, timed out) leaves the
  // resolver thread to finish on its own instead of waiting for it: the HTTP
  // client thread must never block on one host's slow DNS.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   request.Version == HttpVersion::Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

  const std::string& method = request.Method;
  if (!IsToken(method)) return "Invalid HTTP method \"" + HeaderText(method) + "\"";
  const bool sendsBody = !request.Body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (sendsBody) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.Body.data());
  } else if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  // A body makes libcurl send POST; any other verb, or a GET with a body, is
  // named explicitly.
  if ((method != "GET" || sendsBody) && method != "HEAD" && !(sendsBody && method == "POST")) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Lines of our own first, then the caller's in order. "Name:" removes a line
  // libcurl would add; "Name;" sends a line with an empty value.
  bool listed = true;
  const bool ownType = request.Headers.Contains("Content-Type");
  if (!request.ContentType.empty() && !ownType) {
    listed &= Append(headers, "Content-Type: " + HeaderText(request.ContentType));
  } else if (sendsBody && !ownType) {
    listed &= Append(headers, "Content-Type:");  // no form content type of libcurl's
  }
  if (!request.Headers.Contains("Expect")) listed &= Append(headers, "Expect:");  // no 100-continue round trip
  for (const auto& [rawName, rawValue] : request.Headers.Items()) {
    const std::string name = HeaderText(rawName);
    const std::string value = HeaderText(rawValue);
    if (name.empty() || name.find(':') != std::string::npos) return "Invalid header name \"" + name + "\"";
    listed &= Append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  if (!listed) return "Out of memory for the header lines";
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  if (request.VerifyServerCertificate) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  } else {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!request.CaFile.empty()) {
    // The file alone: no certificate folder of the system next to it.
    curl_easy_setopt(easy, CURLOPT_CAINFO, request.CaFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (const auto& certificate = request.ClientCertificate) {
    curl_easy_setopt(easy, CURLOPT_SSLCERT, certificate->File.c_str());
    if (certificate->Format == ClientCertificateFormat::Pkcs12) {
      curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "P12");
    } else {
      curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
      curl_easy_setopt(easy, CURLOPT_SSLKEY,
                       (certificate->KeyFile.empty() ? certificate->File : certificate->KeyFile).c_str());
    }
    // Always set, even empty: without a pass phrase of its own, OpenSSL would
    // ask for one on the terminal.
    curl_easy_setopt(easy, CURLOPT_KEYPASSWD, certificate->Passphrase.c_str());
  }
  if (const auto& credentials = request.ServerCredentials) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, credentials->User.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, credentials->Password.c_str());
    unsigned long schemes = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;
    if (credentials->Scheme == HttpAuthScheme::Basic) schemes = CURLAUTH_BASIC;
    if (credentials->Scheme == HttpAuthScheme::Digest) schemes = CURLAUTH_DIGEST;
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, schemes);
  }
  if (request.FollowRedirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  }
  if (request.ConnectTimeout > milliseconds(0)) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(ClampedMs(request.ConnectTimeout), 1L));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  return {};
}

HttpClientResult Refused(TransferError kind, std::string text) {
  HttpClientResult result;
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return result;
}

// What the URL of an HTTP request names; a refusal instead when the client
// cannot start, the URL does not parse or names another protocol.
std::optional<Target> HttpTarget(const HttpClientRequest& request, HttpClientResult& refusal) {
  if (const CURLcode init = EnsureCurl(); init != CURLE_OK) {
    refusal = Refused(TransferError::Other, std::string("The HTTP client could not start: ") + curl_easy_strerror(init));
    return std::nullopt;
  }
  std::string whyNot;
  auto target = ParseTarget(request.Url, whyNot);
  if (!target) {
    refusal = Refused(TransferError::InvalidRequest, "Invalid URL: " + whyNot);
    return std::nullopt;
  }
  if (target->Scheme != "http" && target->Scheme != "https") {
    refusal = Refused(TransferError::InvalidRequest, "Unsupported scheme \"" + target->Scheme + "\" in the URL");
    return std::nullopt;
  }
  return target;
}

// The result of an HTTP transfer that has ended, for both ways of sending.
// The caller has dealt with a failure of its own callbacks (exchange.Failure)
// first. May call the request's OnHeaders (an answer without body), which may
// throw.
HttpClientResult HttpOutcome(CURL* easy, const Target& target, const HttpClientRequest& request,
                             HttpExchange& exchange, const Outcome& outcome, const Limits& limits,
                             const char* errorBuffer) {
  HttpClientResult& result = exchange.Result;
  if (outcome.Own == TransferError::None && outcome.Code == CURLE_OK) {
    // An answer without body: its headers are final only now.
    if (result.Status != 0) exchange.DeliverHeaders();
    if (exchange.Stopped == TransferError::Aborted) {
      result.ErrorKind = TransferError::Aborted;
      result.Error = "Transfer with " + target.HostPort() + " stopped by the caller";
    }
    return std::move(result);
  }
  ErrorContext context;
  context.Where = &target;
  context.Detail = errorBuffer;
  context.Timeouts = &limits;
  if (request.ClientCertificate) context.CertificateFile = request.ClientCertificate->File;
  context.CaFile = request.CaFile;
  auto [kind, text] = DescribeFailure(easy, outcome, exchange.Stopped, context);
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return std::move(result);
}

// ---------------------------------------------------------------------------
// The asynchronous client: one thread, one multi handle, every transfer that
// SendHttpRequestAsync starts.
//
// The thread waits in epoll for the sockets libcurl names (socket callback),
// for libcurl's own timer (timer callback), for our time-outs and for an
// eventfd that any thread writes to hand over a transfer or a cancellation.
// Only the thread touches the multi handle, the easy handles and the running
// transfers; other threads only queue (under Lock) and wake it.

// Transfers submitted whose Done has not returned yet. Kept apart from the
// client so that asking does not start its thread.
std::atomic<std::size_t> AsyncTransfersInFlight{0};

class AsyncClient;

// One asynchronous transfer. Owned by the client from submission to the call
// of Done; never moved (libcurl and the exchange point into it).
struct AsyncTransfer {
  AsyncTransfer(HttpClientRequest request, HttpClientDone done)
      : Request(std::move(request)), Done(std::move(done)), Exchange(Request) {}

  HttpClientRequest Request;
  HttpClientDone Done;
  HttpExchange Exchange;
  std::optional<Target> Where;
  HeaderList Headers;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  Activity Watch;
  Limits Timeouts;
  EasyHandle Easy;
  AsyncClient* Client = nullptr;
  // Tells this transfer from a later one at the same address, for the
  // deadlines and cancellations that name it after it has ended.
  std::uint64_t Serial = 0;
  // Registered by the client's thread and dropped there before the transfer
  // goes, so no stop callback can reach a transfer that has gone.
  std::optional<std::stop_callback<std::function<void()>>> OnStop;
};

class AsyncClient {
public:
  // Client threads: one per two cores, at least one and at most four.
  static std::size_t ClientCount() {
    static const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    return count;
  }

  // Transfers under way at once in one client: together the clients keep
  // kHttpClientMaxRunningTransfers. The bound also keeps short libcurl's list
  // of connections to one host, which it walks each time it closes one.
  static std::size_t MaxRunning() { return kHttpClientMaxRunningTransfers / ClientCount(); }

  // The client for the next transfer, in turn; each is started on first use
  // and stopped at exit.
  static AsyncClient& Next() {
    static std::unique_ptr<AsyncClient> clients[4];
    static std::once_flag made[4];
    static std::atomic<std::size_t> turn{0};
    const std::size_t index = turn.fetch_add(1, std::memory_order_relaxed) % ClientCount();
    std::call_once(made[index], [index] { clients[index].reset(new AsyncClient()); });
    return *clients[index];
  }

  // Any thread. False once the client is stopping (the process ends).
  bool Submit(std::unique_ptr<AsyncTransfer>& transfer) {
    {
      TMutexLock guard(Lock);
      if (Stopping) return false;
      Incoming.push_back(std::move(transfer));
      ++AsyncTransfersInFlight;
    }
    Wake();
    return true;
  }

  // At exit: transfers still running are ended and dropped without calling
  // their Done (whatever they would report to may be gone by now). In a child
  // forked from the process (a death test) the client's thread does not
  // exist, the lock may be held by a thread that does not either, and the
  // descriptors are the parent's: the child leaves all of it alone.
  ~AsyncClient() {
    if (::getpid() != OwnerProcess) {
      // Not even libcurl's clean-up: it would unregister the parent's sockets
      // from the shared epoll set and close its TLS sessions.
      (void)Thread.release();
      (void)Multi.release();
      for (auto& [transfer, owned] : Running) (void)owned.release();
      for (auto& owned : Waiting) (void)owned.release();
      for (auto& easy : Spare) (void)easy.release();
      return;
    }
    {
      TMutexLock guard(Lock);
      Stopping = true;
    }
    Wake();
    Thread->join();
    ::close(WakeFd);
    ::close(Epoll);
  }

  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

private:
  // Easy handles kept for reuse; more finished at once are freed.
  static constexpr std::size_t kSpareHandles = 16;
  static constexpr int kMaxEvents = 64;

  AsyncClient() {
    if (const CURLcode init = EnsureCurl(); init != CURLE_OK) {
      throw std::runtime_error(std::string("libcurl could not start: ") + curl_easy_strerror(init));
    }
    Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (Epoll < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (WakeFd < 0) {
      const int error = errno;
      ::close(Epoll);
      throw std::system_error(error, std::generic_category(), "eventfd");
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = WakeFd;
    Multi.reset(curl_multi_init());
    if (!Multi || ::epoll_ctl(Epoll, EPOLL_CTL_ADD, WakeFd, &wake) != 0) {
      ::close(WakeFd);
      ::close(Epoll);
      throw std::runtime_error("The HTTP client's multi handle could not be made");
    }
    curl_multi_setopt(Multi.get(), CURLMOPT_SOCKETFUNCTION, &AsyncClient::OnSocket);
    curl_multi_setopt(Multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(Multi.get(), CURLMOPT_TIMERFUNCTION, &AsyncClient::OnTimer);
    curl_multi_setopt(Multi.get(), CURLMOPT_TIMERDATA, this);
    try {
      Thread = std::make_unique<std::thread>([this] { Loop(); });
    } catch (...) {
      Multi.reset();
      ::close(WakeFd);
      ::close(Epoll);
      throw;
    }
  }

  // Any thread; never blocks.
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(WakeFd, &one, sizeof one);
  }

  // libcurl's wishes for a socket, on the client's thread.
  static int OnSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto& client = *static_cast<AsyncClient*>(user);
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(client.Epoll, EPOLL_CTL_DEL, socket, nullptr);
      return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (::epoll_ctl(client.Epoll, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT) {
      ::epoll_ctl(client.Epoll, EPOLL_CTL_ADD, socket, &event);
    }
    return 0;
  }

  // libcurl's timer, on the client's thread: -1 none, 0 at once.
  static int OnTimer(CURLM*, long timeoutMs, void* user) {
    auto& client = *static_cast<AsyncClient*>(user);
    if (timeoutMs < 0) {
      client.CurlTimer.reset();
    } else {
      client.CurlTimer = Clock::now() + milliseconds(timeoutMs);
    }
    return 0;
  }

  void Loop() {
    SetCurrentThreadName("HTTP client");
    std::array<epoll_event, kMaxEvents> events{};
    for (;;) {
      std::vector<std::unique_ptr<AsyncTransfer>> incoming;
      bool stopping = false;
      {
        TMutexLock guard(Lock);
        incoming.swap(Incoming);
        stopping = Stopping;
      }
      if (stopping) {
        for (auto& [transfer, owned] : Running) {
          owned->OnStop.reset();
          curl_multi_remove_handle(Multi.get(), owned->Easy.get());
        }
        for (auto& owned : Waiting) owned->OnStop.reset();
        AsyncTransfersInFlight -= Running.size() + Waiting.size() + incoming.size();
        Running.clear();
        Waiting.clear();
        WaitingAt.clear();
        Spare.clear();
        return;
      }
      for (auto& transfer : incoming) Enqueue(std::move(transfer));
      StartWaiting();

      const milliseconds wait = CheckLimits();
      StartWaiting();
      // With nothing to watch the thread sleeps until it is woken.
      const bool idle = Running.empty() && !CurlTimer;
      const int n = ::epoll_wait(Epoll, events.data(), kMaxEvents, idle ? -1 : static_cast<int>(wait.count()));
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == WakeFd) {
          std::uint64_t count = 0;
          [[maybe_unused]] const auto read = ::read(WakeFd, &count, sizeof count);
          continue;
        }
        const std::uint32_t flags = events[i].events;
        int action = 0;
        if (flags & (EPOLLIN | EPOLLHUP)) action |= CURL_CSELECT_IN;
        if (flags & EPOLLOUT) action |= CURL_CSELECT_OUT;
        if (flags & EPOLLERR) action |= CURL_CSELECT_ERR;
        int running = 0;
        curl_multi_socket_action(Multi.get(), fd, action, &running);
      }
      if (CurlTimer && *CurlTimer <= Clock::now()) {
        CurlTimer.reset();
        int running = 0;
        curl_multi_socket_action(Multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
      }
      ReadDone();
    }
  }

  // Takes a submitted transfer in: a request that cannot be sent ends at
  // once; the others wait for a place, their stop token watched from now on.
  void Enqueue(std::unique_ptr<AsyncTransfer> owned) {
    AsyncTransfer& transfer = *owned;
    HttpClientResult refusal;
    transfer.Where = HttpTarget(transfer.Request, refusal);
    if (!transfer.Where) return Deliver(std::move(owned), std::move(refusal));
    transfer.Client = this;
    transfer.Serial = ++LastSerial;
    Waiting.push_back(std::move(owned));
    WaitingAt.emplace(&transfer, std::prev(Waiting.end()));
    // Registered last: a token stopped already calls at once, and the next
    // turn of the loop ends the transfer.
    if (transfer.Request.Cancel.stop_possible()) {
      transfer.OnStop.emplace(transfer.Request.Cancel, [this, serial = transfer.Serial, at = &transfer] {
        {
          TMutexLock guard(Lock);
          Cancelled.emplace_back(serial, at);
        }
        Wake();
      });
    }
  }

  // Starts waiting transfers, oldest first, while places are free.
  void StartWaiting() {
    while (!Waiting.empty() && Running.size() < MaxRunning()) {
      std::unique_ptr<AsyncTransfer> owned = std::move(Waiting.front());
      Waiting.pop_front();
      WaitingAt.erase(owned.get());
      Begin(std::move(owned));
    }
  }

  // Sets the transfer up and adds it; a request that cannot be sent ends at once.
  void Begin(std::unique_ptr<AsyncTransfer> owned) {
    AsyncTransfer& transfer = *owned;
    if (!Spare.empty()) {
      transfer.Easy = std::move(Spare.back());
      Spare.pop_back();
    } else {
      transfer.Easy.reset(curl_easy_init());
    }
    CURL* easy = transfer.Easy.get();
    if (easy == nullptr) {
      return Deliver(std::move(owned), Refused(TransferError::Other, "The HTTP client could not start: out of memory"));
    }
    std::string invalid = Configure(easy, transfer.Request, transfer.Headers, transfer.Exchange, transfer.ErrorBuffer);
    if (!invalid.empty()) {
      Recycle(transfer);
      return Deliver(std::move(owned), Refused(TransferError::InvalidRequest, std::move(invalid)));
    }
    WatchActivity(easy, transfer.Watch);
    // A connection of its own for every transfer and none kept afterwards, as
    // with SendHttpRequest. It also spares libcurl its search for a reusable
    // connection, which walks every busy connection to the same host.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // libcurl allocates its whole receive buffer when it connects (16 KiB
    // unless told), and thousands of transfers may wait at a silent peer at
    // once. The answers they wait for are mostly small JSON; a larger one is
    // only read in more steps (a 4 MiB answer, the largest kept by default,
    // in 4096 reads instead of 256). The lower bound libcurl accepts.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(&transfer));
    transfer.Timeouts = Limits{transfer.Request.ConnectTimeout, transfer.Request.ResponseTimeout,
                               transfer.Request.IdleTimeout};
    transfer.Watch.Last = Clock::now();
    transfer.Watch.OnFirstConnect = &AsyncClient::OnFirstConnect;
    transfer.Watch.Context = &transfer;
    if (const CURLMcode added = curl_multi_add_handle(Multi.get(), easy); added != CURLM_OK) {
      Recycle(transfer);
      return Deliver(std::move(owned), Refused(TransferError::Other, "Transfer with " + transfer.Where->HostPort() +
                                                                         " failed: " + curl_multi_strerror(added)));
    }
    Running.emplace(&transfer, std::move(owned));
    if (transfer.Timeouts.Idle > milliseconds(0)) {
      Deadlines.push({transfer.Watch.Last + transfer.Timeouts.Idle, transfer.Serial, &transfer, TransferError::IdleTimeout});
    }
  }

  // The response time-out runs from the first connection (OnConnected), on
  // the client's thread inside libcurl.
  static void OnFirstConnect(void* context) {
    auto& transfer = *static_cast<AsyncTransfer*>(context);
    if (transfer.Timeouts.Response <= milliseconds(0)) return;
    transfer.Client->Deadlines.push({*transfer.Watch.ConnectedAt + transfer.Timeouts.Response, transfer.Serial,
                                     &transfer, TransferError::ResponseTimeout});
  }

  // The running transfer that at and serial name; null once it has ended.
  AsyncTransfer* Find(AsyncTransfer* at, std::uint64_t serial) {
    const auto found = Running.find(at);
    return found != Running.end() && found->second->Serial == serial ? at : nullptr;
  }

  // Ends the transfers that were cancelled or ran out of time; answers how
  // long the thread may wait before the next limit (or libcurl's timer) is
  // due. Costs what is due, not what runs: deadlines wait in a heap, each
  // transfer's idle one moved on only when it comes up.
  milliseconds CheckLimits() {
    std::vector<std::pair<std::uint64_t, AsyncTransfer*>> cancelled;
    {
      TMutexLock guard(Lock);
      cancelled.swap(Cancelled);
    }
    for (const auto& [serial, at] : cancelled) {
      if (AsyncTransfer* transfer = Find(at, serial)) {
        End(transfer, TransferError::Cancelled);
      } else if (const auto waiting = WaitingAt.find(at);
                 waiting != WaitingAt.end() && (*waiting->second)->Serial == serial) {
        // Cancelled before it started: nothing was sent.
        std::unique_ptr<AsyncTransfer> owned = std::move(*waiting->second);
        Waiting.erase(waiting->second);
        WaitingAt.erase(waiting);
        owned->OnStop.reset();
        const std::string where = owned->Where->HostPort();
        Deliver(std::move(owned), Refused(TransferError::Cancelled, "Request to " + where + " cancelled"));
      }
    }
    const auto now = Clock::now();
    while (!Deadlines.empty() && Deadlines.top().When <= now) {
      const Deadline due = Deadlines.top();
      Deadlines.pop();
      AsyncTransfer* transfer = Find(due.Transfer, due.Serial);
      if (transfer == nullptr) continue;
      // As in RunTransfer: the idle limit first, and it also runs while
      // connecting. An idle deadline that activity has moved comes back later.
      const milliseconds idle = transfer->Timeouts.Idle;
      if (idle > milliseconds(0) && transfer->Watch.Last + idle <= now) {
        End(transfer, TransferError::IdleTimeout);
      } else if (due.Kind == TransferError::ResponseTimeout) {
        End(transfer, TransferError::ResponseTimeout);
      } else {
        Deadlines.push({transfer->Watch.Last + idle, due.Serial, transfer, TransferError::IdleTimeout});
      }
    }
    milliseconds wait{1000};
    if (!Deadlines.empty()) wait = std::min(wait, std::chrono::ceil<milliseconds>(Deadlines.top().When - now));
    if (CurlTimer) wait = std::min(wait, std::chrono::ceil<milliseconds>(*CurlTimer - now));
    return std::max(wait, milliseconds(0));
  }

  void End(AsyncTransfer* transfer, TransferError why) {
    Outcome outcome;
    outcome.Own = why;
    Finish(transfer, outcome);
  }

  void ReadDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message is gone once its handle is removed: read it first.
      CURL* easy = message->easy_handle;
      Outcome outcome;
      outcome.Code = message->data.result;
      char* privateData = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
      auto* transfer = reinterpret_cast<AsyncTransfer*>(privateData);
      if (transfer != nullptr && Running.contains(transfer)) Finish(transfer, outcome);
    }
  }

  // Removes a running transfer (aborting it when unfinished) and calls its Done.
  void Finish(AsyncTransfer* transfer, Outcome outcome) {
    const auto found = Running.find(transfer);
    if (found == Running.end()) return;
    std::unique_ptr<AsyncTransfer> owned = std::move(found->second);
    Running.erase(found);
    owned->OnStop.reset();  // waits for a stop callback running on another thread
    curl_multi_remove_handle(Multi.get(), owned->Easy.get());
    outcome.Connected = owned->Watch.ConnectedAt.has_value();

    HttpClientResult result;
    AsyncTransfer& ended = *owned;
    try {
      if (!ended.Exchange.Failure) {
        result = HttpOutcome(ended.Easy.get(), *ended.Where, ended.Request, ended.Exchange, outcome, ended.Timeouts,
                             ended.ErrorBuffer);
      }
    } catch (...) {
      ended.Exchange.Failure = std::current_exception();  // thrown by OnHeaders
    }
    if (ended.Exchange.Failure) {
      // Nobody waits on this thread to take the exception: it becomes the result.
      result = std::move(ended.Exchange.Result);
      result.ErrorKind = TransferError::Aborted;
      result.Error = "Transfer with " + ended.Where->HostPort() +
                     " stopped by the caller: " + ExceptionText(ended.Exchange.Failure);
    }
    Recycle(ended);
    Deliver(std::move(owned), std::move(result));
  }

  // Gives the transfer's easy handle back for reuse, reset to its defaults.
  void Recycle(AsyncTransfer& transfer) {
    if (!transfer.Easy) return;
    if (Spare.size() < kSpareHandles) {
      curl_easy_reset(transfer.Easy.get());
      Spare.push_back(std::move(transfer.Easy));
    } else {
      transfer.Easy.reset();
    }
  }

  // Calls Done, then lets the transfer (and what Done captured) go.
  void Deliver(std::unique_ptr<AsyncTransfer> owned, HttpClientResult result) {
    owned->OnStop.reset();
    try {
      if (owned->Done) owned->Done(std::move(result));
    } catch (...) {
      // Done must not throw; the thread serves the other transfers regardless.
    }
    owned.reset();
    --AsyncTransfersInFlight;
  }

  const pid_t OwnerProcess = ::getpid();
  int Epoll = -1;
  int WakeFd = -1;
  MultiHandle Multi;
  std::unique_ptr<std::thread> Thread;  // a pointer so that a forked child can let it go unjoined

  TMutex Lock;
  std::vector<std::unique_ptr<AsyncTransfer>> Incoming GUARDED_BY(Lock);
  std::vector<std::pair<std::uint64_t, AsyncTransfer*>> Cancelled GUARDED_BY(Lock);  // by their stop callbacks
  bool Stopping GUARDED_BY(Lock) = false;

  // The client's thread only.
  struct Deadline {
    Clock::time_point When;
    std::uint64_t Serial;
    AsyncTransfer* Transfer;
    TransferError Kind;  // IdleTimeout or ResponseTimeout
    bool operator>(const Deadline& other) const { return When > other.When; }
  };
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> Deadlines;
  std::optional<Clock::time_point> CurlTimer;
  std::unordered_map<AsyncTransfer*, std::unique_ptr<AsyncTransfer>> Running;
  std::list<std::unique_ptr<AsyncTransfer>> Waiting;  // for a place among the running, oldest first
  std::unordered_map<AsyncTransfer*, std::list<std::unique_ptr<AsyncTransfer>>::iterator> WaitingAt;
  std::vector<EasyHandle> Spare;
  std::uint64_t LastSerial = 0;
};

// ---------------------------------------------------------------------------
// Uploads

// Percent-encodes a path for a URL, keeping "/" and the characters a path
// segment may hold as they are.
std::string EncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

// The URL path of remoteName in folder. FTP reads a URL's path relative to
// the login folder and needs an encoded "/" to start at the root; SFTP reads
// it from the root and needs "~" for the login folder.
std::string RemotePath(bool sftp, std::string_view folder, std::string_view remoteName) {
  std::string path;
  const bool absolute = !folder.empty() && folder.front() == '/';
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (sftp) {
    path = absolute ? "/" : "/~/";
  } else {
    path = absolute ? "/%2F" : "/";
  }
  if (!folder.empty()) path += EncodePath(folder) + "/";
  path += EncodePath(remoteName);
  return path;
}

struct UploadSource {
  std::string_view Rest;
};

size_t OnUploadRead(char* buffer, size_t size, size_t count, void* user) {
  auto& source = *static_cast<UploadSource*>(user);
  const std::size_t take = std::min(size * count, source.Rest.size());
  std::memcpy(buffer, source.Rest.data(), take);
  source.Rest.remove_prefix(take);
  return take;
}

int OnHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* user) {
  const auto policy = *static_cast<const SshHostKeyPolicy*>(user);
  if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
  if (match == CURLKHMATCH_MISSING && policy == SshHostKeyPolicy::AddUnknownToKnownHosts) {
    return CURLKHSTAT_FINE_ADD_TO_FILE;
  }
  return CURLKHSTAT_REJECT;
}

FileUploadResult UploadRefused(TransferError kind, std::string text) {
  FileUploadResult result;
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return result;
}

}  // namespace

std::string_view TransferErrorName(TransferError error) {
  switch (error) {
    case TransferError::None: return "None";
    case TransferError::InvalidRequest: return "InvalidRequest";
    case TransferError::Resolve: return "Resolve";
    case TransferError::Connect: return "Connect";
    case TransferError::ConnectTimeout: return "ConnectTimeout";
    case TransferError::ResponseTimeout: return "ResponseTimeout";
    case TransferError::IdleTimeout: return "IdleTimeout";
    case TransferError::ServerNotTrusted: return "ServerNotTrusted";
    case TransferError::ClientCertificate: return "ClientCertificate";
    case TransferError::Tls: return "Tls";
    case TransferError::Login: return "Login";
    case TransferError::RemoteRefused: return "RemoteRefused";
    case TransferError::ConnectionLost: return "ConnectionLost";
    case TransferError::TooLarge: return "TooLarge";
    case TransferError::Aborted: return "Aborted";
    case TransferError::Cancelled: return "Cancelled";
    case TransferError::Other: return "Other";
  }
  return "Unknown";
}

HttpClientResult SendHttpRequest(const HttpClientRequest& request) {
  HttpClientResult refusal;
  const auto target = HttpTarget(request, refusal);
  if (!target) return refusal;

  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) return Refused(TransferError::Other, "The HTTP client could not start: out of memory");

  HttpExchange exchange(request);
  HeaderList headers;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  if (std::string invalid = Configure(easy.get(), request, headers, exchange, errorBuffer); !invalid.empty()) {
    return Refused(TransferError::InvalidRequest, std::move(invalid));
  }
  // DNS answers from the shared cache, but no TLS session (see SharedCaches).
  curl_easy_setopt(easy.get(), CURLOPT_SSL_SESSIONID_CACHE, 0L);
  Activity activity;
  WatchActivity(easy.get(), activity);

  const Limits limits{request.ConnectTimeout, request.ResponseTimeout, request.IdleTimeout};
  const Outcome outcome = RunTransfer(multi.get(), easy.get(), limits, request.Cancel, activity);
  if (exchange.Failure) std::rethrow_exception(exchange.Failure);
  return HttpOutcome(easy.get(), *target, request, exchange, outcome, limits, errorBuffer);
}

void SendHttpRequestAsync(HttpClientRequest request, HttpClientDone done) {
  auto transfer = std::make_unique<AsyncTransfer>(std::move(request), std::move(done));
  std::string whyNot;
  try {
    if (AsyncClient::Next().Submit(transfer)) return;
    whyNot = "the process is ending";
  } catch (const std::exception& e) {
    whyNot = e.what();
  }
  // No client thread to run it: the outcome is known now.
  if (transfer->Done) transfer->Done(Refused(TransferError::Other, "The HTTP client could not start: " + whyNot));
}

std::size_t HttpClientTransfersInFlight() { return AsyncTransfersInFlight.load(); }

// ---------------------------------------------------------------------------
// FileUploadSession

struct FileUploadSession::Impl {
  FileServerSettings Settings;
  // The multi handle keeps the connection between uploads; the easy handle is
  // reset and configured again for each.
  MultiHandle Multi;
  EasyHandle Easy;
};

FileUploadSession::FileUploadSession(FileServerSettings settings) : State(std::make_unique<Impl>()) {
  State->Settings = std::move(settings);
}

FileUploadSession::~FileUploadSession() {
  // The easy handle is never left in the multi handle (RunTransfer removes it),
  // so the two may go in either order; the connection closes with the multi.
  State->Easy.reset();
  State->Multi.reset();
}

FileUploadResult FileUploadSession::Upload(std::string_view remoteName, std::string_view bytes) {
  return Run(remoteName, bytes, false);
}

FileUploadResult FileUploadSession::Connect() { return Run({}, {}, true); }

FileUploadResult FileUploadSession::Run(std::string_view remoteName, std::string_view bytes, bool connectOnly) {
  const FileServerSettings& settings = State->Settings;
  if (const CURLcode init = EnsureCurl(); init != CURLE_OK) {
    return UploadRefused(TransferError::Other, std::string("The upload client could not start: ") + curl_easy_strerror(init));
  }
  std::string whyNot;
  const auto target = ParseTarget(settings.Url, whyNot);
  if (!target) {
    return UploadRefused(TransferError::InvalidRequest, "Invalid server URL: " + whyNot);
  }
  const bool sftp = target->Scheme == "sftp";
  if (!sftp && target->Scheme != "ftp" && target->Scheme != "ftps") {
    return UploadRefused(TransferError::InvalidRequest, "Unsupported scheme \"" + target->Scheme + "\" for an upload");
  }
  if (!target->Path.empty() && target->Path != "/") {
    return UploadRefused(TransferError::InvalidRequest, "The server URL must not hold a path; the folder is set apart");
  }
  while (!remoteName.empty() && remoteName.front() == '/') remoteName.remove_prefix(1);
  if (!connectOnly && (remoteName.empty() || remoteName.back() == '/')) {
    return UploadRefused(TransferError::InvalidRequest, "No remote file name to upload to");
  }
  if (settings.HostKeyPolicy != SshHostKeyPolicy::AcceptAny && sftp && settings.KnownHostsFile.empty()) {
    return UploadRefused(TransferError::InvalidRequest, "No known-hosts file is set to check the server's key");
  }

  if (!State->Multi) State->Multi.reset(curl_multi_init());
  if (!State->Easy) {
    State->Easy.reset(curl_easy_init());
  } else {
    curl_easy_reset(State->Easy.get());  // keeps the connection the multi handle caches
  }
  CURL* easy = State->Easy.get();
  if (!easy || !State->Multi) return UploadRefused(TransferError::Other, "The upload client could not start: out of memory");

  const std::string url =
      target->Scheme + "://" + target->Host + ":" + target->Port + RemotePath(sftp, settings.Folder, remoteName);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  UploadSource source{bytes};
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp");
  if (connectOnly) {
    // The folder's URL without a body: FTP logs in and changes into the
    // folder; SFTP logs in. The connection stays for the uploads that follow.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OnUploadRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  }
  curl_easy_setopt(easy, CURLOPT_USERNAME, settings.User.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.Password.c_str());
  if (settings.CreateMissingFolders) {
    curl_easy_setopt(easy, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  }
  if (settings.ConnectTimeout > milliseconds(0)) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(ClampedMs(settings.ConnectTimeout), 1L));
  }
  // FTP: passive mode is libcurl's default (EPSV, then PASV).
  if (sftp) {
    long authTypes = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    if (!settings.SshPrivateKeyFile.empty()) {
      authTypes |= CURLSSH_AUTH_PUBLICKEY;
      curl_easy_setopt(easy, CURLOPT_SSH_PRIVATE_KEYFILE, settings.SshPrivateKeyFile.c_str());
      if (!settings.SshPublicKeyFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSH_PUBLIC_KEYFILE, settings.SshPublicKeyFile.c_str());
      }
      curl_easy_setopt(easy, CURLOPT_KEYPASSWD, settings.SshKeyPassphrase.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_SSH_AUTH_TYPES, authTypes);
    if (settings.HostKeyPolicy != SshHostKeyPolicy::AcceptAny) {
      curl_easy_setopt(easy, CURLOPT_SSH_KNOWNHOSTS, settings.KnownHostsFile.c_str());
      curl_easy_setopt(easy, CURLOPT_SSH_KEYFUNCTION, &OnHostKey);
      curl_easy_setopt(easy, CURLOPT_SSH_KEYDATA, const_cast<SshHostKeyPolicy*>(&settings.HostKeyPolicy));
    }
  }
  Activity activity;
  WatchActivity(easy, activity);

  const Limits limits{settings.ConnectTimeout, settings.ResponseTimeout, settings.IdleTimeout};
  const Outcome outcome = RunTransfer(State->Multi.get(), easy, limits, settings.Cancel, activity);
  FileUploadResult result;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0) {
    result.BytesSent = static_cast<std::uint64_t>(sent);
  }
  if (outcome.Own == TransferError::None && outcome.Code == CURLE_OK) return result;
  ErrorContext context;
  context.Where = &*target;
  context.Detail = errorBuffer;
  context.Timeouts = &limits;
  auto [kind, text] = DescribeFailure(easy, outcome, TransferError::None, context);
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return result;
}

FileUploadResult UploadFile(const FileServerSettings& server, std::string_view remoteName, std::string_view bytes) {
  FileUploadSession session(server);
  return session.Upload(remoteName, bytes);
}

}  // namespace sentrova::platform
