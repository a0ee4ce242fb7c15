/*
 * Encodes and decodes the payloads that pass between the service's main process and a database
 * worker, and reads and writes the frames that carry them over a stream socket. A frame is a head
 * of kWorkerFrameHeadBytes (the payload's size in 32 bits at offset 0, its kind in one byte at
 * offset 4, its request number in 64 bits at offset 5), then the payload. Integers go as their
 * bytes in host order, texts as a 32-bit length then their bytes. TFramePayload builds a payload
 * and TPayloadReader takes it apart in the same order, and a decode fails whole when any value
 * runs short or bytes are left over. TWorkerFrameReader buffers a socket's reads, and collects the
 * descriptors that come with them when asked.
 */
#include "database_service/DatabaseWorkerFrames.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace sentrova::dbsvc {

namespace {

// Appends each value to Bytes in the order of the calls; nothing in the bytes names a value, so
// each decoder must read in exactly that order.
class TFramePayload {
public:
  void U8(std::uint8_t value) { Bytes.push_back(static_cast<char>(value)); }
  void Bool(bool value) { U8(value ? 1 : 0); }
  void U32(std::uint32_t value) { Raw(&value, sizeof value); }
  void U64(std::uint64_t value) { Raw(&value, sizeof value); }
  // No terminator: the reader takes exactly the length's count of bytes.
  void Text(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    Bytes.append(text);
  }
  void Raw(const void* data, std::size_t size) { Bytes.append(static_cast<const char*>(data), size); }

  std::string Bytes;
};

// Reads a payload front to back; once a value runs past its end every later
// read gives nothing and Ok() is false.
class TPayloadReader {
public:
  // Rest only views the payload: the payload must outlive the reader.
  explicit TPayloadReader(std::string_view payload) : Rest(payload) {}

  // A failed read leaves value at 0, so every value after a short read decodes as zero or empty.
  std::uint8_t U8() {
    std::uint8_t value = 0;
    Raw(&value, sizeof value);
    return value;
  }
  bool Bool() { return U8() != 0; }
  std::uint32_t U32() {
    std::uint32_t value = 0;
    Raw(&value, sizeof value);
    return value;
  }
  std::uint64_t U64() {
    std::uint64_t value = 0;
    Raw(&value, sizeof value);
    return value;
  }
  // A length past what is left fails the reader: a length of 10 with 4 bytes left gives an empty
  // text, and Good goes false.
  std::string Text() {
    const std::uint32_t size = U32();
    if (!Good || size > Rest.size()) {
      Good = false;
      return {};
    }
    std::string text(Rest.substr(0, size));
    Rest.remove_prefix(size);
    return text;
  }
  // A failed read takes nothing from Rest; Good stays false, so every later read fails too.
  void Raw(void* data, std::size_t size) {
    if (!Good || size > Rest.size()) {
      Good = false;
      return;
    }
    std::memcpy(data, Rest.data(), size);
    Rest.remove_prefix(size);
  }
  // Every value was whole and nothing is left over.
  bool Ok() const { return Good && Rest.empty(); }
  // Lets a decoder check a count against the bytes left before it reserves room for it.
  std::size_t Left() const { return Rest.size(); }

private:
  std::string_view Rest;
  bool Good = true;
};

// Seven texts, in the order GetFrameParams reads them.
void PutFrameParams(TFramePayload& out, const TDatabaseConnectionParams& params) {
  out.Text(params.DatabaseType);
  out.Text(params.ConnectionName);
  out.Text(params.SourceName);
  out.Text(params.Advanced);
  out.Text(params.Username);
  out.Text(params.Password);
  out.Text(params.Query);
}

// Checks nothing itself: the caller's Ok() tells whether every text was whole.
void GetFrameParams(TPayloadReader& in, TDatabaseConnectionParams& params) {
  params.DatabaseType = in.Text();
  params.ConnectionName = in.Text();
  params.SourceName = in.Text();
  params.Advanced = in.Text();
  params.Username = in.Text();
  params.Password = in.Text();
  params.Query = in.Text();
}

}  // namespace

// Six 64-bit values, two 32-bit ones, a flag and one more 32-bit value: 48 + 8 + 1 + 4 = 61 bytes.
std::string EncodeSetup(const TWorkerSetup& setup) {
  TFramePayload out;
  out.U64(setup.StatementTimeoutMs);
  out.U64(setup.GraceMs);
  out.U64(setup.MemoryShareBytes);
  out.U64(setup.MaxAnswerBytes);
  out.U64(setup.MaxSQLiteStatementBytes);
  out.U64(setup.MaxQueryBytes);
  out.U32(setup.MaxConnectionsPerDefinition);
  out.U32(setup.MaxIdleConnections);
  out.Bool(setup.LogActive);
  out.U32(setup.SharePart);
  return std::move(out.Bytes);
}

// Only a payload of exactly 61 bytes decodes; one byte short or over gives nullopt.
std::optional<TWorkerSetup> DecodeSetup(std::string_view payload) {
  TPayloadReader in(payload);
  TWorkerSetup setup;
  setup.StatementTimeoutMs = in.U64();
  setup.GraceMs = in.U64();
  setup.MemoryShareBytes = in.U64();
  setup.MaxAnswerBytes = in.U64();
  setup.MaxSQLiteStatementBytes = in.U64();
  setup.MaxQueryBytes = in.U64();
  setup.MaxConnectionsPerDefinition = in.U32();
  setup.MaxIdleConnections = in.U32();
  setup.LogActive = in.Bool();
  setup.SharePart = in.U32();
  if (!in.Ok()) return std::nullopt;
  return setup;
}

std::string EncodeRequest(const TWorkerRequest& request) {
  TFramePayload out;
  // The query and the password are the texts that can be large; 256 covers the rest in most cases.
  out.Bytes.reserve(request.Params.Query.size() + request.Params.Password.size() + 256);
  PutFrameParams(out, request.Params);
  out.Text(request.Peer);
  // A fixed size with no length before it: both sides take the size from PeerKey's type.
  out.Raw(request.PeerKey.data(), request.PeerKey.size());
  out.U64(request.DeadlineMs);
  out.Bool(request.LogActive);
  out.U32(static_cast<std::uint32_t>(request.Sessions.size()));
  for (const auto& session : request.Sessions) {
    out.U64(static_cast<std::uint64_t>(session.Process));
    out.U64(static_cast<std::uint64_t>(session.Started));
  }
  return std::move(out.Bytes);
}

std::optional<TWorkerRequest> DecodeRequest(std::string_view payload) {
  TPayloadReader in(payload);
  TWorkerRequest request;
  GetFrameParams(in, request.Params);
  request.Peer = in.Text();
  in.Raw(request.PeerKey.data(), request.PeerKey.size());
  request.DeadlineMs = in.U64();
  request.LogActive = in.Bool();
  // Sixteen bytes each: a count that is not what is left is a broken frame.
  const std::uint64_t sessions = in.U32();
  // Two sessions need exactly 32 bytes left. The count is widened to 64 bits, so the product
  // cannot wrap, and a count the payload cannot hold is refused before reserve.
  if (sessions * 16 != in.Left()) return std::nullopt;
  request.Sessions.reserve(sessions);
  for (std::uint64_t i = 0; i < sessions; ++i) {
    const auto process = static_cast<std::int64_t>(in.U64());
    const auto started = static_cast<std::int64_t>(in.U64());
    request.Sessions.push_back({process, started});
  }
  // Catches a short read earlier in the payload, which the session check alone may miss.
  if (!in.Ok()) return std::nullopt;
  return request;
}

namespace {
// An answer's payload up to its fields.
void PutAnswerHead(TFramePayload& out, const TWorkerAnswer& answer, std::size_t fields) {
  // Shared by EncodeAnswer and WriteAnswerFrame, so both give the layout that DecodeAnswer reads.
  out.U8(answer.Result);
  out.Bool(answer.Connected);
  out.Bool(answer.WorkerEnds);
  out.Text(answer.Motive);
  out.Text(answer.Diagnostic);
  out.Bool(answer.HasRow);
  out.U64(answer.WrittenBytes);
  out.U32(static_cast<std::uint32_t>(fields));
}
}  // namespace

std::string EncodeAnswer(const TWorkerAnswer& answer) {
  TFramePayload out;
  // Nine bytes a field: two 32-bit lengths and the Readable flag, besides the texts.
  std::size_t size = 64 + answer.Motive.size() + answer.Diagnostic.size();
  for (const auto& field : answer.Fields) size += 9 + field.Name.size() + field.Value.size();
  out.Bytes.reserve(size);
  PutAnswerHead(out, answer, answer.Fields.size());
  for (const auto& field : answer.Fields) {
    out.Text(field.Name);
    out.Text(field.Value);
    out.Bool(field.Readable);
  }
  return std::move(out.Bytes);
}

std::optional<TWorkerAnswer> DecodeAnswer(std::string_view payload) {
  TPayloadReader in(payload);
  TWorkerAnswer answer;
  answer.Result = in.U8();
  answer.Connected = in.Bool();
  answer.WorkerEnds = in.Bool();
  answer.Motive = in.Text();
  answer.Diagnostic = in.Text();
  answer.HasRow = in.Bool();
  answer.WrittenBytes = in.U64();
  const std::uint32_t count = in.U32();
  // Each field takes at least nine bytes: a count that the payload cannot
  // hold sizes nothing.
  if (count > in.Left() / 9) return std::nullopt;
  answer.Fields.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TWorkerField field;
    field.Name = in.Text();
    field.Value = in.Text();
    field.Readable = in.Bool();
    answer.Fields.push_back(std::move(field));
  }
  // Only results 0 to 2 are accepted.
  if (!in.Ok() || answer.Result > 2) return std::nullopt;
  return answer;
}

std::string EncodeLogLine(const TWorkerLogLine& line) {
  TFramePayload out;
  out.Text(line.Text);
  return std::move(out.Bytes);
}

std::optional<TWorkerLogLine> DecodeLogLine(std::string_view payload) {
  TPayloadReader in(payload);
  TWorkerLogLine line;
  line.Text = in.Text();
  if (!in.Ok()) return std::nullopt;
  return line;
}

// Head then payload. The size is cast to 32 bits here without a look at kMaxWorkerFrameBytes.
std::string FrameBytes(TWorkerFrameKind kind, std::uint64_t request, std::string_view payload) {
  TFramePayload out;
  out.Bytes.reserve(kWorkerFrameHeadBytes + payload.size());
  out.U32(static_cast<std::uint32_t>(payload.size()));
  out.U8(static_cast<std::uint8_t>(kind));
  out.U64(request);
  out.Bytes.append(payload);
  return std::move(out.Bytes);
}

// Loops over partial sends and EINTR. MSG_NOSIGNAL makes a closed peer give false rather than
// SIGPIPE.
bool WriteWorkerBytes(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Writes an Answer frame with its row's values taken from where they lie, so a value of many MB is
// never copied. The fields' views must stay valid until this returns.
bool WriteAnswerFrame(int socket, std::uint64_t request, const TWorkerAnswer& answer,
                      const std::vector<TWorkerFieldView>& fields) {
  // Values up to this size are copied with the rest of the frame; larger
  // ones are written from where they are.
  constexpr std::size_t kCopiedValueBytes = 64 * 1024;
  TFramePayload out;
  out.Bytes.reserve(kWorkerFrameHeadBytes + 64 + answer.Motive.size() + answer.Diagnostic.size() + 64 * fields.size());
  // Patched once the whole size is known, after the fields.
  out.U32(0);  // the payload's size, once known
  out.U8(static_cast<std::uint8_t>(TWorkerFrameKind::Answer));
  out.U64(request);
  PutAnswerHead(out, answer, fields.size());
  // After the copied bytes up to End, Value.
  struct TPiece {
    std::size_t End;
    std::string_view Value;
  };
  std::vector<TPiece> pieces;
  std::size_t borrowed = 0;
  for (const auto& field : fields) {
    out.Text(field.Name);
    // A value over kCopiedValueBytes leaves only its length in Bytes, and a piece records the
    // offset where its bytes belong.
    if (field.Value.size() <= kCopiedValueBytes) {
      out.Text(field.Value);
    } else {
      out.U32(static_cast<std::uint32_t>(field.Value.size()));
      // For a 100 KiB value: End is the size of Bytes just after its length, and its Readable byte
      // is appended after that offset.
      pieces.push_back({out.Bytes.size(), field.Value});
      borrowed += field.Value.size();
    }
    out.Bool(field.Readable);
  }
  // Copied bytes less the head, plus every borrowed value.
  const std::size_t payload = out.Bytes.size() - kWorkerFrameHeadBytes + borrowed;
  // A frame past the bound is refused before any byte is written, so the stream stays whole.
  if (payload > kMaxWorkerFrameBytes) return false;
  const auto size = static_cast<std::uint32_t>(payload);
  std::memcpy(out.Bytes.data(), &size, sizeof size);
  // The vectors point into out.Bytes, which is not appended to from here on, so the pointers stay
  // valid.
  std::vector<iovec> vectors;
  vectors.reserve(2 * pieces.size() + 1);
  std::size_t start = 0;
  for (const TPiece& piece : pieces) {
    // The copied bytes between the last piece and this one, then the borrowed value; empty slices
    // are not added.
    if (piece.End > start) vectors.push_back({out.Bytes.data() + start, piece.End - start});
    vectors.push_back({const_cast<char*>(piece.Value.data()), piece.Value.size()});
    start = piece.End;
  }
  // The copied bytes after the last borrowed value, its Readable flag among them.
  if (out.Bytes.size() > start) vectors.push_back({out.Bytes.data() + start, out.Bytes.size() - start});
  // Written whole, as many pieces a call as the system takes.
  std::size_t next = 0;
  while (next < vectors.size()) {
    msghdr message{};
    message.msg_iov = vectors.data() + next;
    // A call takes at most IOV_MAX vectors; the rest go in the next turns.
    message.msg_iovlen = std::min<std::size_t>(vectors.size() - next, IOV_MAX);
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(sent);
    while (next < vectors.size() && left >= vectors[next].iov_len) left -= vectors[next++].iov_len;
    if (left > 0) {
      vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + left;
      vectors[next].iov_len -= left;
    }
  }
  return true;
}

namespace {
// Once a frame has begun its bytes are waited for whatever the socket's
// receive time-out: a frame is read whole or not at all.
bool ReadFrameBytes(int socket, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(socket, data, size, 0);
    // The peer closed the stream.
    if (got == 0) return false;
    if (got < 0) {
      // A receive time-out only retries: the rest of a begun frame is waited for.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}
}  // namespace

bool WriteWorkerDescriptor(int socket, std::string_view bytes, int descriptor) {
  // The descriptor rides on the bytes sent, so at least one byte must go.
  if (bytes.empty()) return false;
  iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
  ssize_t sent = -1;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // Zero bytes sent would mean the descriptor went with nothing.
  if (sent <= 0) return false;
  // The descriptor went with the first byte; the rest go plainly.
  return WriteWorkerBytes(socket, bytes.substr(static_cast<std::size_t>(sent)));
}

// Descriptors that came but were never taken are closed with the reader.
TWorkerFrameReader::~TWorkerFrameReader() {
  for (const int descriptor : Received) ::close(descriptor);
}

// Oldest first, as they came; the caller owns the descriptor it gets, and -1 means none came.
int TWorkerFrameReader::TakeDescriptor() {
  if (Received.empty()) return -1;
  const int descriptor = Received.front();
  Received.erase(Received.begin());
  return descriptor;
}

// True only when the head and the whole payload it announces are in the buffer.
bool TWorkerFrameReader::HasFrame() const {
  const std::size_t have = End - Start;
  if (have < kWorkerFrameHeadBytes) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, Buffer.get() + Start, sizeof size);
  return have >= kWorkerFrameHeadBytes + size;
}

// False on the stream's end, an error or a time-out; FTimedOut tells the time-out apart.
bool TWorkerFrameReader::Fill() {
  // The unread bytes to the front, then as much as comes at once.
  if (Start > 0) {
    std::memmove(Buffer.get(), Buffer.get() + Start, End - Start);
    End -= Start;
    Start = 0;
  }
  char* room = Buffer.get() + End;
  const std::size_t roomBytes = kBufferBytes - End;
  ssize_t got = -1;
  while (true) {
    if (Descriptors) {
      iovec vector{room, roomBytes};
      // Room for four descriptors a receive. MSG_CMSG_CLOEXEC keeps them from passing on across an
      // exec.
      alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
      msghdr message{};
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      got = ::recvmsg(Socket, &message, MSG_CMSG_CLOEXEC);
      if (got >= 0) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
          if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
          // The header's data length over the size of an int: how many descriptors this header
          // brought.
          const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (std::size_t i = 0; i < count; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
            Received.push_back(descriptor);
          }
        }
      }
    } else {
      got = ::recv(Socket, room, roomBytes, 0);
    }
    if (got >= 0 || errno != EINTR) break;
  }
  // Read to tell a time-out from the end of the stream.
  FTimedOut = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (got <= 0) return false;
  End += static_cast<std::size_t>(got);
  return true;
}

// False on the stream's end, on an error, on a time-out between frames, or on a size past the
// bound, after which the stream cannot be read on.
bool TWorkerFrameReader::Read(TWorkerFrame& frame) {
  FTimedOut = false;
  while (End - Start < kWorkerFrameHeadBytes) {
    if (Fill()) continue;
    // A time-out inside a frame's head waits on: its bytes are coming.
    if (FTimedOut && End > Start) continue;
    return false;
  }
  std::uint32_t size = 0;
  std::memcpy(&size, Buffer.get() + Start, sizeof size);
  if (size > kMaxWorkerFrameBytes) return false;
  frame.Kind = static_cast<TWorkerFrameKind>(static_cast<std::uint8_t>(Buffer[Start + 4]));
  std::memcpy(&frame.Request, Buffer.get() + Start + 5, sizeof frame.Request);
  const char* payload = Buffer.get() + Start + kWorkerFrameHeadBytes;
  const std::size_t have = End - Start - kWorkerFrameHeadBytes;
  // The whole frame was buffered: Start moves past it, and any following frame stays for the next
  // Read.
  if (have >= size) {
    frame.Payload.assign(payload, size);
    Start += kWorkerFrameHeadBytes + size;
    return true;
  }
  // A frame larger than what came: what the buffer holds, then the rest
  // straight into it.
  frame.Payload.resize(size);
  std::memcpy(frame.Payload.data(), payload, have);
  // Every buffered byte belonged to this payload, so the buffer is empty now.
  Start = End = 0;
  return ReadFrameBytes(Socket, frame.Payload.data() + have, size - have);
}

// Unbuffered: it reads exactly one frame's head and payload and nothing of the next, so a
// TWorkerFrameReader can take over the same socket after it.
bool ReadWorkerFrame(int socket, TWorkerFrame& frame) {
  char head[kWorkerFrameHeadBytes];
  if (!ReadFrameBytes(socket, head, sizeof head)) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, head, sizeof size);
  if (size > kMaxWorkerFrameBytes) return false;
  frame.Kind = static_cast<TWorkerFrameKind>(static_cast<std::uint8_t>(head[4]));
  std::memcpy(&frame.Request, head + 5, sizeof frame.Request);
  frame.Payload.resize(size);
  return ReadFrameBytes(socket, frame.Payload.data(), size);
}

}  // namespace sentrova::dbsvc
