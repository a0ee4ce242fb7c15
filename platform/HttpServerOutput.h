#pragma once
// The writing side of one connection of the HTTP server layer: what it still
// has to write, shared by its I/O thread, the handler's thread and the handles
// of a stream, and the handle a handler gets for a stream. The connection's
// writer (HttpServerWriter.h) writes the queue out on its socket and the
// connection (HttpServerConnection.cpp) closes it; what needs no socket is
// here, a stream's gathering of its writes included. The queue is the
// platform's write queue (IoBuffers.h); a stream's bound is its high water
// mark.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpServerTypes.h"
#include "platform/IoBuffers.h"
#include "platform/ThreadSafety.h"

namespace sentrova::platform::http_server {

// The write queue of one connection, under its lock, and the calls of a
// stream handle. A base of the connection: the connection takes the lock
// for its own steps too.
class ConnectionOutput {
public:
  using Clock = std::chrono::steady_clock;

  ConnectionOutput(std::size_t streamQueueLimit, Clock::duration streamGather)
      : StreamGather(streamGather), Output(WaterMarks{streamQueueLimit, streamQueueLimit}) {}
  virtual ~ConnectionOutput() = default;
  ConnectionOutput(const ConnectionOutput&) = delete;
  ConnectionOutput& operator=(const ConnectionOutput&) = delete;

  // -- The stream handle's side ---------------------------------------------

  // Queues a stream's bytes, or holds them back for the end of the gather
  // time under way (see StreamGatherTime). Any thread.
  HttpStream::WriteResult StreamWrite(std::string bytes);
  // Ends the stream once what is queued has been written.
  virtual void StreamClose() = 0;
  // Ends the stream, its slot a new connection's from now on (the accept
  // path makes room at the cap): what is queued is still written, within
  // the linger time (HttpServerConfig::LingerTime, at most ReadTimeout), and
  // the connection then closes. False, doing nothing, when the connection
  // has closed already (its slot is free) or gave its slot up before. Any
  // thread.
  virtual bool StreamGiveUpSlot() = 0;
  // Bytes queued and not yet written. Any thread.
  std::size_t QueuedBytes();
  bool StreamOpen();
  void StreamSetOnClosed(std::function<void()> callback);

protected:
  // Queues bytes to be written after what waits; done is told whether they
  // were written; last: nothing is written after them (the connection
  // closes). The writer's, which writes the queue out. Bytes the system
  // took whole at once are written already: their done comes back, for the
  // caller to tell (true) once out of the lock.
  [[nodiscard]] virtual std::function<void(bool)> EnqueueLocked(std::string bytes, std::function<void(bool)> done,
                                                                bool last) REQUIRES(Mutex) = 0;
  // The gather time under way ends at due: what was held back then joins the
  // queue. The writer's, which keeps the timer on its loop. Any thread.
  virtual void EndGatherAt(Clock::time_point due) = 0;

  // What the socket fd takes of bytes now, without waiting; a failure takes
  // nothing (the queued write that follows meets it and ends the connection).
  // Last bytes are held for the close that follows them (MSG_MORE): the
  // close, or the shutdown of our side before a drain, sends them at once.
  // Under the lock: the socket stays open while it is held and the output is
  // not closed.
  std::size_t SendNow(int fd, std::string_view bytes, bool last) REQUIRES(Mutex);

  // Counts bytes that a write took off the front of the queue: chunks
  // written whole leave it (empty ones too: they take no bytes), and their
  // completions are added to done, to be told outside the lock. False,
  // taking nothing, once the output is closed.
  bool TakeWritten(std::size_t bytes, std::vector<WriteQueue::Done>& done);

  // Marks the output closed before the socket is (writers on other threads
  // send on it only under the lock, while it is not closed) and hands out
  // what waited: the completions of the queued chunks, to be failed, and the
  // close callback.
  void CloseOutput(std::vector<WriteQueue::Done>& failed, std::function<void()>& onClosed);

  // Wakes whoever waits for the close (HttpConnection::WaitUntilClosed).
  void NotifyClosed();

  // Copied: a stream handle may outlive the server, and a closed stream never
  // reaches the server again.
  const Clock::duration StreamGather;  // see StreamGatherTime

  TMutex Mutex;
  std::condition_variable ClosedSignal;
  bool Closed GUARDED_BY(Mutex) = false;
  bool Writing GUARDED_BY(Mutex) = false;
  // Full once the configuration's StreamQueueBytes wait. A stream's writes
  // of the gather time under way (see StreamGatherTime) are held back in it;
  // the time started with the last write that went.
  WriteQueue Output GUARDED_BY(Mutex);
  Clock::time_point GatherStart GUARDED_BY(Mutex){};
  std::function<void()> OnClosed GUARDED_BY(Mutex);
};

// The handle a handler gets for a stream; letting the last copy go ends the
// stream after what is queued.
class StreamHandle final : public HttpStream {
public:
  explicit StreamHandle(std::shared_ptr<ConnectionOutput> connection) : Target(std::move(connection)) {}
  ~StreamHandle() override { Target->StreamClose(); }

  WriteResult Write(std::string bytes) override { return Target->StreamWrite(std::move(bytes)); }
  bool IsOpen() const override { return Target->StreamOpen(); }
  void Close() override { Target->StreamClose(); }
  void SetOnClosed(std::function<void()> callback) override { Target->StreamSetOnClosed(std::move(callback)); }
  std::size_t QueuedBytes() const override { return Target->QueuedBytes(); }
  // See ConnectionOutput::StreamGiveUpSlot; for the accept path.
  bool GiveUpSlot() { return Target->StreamGiveUpSlot(); }

private:
  std::shared_ptr<ConnectionOutput> Target;
};

}  // namespace sentrova::platform::http_server
