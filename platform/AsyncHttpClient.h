#pragma once
// The asynchronous way of sending an HTTP request (see HttpClient.h for both
// ways and what they share): the process's HTTP client threads ("HTTP
// client", an IoContexts set of a few loops, started on first use) drive
// every transfer, many per thread, and hand each outcome to the caller's
// completion. A transfer that waits for a slow peer holds a socket, not a
// thread.

#include <cstddef>
#include <functional>

#include "platform/HttpClientTypes.h"

namespace sentrova::platform {

// At most this many asynchronous transfers are under way at once; later ones
// wait in order, without a socket, for one to end, and their time-outs run
// from their start. A burst towards a slow service thus cannot take every
// descriptor of the process.
inline constexpr std::size_t kHttpClientMaxRunningTransfers = 1024;

// The completion of SendHttpRequestAsync: called once with the outcome, on
// the HTTP client thread that drove the transfer (the process has a few, each
// driving many transfers). It must only hand the result on (post it to a pool, fulfil a
// promise) and must not block or throw; what it throws is dropped.
using HttpClientDone = std::function<void(HttpClientResult result)>;

// Starts the request and returns at once; done follows with the same outcome
// SendHttpRequest would have returned. The request is copied (or moved) in;
// its Cancel token ends the transfer promptly with TransferError::Cancelled,
// also while it waits for a place (kHttpClientMaxRunningTransfers).
// Any thread. Only when the client threads cannot be started (or the process
// is ending) is done called at once, on the calling thread, with a failure
// (TransferError::Other). Transfers still running when the process exits are
// ended without a call of their done.
void SendHttpRequestAsync(HttpClientRequest request, HttpClientDone done);

// Asynchronous transfers whose done has not returned yet; for tests and
// diagnostics. Any thread.
std::size_t HttpClientTransfersInFlight();

}  // namespace sentrova::platform
