#pragma once
// What the HTTP server layer hands its handlers and takes from its owner:
// requests, answers, the connection and streams of open length, bindings and
// the configuration (see HttpServer.h for the server and what it does per
// connection).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpHeaders.h"
#include "platform/TlsContext.h"

namespace sentrova::platform {

// Largest request body the layer accepts. Posted events carry plate images,
// so this is far above the HTTP library's default of 1 MiB.
inline constexpr std::size_t kHttpMaxBodyBytes = 64u * 1024u * 1024u;
// Largest request line plus header block.
inline constexpr std::size_t kHttpMaxHeaderBytes = 64u * 1024u;
// The most bytes after a request's head that the layer holds without taking
// them as body: the lines that frame a chunked body (a chunk's size line with
// its extensions, the trailer lines after the last chunk). A request that
// passes it is answered 400 and its connection closed.
inline constexpr std::size_t kHttpMaxFramingBytes = 16u * 1024u;
inline constexpr std::chrono::milliseconds kHttpDefaultReadTimeout{60000};
// The TLS handshake and the request head together.
inline constexpr std::chrono::milliseconds kHttpDefaultHeadTimeout{30000};
// After a grace period, a body slower than this is dropped (looked at when
// its bytes would no longer keep it, whether or not more come).
inline constexpr std::size_t kHttpDefaultMinBodyBytesPerSecond = 1024;
inline constexpr std::chrono::milliseconds kHttpDefaultBodyGracePeriod{10000};
// The window over which a body's rate is judged: bytes sent ahead of the rate
// keep a body for at most this long (30 KiB at the default rate), so that a
// client that sent much at first cannot trickle for hours on it. Long enough
// for a client that was sending faster than the rate to ride out a stall of
// its network (TCP's retransmission back-off after four or five losses in a
// row) without being cut.
inline constexpr std::chrono::milliseconds kHttpDefaultBodyRateWindow{30000};
inline constexpr std::size_t kHttpDefaultMaxConnections = 10000;
// How long a connection just accepted is spared at the connection cap while
// its first read (a TLS connection's handshake) is not done.
inline constexpr std::chrono::milliseconds kHttpDefaultFirstReadGrace{2000};
inline constexpr std::chrono::milliseconds kHttpDefaultRoomAfterWaiting{500};
// A connection that has sent its last answer waits this long (at most the
// read time-out) for the client to close before closing itself, reading and
// dropping what the client still sends. Closing with unread input would make
// the system reset the connection, which can destroy the answer on its way.
inline constexpr std::chrono::milliseconds kHttpDefaultLingerTime{2000};
inline constexpr std::size_t kHttpDefaultHandlerThreads = 64;
// Bytes a stream may have queued and not yet written before Write answers
// Full. A write is taken whole while less than this waits, so a stream holds at
// most this plus one write.
inline constexpr std::size_t kHttpDefaultStreamQueueBytes = 4u * 1024u * 1024u;
// A write that makes no progress for this long ends the connection, so that a
// client that stops reading cannot hold a thread for ever.
inline constexpr std::chrono::milliseconds kHttpDefaultWriteTimeout{60000};
// The label of an answer whose handler left the content type empty.
inline constexpr std::string_view kHttpDefaultContentType = "text/html; charset=utf-8";
// The TLS cipher list (TLS 1.2 and below) used unless the configuration names another.
inline constexpr std::string_view kHttpDefaultCipherList = kTlsDefaultServerCipherList;

// Thrown by HttpServer::Start; what() says why the server could not start.
class HttpServerError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One request as the layer read it. Nothing is URL-decoded: the caller decodes
// what it needs, in the way it needs.
struct HttpRequest {
  std::string Method;    // as sent, e.g. "GET"
  std::string Target;    // the raw request target, e.g. "/Interfaces/Event?AuthData=x"
  std::string Document;  // the path of the target without the query, still encoded;
                         // for an absolute target ("http://host/p?q") the path "/p"
  std::string Query;     // the text after the first "?", raw; empty when none
  HttpHeaders Headers;   // as sent, in order
  std::string Body;      // the body bytes (chunked bodies already joined)
  int Version = 11;      // the HTTP version of the request line: 10 or 11
  std::uint16_t LocalPort = 0;  // the port of the binding that accepted the connection
  bool Tls = false;             // the binding is a TLS one
  // The subject of the certificate the client presented and the server
  // verified (one line, RFC 2253 form, e.g. "CN=Client,O=Org"); empty when the
  // binding asks for none or the client sent none (see HttpTlsSettings).
  std::string ClientCertificateSubject;
  std::string PeerAddress;      // the client's IP address as text
  std::uint16_t PeerPort = 0;
};

// The answer a handler fills in. The layer sends:
//   HTTP/1.1 <Status> <reason>\r\n
//   Content-Type: <ContentType, else a Content-Type in Headers, else kHttpDefaultContentType>\r\n
//   Content-Length: <size of Body>\r\n
//   Connection: close\r\n         (none when the connection stays open for the
//                                  next request, see HttpServerConfig::KeepAlive;
//                                  "keep-alive" to an HTTP/1.0 client then)
//   <the other lines of Headers, in order>\r\n
//   \r\n
//   <Body, unless the request was HEAD>
// Lines of Headers named Content-Type, Content-Length, Connection or
// Transfer-Encoding are not sent: the layer decides those. CR and LF inside
// header names and values are sent as blanks, so a value cannot add lines.
struct HttpResponse {
  int Status = 200;
  // The reason text of the status line. Unset: the standard text ("OK",
  // "Not Found"). Set to empty: the status line ends with the code and one blank.
  std::optional<std::string> Reason;
  std::string ContentType;
  HttpHeaders Headers;
  std::string Body;
  // Kept by the layer for as long as it holds the answer: until its last byte
  // has been written to the client, or the connection has ended (a client
  // that does not read keeps it until the write time-out drops it). For an
  // owner that bounds the answers it has in memory (what one holds of that
  // bound goes with this). Such an answer always goes through the
  // connection's write queue.
  std::shared_ptr<const void> Holding;
};

// A stream of open length that outlives its handler: writes are queued and
// sent by the I/O threads, so no thread waits on a slow client. Any thread may
// use it. The stream ends when its last handle goes, when Close is called (after
// what is queued), when the client goes (even only its sending side), when a
// write makes no progress for the write time-out, or when the server stops.
class HttpStream {
public:
  enum class WriteResult {
    Queued,  // will be sent in order after what is queued
    Full,    // not queued: the stream's queue bound or more is waiting already
    Closed,  // not queued: the stream has ended
  };

  virtual ~HttpStream() = default;

  // Queues bytes to be written as they are. Never blocks.
  virtual WriteResult Write(std::string bytes) = 0;
  // Bytes queued and not yet written.
  virtual std::size_t QueuedBytes() const = 0;
  virtual bool IsOpen() const = 0;
  // Ends the stream once what is queued has been written.
  virtual void Close() = 0;
  // Called once when the stream has ended, on an I/O thread with no lock of
  // the layer held; at once, on the calling thread, when it already has. It
  // may use the stream (writes then answer Closed).
  virtual void SetOnClosed(std::function<void()> callback) = 0;
};

// The connection a request came in on, for a handler that writes its answer
// itself (a stream of open length). Only the handler's thread, during the
// handler call, may use it; the layer owns it.
//
// Once WriteHead or WriteRaw has been called the handler has taken the
// connection over: the layer sends nothing of its own afterwards (not even a
// 500 when the handler then throws) and closes the connection when the
// handler returns.
class HttpConnection {
public:
  virtual ~HttpConnection() = default;

  // Writes the head of an answer of open length:
  //   HTTP/1.1 <Status> <reason>\r\n
  //   Content-Type: <as for HttpResponse>\r\n
  //   <every line of Headers as given, in order>\r\n
  //   \r\n
  // followed by Body when it is not empty. Unlike a normal answer there is no
  // Content-Length and no Connection line unless Headers holds one. Returns
  // false when the write failed; the connection is then closed.
  virtual bool WriteHead(const HttpResponse& head) = 0;

  // Writes bytes as they are. Blocks until they are handed to the socket, at
  // most the write time-out without progress. Returns false when the write
  // failed (the client has gone, the time-out passed, or the server is
  // stopping); the connection is then closed and every later write fails.
  virtual bool WriteRaw(std::string_view bytes) = 0;

  // False once a write failed, the connection was reset or failed, or the
  // server is stopping; once the handler has taken the connection over, also
  // once the client has ended what it sends (a half-close counts). A client
  // that ends what it sends after its request, before the answer (HTTP/1.1
  // allows a half-close then), is still open: it may read the answer, and
  // until something is written to it nothing tells that from a close. Does
  // not block.
  virtual bool IsOpen() = 0;

  // Sleeps up to timeout, waking early when the connection ends (as IsOpen
  // says) or the server stops. Returns true when the connection is over
  // (IsOpen() is false).
  virtual bool WaitUntilClosed(std::chrono::milliseconds timeout) = 0;

  // Requested when the server stops, and when the connection ends while its
  // request is handled (it was reset or failed, a write failed; as IsOpen
  // says): the client will read no answer. A handler that waits on
  // something of its own can wake with it (std::condition_variable_any's
  // stop_token waits, or a std::stop_callback, whose end waits for a callback
  // under way); callbacks run on the thread that calls Stop, or on an I/O
  // thread, and must not block. Each request of a kept-alive connection has
  // a token of its own.
  virtual std::stop_token StopToken() const = 0;

  // Takes the connection over for a stream written after the handler returns:
  // queues the head (as WriteHead writes it) and answers the stream. Returns
  // null when the connection can no longer be written to.
  virtual std::shared_ptr<HttpStream> OpenStream(const HttpResponse& head) = 0;
};

// Called once per request, on a handler thread; many calls run at once, so
// whatever it reaches must be thread-safe. The response arrives with
// its defaults (200, standard reason, no content type, empty body).
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&, HttpConnection&)>;

struct HttpBinding {
  std::uint16_t Port = 0;  // 0 picks a free port; see HttpServer::BoundPorts
  bool Tls = false;
  std::string Address = "0.0.0.0";  // any IPv4 address; "127.0.0.1" for loopback only
};

// TLS for the bindings flagged Tls: the TLS unit's server settings (see
// TlsServerSettings for the files and the cipher list rule). The files are
// read by Start when at least one binding is a TLS one; a failure is an
// HttpServerError with the TLS unit's text. A cipher list that selects nothing
// falls back to OpenSSL's default (HttpServer::CipherListFallbackUsed).
using HttpTlsSettings = TlsServerSettings;

struct HttpServerConfig {
  std::vector<HttpBinding> Bindings;
  HttpTlsSettings Tls;
  std::chrono::milliseconds ReadTimeout = kHttpDefaultReadTimeout;
  std::chrono::milliseconds WriteTimeout = kHttpDefaultWriteTimeout;
  std::chrono::milliseconds HeadTimeout = kHttpDefaultHeadTimeout;
  std::size_t MinBodyBytesPerSecond = kHttpDefaultMinBodyBytesPerSecond;  // 0: no minimum
  // How long after the head the minimum body rate starts to count.
  std::chrono::milliseconds BodyGracePeriod = kHttpDefaultBodyGracePeriod;
  // The rate is judged over this recent window, not since the head: every
  // moment after the grace period costs its share of the rate, and bytes
  // that came ahead of it pay for at most this long (see MinimumRate).
  std::chrono::milliseconds BodyRateWindow = kHttpDefaultBodyRateWindow;
  // Connections open at once, every binding together. At the cap a new
  // connection is taken by closing one that waits on its client (nothing
  // sent, part of a head, nothing since the last answer on a kept-alive
  // connection, a body of a sender not known, see SenderKnown, whose bytes
  // do not come, or the client's close after the last answer, see
  // LingerTime): of the peer address that has the most connections waiting
  // so (an IPv6 one by its first 64 bits; its streams and requests being
  // handled do not count), the one that has waited longest, and one
  // accepted after the new one only when that address has none else that
  // may go (see HttpServer.h). Holding a slot that way costs a
  // client only a socket, so such slots must not keep others out, and a
  // flood from one address closes its own. When none may, the peer address
  // with the most requests waiting for a handler thread gives up its newest
  // (answered 503 with Retry-After, then closed), so that waiting requests
  // cannot keep others out either; when none waits, a stream that its owner
  // gives up (see StreamForRoom) ends. Only when none may do new connections
  // wait (see HttpServer.h).
  std::size_t MaxConnections = kHttpDefaultMaxConnections;
  // At the cap, a connection just accepted is not closed to make room until
  // its first read (a TLS connection's handshake) is done or this has
  // passed: a client's new connection cannot be closed before it could send.
  // Only the newest few are spared so (of an address, of an I/O thread),
  // and one past this counts for none: a stalled one takes no new one's
  // place.
  std::chrono::milliseconds FirstReadGrace = kHttpDefaultFirstReadGrace;
  // At the cap, while requests wait for a handler, how long a connection
  // must have waited on its client this time before it is closed for room
  // rather than a waiting request refused: its head or body is most likely
  // on its way (a few round trips of a slow link).
  std::chrono::milliseconds RoomAfterWaiting = kHttpDefaultRoomAfterWaiting;
  // How long a connection whose last answer is written waits for its client
  // to close (at most ReadTimeout). Meanwhile it waits on its client: at the
  // cap it is among those closed to make room.
  std::chrono::milliseconds LingerTime = kHttpDefaultLingerTime;
  // Whether a connection serves more than one request. Off: every answer
  // says "Connection: close" and the connection closes after it. On: after a
  // complete answer (a 500 for a handler that threw included) the connection
  // reads the client's next request when the request allowed that (HTTP/1.1
  // without "Connection: close", HTTP/1.0 with "Connection: keep-alive"),
  // once no more than 64 KiB of the answers before it wait to be written (a
  // client that sends requests without reading their answers holds one
  // answer, not all of them); it waits for that request's first bytes up to
  // ReadTimeout, and its head must then arrive within HeadTimeout. An idle connection counts against
  // MaxConnections, and at the cap it is among those closed to make room. The layer's own 400 and 413, a connection a handler took
  // over, and every connection once the server stops, still close.
  bool KeepAlive = false;
  std::size_t IoThreads = 0;  // 0: one per core
  // The handlers the requests of one sender run at once: one peer address
  // (IPv6: its /64), which is all a single client gets, as many as it sends
  // up to this. The pool has SpareHandlerThreads more, so that while one
  // sender holds all it may, the others still find threads. Its further
  // requests wait, in order, for a thread to free: a thread that frees goes
  // to the sender with requests waiting that runs the fewest, in turn among
  // those that run as few (see HttpHandlerQueue.h). A request that waits is
  // never refused for its sender: it waits until its turn, until its
  // connection is reset or fails, until the server stops, or until the
  // connection cap needs its slot and its sender has the most waiting (see
  // MaxConnections).
  std::size_t HandlerThreads = kHttpDefaultHandlerThreads;
  // Threads beyond HandlerThreads, which no single sender can take. Unset: an
  // eighth of HandlerThreads, at least one. 0: none (one sender may hold
  // every thread).
  std::optional<std::size_t> SpareHandlerThreads;
  // The requests of every sender together that may wait for a handler
  // thread; one beyond it is answered 503 at once ("The server is busy:
  // ...", with Retry-After) and its connection closed. Each waiting request
  // holds a connection, so the default, 0, takes MaxConnections: a bound no
  // deployment meets before its connection cap.
  std::size_t QueuedRequests = 0;
  // Requests whose handlers wait for something of the owner's that only so
  // many hold at once (the companion: the pooled connections of one
  // connection name): the class of a request, empty for none, asked once
  // its body has arrived and before it goes to the handler threads. At most
  // ClassHandlers of one class wait for a thread or run at once, and
  // SpareClassHandlers more for a sender that holds none of it; one beyond
  // is parked without a thread and without taking its sender's share, so
  // that the sender's requests of other classes are served meanwhile, until
  // a place of its class frees for it: a freed place goes to the sender with
  // requests parked there that holds the fewest of the class (see
  // HttpHandlerQueue.h). A parked request waits as a queued one does (its
  // client's end, the stop, the cap's room and QueuedRequests reach it).
  // Empty, or ClassHandlers 0: no classes. Called on an I/O thread: answer
  // from memory, without waiting, and cheaply (every request passes here).
  std::function<std::string(const HttpRequest&)> HandlerClass;
  std::size_t ClassHandlers = 0;
  std::size_t SpareClassHandlers = 0;
  std::size_t StreamQueueBytes = kHttpDefaultStreamQueueBytes;
  // How long a stream's writes may wait for the ones that follow, so that a
  // stream of many small writes costs the system one write per interval
  // instead of one per write: a write that finds the stream quiet for this
  // long goes out at once; those that come within it go out together at its
  // end, in order. Zero: every write goes out at once.
  std::chrono::microseconds StreamGatherTime{0};
  // Streams (HttpConnection::OpenStream) hold their slot for as long as they
  // live, and the cap never takes one on its own: their owner says which
  // may go. At the cap, when no connection waiting on its client and no
  // request waiting for a handler may give up its slot, the accept path asks
  // StreamForRoom for a stream of this server; the layer ends the one
  // answered and its slot is the new connection's at once (what is queued
  // on it is still written, within LingerTime, and then it closes, so that a
  // client that reads loses no answer queued for it).
  // Null: none may go now. StreamsMayMakeRoom says, cheaply, whether
  // StreamForRoom would answer one, so that a listener paused at the cap
  // accepts a new connection only then. Both are called on I/O threads
  // (and StreamsMayMakeRoom on the thread that ends a handler or a
  // connection) and must answer from memory, with no lock held for long and
  // no call into the layer. A stream whose handler has returned may be
  // asked for from then on. Empty: no stream ends for room.
  std::function<std::shared_ptr<HttpStream>()> StreamForRoom;
  std::function<bool()> StreamsMayMakeRoom;
  // The layer's own events (accept failures, the connection cap reached and
  // left), one line each; any thread. Empty: not logged.
  std::function<void(const std::string&)> Log;
  // Requests for which it answers true are handled on their I/O thread, which
  // saves the hand-over to a handler thread and back. Only for handlers that
  // never wait (no outside call, no lock held for long, no large body to
  // parse): while they run, the other connections of that thread wait. Their
  // blocking writes queue and return at once; WaitUntilClosed does not wait.
  // Empty: every request goes to the handler threads. Called on an I/O thread.
  std::function<bool(const HttpRequest&)> RunInline;
  // The largest body accepted for a request, asked once its head has arrived
  // (the request as read so far: no body, no client certificate) and before
  // any of its body is read; a larger answer counts as kHttpMaxBodyBytes. A
  // request that declares a longer body is answered 413 at once, before a
  // "100 Continue"; a chunked one as soon as its chunks pass the limit. Empty:
  // kHttpMaxBodyBytes for every request. Called on an I/O thread: answer from
  // memory, without waiting.
  std::function<std::size_t(const HttpRequest& head)> BodyLimit;
  // Asked when a head has arrived that announces a body, before BodyLimit and
  // before any of the body is read: an answer to send at once instead of
  // reading the body (no handler serves the path, the credentials of the
  // query do not pass), so that a body nobody will use never takes memory.
  // The connection closes after it. Empty, or no answer: the request goes on.
  // Called on an I/O thread: answer from memory, without waiting.
  std::function<std::optional<HttpResponse>(const HttpRequest& head)> AnswerBeforeBody;
  // The most body bytes that the requests of this server may hold in memory
  // together, from their heads until their handlers return. A body holds the
  // bytes that have arrived, not those its head declares, so that heads whose
  // bodies never come take nothing from the others. A request whose declared
  // length does not fit in what is left when its head arrives is answered 503
  // before its body is read; a body whose bytes pass what is left as they
  // arrive, at that moment. 0: no bound.
  std::size_t MaxBodyBytesInFlight = 0;
  // Whether the head alone has shown who sends the body that follows it
  // (credentials in the head that passed), asked once AnswerBeforeBody has
  // given no answer and before any of the body is read. A body whose sender
  // is not known holds its bytes within MaxUnknownSenderBodyBytes as well as
  // within MaxBodyBytesInFlight (503 beyond either, as above), so that bodies
  // anyone may send cannot take what the known senders need. Empty: every
  // sender counts as known. Called on an I/O thread: answer from memory,
  // without waiting.
  std::function<bool(const HttpRequest& head)> SenderKnown;
  // The share of MaxBodyBytesInFlight that the bodies of senders not known
  // (see SenderKnown) may hold together. 0: no share of their own.
  std::size_t MaxUnknownSenderBodyBytes = 0;
  // Whether a body belongs to the kept share, asked once AnswerBeforeBody has
  // given no answer and before SenderKnown and any of the body is read: bodies
  // that the others must never hold off (the bridge: the callbacks of outside
  // services that deliveries wait for). Such a body holds its bytes within
  // MaxKeptBodyBytes alone, which is set apart from MaxBodyBytesInFlight: the
  // other bodies, known senders or not, hold at most MaxBodyBytesInFlight
  // less MaxKeptBodyBytes together, so they can never take it, and the kept
  // ones never take from them (503 beyond their own share, as above). Empty,
  // or MaxKeptBodyBytes 0: no body is kept apart. Called on an I/O thread:
  // answer from memory, without waiting.
  std::function<bool(const HttpRequest& head)> KeptShare;
  // The part of MaxBodyBytesInFlight set apart for the bodies of KeptShare
  // (at most all of it but one byte, when MaxBodyBytesInFlight bounds).
  std::size_t MaxKeptBodyBytes = 0;
};

}  // namespace sentrova::platform
