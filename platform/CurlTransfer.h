#pragma once
// The libcurl glue under the outgoing clients (the synchronous and the
// asynchronous HTTP client, the FTP/SFTP uploader): libcurl's one-time set-up
// and shared caches, handle ownership, what a URL names, the activity watch
// behind our time-outs, the synchronous transfer loop, and the one reading of
// a transfer's outcome into a TransferError and its text.
//
// Includes libcurl: for platform/'s client units only.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/TransferError.h"

namespace sentrova::platform::curl {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libcurl's global set-up: once per process, on the first call's thread.
// Never undone: curl_global_cleanup is not safe while another thread might
// still transfer.
CURLcode EnsureCurl();

// The one share handle of the process (DNS answers, TLS sessions); null when
// libcurl could not make one. Made on first use, after EnsureCurl.
CURLSH* SharedHandle();

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiFree {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// The TLS unit's client policy (ApplyTlsClientPolicy: minimum TLS 1.2, the
// cipher rule) on every TLS context libcurl makes for easy's connections.
// libcurl itself still loads the CA file, the client certificate and its key
// from its own options, so that their failures keep libcurl's error codes
// (and the texts DescribeFailure makes of them). A context the policy refuses
// fails the connection as a TLS failure.
void UseTlsPolicy(CURL* easy);

// Appends a header line (libcurl copies the text); false when out of memory,
// the list then left as it was.
bool Append(HeaderList& list, const std::string& line);

// What a URL names, for validation and for error texts (host:port only: a
// URL's query may carry tokens that must not reach a log).
struct Target {
  std::string Scheme;  // lower case
  std::string Host;    // an IPv6 address in brackets
  std::string Port;    // the scheme's default when the URL names none
  std::string Path;    // as libcurl sends it in the request line
  std::string Query;   // without its "?"; empty when none
  bool HasQuery = false;
  bool HasUser = false;  // the URL carries a user name or password
  std::string HostPort() const { return Host + ":" + Port; }
};

// Reads url; a URL without scheme is refused rather than guessed.
std::optional<Target> ParseTarget(const std::string& url, std::string& whyNot);

// Our own time-outs (see HttpClientRequest); zero means none.
struct Limits {
  milliseconds Connect{0};
  milliseconds Response{0};
  milliseconds Idle{0};
};

// What libcurl's debug and pre-request callbacks report of one transfer; its
// driving thread only.
struct Activity {
  Clock::time_point Last;
  std::optional<Clock::time_point> ConnectedAt;
  // Told when ConnectedAt is first set (the asynchronous client starts the
  // response time-out's clock); null for the synchronous loop, which looks.
  void (*OnFirstConnect)(void* context) = nullptr;
  void* Context = nullptr;
};

// Hooks activity to a configured easy handle: every header, data and TLS
// record moving in either direction counts (the only place where
// control-channel traffic, FTP commands and TLS handshake records, is
// visible), and the first connection that stands (TLS and protocol login
// included) sets ConnectedAt.
void WatchActivity(CURL* easy, Activity& activity);

struct Outcome {
  CURLcode Code = CURLE_OK;
  TransferError Own = TransferError::None;  // set when our side ended the transfer
  std::string OwnText;                      // a failure of the multi interface
  bool Connected = false;
  // The system's error number of a failed connect; zero: libcurl's
  // (CURLINFO_OS_ERRNO) when a handle is given, else none.
  long OsError = 0;
};

// A duration as libcurl's long milliseconds.
long ClampedMs(milliseconds value);

// Runs easy to its end inside multi on the calling thread (the synchronous
// client and the uploader). The multi interface is used although the call is
// synchronous, so that the loop enforces our time-outs to the millisecond
// (libcurl's low-speed limit counts whole seconds and its total time-out
// would include the connect phase) and wakes at once when cancel fires
// (curl_multi_wakeup is safe from any thread). The handle leaves multi before
// the call returns.
Outcome RunTransfer(CURLM* multi, CURL* easy, const Limits& limits, const std::stop_token& cancel,
                    Activity& activity);

struct ErrorContext {
  const Target* Where = nullptr;  // null when the URL did not parse
  const char* Detail = "";        // libcurl's error buffer, or why the exchange ended the answer
  const Limits* Timeouts = nullptr;
  std::string CertificateFile;  // for client-certificate failures
  std::string CaFile;
};

// Turns a failed transfer's outcome into the result's kind and one-line text.
// stopped is the reason a callback of ours gave for ending it, if any. easy
// may be null (a transfer libcurl did not run: the outcome says it all).
std::pair<TransferError, std::string> DescribeFailure(CURL* easy, const Outcome& outcome, TransferError stopped,
                                                      const ErrorContext& context);

}  // namespace sentrova::platform::curl
