#pragma once
// What takes one connection's bytes to its socket, for the HTTP server layer:
// the connection's write queue (HttpServerOutput.h) goes out in gathered
// writes, slice by slice under the write time-out; a plain connection sends
// bytes that nothing waits before at once from the calling thread; a stream's
// gather time ends on the connection's loop; a handler that took the
// connection over writes through it and waits. A base of the connection
// (HttpServerConnection.cpp), which owns the exchange and its end: the writer
// tells it when a write fails, after each write, and when nothing is left to
// write. Includes Asio: for the server layer's .cpp files only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/HttpServerOutput.h"
#include "platform/HttpServerTransport.h"
#include "platform/HttpServerTypes.h"
#include "platform/ThreadSafety.h"
#include "platform/TimedIo.h"

namespace sentrova::platform::http_server {

struct ServerRuntime;  // HttpServerConnection.h

// Stream is the plain socket or the TLS stream over it (ConnectionTransport).
// Its members are the connection's I/O thread's, but where a call says any
// thread; the queue and its flags are ConnectionOutput's, under its lock.
template <class Stream>
class ConnectionWriter : public ConnectionOutput {
public:
  static constexpr bool IsTls = ConnectionTransport<Stream>::IsTls;

protected:
  // runtime: the loops of the server that accepted socket, kept while the
  // socket lives.
  ConnectionWriter(std::shared_ptr<ServerRuntime> runtime, boost::asio::ip::tcp::socket socket,
                   const HttpServerConfig& config);

  // Queues bytes after what waits; done is told whether they were written
  // (failed at once when the connection has closed); last: nothing is
  // written after them (the connection closes). Any thread.
  void EnqueueInternal(std::string bytes, std::function<void(bool)> done, bool last = false);

  // A handler's own write, after it took the connection over: waits until
  // the bytes are written; false when they were not (the connection closed).
  // onOwnThread: the handler runs on the connection's I/O thread (inline),
  // which would write them: they are queued and the call goes on.
  bool BlockingWrite(std::string bytes, bool onOwnThread);

  // Small writes leave without waiting for the acknowledgement of earlier
  // ones (no Nagle delay), for a plain connection that writes more than its
  // one answer: a stream, an answer after a "100 Continue". Any thread: the
  // socket stays open while the lock is held and it is not closed.
  void SendAtOnce();

  // The connection, for the writes' completions to keep it alive.
  virtual std::shared_ptr<ConnectionWriter> WriterSelf() = 0;
  // A write failed, or its time-out passed: the connection ends.
  virtual void WriteFailed() = 0;
  // A write took bytes off the queue (a next request held back by the
  // answers before it may go on).
  virtual void WriteDone() = 0;
  // The queue is empty and no write is under way (a close asked for may go on).
  virtual void WritesDrained() = 0;

  const std::shared_ptr<ServerRuntime> Runtime;  // first: outlives the sockets below
  boost::asio::any_io_executor Executor;  // the connection's I/O context
  ConnectionTransport<Stream> Transport;
  OperationTimeout WriteTimeout;  // each slice of a write
  OperationTimeout GatherTimeout;  // the end of a stream's gather time

private:
  std::function<void(bool)> EnqueueLocked(std::string bytes, std::function<void(bool)> done, bool last) override
      REQUIRES(Mutex);
  void EndGatherAt(Clock::time_point due) override;
  // The I/O thread, at the end of a gather time.
  void WriteGathered();
  // Writes what is queued; on the I/O thread.
  void WriteNext();

  const std::chrono::milliseconds WriteLimit;  // the configuration's WriteTimeout
};

extern template class ConnectionWriter<boost::asio::ip::tcp::socket>;
extern template class ConnectionWriter<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

}  // namespace sentrova::platform::http_server
