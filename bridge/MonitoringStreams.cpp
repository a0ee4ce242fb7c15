#include "bridge/MonitoringStreams.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <map>
#include <unordered_map>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

#include "bridge/BridgeRequestManager.h"
#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/PlatewiseWebUtils.h"
#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/GeneralHelpers.h"
#include "platform/HttpServer.h"
#include "platform/ThreadSafety.h"
#include "platform/TickCount.h"

namespace sentrova::bridge {

namespace {
constexpr const char* keepAliveData = R"({"Data": "Keep-alive"})";
}  // namespace

// One open stream.
struct TMonitoringStream {
  std::shared_ptr<platform::HttpStream> Stream;
  std::shared_ptr<TBridgeRequestMonitorNode> Node;
  std::int32_t SessionId = 0;
  std::string Peer;
  std::array<unsigned char, 16> Address{};  // the key of Peer, as the server layer weighs a sender
  bool Counted = false;                     // in the state's counts (not yet ended or chosen for room)
  std::atomic<std::uint32_t> LastSend{0};  // tick of the last part queued
  std::atomic<bool> OverflowLogged{false};

  // Queues one part per text, in one write; a stream whose client cannot keep
  // up is ended.
  void Send(std::span<const std::string> texts) {
    std::string parts;
    for (const std::string& text : texts) parts += TPlatewiseServerUtils::MultipartPart(kJsonContentType, text);
    if (parts.empty()) return;
    switch (Stream->Write(std::move(parts))) {
      case platform::HttpStream::WriteResult::Queued:
        LastSend.store(platform::GetTickCount());
        break;
      case platform::HttpStream::WriteResult::Full:
        if (!OverflowLogged.exchange(true)) {
          TPlatewiseLog::Log(kServerLogSource, "Interface Events - Monitoring stream of " + Peer +
                                            " does not keep up with its answers; closed");
        }
        Stream->Close();
        break;
      case platform::HttpStream::WriteResult::Closed:
        break;
    }
  }
};

// Shared with the streams' close callbacks, which may run on an I/O thread
// after the owner has begun to go.
struct TMonitoringStreams::TState {
  TState(TBridgeRequestMonitor& monitor, TPlatewiseAuthSessionList& sessions, std::chrono::milliseconds keepAlive,
         std::chrono::milliseconds check)
      : Monitor(monitor), Sessions(sessions), KeepAliveInterval(keepAlive), CheckInterval(check) {}

  TBridgeRequestMonitor& Monitor;
  TPlatewiseAuthSessionList& Sessions;
  const std::chrono::milliseconds KeepAliveInterval;
  const std::chrono::milliseconds CheckInterval;

  std::size_t MaxPerHolder = 1;  // set before any stream opens
  // Sessions and addresses that hold more than MaxPerHolder streams (see
  // BeyondShareFrom), read without the lock.
  std::atomic<std::size_t> BeyondShare{0};

  mutable platform::TMutex Lock;
  std::condition_variable Wake;  // the keep-alive thread is to end
  std::vector<std::shared_ptr<TMonitoringStream>> Streams GUARDED_BY(Lock);
  // The streams counted against each session and each address, oldest first.
  std::unordered_map<std::int32_t, std::list<std::shared_ptr<TMonitoringStream>>> BySession GUARDED_BY(Lock);
  std::map<std::array<unsigned char, 16>, std::list<std::shared_ptr<TMonitoringStream>>> ByAddress GUARDED_BY(Lock);
  bool Stopping GUARDED_BY(Lock) = false;
  bool KeepAliveEnds GUARDED_BY(Lock) = false;

  void CountLocked(const std::shared_ptr<TMonitoringStream>& stream) REQUIRES(Lock) {
    const auto add = [this, &stream](auto& held) REQUIRES(Lock) {
      held.push_back(stream);
      if (held.size() == MaxPerHolder + 1) BeyondShare.fetch_add(1);
    };
    add(BySession[stream->SessionId]);
    add(ByAddress[stream->Address]);
    stream->Counted = true;
  }

  void UncountLocked(const std::shared_ptr<TMonitoringStream>& stream) REQUIRES(Lock) {
    if (!stream->Counted) return;
    stream->Counted = false;
    const auto drop = [this, &stream](auto& map, const auto& key) REQUIRES(Lock) {
      const auto found = map.find(key);
      if (found == map.end()) return;
      if (found->second.size() == MaxPerHolder + 1) BeyondShare.fetch_sub(1);
      found->second.remove(stream);
      if (found->second.empty()) map.erase(found);
    };
    drop(BySession, stream->SessionId);
    drop(ByAddress, stream->Address);
  }

  // The stream that gives up its slot when the cap needs room: the oldest of
  // the address that holds the most, when that is more than its half, else
  // of the session that holds the most, when that is; uncounted from now on.
  // holder: what it held, for the log.
  std::shared_ptr<TMonitoringStream> ForRoomLocked(std::string& holder) REQUIRES(Lock) {
    if (BeyondShare.load() == 0) return nullptr;
    const auto most = [](const auto& map) {
      return std::ranges::max_element(map, {}, [](const auto& entry) { return entry.second.size(); });
    };
    std::shared_ptr<TMonitoringStream> oldest;
    if (const auto address = most(ByAddress); address != ByAddress.end() && address->second.size() > MaxPerHolder) {
      oldest = address->second.front();
      holder = "its address holds " + std::to_string(address->second.size());
    } else if (const auto session = most(BySession);
               session != BySession.end() && session->second.size() > MaxPerHolder) {
      oldest = session->second.front();
      holder = "its session holds " + std::to_string(session->second.size());
    }
    if (oldest) UncountLocked(oldest);
    return oldest;
  }

  // A stream has ended: its node leaves the monitor. Any thread.
  void Remove(const std::shared_ptr<TMonitoringStream>& stream) {
    {
      platform::TMutexLock guard(Lock);
      if (Stopping) return;  // the owner takes every stream apart itself
      UncountLocked(stream);
      std::erase(Streams, stream);
    }
    Monitor.RemoveNode(stream->Node);
  }

  bool SessionExists(std::int32_t id) {
    std::lock_guard guard(Sessions);
    return Sessions.LocateSession(id) != nullptr;
  }

  // The keep-alive thread's round: ends streams whose session is gone and
  // sends keep-alive parts to quiet ones. No lock of ours is held while it
  // writes or looks up sessions.
  void Check() {
    std::vector<std::shared_ptr<TMonitoringStream>> streams;
    {
      platform::TMutexLock guard(Lock);
      streams = Streams;
    }
    const auto keepAlive = static_cast<std::uint32_t>(KeepAliveInterval.count());
    for (const auto& stream : streams) {
      if (!SessionExists(stream->SessionId)) {
        stream->Stream->Close();
        continue;
      }
      if (core::GetElapsedTicks(stream->LastSend.load()) >= keepAlive) {
        const std::string keepAlivePart[] = {keepAliveData};
        stream->Send(keepAlivePart);
      }
    }
  }

  void Run() {
    for (;;) {
      {
        platform::TUniqueLock guard(Lock);
        if (Wake.wait_for(guard.Native(), CheckInterval, [this]() REQUIRES(Lock) { return KeepAliveEnds; })) return;
      }
      try {
        Check();
      } catch (...) {
        // Out of memory in one round; the next one tries again.
      }
    }
  }
};

TMonitoringStreams::TMonitoringStreams(TBridgeRequestMonitor& monitor, TPlatewiseAuthSessionList& sessions,
                                       std::size_t maxConnections, std::chrono::milliseconds keepAliveInterval,
                                       std::chrono::milliseconds checkInterval)
    : State(std::make_shared<TState>(monitor, sessions, keepAliveInterval, checkInterval)) {
  State->MaxPerHolder = std::max<std::size_t>(1, maxConnections / 2);
  KeepAliveThread = std::make_unique<core::TProcThread>("Monitoring streams", [state = State] { state->Run(); });
}

TMonitoringStreams::~TMonitoringStreams() {
  {
    platform::TMutexLock guard(State->Lock);
    State->KeepAliveEnds = true;
  }
  State->Wake.notify_all();
  KeepAliveThread.reset();  // waits for the thread
  std::vector<std::shared_ptr<TMonitoringStream>> streams;
  {
    platform::TMutexLock guard(State->Lock);
    State->Stopping = true;
    streams.swap(State->Streams);
    State->BySession.clear();
    State->ByAddress.clear();
  }
  for (const auto& stream : streams) {
    stream->Stream->Close();
    State->Monitor.RemoveNode(stream->Node);
  }
}

bool TMonitoringStreams::Open(TPlatewiseRequestContext& context, const std::string& digest, std::int32_t sessionId) {
  auto stream = std::make_shared<TMonitoringStream>();
  stream->SessionId = sessionId;
  stream->Peer = context.Request.PeerAddress;
  stream->Address = ClientAddressKey(stream->Peer).Bytes;
  stream->Node = State->Monitor.AddNode(digest);
  TPlatewiseServerUtils::PrepareMultiPartResponseHeader(context);
  stream->Stream = context.Connection.OpenStream(context.Response);
  if (!stream->Stream) {
    State->Monitor.RemoveNode(stream->Node);
    return false;
  }
  stream->LastSend.store(platform::GetTickCount());
  {
    platform::TMutexLock guard(State->Lock);
    if (State->Stopping) {
      stream->Stream->Close();
      State->Monitor.RemoveNode(stream->Node);
      return false;
    }
    State->Streams.push_back(stream);
    State->CountLocked(stream);
  }
  // The node holds the stream through its sink until it is shut down; the
  // stream's close callback holds the stream record only weakly.
  stream->Node->Attach([raw = stream.get()](std::span<const std::string> texts) { raw->Send(texts); });
  stream->Stream->SetOnClosed([weakState = std::weak_ptr<TState>(State), weakStream = std::weak_ptr(stream)] {
    const auto state = weakState.lock();
    const auto closed = weakStream.lock();
    if (state && closed) state->Remove(closed);
  });
  return true;
}

std::size_t TMonitoringStreams::Count() const {
  platform::TMutexLock guard(State->Lock);
  return State->Streams.size();
}

bool TMonitoringStreams::HasStreamOf(std::int32_t sessionId) const {
  platform::TMutexLock guard(State->Lock);
  return State->BySession.contains(sessionId);
}

std::size_t TMonitoringStreams::MaxStreamsPerHolder() const { return State->MaxPerHolder; }

std::shared_ptr<platform::HttpStream> TMonitoringStreams::StreamForRoom() {
  std::shared_ptr<TMonitoringStream> making;
  std::string holder;
  {
    platform::TMutexLock guard(State->Lock);
    if (State->Stopping) return nullptr;
    making = State->ForRoomLocked(holder);
  }
  if (!making) return nullptr;
  // The server layer ends it; its close callback takes it out of the
  // monitor and the list.
  TPlatewiseLog::LogThrottled(kServerLogSource, "Interface Events - Monitoring stream of " + making->Peer +
                                                    " ended to make room at the connection cap: " + holder +
                                                    " streams, more than half the cap");
  return making->Stream;
}

bool TMonitoringStreams::MayMakeRoom() const { return State->BeyondShare.load() != 0; }

bool TMonitoringStreams::WaitUntilWritten(std::chrono::steady_clock::time_point deadline) const {
  // Only at a stop, and briefly: a short poll keeps the stream layer free of
  // a notification no one else needs.
  for (;;) {
    std::vector<std::shared_ptr<TMonitoringStream>> streams;
    {
      platform::TMutexLock guard(State->Lock);
      streams = State->Streams;
    }
    const bool written = std::ranges::all_of(
        streams, [](const auto& stream) { return !stream->Stream->IsOpen() || stream->Stream->QueuedBytes() == 0; });
    if (written) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace sentrova::bridge
