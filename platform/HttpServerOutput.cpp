#include "platform/HttpServerOutput.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sentrova::platform::http_server {

HttpStream::WriteResult ConnectionOutput::StreamWrite(std::string bytes) {
  TMutexLock lock(Mutex);
  if (Closed) return HttpStream::WriteResult::Closed;
  // The bound is on what waits already: a client that reads is never cut
  // off for one large write, one that does not fills up and is told so.
  if (Output.Full()) return HttpStream::WriteResult::Full;
  if (StreamGather == Clock::duration::zero()) {
    (void)EnqueueLocked(std::move(bytes), nullptr, false);
    return HttpStream::WriteResult::Queued;
  }
  if (Output.Holding()) {
    Output.Hold(std::string_view(bytes));
    return HttpStream::WriteResult::Queued;
  }
  const auto now = Clock::now();
  if (!Writing && Output.Empty() && now - GatherStart >= StreamGather) {
    // The stream was quiet: these bytes go at once, and those that follow
    // within the gather time wait for its end.
    GatherStart = now;
    (void)EnqueueLocked(std::move(bytes), nullptr, false);
    return HttpStream::WriteResult::Queued;
  }
  Output.Hold(std::move(bytes));
  EndGatherAt(GatherStart + StreamGather);
  return HttpStream::WriteResult::Queued;
}

std::size_t ConnectionOutput::QueuedBytes() {
  TMutexLock lock(Mutex);
  return Output.Bytes();
}

bool ConnectionOutput::StreamOpen() {
  TMutexLock lock(Mutex);
  return !Closed;
}

void ConnectionOutput::StreamSetOnClosed(std::function<void()> callback) {
  {
    TMutexLock lock(Mutex);
    if (!Closed) {
      OnClosed = std::move(callback);
      return;
    }
  }
  if (callback) callback();
}

std::size_t ConnectionOutput::SendNow(int fd, std::string_view bytes, bool last) {
  const int more = last ? MSG_MORE : 0;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT | more);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  return sent;
}

bool ConnectionOutput::TakeWritten(std::size_t bytes, std::vector<WriteQueue::Done>& done) {
  TMutexLock lock(Mutex);
  if (Closed) return false;
  // A stream is polled (Write answers Full): nobody to tell it may go on.
  Output.Take(bytes, done);
  return true;
}

void ConnectionOutput::CloseOutput(std::vector<WriteQueue::Done>& failed, std::function<void()>& onClosed) {
  TMutexLock lock(Mutex);
  Closed = true;
  Output.Clear(failed);
  onClosed = std::move(OnClosed);
}

void ConnectionOutput::NotifyClosed() {
  TMutexLock lock(Mutex);
  ClosedSignal.notify_all();
}

}  // namespace sentrova::platform::http_server
