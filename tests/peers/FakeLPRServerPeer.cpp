/*
 * Plays a plate-recognition or analytics server over loopback TCP for tests, with self-contained
 * helpers that write and read command frames, parse parameter blocks, hash logins and send
 * announcement datagrams. The constructor opens the listener and starts AcceptLoop, which gives
 * each accepted socket a Connection record and a Serve thread. Serve reads bytes, cuts them into
 * frames, records each name and passes it to Handle, which replies through Send. Options, counters
 * and recorded traffic are shared with the test's thread under Lock or in atomics, and each
 * Connection's SendLock orders writes against closing its descriptor.
 */
#include "tests/peers/FakeLPRServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tests/peers/LoopbackListener.h"
#include "tests/support/RawBlock.h"

namespace sentrova::testing {

using namespace raw_block;

namespace {

// Writes the value most significant byte first; used for the frame length fields that GetBE32
// reads back.
void PutBE32(FakeBytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Reads four bytes most significant first; the caller must make sure four bytes are there.
std::uint32_t GetBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Little-endian counterpart, used for block entry counts, value lengths and integer values.
std::uint32_t GetLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Two-byte big-endian, used for every length and the port in announcement entries.
void PutBE16(FakeBytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Sixteen random bytes as 32 upper-case hexadecimal digits, the nonce each connection offers in
// LoginRequired.
std::string RandomHex() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

RawParam Str(const std::string& name, const std::string& value) { return {name, kRawString, Text(value)}; }

// zlib's own stream of data (the compressed list form).
FakeBytes ZlibStream(const FakeBytes& data) {
  // compressBound gives the worst-case size, so the buffer is large enough; compress2 then sets
  // size to the bytes actually written, which the resize keeps.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  FakeBytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib refused the list");
  }
  out.resize(size);
  return out;
}

// The server's name for an answer code of the clients' enumerations.
const char* kCreateCodes[] = {"crcOK", "crcErrorSessionAlreadyExists", "crcErrorInitializingSession",
                              "crcErrorAPIKeyNotFound", "crcErrorAPIKeyUsageMax"};

}  // namespace

// Layout: four fixed marker bytes, a big-endian length, version byte 1, a name length byte, the
// name (cut to 255 bytes), a big-endian block size and the block. The length field counts
// everything after the marker and itself, total minus 8: for name "Ping" and an empty block the
// frame is 14 + 4 + 0 = 18 bytes and the field holds 10.
FakeBytes FakeCommandFrame(const std::string& name, const FakeBytes& block) {
  FakeBytes frame{0xD1, 0x51, 0xF0, 0x27};
  const std::size_t n = std::min<std::size_t>(name.size(), 255);
  PutBE32(frame, static_cast<std::uint32_t>(14 + n + block.size() - 8));
  frame.push_back(1);
  frame.push_back(static_cast<std::uint8_t>(n));
  frame.insert(frame.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
  PutBE32(frame, static_cast<std::uint32_t>(block.size()));
  frame.insert(frame.end(), block.begin(), block.end());
  return frame;
}

int ReadFakeCommandFrame(const std::uint8_t* data, std::size_t size, FakeFrame& frame) {
  // Ten bytes are needed before the name length at index 9 can be read; shorter input is just
  // incomplete.
  if (size < 10) return 0;
  if (data[0] != 0xD1 || data[1] != 0x51 || data[2] != 0xF0 || data[3] != 0x27) return -1;
  if (data[8] != 1) return -1;
  const std::size_t n = data[9];
  // 14 + n reaches the end of the block size field, whose four bytes start at 10 + n.
  if (size < 14 + n) return 0;
  const std::size_t p = GetBE32(data + 10 + n);
  // Block sizes above 256 MiB count as not a frame rather than being waited for, which bounds how
  // much Serve buffers.
  if (p > 256u * 1024 * 1024) return -1;
  if (size < 14 + n + p) return 0;
  // The announced length must agree with what the frame holds.
  if (GetBE32(data + 4) != 14 + n + p - 8) return -1;
  frame.Name.assign(reinterpret_cast<const char*>(data + 10), n);
  frame.Block.assign(data + 14 + n, data + 14 + n + p);
  // Returns the bytes consumed so the caller can step past this frame.
  return static_cast<int>(14 + n + p);
}

// Block layout: version byte 1, a little-endian entry count, then per entry a name length byte,
// the name, a type byte, a little-endian data length and the data. An empty block is valid and
// means no values; truncation or another version yields false, possibly with values partly filled.
bool ReadFakeBlock(const FakeBytes& block, FakeValues& values) {
  values.clear();
  if (block.empty()) return true;
  if (block.size() < 5 || block[0] != 1) return false;
  const std::uint32_t count = GetLE32(block.data() + 1);
  std::size_t at = 5;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 1 > block.size()) return false;
    const std::size_t nameLength = block[at++];
    // Checks that the name plus the type byte and four length bytes fit before reading any of
    // them.
    if (at + nameLength + 5 > block.size()) return false;
    std::string name(reinterpret_cast<const char*>(block.data() + at), nameLength);
    at += nameLength;
    FakeValue value;
    value.Type = block[at++];
    const std::uint32_t length = GetLE32(block.data() + at);
    at += 4;
    // Compared with the remaining size instead of adding to at, so a huge length cannot wrap
    // around.
    if (length > block.size() - at) return false;
    value.Data.assign(block.begin() + static_cast<std::ptrdiff_t>(at),
                      block.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    // emplace leaves an existing entry in place, so a duplicate name keeps its first value.
    values.emplace(std::move(name), std::move(value));
  }
  return true;
}

std::string FakeText(const FakeValues& values, const std::string& name) {
  const auto found = values.find(name);
  // A missing value reads as the empty string, which callers cannot tell apart from an empty one.
  if (found == values.end()) return {};
  return std::string(found->second.Data.begin(), found->second.Data.end());
}

std::int32_t FakeInteger(const FakeValues& values, const std::string& name) {
  const auto found = values.find(name);
  // Zero stands for a missing value or data that is not exactly four bytes.
  if (found == values.end() || found->second.Data.size() != 4) return 0;
  return static_cast<std::int32_t>(GetLE32(found->second.Data.data()));
}

double FakeDouble(const FakeValues& values, const std::string& name) {
  const auto found = values.find(name);
  if (found == values.end() || found->second.Data.size() != 8) return 0;
  std::uint64_t bits = 0;
  // Builds the 64-bit pattern from little-endian bytes by starting at the last one, then copies
  // the bits into a double instead of converting them as a number.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | found->second.Data[static_cast<std::size_t>(i)];
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string FakeMD5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Used for both layers of the login check; the digits are upper case, so a client's digest must
  // match that casing.
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 15]);
  }
  return hex;
}

FakeBytes FakeAnnouncement(std::uint8_t kind, const std::vector<FakeAnnouncedService>& services) {
  // Header: the six marker letters, version 1, kind, and an entry count held in one byte, so more
  // than 255 services would wrap the count.
  FakeBytes out{'Q', 'V', 'X', 'S', 'V', 'C', 1, kind, static_cast<std::uint8_t>(services.size())};
  for (const FakeAnnouncedService& service : services) {
    // Each entry: big-endian port, then network, service and data each preceded by a big-endian
    // 16-bit length, with DataVersion just before the data.
    PutBE16(out, service.Port);
    PutBE16(out, static_cast<std::uint16_t>(service.Network.size()));
    out.insert(out.end(), service.Network.begin(), service.Network.end());
    PutBE16(out, static_cast<std::uint16_t>(service.Service.size()));
    out.insert(out.end(), service.Service.begin(), service.Service.end());
    out.push_back(service.DataVersion);
    PutBE16(out, static_cast<std::uint16_t>(service.Data.size()));
    out.insert(out.end(), service.Data.begin(), service.Data.end());
  }
  return out;
}

bool SendFakeDatagram(std::uint16_t port, const FakeBytes& datagram) {
  // A fresh socket per datagram, closed before returning, so nothing stays open between calls.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  // True only when the whole datagram went out in one sendto.
  return sent == static_cast<ssize_t>(datagram.size());
}

// ---------------------------------------------------------------------------

struct FakeLPRServerPeer::Connection {
  // Numbered from 1 in accept order and stored in each recorded frame.
  int Id = 0;
  // Guarded by SendLock: Serve sets it to -1 when closing, and Send and CloseConnections check it
  // under the same lock.
  int Fd = -1;
  // Random per connection; the server's half of the login digest.
  std::string NOnce;
  // Set by Handle on each Login and read by SendPing from the test thread.
  std::atomic<bool> LoggedIn{false};
  std::mutex SendLock;
  std::atomic<bool> Open{true};
  // Makes the zone list go out at most once on a connection, whatever the session.
  bool ZonesSent = false;  // the connection's thread only
};

// Options is already in place when the acceptor starts, since Serve and Handle read it; the thread
// starts only after the listener exists.
FakeLPRServerPeer::FakeLPRServerPeer(FakeLPRServerOptions options) : Options(std::move(options)) {
  Listener = ListenLoopback(ListenPort, 64);
  Acceptor = std::thread([this] { AcceptLoop(); });
}

FakeLPRServerPeer::~FakeLPRServerPeer() {
  // Stopping plus the listener shutdown make accept4 fail and AcceptLoop return; joining it before
  // CloseConnections means no connection can appear after the shutdown sweep.
  Stopping = true;
  ::shutdown(Listener, SHUT_RDWR);
  ::close(Listener);
  Acceptor.join();
  CloseConnections();
  // Workers are swapped out and joined without holding Lock, because each Serve takes Lock on exit
  // to drop its connection; joining under Lock would deadlock.
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(Lock);
    workers.swap(Workers);
  }
  for (auto& worker : workers) worker.join();
}

void FakeLPRServerPeer::AcceptLoop() {
  while (!Stopping) {
    const int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept while running is retried; once Stopping is set it ends the loop.
    if (fd < 0) {
      if (Stopping) return;
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<Connection>();
    connection->Fd = fd;
    connection->Id = ++ConnectionCount;
    connection->NOnce = RandomHex();
    // The connection is listed before its thread starts, so CloseConnections and SendPing can
    // reach it from its first frame.
    std::lock_guard guard(Lock);
    ConnectionsOpen.push_back(connection);
    Workers.emplace_back([this, connection] { Serve(connection); });
  }
}

void FakeLPRServerPeer::Serve(std::shared_ptr<Connection> connection) {
  // While silent, the greeting is skipped as well as every answer.
  if (!Silent) {
    Send(*connection, Prefix() + "LoginRequired",
         RawBlock({Str("NOnce", connection->NOnce), Str("Version", Options.Version)}));
  }
  FakeBytes buffer;
  // Offset of the first unparsed byte; consumed frames are erased once per recv instead of after
  // every frame.
  std::size_t start = 0;
  std::uint8_t chunk[65536];
  for (;;) {
    while (!Reading && !Stopping) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const ssize_t got = ::recv(connection->Fd, chunk, sizeof chunk, 0);
    // Zero (peer closed, or our own shutdown) or an error ends serving.
    if (got <= 0) break;
    buffer.insert(buffer.end(), chunk, chunk + got);
    for (;;) {
      FakeFrame frame;
      const int used = ReadFakeCommandFrame(buffer.data() + start, buffer.size() - start, frame);
      if (used == 0) break;
      // Shutting down rather than closing leaves the close to the exit path under SendLock; the
      // next recv then returns 0 and ends the outer loop.
      if (used < 0) {  // not our protocol: drop the connection
        ::shutdown(connection->Fd, SHUT_RDWR);
        break;
      }
      start += static_cast<std::size_t>(used);
      {
        std::lock_guard guard(Lock);
        // Names are recorded even while silent, so tests see what reached a mute server.
        CommandsReceived.push_back(frame.Name);
      }
      if (!Silent) Handle(*connection, frame);
    }
    if (start > 0) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
      start = 0;
    }
  }
  // Closed under SendLock so no Send on another thread writes to the descriptor during or after
  // the close.
  connection->Open = false;
  {
    std::lock_guard guard(connection->SendLock);
    ::close(connection->Fd);
    connection->Fd = -1;
  }
  std::lock_guard guard(Lock);
  // Removal ends this connection's share of OpenConnections; the shared_ptr keeps the record alive
  // for any snapshot still holding it.
  std::erase(ConnectionsOpen, connection);
}

bool FakeLPRServerPeer::Send(Connection& connection, const std::string& name, const FakeBytes& block) {
  // Built before taking the lock so only the write itself is serialized.
  const FakeBytes frame = FakeCommandFrame(name, block);
  std::lock_guard guard(connection.SendLock);
  if (connection.Fd < 0) return false;
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the loop covers
    // partial sends.
    const ssize_t n = ::send(connection.Fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void FakeLPRServerPeer::Handle(Connection& connection, const FakeFrame& frame) {
  FakeValues values;
  // A block that does not parse is dropped with no answer.
  if (!ReadFakeBlock(frame.Block, values)) return;
  const std::string& name = frame.Name;
  const std::string p = Prefix();
  const bool analytics = Options.Analytics;
  const char* ok = analytics ? "seOK" : "lsOK";
  const char* error = analytics ? "seError" : "lsError";
  if (name == (p + "Login")) {
    {
      std::lock_guard guard(Lock);
      LoginValues = values;
    }
    // The inner MD5 covers the connection's nonce followed by the client's CNOnce; the outer
    // covers APIKey, "::" and that inner digest.
    const std::string expected = FakeMD5(Options.APIKey + "::" + FakeMD5(connection.NOnce + FakeText(values, "CNOnce")));
    // RefuseLogin makes even a correct Auth count as bad.
    const bool good = !Options.RefuseLogin && FakeText(values, "Auth") == expected;
    (good ? GoodLoginCount : BadLoginCount)++;
    connection.LoggedIn = good;
    Send(connection, (p + "LoginResponse"),
         RawBlock({Str("OK", good ? "True" : "False"), Str("Level", good ? (analytics ? "aalControl" : "lalControl") : (analytics ? "aalNone" : "lalNone"))}));
  } else if (name == (p + "GetServerHealth")) {
    ++HealthCount;
    double load;
    {
      std::lock_guard guard(Lock);
      load = Options.Load;
    }
    // GlobalCPUUsage is the load cut to an integer by the cast: Load 37.5 gives 37 there and 37.5
    // as AverageGlobalCPUUsage; GlobalMemory is always 40.
    const FakeBytes health = RawBlock({{"GlobalCPUUsage", kRawInteger, LE32(static_cast<std::uint32_t>(load))},
                                       {"GlobalMemory", kRawInteger, LE32(40)},
                                       {"AverageGlobalCPUUsage", kRawDouble, DoubleBytes(load)}});
    // The health values travel as a block nested inside a bytes value, beside an empty ServerInfo
    // block.
    Send(connection, (p + "ServerHealth"),
         RawBlock({{"ServerHealth", kRawBytes, health}, {"ServerInfo", kRawBytes, RawBlock({})}}));
  } else if (name == (p + "Pong")) {
    ++PongCount;
  } else if (analytics && name == (p + "SessionSetCounter")) {
    std::lock_guard guard(Lock);
    CountersSet.push_back({FakeInteger(values, "ID"), FakeInteger(values, "Value")});
  } else if (name == (p + "CreateSession")) {
    const std::string session = FakeText(values, "Name");
    bool refuse, ready, timeout = false;
    {
      std::lock_guard guard(Lock);
      refuse = Options.RefuseCreate;
      ready = Options.SendReady;
      // StartTimeouts is used up under Lock, one per create that is not refused: with 2, the first
      // two creates get SessionStartTimeout and the third gets SessionReady.
      if (!refuse && Options.StartTimeouts > 0) {
        --Options.StartTimeouts;
        timeout = true;
      }
    }
    // Counts every create that is not refused, including those answered with a timeout.
    if (!refuse) ++CreatedCount;
    Send(connection, (p + "CreateSessionResponse"),
         RawBlock({Str("Name", session), Str("ResponseCode", refuse ? kCreateCodes[2] : kCreateCodes[0]),
                   Str("SessionErrorCode", refuse ? error : ok)}));
    if (timeout) {
      Send(connection, p + "SessionStartTimeout", RawBlock({Str("Name", session)}));
    } else if (!refuse && ready) {
      Send(connection, (p + "SessionReady"), RawBlock({Str("Name", session)}));
    }
  } else if (name == (p + "DeleteSession")) {
    // Always answered OK, whether or not such a session was created.
    ++DeletedCount;
    Send(connection, (p + "DeleteSessionResponse"),
         RawBlock({Str("OK", "True"), Str("Name", FakeText(values, "Name"))}));
  } else if (name == (p + "ClearSessions")) {
    Send(connection, (p + "ClearSessionsResponse"), RawBlock({Str("OK", "True")}));
  } else if (name == (p + "SessionInputData")) {
    FakeReceivedFrame received;
    received.Connection = connection.Id;
    received.Session = FakeText(values, "Name");
    received.FrameType = FakeInteger(values, "FrameType");
    received.Timestamp = FakeDouble(values, "Timestamp");
    const auto data = values.find("FrameData");
    // Bytes are counted even when KeepFrameBytes is off and the data itself is not stored.
    const std::size_t bytes = data == values.end() ? 0 : data->second.Data.size();
    if (KeepFrameBytes && data != values.end()) received.Data = data->second.Data;
    ++FramesSeen;
    FrameBytesSeen += bytes;
    FakePlateMode mode;
    FakeBytes plate;
    std::string answer;
    {
      std::lock_guard guard(Lock);
      // Recorded before the AnswerFrames check, so unanswered frames still appear in Frames().
      FramesReceived.push_back(received);
      mode = Options.Plates;
      if (mode != FakePlateMode::None) plate = Options.PlateBlob;
      answer = FrameAnswerCode;
    }
    if (!AnswerFrames) return;
    // The session error code takes the OK form only for the exact answer "sidOK".
    Send(connection, (p + "SessionInputDataResponse"),
         RawBlock({Str("Name", received.Session), Str("ResponseCode", answer),
                   Str("SessionErrorCode", answer == "sidOK" ? ok : error)}));
    // Frame types 300, 400 and 1 count as key frames for plates and events.
    const bool key = received.FrameType == 300 || received.FrameType == 400 || received.FrameType == 1;
    if (analytics) {
      SendAnalyticsReports(connection, received.Session, key);
      return;
    }
    // The plate blob is copied only when a mode other than None was read under Lock.
    if (mode == FakePlateMode::EveryFrame || (mode == FakePlateMode::KeyFrames && key)) {
      ++PlateCount;
      Send(connection, (p + "LicensePlateData"),
           RawBlock({Str("Name", received.Session), {"Data", kRawBytes, plate}}));
    }
  }
}

// Objects and counters with every answered frame, zones once per session's
// first frame, an event on key frames: each list zlib-compressed as "List".
void FakeLPRServerPeer::SendAnalyticsReports(Connection& connection, const std::string& session, bool key) {
  // Blobs are copied under Lock and sent after it is released, so slow sends never hold Lock.
  FakeBytes objects, counters, zones, event;
  std::int32_t eventType;
  {
    std::lock_guard guard(Lock);
    objects = Options.ObjectsBlob;
    counters = Options.CountersBlob;
    zones = Options.ZonesBlob;
    event = Options.EventBlob;
    eventType = Options.EventType;
  }
  // An empty blob means that list is neither sent nor counted.
  const auto list = [&](const char* name, const FakeBytes& blob) {
    if (blob.empty()) return;
    Send(connection, name, RawBlock({Str("Name", session), {"List", kRawBytes, ZlibStream(blob)}}));
    ++ReportCount;
  };
  list("TCommCommandAnalyticsObjectsList", objects);
  list("TCommCommandAnalyticsCounterList", counters);
  // ZonesSent is per connection and is set even when the zone blob is empty, so later sessions on
  // the same connection never get a zone list.
  if (!connection.ZonesSent) {
    list("TCommCommandAnalyticsZoneList", zones);
    connection.ZonesSent = true;
  }
  // An event needs a key frame and a non-zero EventType; EventBlob may be empty.
  if (key && eventType != 0) {
    Send(connection, "TCommCommandAnalyticsEvent",
         RawBlock({Str("Name", session), {"EventType", kRawInteger, LE32(static_cast<std::uint32_t>(eventType))},
                   {"Data", kRawBytes, event}}));
    ++EventCount;
  }
}

// Every command name the server matches or sends in its own namespace is built from this prefix.
std::string FakeLPRServerPeer::Prefix() const { return Options.Analytics ? "TCommCommandAnalytics" : "TCommCommandLPR"; }

std::vector<std::pair<std::int32_t, std::int32_t>> FakeLPRServerPeer::CounterValues() const {
  std::lock_guard guard(Lock);
  return CountersSet;
}

// Under Lock because Handle reads Load under it for each health answer.
void FakeLPRServerPeer::SetLoad(double load) {
  std::lock_guard guard(Lock);
  Options.Load = load;
}

void FakeLPRServerPeer::SetSilent(bool silent) { Silent = silent; }

// Takes effect before each connection's next recv; a thread already blocked in recv still takes
// the next bytes that arrive.
void FakeLPRServerPeer::SetReading(bool reading) { Reading = reading; }

void FakeLPRServerPeer::SetPlateMode(FakePlateMode mode) {
  std::lock_guard guard(Lock);
  Options.Plates = mode;
}

void FakeLPRServerPeer::SetSendReady(bool send) {
  std::lock_guard guard(Lock);
  Options.SendReady = send;
}

void FakeLPRServerPeer::SetRefuseCreate(bool refuse) {
  std::lock_guard guard(Lock);
  Options.RefuseCreate = refuse;
}

void FakeLPRServerPeer::SetKeepFrameBytes(bool keep) { KeepFrameBytes = keep; }

// Both values are set together; Handle reads the code under Lock for each frame.
void FakeLPRServerPeer::SetFrameAnswer(const std::string& responseCode, bool answerFrames) {
  std::lock_guard guard(Lock);
  FrameAnswerCode = responseCode;
  AnswerFrames = answerFrames;
}

// Only shuts sockets down: each Serve thread then sees recv return 0 and closes and unlists its
// own connection. Each shutdown runs under that connection's SendLock, so a descriptor Serve
// already closed is skipped.
void FakeLPRServerPeer::CloseConnections() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard guard(Lock);
    open = ConnectionsOpen;
  }
  for (const auto& connection : open) {
    std::lock_guard guard(connection->SendLock);
    if (connection->Fd >= 0) ::shutdown(connection->Fd, SHUT_RDWR);
  }
}

void FakeLPRServerPeer::SendPing() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard guard(Lock);
    open = ConnectionsOpen;
  }
  for (const auto& connection : open) {
    // Pings carry an empty block; connections not logged in are passed over.
    if (connection->LoggedIn) Send(*connection, Prefix() + "Ping", {});
  }
}

bool FakeLPRServerPeer::Announce(std::uint16_t port, const std::string& network, const std::string& service,
                                 std::uint8_t kind) const {
  FakeAnnouncedService entry;
  // The port parameter is the datagram's destination; the entry advertises the server's own
  // listening port, with the default DataVersion and no data.
  entry.Port = ListenPort;
  entry.Network = network;
  entry.Service = service;
  return SendFakeDatagram(port, FakeAnnouncement(kind, {entry}));
}

int FakeLPRServerPeer::OpenConnections() const {
  std::lock_guard guard(Lock);
  // Counts connections whose Serve has not yet finished.
  return static_cast<int>(ConnectionsOpen.size());
}

std::vector<FakeReceivedFrame> FakeLPRServerPeer::Frames() const {
  std::lock_guard guard(Lock);
  // A copy, so the caller can read it while threads keep appending.
  return FramesReceived;
}

std::vector<std::string> FakeLPRServerPeer::Commands() const {
  std::lock_guard guard(Lock);
  return CommandsReceived;
}

FakeValues FakeLPRServerPeer::LastLogin() const {
  std::lock_guard guard(Lock);
  return LoginValues;
}

}  // namespace sentrova::testing
