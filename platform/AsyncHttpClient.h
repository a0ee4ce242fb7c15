#pragma once
// The asynchronous way of sending an HTTP request (see HttpClient.h for both
// ways and what they share): a transfer runs on an I/O loop, many per loop,
// and its outcome goes to the caller's completion there. A caller on an I/O
// loop (an IoContexts thread: the HTTP server's, for a handler that runs
// inline) has plain HTTP to an address run on its own loop by the loop client
// (LoopHttpClient.h), from the connect to the completion without a hand-over
// to another thread; everything else (TLS, host names, authentication, a
// proxy, ...) and every other caller's request goes to the process's HTTP
// client threads ("HTTP client", an IoContexts set of a few loops, started on
// first use), which drive it through libcurl. Both speak to the peer and
// report alike. A transfer that waits for a slow peer holds a socket, not a
// thread.

#include <cstddef>

#include "platform/HttpClientDone.h"
#include "platform/HttpClientTypes.h"

namespace sentrova::platform {

// Starts the request and returns at once; done follows with the same outcome
// SendHttpRequest would have returned. The request is read during the call:
// copied (or moved) in for the HTTP client threads, turned into its bytes at
// once by the loop client. Its Cancel token ends the transfer promptly with TransferError::Cancelled,
// also while it waits for a place (kHttpClientMaxRunningTransfers).
// Any thread. Only when the client threads cannot be started (or the process
// is ending) is done called at once, on the calling thread, with a failure
// (TransferError::Other). Transfers still running when the process exits are
// ended without a call of their done.
void SendHttpRequestAsync(const HttpClientRequest& request, HttpClientDone done);
void SendHttpRequestAsync(HttpClientRequest&& request, HttpClientDone done);

// Asynchronous transfers whose done has not returned yet; for tests and
// diagnostics. Any thread.
std::size_t HttpClientTransfersInFlight();

}  // namespace sentrova::platform
