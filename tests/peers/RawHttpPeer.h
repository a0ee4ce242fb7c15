#pragma once
// A loopback peer that speaks bytes rather than HTTP: it records every
// request exactly as it arrived and answers with scripted bytes (in parts,
// with pauses, then an orderly close or a reset), so that tests can pin the
// bytes a client sends and feed it answers no well-behaved server writes.
//
//   sentrova::testing::RawHttpPeer peer;
//   peer.Answer({RawStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
//   ... send to peer.Url("/path") ...
//   EXPECT_EQ(peer.Requests().back(), "GET /path HTTP/1.1\r\n...");
//
// Connections are served one at a time, in arrival order, on a thread of the
// peer's own. A request is read up to the end of its head, and then as many
// body bytes as its Content-Length names, before the answer begins.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::testing {

// One step of an answer.
struct RawStep {
  enum class Kind { Send, Pause, Reset, Repeat };
  Kind What = Kind::Send;
  std::string Bytes{};
  std::chrono::milliseconds Length{0};

  static RawStep Send(std::string bytes) { return {Kind::Send, std::move(bytes), {}}; }
  static RawStep Pause(std::chrono::milliseconds length) { return {Kind::Pause, {}, length}; }
  // Ends the connection with a reset (RST) instead of the orderly close.
  static RawStep Reset() { return {Kind::Reset, {}, {}}; }
  // Sends bytes again and again, for as long as the client takes them (a
  // hostile peer's endless answer): the step ends when the client has gone.
  static RawStep Repeat(std::string bytes) { return {Kind::Repeat, std::move(bytes), {}}; }
};

class RawHttpPeer {
public:
  // Listens on 127.0.0.1 (a free port); every connection is answered with an
  // orderly close and nothing else until Answer says otherwise.
  RawHttpPeer();
  // Stops listening, cuts a pause short and waits for the peer's thread.
  ~RawHttpPeer();
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  std::uint16_t Port() const;
  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(std::string_view path = "/") const;

  // The steps that answer every later request, after which the connection is
  // closed (unless a step reset it). Any thread.
  void Answer(std::vector<RawStep> steps);
  // The bytes of every request so far, in arrival order. Any thread.
  std::vector<std::string> Requests() const;
  // Waits until at least count requests have been read; false on time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  void ClearRequests();

private:
  struct Impl;
  std::unique_ptr<Impl> State;
};

}  // namespace sentrova::testing
