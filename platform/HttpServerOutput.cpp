#include "platform/HttpServerOutput.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sentrova::platform::http_server {

std::size_t ConnectionOutput::StreamQueuedBytes() {
  TMutexLock lock(Mutex);
  return QueuedBytes;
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

bool ConnectionOutput::TakeWritten(std::size_t bytes, std::vector<std::function<void(bool)>>& done) {
  TMutexLock lock(Mutex);
  if (Closed) return false;
  QueuedBytes -= bytes;
  while (!Queue.empty()) {
    Chunk& front = Queue.front();
    const std::size_t taken = std::min(bytes, front.Bytes.size() - front.Written);
    front.Written += taken;
    bytes -= taken;
    if (front.Written < front.Bytes.size()) break;
    if (front.Done) done.push_back(std::move(front.Done));
    Queue.pop_front();
  }
  return true;
}

void ConnectionOutput::CloseOutput(std::deque<Chunk>& failed, std::function<void()>& onClosed) {
  TMutexLock lock(Mutex);
  Closed = true;
  QueuedBytes = 0;
  failed.swap(Queue);
  Gathered.clear();
  onClosed = std::move(OnClosed);
}

void ConnectionOutput::NotifyClosed() {
  TMutexLock lock(Mutex);
  ClosedSignal.notify_all();
}

}  // namespace sentrova::platform::http_server
