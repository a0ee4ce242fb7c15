#pragma once
// The HTTP/HTTPS server layer: one listening binding per configured port, TLS
// on the ports flagged for it, one request per connection ("Connection: close")
// unless HttpServerConfig::KeepAlive lets a connection serve the next ones.
//
// The types a handler sees (requests, answers, connections, streams, the
// configuration) are in HttpServerTypes.h, which this header includes. The
// socket machinery stays in the session (HttpServerSession.cpp: listening, the
// connection cap, stop) and the connection (HttpServerConnection.cpp, its
// writer HttpServerWriter.cpp), over
// the I/O loops of IoContexts.h and the TLS builder of TlsContext.h; these
// headers are free of it so that the dispatch code and its tests compile
// quickly.
//
// Threads: a fixed set of I/O threads (one per core unless configured) serve
// every connection asynchronously; handlers run on a bounded pool of handler
// threads, never on an I/O thread. A waiting connection, and a stream of open
// length (HttpStream), hold no thread.
//
// Per connection the layer:
//   - turns Nagle's algorithm off;
//   - runs the TLS handshake on TLS bindings (minimum TLS 1.2);
//   - reads one request: the TLS handshake and the whole request head must
//     arrive within HeadTimeout; each read waits at most ReadTimeout for the
//     next bytes; after a grace period the body must keep MinBodyBytesPerSecond
//     over the last BodyRateWindow, not on average since the head (looked at
//     on a timer, so a body that stops is dropped when it falls short, not at
//     the next bytes); a client that breaks any of these is dropped without
//     an answer;
//   - answers a malformed request 400 and a request whose body is larger than
//     kHttpMaxBodyBytes (or than HttpServerConfig::BodyLimit gives it) 413,
//     without calling the handler; before any of a body is read, gives the
//     answer HttpServerConfig::AnswerBeforeBody has for its head, if any, and
//     answers 503 a body that does not fit in what MaxBodyBytesInFlight leaves
//     (the bytes that arrived of the bodies being read, not their declared
//     lengths), and again once its own bytes pass it; a body whose sender its
//     head has not shown (HttpServerConfig::SenderKnown) the same within
//     MaxUnknownSenderBodyBytes; a body of the kept share
//     (HttpServerConfig::KeptShare) within MaxKeptBodyBytes alone, a part of
//     MaxBodyBytesInFlight that no other body may take;
//   - answers 400 a request that holds more than kHttpMaxFramingBytes after
//     its head unread (chunk lines and trailers that never end), and one whose
//     Transfer-Encoding does not end in chunked, names it twice, comes with a
//     Content-Length or in HTTP/1.0; 501 one that names another coding before
//     chunked (no other coding is undone); each closes the connection;
//   - answers "Expect: 100-continue" with "100 Continue" before reading the body;
//   - calls the handler on a handler thread and sends its response, or a 500
//     with an empty body when the handler throws (the exception's text never
//     reaches the client); the threads are shared by who sends
//     (HttpHandlerQueue.h): one peer address runs at most HandlerThreads
//     handlers, SpareHandlerThreads more are left for the others, and its
//     further requests wait in its own queue; a thread that frees goes to
//     the address with requests waiting that runs the fewest; a waiting
//     request is never refused for its address, only beyond QueuedRequests
//     waiting of all addresses together (by default MaxConnections) is one
//     answered 503 at once (and at the connection cap, below);
//   - while a request waits or is handled, watches for its connection's
//     reset or failure without reading (a client that only closed its
//     sending side after its request is answered): a waiting request is
//     dropped unhandled, a running handler sees IsOpen() false, its waits
//     wake and its StopToken() is requested, and the connection closes;
//   - closes the connection, or with KeepAlive reads the next request on it
//     once no more than 64 KiB of the answers before it wait to be written.
// A handler may instead take the connection over: WriteHead / WriteRaw write
// from the handler's thread, or OpenStream hands out a stream that any thread
// writes to without blocking after the handler has returned.
//
// At most MaxConnections connections are open at once (every binding
// together). At the cap a new connection takes the slot of an open one that
// waits on its client (sent nothing, part of a head, nothing since its last
// answer on a kept-alive connection, a body that a sender not known from
// its head is slow to send, or the client's close after the last answer),
// which is closed on its I/O thread: of the peer address with the most
// connections waiting so (its others do not count), the one that has
// waited longest;
// never one just accepted before its first read (or TLS handshake) within
// FirstReadGrace (the newest 8 of an address and 32 of an I/O thread are
// spared so; one past its grace, or older than those, is not), and one
// accepted after the new one (on whichever I/O
// thread) only when that address has none accepted before it that may go,
// nor will within that grace: then before a request or a stream gives its
// slot up. A connection whose
// request is handled or answered, a stream, and the body of a known sender
// keep their slots. When none may make room, the address with the most
// requests waiting for a handler thread gives up its newest (never one that
// runs): it is answered 503 with Retry-After and a text that says why
// (HttpRoomAnswer), its connection closed after the answer, and the new
// connection takes its slot; meanwhile a connection that began to wait on
// its client less than RoomAfterWaiting before (half a second; its head or
// body on its way) is not closed for room. When no request waits either, a stream that its
// owner gives up (HttpServerConfig::StreamForRoom) ends and the new
// connection takes its slot (what is queued on the stream is still written,
// within LingerTime, before it closes). When none may, the listeners stop accepting
// and new connections wait in the system's backlog (up to one per I/O
// thread, accepted as the last room went, waits held) until there is.
// A TLS connection makes its TLS stream (some 90 KB with its buffers) only
// once the client's first TLS record (its hello) is whole in the socket:
// until then it holds its socket and the connection's own state (about
// 4.6 KB), and what the client sent waits in the system's receive buffer.
// An accept that fails (out of descriptors) is logged once and retried after a
// short pause, so the server never stops accepting while it runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/HttpServerTypes.h"

namespace sentrova::platform {

// The server. Start, Stop and the destructor are for the owning thread (in the
// programs, the main service thread), never for a handler: Stop waits for
// every running handler, the caller's own included.
class HttpServer {
public:
  HttpServer(HttpServerConfig config, HttpHandler handler);
  // Stops the server when it runs (see Stop); never from one of its handlers.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Loads the TLS files (when a binding needs them) and binds every port, in
  // the order of the bindings, then starts accepting. Throws HttpServerError
  // when anything fails: a port in use (the message holds the socket error's
  // text), a certificate or key file that does not load, a bad address. After
  // a failed Start nothing listens and the server is stopped. Does nothing when
  // the server is already active. A stopped server may be started again.
  void Start();

  // Stops accepting, closes every listening socket, ends every open connection
  // (streams included: their writes fail, their waits wake and their stop token
  // is requested) and waits for every connection thread. No handler runs once
  // Stop has returned. A handler busy with something other than its connection
  // is waited for. Does nothing when the server is not active; throws
  // std::logic_error when called from one of the server's own handlers.
  void Stop();

  // Closes the listening sockets (new connections are refused) and leaves the
  // open ones, streams included, to go on until Stop. For a stop in two steps:
  // work in flight can still answer on its open connections. Owner thread.
  void StopAccepting();

  // For a stop that answers what the server has taken: closes the listening
  // sockets as StopAccepting does, serves no further request on a kept-alive
  // connection (each closes after its answer), and waits until every request
  // read whole has been answered (its answer's last byte written, or its
  // connection ended; those waiting for a handler thread are handled as
  // ever, and a handler that took its connection over or opened a stream
  // counts as answered once it returns), or until until. True when none is
  // left; false also when the server is not active. Stop ends what is left.
  // Owner thread.
  bool FinishRequests(std::chrono::steady_clock::time_point until);

  bool Active() const;

  // The ports actually bound, in the order of the bindings (a port 0 binding
  // reports the port the system picked). Empty while the server is stopped.
  std::vector<std::uint16_t> BoundPorts() const;

  // True when the configured cipher list selected nothing and OpenSSL's default
  // list is in use instead (see HttpTlsSettings). Meaningful after Start.
  bool CipherListFallbackUsed() const;

  // Connections accepted and not yet closed (streams included).
  std::size_t OpenConnectionCount() const;
  // Requests read whole that wait for a handler thread (see HandlerThreads).
  std::size_t WaitingRequestCount() const;

private:
  struct Impl;
  std::unique_ptr<Impl> State;
};

}  // namespace sentrova::platform
