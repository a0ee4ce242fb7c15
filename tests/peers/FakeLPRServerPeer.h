#pragma once
// A plate-recognition processing server of our own, on loopback, for the
// tests of the recognition clients, sessions, manager and drivers.
//
// It speaks the binary command frame with its own frame writer and reader and
// its own block reader (blocks it writes come from tests/support/RawBlock.h):
// it calls nothing of the code under test, so encoder and decoder faults that
// mirror each other still show. Commands travel in the class form, as the
// clients' own commands do (enumerations and Booleans as member names).
//
// Each connection is served by a thread of its own: the server opens it with
// TCommCommandLPRLoginRequired (its nonce and version text), checks the
// Login's Auth (MD5 over UTF-8, upper-case hexadecimal, through OpenSSL:
// Auth = MD5(APIKey + "::" + MD5(NOnce + CNOnce))), answers health requests
// with its load figure, creates sessions (answer, then SessionReady), answers
// each frame of a session with an input-data answer and, by its plate mode,
// a plate record, deletes and clears sessions, and answers pings it sends
// with the pongs it counts. It can go silent (reads and answers nothing),
// stop reading, close every connection, refuse logins or session creation,
// and announce itself by unicast datagram in the announcement format.
//
// Threads: its own (one acceptor, one per connection); every reading and
// setting is safe from the test's thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sentrova::testing {

using FakeBytes = std::vector<std::uint8_t>;

// The frame of name with block (an empty block: no parameters, P = 0).
FakeBytes FakeCommandFrame(const std::string& name, const FakeBytes& block);

// One frame at the start of data: its size (the bytes it takes), 0 while it
// is incomplete, -1 when the bytes are not a frame.
struct FakeFrame {
  std::string Name;
  FakeBytes Block;
};
int ReadFakeCommandFrame(const std::uint8_t* data, std::size_t size, FakeFrame& frame);

// A block's values by name (the first of a name). False when the bytes are
// not a block.
struct FakeValue {
  std::uint8_t Type = 0;
  FakeBytes Data;
};
using FakeValues = std::map<std::string, FakeValue>;
bool ReadFakeBlock(const FakeBytes& block, FakeValues& values);
std::string FakeText(const FakeValues& values, const std::string& name);
std::int32_t FakeInteger(const FakeValues& values, const std::string& name);
double FakeDouble(const FakeValues& values, const std::string& name);

// MD5 of text as 32 upper-case hexadecimal digits (OpenSSL).
std::string FakeMD5(const std::string& text);

// One service entry of an announcement datagram.
struct FakeAnnouncedService {
  std::uint16_t Port = 0;
  std::string Network;
  std::string Service;
  std::uint8_t DataVersion = 1;
  FakeBytes Data;
};
// "QVXSVC", version 1, kind, the entries.
FakeBytes FakeAnnouncement(std::uint8_t kind, const std::vector<FakeAnnouncedService>& services);
// Sends datagram to 127.0.0.1:port from a new socket; false when it failed.
bool SendFakeDatagram(std::uint16_t port, const FakeBytes& datagram);

enum class FakePlateMode { None, KeyFrames, EveryFrame };

// Analytics mode: the analytics server's command names and codes, no key in
// the login digest (APIKey left empty), and with every answered frame the
// objects and counters lists (zones once per connection; each list is sent
// only when its block is set, zlib-compressed as "List") and, on key frames,
// the event of EventType (0: none) with EventBlob as "Data". The first
// StartTimeouts creates are answered with SessionStartTimeout instead of
// SessionReady.
struct FakeLPRServerOptions {
  std::string Version;  // sent in LoginRequired
  std::string APIKey;   // the key a Login must prove
  double Load = 10;     // AverageGlobalCPUUsage of every health answer
  FakePlateMode Plates = FakePlateMode::KeyFrames;
  FakeBytes PlateBlob;  // the plate record's block sent as "Data"
  bool RefuseLogin = false;
  bool RefuseCreate = false;  // crcErrorInitializingSession
  bool SendReady = true;
  bool Analytics = false;
  FakeBytes ObjectsBlob;
  FakeBytes CountersBlob;
  FakeBytes ZonesBlob;
  std::int32_t EventType = 0;
  FakeBytes EventBlob;
  int StartTimeouts = 0;
};

struct FakeReceivedFrame {
  int Connection = 0;
  std::string Session;
  std::int32_t FrameType = 0;
  double Timestamp = 0;
  FakeBytes Data;
};

class FakeLPRServerPeer {
public:
  explicit FakeLPRServerPeer(FakeLPRServerOptions options);
  // Closes every connection and waits for its threads.
  ~FakeLPRServerPeer();
  FakeLPRServerPeer(const FakeLPRServerPeer&) = delete;
  FakeLPRServerPeer& operator=(const FakeLPRServerPeer&) = delete;

  std::uint16_t Port() const { return ListenPort; }

  void SetLoad(double load);
  void SetSilent(bool silent);
  // With reading off no connection reads (what a client writes backs up in
  // its socket); on again, they read what waited. On by default.
  void SetReading(bool reading);
  void SetPlateMode(FakePlateMode mode);
  void SetSendReady(bool send);
  void SetRefuseCreate(bool refuse);
  void SetKeepFrameBytes(bool keep);
  // The ResponseCode of every frame answer ("sidOK" unless set); with
  // answerFrames false frames get no answer at all (health still does).
  void SetFrameAnswer(const std::string& responseCode, bool answerFrames = true);
  // Shuts every open connection (the clients see a close).
  void CloseConnections();
  // A ping to every logged-in connection.
  void SendPing();
  // Announces (kind 1) or withdraws (kind 2) this server as service on
  // network to 127.0.0.1:port.
  bool Announce(std::uint16_t port, const std::string& network, const std::string& service, std::uint8_t kind = 1) const;

  // Readings.
  int Connections() const { return ConnectionCount.load(); }
  int OpenConnections() const;
  int GoodLogins() const { return GoodLoginCount.load(); }
  int BadLogins() const { return BadLoginCount.load(); }
  int HealthRequests() const { return HealthCount.load(); }
  int Pongs() const { return PongCount.load(); }
  int SessionsCreated() const { return CreatedCount.load(); }
  int SessionsDeleted() const { return DeletedCount.load(); }
  int FrameCount() const { return FramesSeen.load(); }
  std::uint64_t FrameBytes() const { return FrameBytesSeen.load(); }
  int PlatesSent() const { return PlateCount.load(); }
  std::vector<FakeReceivedFrame> Frames() const;
  // Analytics mode: lists and events sent, and the (ID, Value) of every
  // counter set, in order.
  int ReportsSent() const { return ReportCount.load(); }
  int EventsSent() const { return EventCount.load(); }
  std::vector<std::pair<std::int32_t, std::int32_t>> CounterValues() const;
  // The names of every command received, in order (all connections).
  std::vector<std::string> Commands() const;
  // The last Login's values.
  FakeValues LastLogin() const;

private:
  struct Connection;
  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> connection);
  void Handle(Connection& connection, const FakeFrame& frame);
  bool Send(Connection& connection, const std::string& name, const FakeBytes& block);
  void SendAnalyticsReports(Connection& connection, const std::string& session, bool key);
  std::string Prefix() const;

  FakeLPRServerOptions Options;
  mutable std::mutex Lock;
  int Listener = -1;
  std::uint16_t ListenPort = 0;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Silent{false};
  std::atomic<bool> Reading{true};
  std::atomic<bool> KeepFrameBytes{true};
  std::atomic<bool> AnswerFrames{true};
  std::string FrameAnswerCode = "sidOK";  // under Lock
  std::atomic<int> ConnectionCount{0};
  std::atomic<int> GoodLoginCount{0};
  std::atomic<int> BadLoginCount{0};
  std::atomic<int> HealthCount{0};
  std::atomic<int> PongCount{0};
  std::atomic<int> CreatedCount{0};
  std::atomic<int> DeletedCount{0};
  std::atomic<int> FramesSeen{0};
  std::atomic<std::uint64_t> FrameBytesSeen{0};
  std::atomic<int> PlateCount{0};
  std::atomic<int> ReportCount{0};
  std::atomic<int> EventCount{0};
  std::vector<std::pair<std::int32_t, std::int32_t>> CountersSet;  // under Lock
  std::vector<std::shared_ptr<Connection>> ConnectionsOpen;  // under Lock
  std::vector<std::thread> Workers;                          // under Lock
  std::vector<FakeReceivedFrame> FramesReceived;             // under Lock
  std::vector<std::string> CommandsReceived;                 // under Lock
  FakeValues LoginValues;                                    // under Lock
  std::thread Acceptor;
};

}  // namespace sentrova::testing
