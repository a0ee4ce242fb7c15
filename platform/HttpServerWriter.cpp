// The writing of one connection of the HTTP server layer (see HttpServerWriter.h).

#include "platform/HttpServerWriter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/post.hpp>
#include <future>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace sentrova::platform::http_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Slices of a long write, so that the write time-out bounds a stall rather
// than the whole transfer.
constexpr std::size_t kWriterSlice = 256 * 1024;
// Queued chunks written together by one system call, at most.
constexpr std::size_t kWriterGatheredChunks = 16;

}  // namespace

template <class Stream>
ConnectionWriter<Stream>::ConnectionWriter(std::shared_ptr<ServerRuntime> runtime, tcp::socket socket,
                                           const HttpServerConfig& config)
    : ConnectionOutput(config.StreamQueueBytes, config.StreamGatherTime),
      Runtime(std::move(runtime)),
      Executor(socket.get_executor()),
      Transport(std::move(socket)),
      WriteTimeout(Executor),
      GatherTimeout(Executor),
      WriteLimit(config.WriteTimeout) {}

template <class Stream>
void ConnectionWriter<Stream>::EnqueueInternal(std::string bytes, std::function<void(bool)> done, bool last) {
  std::function<void(bool)> written;
  {
    TMutexLock lock(Mutex);
    if (!Closed) {
      written = EnqueueLocked(std::move(bytes), std::move(done), last);
      done = nullptr;
    }
  }
  if (written) written(true);
  if (done) done(false);
}

template <class Stream>
bool ConnectionWriter<Stream>::BlockingWrite(std::string bytes, bool onOwnThread) {
  if (onOwnThread) {
    // The thread that would write is this one: queue and go on.
    TMutexLock lock(Mutex);
    if (Closed) return false;
    (void)EnqueueLocked(std::move(bytes), nullptr, false);
    return true;
  }
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  std::function<void(bool)> written;
  {
    TMutexLock lock(Mutex);
    if (Closed) return false;
    written = EnqueueLocked(std::move(bytes), [done](bool ok) { done->set_value(ok); }, false);
  }
  if (written) written(true);
  return result.get();
}

template <class Stream>
void ConnectionWriter<Stream>::SendAtOnce() {
  if constexpr (!IsTls) {
    TMutexLock lock(Mutex);
    if (Closed) return;
    const int on = 1;
    ::setsockopt(Transport.Lowest().native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
}

template <class Stream>
std::function<void(bool)> ConnectionWriter<Stream>::EnqueueLocked(std::string bytes, std::function<void(bool)> done,
                                                                  bool last) {
  std::size_t sent = 0;
  if constexpr (!IsTls) {
    // Nothing waits before these bytes: they go to the system at once, from
    // the calling thread, without a trip through the loop (an answer on its
    // loop, a handler's own write from its thread, an event's answer to its
    // stream from the event's own thread). Taken whole, they are written:
    // their done goes back to be told out of the lock. What the socket does
    // not take now is queued as before. The socket stays open meanwhile: the
    // connection marks itself closed under this lock before it closes the
    // socket.
    if (!Writing && Output.Empty()) {
      sent = SendNow(Transport.Lowest().native_handle(), bytes, last);
      if (sent == bytes.size()) return done;
    }
  }
  Output.Push(IoChunk(std::move(bytes)), std::move(done), sent);
  if (!Writing) {
    Writing = true;
    asio::post(Executor, [self = WriterSelf()] { self->WriteNext(); });
  }
  return nullptr;
}

template <class Stream>
void ConnectionWriter<Stream>::EndGatherAt(Clock::time_point due) {
  asio::post(Executor,
             [self = WriterSelf(), due] { self->GatherTimeout.ArmAt(due, [self] { self->WriteGathered(); }); });
}

// What was gathered joins the queue as one chunk, and the next gather time
// starts.
template <class Stream>
void ConnectionWriter<Stream>::WriteGathered() {
  {
    TMutexLock lock(Mutex);
    if (Closed) return;  // what was held back went with the close
    GatherStart = Clock::now();
    Output.ReleaseHeld();
    if (Writing) return;  // the write under way takes it next
    Writing = true;
  }
  WriteNext();  // after what it writes, a close asked for meanwhile goes on
}

// The chunks waiting by then go out together, up to a slice (a stream's
// parts that piled up while a write was under way cost one system call, not
// one each). A chunk's bytes stay in place until it has gone: only this
// thread takes chunks off the queue.
template <class Stream>
void ConnectionWriter<Stream>::WriteNext() {
  std::array<std::string_view, kWriterGatheredChunks> gathered;
  std::array<asio::const_buffer, kWriterGatheredChunks> parts;
  std::size_t count = 0;
  {
    TMutexLock lock(Mutex);
    if (Closed) return;
    count = Output.Gather(gathered, kWriterSlice);
    if (count == 0) Writing = false;
  }
  for (std::size_t at = 0; at < count; ++at) parts[at] = asio::buffer(gathered[at].data(), gathered[at].size());
  if (count == 0) return WritesDrained();
  // A client that stops reading cannot hold the connection.
  WriteTimeout.Arm(WriteLimit, [self = WriterSelf()] { self->WriteFailed(); });
  const auto written = [self = WriterSelf()](error_code ec, std::size_t bytes) {
    self->WriteTimeout.Disarm();
    if (ec) return self->WriteFailed();
    std::vector<WriteQueue::Done> done;
    if (!self->TakeWritten(bytes, done)) return;
    for (auto& tell : done) tell(true);
    self->WriteDone();
    self->WriteNext();
  };
  if (count == 1) {
    Transport.Io().async_write_some(parts[0], written);
  } else {
    Transport.Io().async_write_some(std::span<const asio::const_buffer>(parts.data(), count), written);
  }
}

template class ConnectionWriter<tcp::socket>;
template class ConnectionWriter<asio::ssl::stream<tcp::socket>>;

}  // namespace sentrova::platform::http_server
