// The HTTP exchange over libcurl (see CurlHttp.h).

#include "platform/CurlHttp.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/AsciiText.h"

namespace sentrova::platform::curl {

namespace {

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

}  // namespace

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
  context.Detail = errorBuffer;
  context.Timeouts = &limits;
  if (request.ClientCertificate) context.CertificateFile = request.ClientCertificate->File;
  context.CaFile = request.CaFile;
  auto [kind, text] = DescribeFailure(easy, outcome, exchange.Stopped, context);
  result.ErrorKind = kind;
  result.Error = std::move(text);
  return std::move(result);
}

}  // namespace sentrova::platform::curl
