#pragma once
// What the companion's main process and its database workers say to each
// other over the local stream socket that joins them (DatabaseWorkers.h is
// the main's side, DatabaseWorker.h the worker's): one frame per message, a
// fixed head (the payload's length, the frame's kind, the request it belongs
// to) and a payload of fixed-size integers and length-prefixed texts, in the
// byte order of the machine (both ends are the same executable).
//
// Each worker has one control socket, made with it, and channels that the
// main process opens to it as requests need them (their worker ends passed
// over the control socket), each serving one request at a time: a request
// crosses its channel as one frame each way (its request, its answer), with
// the log lines the worker writes for it before its answer between them. The
// control socket carries the rest: the worker's settings, its channels, the
// cancel of a request whose client has gone, the stop of the service, and
// the log lines not written before a request's answer.
//
// Reading never trusts a length it has not checked: a payload beyond
// kMaxWorkerFrameBytes, or one that ends inside a value, is a broken stream,
// and the side that reads it ends the other (its worker, or itself).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/RESTCommunicationTypes.h"

namespace sentrova::dbsvc {

enum class TWorkerFrameKind : std::uint8_t {
  // main to worker
  Setup = 1,   // the worker's settings, first frame of its life
  Query = 2,   // a QueryLPR
  Test = 3,    // a TestConnection
  Cancel = 4,  // the request's client has gone: stop its statement
  Stop = 5,    // the service stops: stop every statement, start none
  Channel = 6,  // a channel's worker end rides with it (SCM_RIGHTS)
  EndSessions = 7,  // end sessions of the database server (those an ended worker's statements ran in)
  // worker to main
  Ready = 16,   // the worker has applied its settings and takes requests
  Answer = 17,  // the answer of a request
  Log = 18,     // a line for the main's log
};

// A frame's payload may hold a query of kMaxMaxQueryBytes, or a row of
// kMaxRowBytes with its names, with room to spare; nothing legitimate comes
// near this.
inline constexpr std::size_t kMaxWorkerFrameBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kWorkerFrameHeadBytes = 4 + 1 + 8;

struct TWorkerFrame {
  TWorkerFrameKind Kind = TWorkerFrameKind::Setup;
  std::uint64_t Request = 0;  // the request it belongs to; 0: none
  std::string Payload;
};

// What the main process hands a worker at its start: the settings it runs
// with, as the main read and checked them.
struct TWorkerSetup {
  std::uint64_t StatementTimeoutMs = 0;  // 0: none
  std::uint64_t GraceMs = 0;             // a stopped statement's time to end before the worker ends
  std::uint64_t MemoryShareBytes = 0;    // the worker's data size limit (RLIMIT_DATA); 0: none
  std::uint64_t MaxAnswerBytes = 0;
  std::uint64_t MaxSQLiteStatementBytes = 0;
  std::uint64_t MaxQueryBytes = 0;  // [Connection] MaxQueryBytes; 0: the default
  std::uint32_t MaxConnectionsPerDefinition = 0;
  std::uint32_t MaxIdleConnections = 0;
  bool LogActive = false;
  std::uint32_t SharePart = 0;  // its part of the shared counts (TWorkerShare)
};

// A session of the database server, as OdbcConnection::SessionId names it.
struct TWorkerSessionId {
  std::int64_t Process = 0;
  std::int64_t Started = 0;
  bool operator==(const TWorkerSessionId&) const = default;
};

// One request: a QueryLPR, a TestConnection, or an EndSessions of Sessions
// with the credentials of Params.
struct TWorkerRequest {
  TDatabaseConnectionParams Params;
  std::string Peer;                           // the sender's address as text
  std::array<unsigned char, 16> PeerKey{};    // the sender's key (platform::HttpPeerKey)
  std::uint64_t DeadlineMs = 0;               // from its arrival; 0: none
  bool LogActive = false;                     // whether the main's log writes lines now
  std::vector<TWorkerSessionId> Sessions;     // EndSessions only
};

struct TWorkerField {
  std::string Name;
  std::string Value;
  bool Readable = true;
};

// The answer of a request. A QueryLPR's: its result, motive, diagnostic and,
// with lrSuccess, its row; a TestConnection's: Connected and the motive.
struct TWorkerAnswer {
  std::uint8_t Result = 0;  // TQueryLPRResult
  bool Connected = false;
  std::string Motive;
  std::string Diagnostic;
  bool HasRow = false;
  std::vector<TWorkerField> Fields;
  std::uint64_t WrittenBytes = 0;
  // The worker ends once this answer is out (its memory ran short): it takes
  // no request more.
  bool WorkerEnds = false;
};

struct TWorkerLogLine {
  std::string Text;
};

std::string EncodeSetup(const TWorkerSetup& setup);
std::optional<TWorkerSetup> DecodeSetup(std::string_view payload);
std::string EncodeRequest(const TWorkerRequest& request);
std::optional<TWorkerRequest> DecodeRequest(std::string_view payload);
std::string EncodeAnswer(const TWorkerAnswer& answer);
std::optional<TWorkerAnswer> DecodeAnswer(std::string_view payload);
std::string EncodeLogLine(const TWorkerLogLine& line);
std::optional<TWorkerLogLine> DecodeLogLine(std::string_view payload);

// The whole frame as it goes on the socket, head first.
std::string FrameBytes(TWorkerFrameKind kind, std::uint64_t request, std::string_view payload);

// A field of a row as a worker answers it, read where the row holds it.
struct TWorkerFieldView {
  std::string_view Name;
  std::string_view Value;
  bool Readable = true;
};

// Writes the answer frame of request on socket, the bytes FrameBytes makes
// of EncodeAnswer's payload, with fields in the place of answer's own
// Fields: a value past a few dozen KiB goes out from where its row holds
// it, never copied, so that a row of several MB is not held twice more (its
// payload, its frame) while it is sent. As WriteWorkerBytes otherwise.
bool WriteAnswerFrame(int socket, std::uint64_t request, const TWorkerAnswer& answer,
                      const std::vector<TWorkerFieldView>& fields);

// Blocking I/O on the socket. WriteWorkerBytes writes every byte (a frame is
// never left half written unless the socket breaks) and answers false when
// the socket is broken; WriteWorkerDescriptor does the same with a
// descriptor riding on the bytes. ReadWorkerFrame answers false at the end
// of the stream, on an error and on a head whose length passes
// kMaxWorkerFrameBytes.
bool WriteWorkerBytes(int socket, std::string_view bytes);
bool WriteWorkerDescriptor(int socket, std::string_view bytes, int descriptor);
bool ReadWorkerFrame(int socket, TWorkerFrame& frame);

// Reads the frames of one socket through a buffer of its own, so that a small
// frame takes one system call; with descriptors on, the descriptors that
// ride on the bytes are kept, in order, for TakeDescriptor. Used by one
// thread at a time.
class TWorkerFrameReader {
public:
  explicit TWorkerFrameReader(int socket, bool descriptors = false) : Socket(socket), Descriptors(descriptors) {}
  ~TWorkerFrameReader();
  TWorkerFrameReader(const TWorkerFrameReader&) = delete;
  TWorkerFrameReader& operator=(const TWorkerFrameReader&) = delete;

  // As ReadWorkerFrame.
  bool Read(TWorkerFrame& frame);
  // A whole frame is in the buffer already: Read takes no system call.
  bool HasFrame() const;
  // The last Read answered false because the socket's receive time-out
  // (SO_RCVTIMEO) passed before a frame began: nothing was lost, and Read
  // may be called again.
  bool TimedOut() const { return FTimedOut; }
  // The first descriptor received and not taken yet; -1 when none.
  int TakeDescriptor();

private:
  bool Fill();

  static constexpr std::size_t kBufferBytes = 64 * 1024;

  int Socket;
  bool Descriptors;
  std::unique_ptr<char[]> Buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  std::size_t Start = 0;  // the unread bytes: from Start to End
  std::size_t End = 0;
  std::vector<int> Received;
  bool FTimedOut = false;
};

}  // namespace sentrova::dbsvc
