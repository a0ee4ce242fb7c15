#pragma once
// The outgoing HTTP/HTTPS client over libcurl, which stays in platform/'s
// .cpp files (HttpClient.cpp, AsyncHttpClient.cpp and their libcurl glue,
// CurlTransfer and CurlHttp). The request and result types are in
// HttpClientTypes.h, the asynchronous way in AsyncHttpClient.h; FTP and SFTP
// uploads are in FileUpload.h.
//
// An HTTP request goes out one of two ways, with the same options and the
// same results:
//   - SendHttpRequest runs on the calling thread and returns the outcome; any
//     number of threads may send at once, each with transfer state of its own.
//   - SendHttpRequestAsync returns at once; an I/O loop drives the transfer
//     and hands its outcome to the caller's completion: the caller's own loop
//     for plain HTTP to an address sent from one (LoopHttpClient.h, which
//     speaks as libcurl does), else the process's HTTP client threads ("HTTP
//     client", an IoContexts set of a few loops, started on first use). A
//     transfer that waits for a slow peer holds a socket, not a thread.
// Both share libcurl's one-time global set-up, which the first call performs
// (never a static initialiser), and one cache of DNS answers; asynchronous
// transfers also resume TLS sessions of earlier ones with the same settings.
//
// Failures of the transfer itself (no connection, TLS refused, time-out) are
// results, not exceptions: the result's Error holds a one-line text meant for
// the drivers' logs, which names the server as host:port but never the whole
// URL (a query may carry tokens). An HTTP answer of any status, 4xx and 5xx
// included, is a transport success. Exceptions only leave SendHttpRequest when
// a callback of the caller throws; the call is then abandoned and the
// exception rethrown on the calling thread (SendHttpRequestAsync makes it an
// Aborted result instead).
//
// Proxies are libcurl's: the environment's http_proxy, https_proxy and
// no_proxy apply.

#include <string>

#include "platform/HttpClientTypes.h"

namespace sentrova::platform {

// Sends the request and waits for the whole answer (or the failure). Any
// thread may call it; concurrent calls share nothing but the caches.
HttpClientResult SendHttpRequest(const HttpClientRequest& request);

// The origin a request to url reaches, read as the client reads the URL:
// "scheme://host:port" with scheme and host in lower case and the scheme's
// default port filled in ("https://example.org:443"). Empty for a URL the
// client refuses (no http or https scheme, unreadable). What one peer gave
// (a session cookie) is kept under its origin and sent back only there. Any
// thread.
std::string HttpOrigin(const std::string& url);

}  // namespace sentrova::platform
