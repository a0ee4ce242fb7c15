#pragma once
// The stop of the request a connection of the HTTP server handles, as its
// handler sees it (HttpConnection::StopToken): requested when the server
// stops, and when the connection ends while the request is handled (its
// client has gone: nobody will read the answer), so that a handler waiting on
// something it can cancel (a statement) lets its thread go.
//
// Its state is made only when the handler asks for the token; a request whose
// handler never asks costs a lock at its start and one at the connection's
// end. Threads: Token on the handler's thread; Begin and End on the
// connection's I/O thread; the server's stop on the thread that stops it.

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/ThreadSafety.h"

namespace sentrova::platform::http_server {

class RequestStop {
public:
  RequestStop() = default;
  RequestStop(const RequestStop&) = delete;
  RequestStop& operator=(const RequestStop&) = delete;

  // A new request is to be handled: what the last one made is let go (a
  // token of it still held is never requested by this connection again).
  void Begin() {
    std::unique_ptr<std::stop_callback<Forward>> link;
    {
      TMutexLock guard(Lock);
      Ended = false;
      if (!Source) return;
      link = std::move(Link);
      Source.reset();
    }
    // Outside the lock: a server stop forwarding on another thread is waited for.
  }

  // The token of the request now handled, linked to server (the server's
  // stop); made at the first call. Already requested when the connection
  // has ended.
  std::stop_token Token(const std::stop_token& server) {
    std::stop_source made;
    {
      TMutexLock guard(Lock);
      if (Source) return Source->get_token();
      Source.emplace();
      made = *Source;
      if (!Ended) {
        // Runs at once, here, when the server is stopping already.
        Link = std::make_unique<std::stop_callback<Forward>>(server, Forward{made});
        return made.get_token();
      }
    }
    made.request_stop();
    return made.get_token();
  }

  // The connection has ended: the request's stop is requested, its callbacks
  // run on this thread, outside the lock.
  void End() {
    std::stop_source source = std::stop_source(std::nostopstate);
    {
      TMutexLock guard(Lock);
      Ended = true;
      if (!Source) return;
      source = *Source;
    }
    source.request_stop();
  }

private:
  struct Forward {
    std::stop_source Target;
    void operator()() noexcept { Target.request_stop(); }
  };

  TMutex Lock;
  std::optional<std::stop_source> Source GUARDED_BY(Lock);
  std::unique_ptr<std::stop_callback<Forward>> Link GUARDED_BY(Lock);
  bool Ended GUARDED_BY(Lock) = false;
};

}  // namespace sentrova::platform::http_server
