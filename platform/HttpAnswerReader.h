#pragma once
// The one reader of HTTP/1.1 answers under the in-house clients: the loop
// client (LoopHttpWire.cpp, which words its failures as libcurl does) and the
// network layer's client (net/HTTPResponseReader, THTTPProtocol's 498
// answers). Each feeds it the bytes of an answer as they arrive and keeps only
// its own policy around it.
//
// It splits the head into lines (a line ends at LF; a CR before the LF is no
// part of the line), frames the body by the length, the chunked transfer
// coding or the connection's close, reads the trailers after the last chunk,
// and keeps to bounds: one head or trailer line, the head's bytes and lines
// (an interim answer's head and the trailers count towards the final one's,
// so that the trailers are bounded together with the head), a chunk-size
// line with its extensions, and the body. Each Feed scans only the bytes it
// is given: a line that arrives in many reads is gathered, never looked at
// again from its start, and body bytes are handed on as they come.
//
// It holds no socket and makes no text: a fault is a value (HttpAnswerFault)
// that each client words its own way. The client's policy sees the head lines,
// says how the body is framed once the head has ended (it reads the status
// line and the header lines with ReadHttpStatusLine and SplitHttpHeaderLine,
// which the clients' other readers of heads share) and takes the body's parts
// and the trailers. Free of libcurl, Asio and Beast.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace sentrova::platform {

// The parts of a status line ("HTTP/1.1 200 OK") as the clients read them.
struct HttpStatusLine {
  std::string_view Version;  // after "HTTP/", up to the first space
  bool Blank = false;        // a space follows the version
  std::string_view Code;     // after that space, up to the next one
  // The code when the text after the version's space begins with three
  // digits and no fourth; else -1.
  int Status = -1;
  // After the status (or, without one, after the code's space), less one
  // space and the line end.
  std::string_view Reason;
};

// Splits line (its line end may be there); false when it does not begin with
// "HTTP/" in any case of its letters (out is left as it was).
bool ReadHttpStatusLine(std::string_view line, HttpStatusLine& out);

// "Name: value": the text before the first colon and the text after it, both
// without leading and trailing blanks (a line end among them). False when the
// line has no colon.
bool SplitHttpHeaderLine(std::string_view line, std::string_view& name, std::string_view& value);

// How the body of an answer is delimited, as the policy says when the head has
// ended.
enum class HttpFraming : std::uint8_t {
  None,         // no body: the answer is complete with its head
  Length,       // Length bytes
  Chunked,      // the chunked transfer coding, then trailers and an empty line
  UntilClose,   // whatever comes until the connection ends
  AnotherHead,  // the head was an interim answer's: another head follows
  Held,         // Feed stops after the head; Resume says the framing later
};

struct HttpBodyPlan {
  HttpFraming Framing = HttpFraming::UntilClose;
  std::uint64_t Length = 0;
  // The body counts against HttpAnswerBounds::MaxBody (a declared length at
  // once, chunk sizes as they are read, close-delimited bytes as they come).
  bool Bounded = true;
};

struct HttpAnswerBounds {
  std::size_t MaxLine = 100 * 1024;  // one head or trailer line, its end included
  std::size_t MaxHeadBytes = 300 * 1024;
  std::size_t MaxHeadLines = std::numeric_limits<std::size_t>::max();
  // A chunk-size line with its extensions and line end.
  std::size_t MaxChunkLine = std::numeric_limits<std::size_t>::max();
  std::uint64_t MaxBody = std::numeric_limits<std::uint64_t>::max();
};

enum class HttpAnswerFault : std::uint8_t {
  None,
  LineTooLong,       // a head or trailer line reached MaxLine
  HeadTooLarge,      // the head, with the trailers, passed MaxHeadBytes or MaxHeadLines
  ChunkSizeTooLong,  // more than 16 hexadecimal digits
  ChunkSizeInvalid,  // no hexadecimal digit first, or beyond 63 bits
  ChunkLineTooLong,  // a chunk-size line passed MaxChunkLine
  ChunkEndMissing,   // a chunk's data, or the trailers, not ended by a line end
  BodyTooLarge,      // the body passed MaxBody
  CutShort,          // the connection ended before the answer did (Close)
  Refused,           // the policy answered false (its own reason)
};

class HttpAnswerReader {
public:
  // What the client does with what is read. A false answer stops the reading
  // (the fault is Refused).
  class Policy {
  public:
    virtual ~Policy() = default;
    // One head line without its line end, in order; the first of each head is
    // the status line, or what stands in its place.
    virtual bool HeadLine(std::string_view line) = 0;
    // The head's empty line has arrived: how the body is framed.
    virtual bool HeadEnded(HttpBodyPlan& plan) = 0;
    // A part of the body, in order (de-chunked).
    virtual bool Body(std::string_view part) = 0;
    // One trailer line without its line end.
    virtual bool Trailer(std::string_view line) = 0;
  };

  enum class Step : std::uint8_t {
    More,      // all given was read: more is awaited
    Complete,  // the answer has ended; what followed it is not read
    Failed,    // Fault() says why
    Held,      // the head has ended (HttpFraming::Held): Resume goes on
  };
  // Where the reading stands.
  enum class Part : std::uint8_t { StatusLine, Headers, Held, Length, Chunked, UntilClose, Done, Failed };

  HttpAnswerReader(Policy& policy, const HttpAnswerBounds& bounds) : Rules(policy), Bounds(bounds) {}

  // A new answer (on the same or a new connection).
  void Reset();

  // Reads data, the bytes that arrived after those given before. Consumed()
  // then says how many it read: all of them but when the answer completed or
  // the head was held.
  Step Feed(std::string_view data);
  std::size_t Consumed() const { return Taken; }

  // After Held: the body's framing (not Held again); Feed goes on with the
  // bytes not consumed.
  Step Resume(const HttpBodyPlan& plan);

  // The connection has ended after what was fed: Complete for a body delimited
  // by it (or an answer already complete); else Failed, CutShort, with Phase()
  // and Remaining() telling where the answer was cut.
  Step Close();

  Part Phase() const { return Where; }
  HttpAnswerFault Fault() const { return Why; }
  // The bytes a length-framed body still lacks.
  std::uint64_t Remaining() const { return Left; }
  // The head lines' bytes so far, their ends included, and the trailers'.
  std::size_t HeadBytes() const { return HeadSize; }
  const HttpAnswerBounds& Limits() const { return Bounds; }
  // New bounds, from the next byte read on.
  void SetLimits(const HttpAnswerBounds& bounds) { Bounds = bounds; }

private:
  enum class ChunkPart : std::uint8_t { Size, SizeLine, Data, AfterData, Trailer, TrailerCr, TrailerPostCr, Stop };

  Step Fail(HttpAnswerFault why);
  Step FeedHead(std::string_view& data);
  Step HeadLine(std::string_view line);
  Step StartBody(const HttpBodyPlan& plan);
  Step FeedLength(std::string_view& data);
  Step FeedChunked(std::string_view& data);
  bool Body(std::string_view part);

  Policy& Rules;
  HttpAnswerBounds Bounds;
  Part Where = Part::StatusLine;
  HttpAnswerFault Why = HttpAnswerFault::None;
  std::size_t Taken = 0;
  std::string Line;  // a head line still without its end
  std::size_t HeadSize = 0;
  std::size_t HeadLines = 0;
  bool BodyBounded = true;
  std::uint64_t BodySize = 0;  // the body's bytes so far (chunk sizes as read)
  std::uint64_t Left = 0;
  ChunkPart Chunk = ChunkPart::Size;
  std::size_t SizeDigits = 0;
  std::size_t SizeLineBytes = 0;
  std::uint64_t ChunkLeft = 0;
  std::string Trailer;
};

}  // namespace sentrova::platform
