#pragma once
// The open monitoring streams of the Event interface. A stream is a
// multipart answer of open length that carries every combined answer for its
// client's digest; it is written by whoever completes an answer (through its
// monitor node) and by one keep-alive thread, never by a thread of its own.
//
// The keep-alive thread ("Monitoring streams") wakes every CheckInterval: a
// stream whose session is gone is ended, and one that has sent nothing for
// KeepAliveInterval gets {"Data": "Keep-alive"}. A stream whose client reads
// too slowly to take what is queued (the server's stream queue bound, which
// counts what already waits, so one large answer never trips it) is closed
// and logged rather than let answers pile up without end.
//
// A stream holds one of the server's connection slots for as long as it
// lives, and the cap (MaxConnections) never closes one for room on its own:
// the server layer asks for one (StreamForRoom) only when the cap needs room
// and nothing else may give it. Then one session, or one client address (an
// IPv6 one by its /64), that holds more than half of the slots in streams
// gives up its oldest, its slot the new connection's at once (the server
// layer still writes what is queued on it, within the linger time, and then
// ends it): of the address that holds the most, or when no address holds
// more than half, of the session that holds the most. So a site of many
// operators behind one address keeps every stream while the cap has room, a
// client that holds the cap with streams still leaves room for another
// address's log-in, and a client that opens its stream anew is never
// refused.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Threads.h"

namespace sentrova::platform {
class HttpStream;
}  // namespace sentrova::platform

namespace sentrova::bridge {

class TBridgeRequestMonitor;
class TPlatewiseAuthSessionList;
struct TPlatewiseRequestContext;

class TMonitoringStreams {
public:
  static constexpr std::chrono::milliseconds DefaultKeepAliveInterval{5000};
  static constexpr std::chrono::milliseconds DefaultCheckInterval{1000};

  // monitor and sessions are the server's; both outlive this object.
  // maxConnections is the server's connection cap.
  TMonitoringStreams(TBridgeRequestMonitor& monitor, TPlatewiseAuthSessionList& sessions, std::size_t maxConnections,
                     std::chrono::milliseconds keepAliveInterval = DefaultKeepAliveInterval,
                     std::chrono::milliseconds checkInterval = DefaultCheckInterval);
  // Ends every stream still open and stops the keep-alive thread.
  ~TMonitoringStreams();
  TMonitoringStreams(const TMonitoringStreams&) = delete;
  TMonitoringStreams& operator=(const TMonitoringStreams&) = delete;

  // Turns the request's connection into a stream for digest (the one that
  // passed the session check) and session sessionId, then returns: the stream
  // lives on without the handler. The node is registered before the head is
  // queued, so a client that has the head receives every answer completed
  // from then on. False when the connection could not become a stream (it is
  // gone) or the streams are stopping. Any handler thread.
  bool Open(TPlatewiseRequestContext& context, const std::string& digest, std::int32_t sessionId);

  // Streams open now.
  std::size_t Count() const;
  // Whether session sessionId has a stream open (one not already ending to
  // make room). Takes only the registry's own lock: the session list asks
  // it under its lock (TPlatewiseAuthSessionList::SetStreamQuery). Any thread.
  bool HasStreamOf(std::int32_t sessionId) const;
  // The streams one session, and one address, may hold when the cap needs
  // room: half the cap.
  std::size_t MaxStreamsPerHolder() const;

  // The stream that gives up its slot when the cap needs room (see above),
  // no longer counted from now on; null when no session or address holds
  // more than its half. Logged. For the server layer's accept path
  // (platform::HttpServerConfig::StreamForRoom): any thread, never waits
  // beyond this object's lock.
  std::shared_ptr<platform::HttpStream> StreamForRoom();
  // Whether StreamForRoom would answer a stream now. Any thread, without a lock.
  bool MayMakeRoom() const;

  // Waits until every open stream has written what is queued for it (or has
  // ended), at most until deadline; true when all have. For an orderly stop:
  // answers already handed to a stream go out before the connections close.
  bool WaitUntilWritten(std::chrono::steady_clock::time_point deadline) const;

private:
  struct TState;
  std::shared_ptr<TState> State;
  std::unique_ptr<core::TProcThread> KeepAliveThread;
};

}  // namespace sentrova::bridge
