#pragma once
// The completion of an asynchronous HTTP transfer and the bound on transfers
// under way, shared by the asynchronous way in (AsyncHttpClient.h) and the
// loop client beneath it (LoopHttpClient.h), which neither includes the other.

#include <cstddef>
#include <functional>

#include "platform/HttpClientTypes.h"

namespace sentrova::platform {

// At most this many asynchronous transfers are under way at once on the HTTP
// client threads, and as many on the callers' loops; later ones wait in
// order, without a socket, for one to end, and their time-outs run from their
// start (a loop transfer beyond the bound goes to the HTTP client threads and
// waits there). A burst towards a slow service thus cannot take every
// descriptor of the process.
inline constexpr std::size_t kHttpClientMaxRunningTransfers = 1024;

// The completion of SendHttpRequestAsync: called once with the outcome, on
// the loop thread that drove the transfer (the caller's own, or one of the
// HTTP client threads), never before SendHttpRequestAsync has returned
// (except when the client cannot start, below). It must not block or throw:
// it hands the result on (post it to a pool, fulfil a promise), or reads it
// within bounds; what it throws is dropped.
using HttpClientDone = std::function<void(HttpClientResult result)>;

}  // namespace sentrova::platform
