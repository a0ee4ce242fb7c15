// The HTTP exchange over libcurl (see CurlHttp.h).

#include "platform/CurlHttp.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ExceptionText.h"
#include "platform/HostAddresses.h"

namespace sentrova::platform::curl {

namespace {

// libcurl hands every header line of every answer (interim ones and trailers
// included) to the exchange, and the body in parts; a return short of the
// size stops the transfer (CURLE_WRITE_ERROR).
size_t OnHeaderLine(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<HttpExchange*>(user);
  return exchange.ReadHeaderLine(std::string_view(buffer, size * count)) ? size * count : 0;
}

size_t OnBodyBytes(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<HttpExchange*>(user);
  return exchange.ReadBody(std::string_view(buffer, size * count)) ? size * count : 0;
}

// The caller's addresses of the URL's host name as libcurl's entry of its
// answers for host and port ("+HOST:PORT:ADDR,ADDR": the "+" lets the entry
// age in the shared cache as libcurl's own answers do, rather than stay for
// good), into resolve; none for a request without them or a host that is an
// address. An error text when the list cannot be made.
std::string ResolvedEntry(const HttpClientRequest& request, HeaderList& resolve) {
  resolve.reset();
  if (request.ResolvedAddresses.empty()) return {};
  std::string whyNot;
  const std::optional<Target> target = ParseTarget(request.Url, whyNot);
  if (!target || target->Host.empty() || target->Host.front() == '[' ||
      !HostAddresses(target->Host, true).empty()) {
    return {};  // an address, or a URL the transfer refuses with its own reason
  }
  std::string entry = "+" + target->Host + ":" + target->Port + ":";
  for (std::size_t i = 0; i < request.ResolvedAddresses.size(); ++i) {
    entry += (i == 0 ? "" : ",") + AddressText(request.ResolvedAddresses[i]);
  }
  if (!Append(resolve, entry)) return "Out of memory for the host's addresses";
  return {};
}

}  // namespace

std::string Configure(CURL* easy, const HttpClientRequest& request, HeaderList& headers, HeaderList& resolve,
                      HttpExchange& exchange, char* errorBuffer) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  // First, so that a handle used before never reads a list of its earlier
  // transfer (null clears it).
  if (std::string invalid = ResolvedEntry(request, resolve); !invalid.empty()) return invalid;
  curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());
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
  if (std::string invalid = http_client::CheckMethod(method); !invalid.empty()) return invalid;
  const bool sendsBody = http_client::SendsBody(request);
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
  std::vector<std::string> lines;
  if (std::string invalid = http_client::RequestHeaderLines(request, lines); !invalid.empty()) return invalid;
  bool listed = true;
  for (const std::string& line : lines) listed &= Append(headers, line);
  if (!listed) return "Out of memory for the header lines";
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  UseTlsPolicy(easy);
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
  // An answer the exchange ended itself is told in its own words.
  context.Detail = exchange.StopDetail.empty() ? errorBuffer : exchange.StopDetail.c_str();
  context.Timeouts = &limits;
  if (request.ClientCertificate) context.CertificateFile = request.ClientCertificate->File;
  context.CaFile = request.CaFile;
  auto [kind, text] = DescribeFailure(easy, outcome, exchange.Stopped, context);
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return std::move(result);
}

HttpClientResult AsyncOutcome(CURL* easy, const Target& target, const HttpClientRequest& request,
                              HttpExchange& exchange, const Outcome& outcome, const Limits& limits,
                              const char* errorBuffer) {
  HttpClientResult result;
  try {
    if (!exchange.Failure) result = HttpOutcome(easy, target, request, exchange, outcome, limits, errorBuffer);
  } catch (...) {
    exchange.Failure = std::current_exception();  // thrown by OnHeaders
  }
  if (exchange.Failure) {
    result = std::move(exchange.Result);
    result.ErrorKind = TransferError::Aborted;
    result.Error = "Transfer with " + target.HostPort() + " stopped by the caller: " + ExceptionText(exchange.Failure);
  }
  return result;
}

}  // namespace sentrova::platform::curl
