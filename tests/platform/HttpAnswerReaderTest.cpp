// The one HTTP answer reader: framing, trailers, bounds and faults, each
// answer fed whole, split at every offset and byte by byte, which must read
// the same; and the status and header line readers the clients share.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpAnswerReader.h"

namespace sentrova::platform {
namespace {

using Step = HttpAnswerReader::Step;
using Part = HttpAnswerReader::Part;

// A policy that writes down what it is handed; the framing from
// "Content-Length" and "Transfer-Encoding: chunked", 1xx answers interim.
class Recorder final : public HttpAnswerReader::Policy {
public:
  // Every callback appends here: head lines in brackets, the end of each head as a bar, body bytes
  // bare and trailers in braces. The tests compare this one string, so the order of calls is
  // checked along with their content.
  std::string Log;
  // When set, HeadEnded asks for Held framing, so the reader stops after the head until Resume
  // hands it the framing.
  bool Hold = false;

  bool HeadLine(std::string_view line) override {
    Log += "[" + std::string(line) + "]";
    // The first line of each head is its status line. First turns true again after an interim 1xx
    // head, so the status line of the next head is read too.
    if (First) {
      HttpStatusLine status;
      // A status line that does not parse gives -1. That is not interim, so its head ends with a
      // final framing.
      Status = ReadHttpStatusLine(line, status) ? status.Status : -1;
      First = false;
      return true;
    }
    std::string_view name;
    std::string_view value;
    // A line without a colon is logged but changes no framing.
    if (!SplitHttpHeaderLine(line, name, value)) return true;
    // Only the exact names are matched here. A later Content-Length line replaces an earlier one.
    if (name == "Content-Length") Length = std::stoull(std::string(value));
    if (name == "Transfer-Encoding") Chunked = value == "chunked";
    return true;
  }
  bool HeadEnded(HttpBodyPlan& plan) override {
    Log += "|";
    // A 1xx head is interim: AnotherHead tells the reader that a new head follows, as with 100
    // Continue before the 200.
    if (Status >= 100 && Status < 200) {
      First = true;
      plan.Framing = HttpFraming::AnotherHead;
      return true;
    }
    // Held comes before everything, chunked before a length, and with neither the body runs until
    // the close. Length is optional, so Content-Length: 0 still picks Length framing, as the 204
    // case needs.
    plan.Framing = Hold      ? HttpFraming::Held
                   : Chunked ? HttpFraming::Chunked
                   : Length  ? HttpFraming::Length
                             : HttpFraming::UntilClose;
    // Only read for Length framing; 0 otherwise.
    plan.Length = Length.value_or(0);
    return true;
  }
  bool Body(std::string_view part) override {
    Log += std::string(part);
    return true;
  }
  bool Trailer(std::string_view line) override {
    Log += "{" + std::string(line) + "}";
    return true;
  }

private:
  bool First = true;
  int Status = -1;
  // Empty until a Content-Length line is seen, so a length of zero differs from no length.
  std::optional<std::uint64_t> Length;
  bool Chunked = false;
};

// What one way of feeding an answer produced. It is compared whole across the ways, hence the
// defaulted equality.
struct Outcome {
  std::string Log;
  Step Last = Step::More;
  HttpAnswerFault Fault = HttpAnswerFault::None;
  std::string Rest;  // the bytes not consumed when the answer completed
  bool operator==(const Outcome&) const = default;
};

// Feeds the answer in the given pieces, then the close when atClose.
Outcome Read(std::string_view answer, const std::vector<std::size_t>& cuts, bool atClose,
             const HttpAnswerBounds& bounds = HttpAnswerBounds()) {
  Recorder policy;
  HttpAnswerReader reader(policy, bounds);
  Outcome out;
  std::size_t from = 0;
  // The answer's end is added as the last cut, so the final piece holds whatever follows the last
  // given cut.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(answer.size());
  for (const std::size_t end : ends) {
    // A cut behind the previous end is skipped rather than making a piece of negative length.
    if (end < from) continue;
    const std::string_view piece = answer.substr(from, end - from);
    out.Last = reader.Feed(piece);
    from = end;
    // On completion, the unread tail of this piece plus every later byte belong to the next
    // answer. With "okHTTP/1.1" fed whole, Consumed stops after "ok" and Rest is "HTTP/1.1".
    if (out.Last == Step::Complete) {
      out.Rest = std::string(piece.substr(reader.Consumed())) + std::string(answer.substr(from));
      break;
    }
    if (out.Last == Step::Failed) break;
    // Until the answer completes, each piece must be consumed whole, because the reader keeps a
    // partial line itself.
    EXPECT_EQ(reader.Consumed(), piece.size());
  }
  // Close is only called while the reader still wants more. It decides whether an until-close body
  // completes or the answer was cut short.
  if (atClose && out.Last == Step::More) out.Last = reader.Close();
  out.Log = policy.Log;
  out.Fault = reader.Fault();
  return out;
}

// Whole, split at every offset, and byte by byte: the same outcome.
Outcome ReadEveryWay(std::string_view answer, bool atClose, const HttpAnswerBounds& bounds = HttpAnswerBounds()) {
  const Outcome whole = Read(answer, {}, atClose, bounds);
  // Each split point from 1 to size-1, fed as two pieces, must give the whole feed's outcome.
  for (std::size_t cut = 1; cut < answer.size(); ++cut) {
    EXPECT_EQ(Read(answer, {cut}, atClose, bounds), whole) << "split at " << cut;
  }
  std::vector<std::size_t> bytes;
  for (std::size_t at = 1; at < answer.size(); ++at) bytes.push_back(at);
  // All cuts at once hand the reader one byte per Feed call.
  EXPECT_EQ(Read(answer, bytes, atClose, bounds), whole) << "byte by byte";
  return whole;
}

// Each framing kind fed every way: Content-Length, chunks with extensions and trailers, until the
// close, and a 1xx head before the final one. Bare LFs read like CRLF.
TEST(HttpAnswerReader, FramesEveryKindOfBodyTheSameHoweverItArrives) {
  struct Case {
    const char* Name;
    std::string Answer;
    bool AtClose;
    Step Last;
    std::string Log;
    std::string Rest;
  };
  const std::vector<Case> cases = {
      {"a length, and the next answer left unread", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", false,
       Step::Complete, "[HTTP/1.1 200 OK][Content-Length: 2]|ok", "HTTP/1.1"},
      {"bare LFs", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, Step::Complete,
       "[HTTP/1.1 200 OK][Content-Length: 3]|abc", ""},
      {"chunks, extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nok\r\nA\r\n0123456789\r\n0\r\nT: 1\r\nU: 2\r\n\r\nnext",
       false, Step::Complete, "[HTTP/1.1 200 OK][Transfer-Encoding: chunked]|ok0123456789{T: 1}{U: 2}", "next"},
      {"chunks with bare LFs", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", false, Step::Complete,
       "[HTTP/1.1 200 OK][Transfer-Encoding: chunked]|abc", ""},
      {"until the close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, Step::Complete, "[HTTP/1.0 200 OK]|all of it", ""},
      {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false,
       Step::Complete, "[HTTP/1.1 100 Continue]|[HTTP/1.1 200 OK][Content-Length: 1]|x", ""},
      {"an empty length", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, Step::Complete,
       "[HTTP/1.1 204 No Content][Content-Length: 0]|", ""},
      {"a body cut short by the close", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, Step::Failed,
       "[HTTP/1.1 200 OK][Content-Length: 9]|abc", ""},
      {"a head cut short by the close", "HTTP/1.1 200 OK\r\nX-A", true, Step::Failed, "[HTTP/1.1 200 OK]", ""},
      {"chunks cut short by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       Step::Failed, "[HTTP/1.1 200 OK][Transfer-Encoding: chunked]|ab", ""},
  };
  // The trace names the case in any failure raised inside ReadEveryWay too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Outcome out = ReadEveryWay(c.Answer, c.AtClose);
    EXPECT_EQ(out.Last, c.Last);
    EXPECT_EQ(out.Log, c.Log);
    EXPECT_EQ(out.Rest, c.Rest);
    // Every failing case here is an answer that the close cut short.
    if (c.Last == Step::Failed) {
      EXPECT_EQ(out.Fault, HttpAnswerFault::CutShort);
    }
  }
}

// Each bound of HttpAnswerBounds, and each way a chunk line can break, must fail with its own
// fault however the bytes are split.
TEST(HttpAnswerReader, BoundsAndBrokenChunksAreFaults) {
  HttpAnswerBounds small;
  // Bounds small enough that each case below crosses one with a short answer. For example, the
  // 70-byte value passes MaxLine 64 before any line end arrives.
  small.MaxLine = 64;
  small.MaxHeadBytes = 128;
  small.MaxHeadLines = 4;
  small.MaxChunkLine = 32;
  // A body of 10 bytes is allowed; a declared length of 11 fails at the head's end, before any
  // body byte.
  small.MaxBody = 10;
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* Name;
    std::string Answer;
    HttpAnswerFault Fault;
  };
  // The chunk cases: 17 hexadecimal digits are too long even with leading zeros, 8000000000000000
  // needs the 64th bit, and data of size 2 must be followed by a line end, not "X".
  const std::vector<Case> cases = {
      {"a line at its bound", "HTTP/1.1 200 OK\r\nX: " + std::string(70, 'a'), HttpAnswerFault::LineTooLong},
      {"a head beyond its bytes", "HTTP/1.1 200 OK\r\n" + std::string(3, 'x').append(": ") + std::string(40, 'a') +
                                      "\r\nY: " + std::string(40, 'b') + "\r\nZ: " + std::string(40, 'c') + "\r\n",
       HttpAnswerFault::HeadTooLarge},
      {"a head beyond its lines", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", HttpAnswerFault::HeadTooLarge},
      {"a declared length beyond the body's bound", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n",
       HttpAnswerFault::BodyTooLarge},
      {"chunks beyond the body's bound", chunked + "6\r\nabcdef\r\n5\r\n", HttpAnswerFault::BodyTooLarge},
      {"a close-delimited body beyond the bound", "HTTP/1.0 200 OK\r\n\r\n" + std::string(11, 'z'),
       HttpAnswerFault::BodyTooLarge},
      {"17 hexadecimal digits", chunked + "00000000000000001\r\n", HttpAnswerFault::ChunkSizeTooLong},
      {"no hexadecimal digit", chunked + "zz\r\n", HttpAnswerFault::ChunkSizeInvalid},
      {"a size beyond 63 bits", chunked + "8000000000000000\r\n", HttpAnswerFault::ChunkSizeInvalid},
      {"an extension without end", chunked + "1;" + std::string(40, 'e'), HttpAnswerFault::ChunkLineTooLong},
      {"data not ended by a line end", chunked + "2\r\nokX", HttpAnswerFault::ChunkEndMissing},
      {"trailers not ended by a line end", chunked + "0\r\nT: 1\rX", HttpAnswerFault::ChunkEndMissing},
      // Trailers count with the head: a peer that sends them for ever is cut
      // where a head would be (each was passed on, and nothing counted them).
      {"trailers beyond the head's bytes",
       chunked + "2\r\nok\r\n0\r\nT: " + std::string(40, 'a') + "\r\nU: " + std::string(40, 'b') + "\r\n",
       HttpAnswerFault::HeadTooLarge},
      {"trailers beyond the head's lines", chunked + "0\r\nA: 1\nB: 2\r\nC: 3\r\n", HttpAnswerFault::HeadTooLarge},
  };
  // Fed without a close, so each fault must come from the bytes alone, at any split.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Outcome out = ReadEveryWay(c.Answer, false, small);
    EXPECT_EQ(out.Last, Step::Failed);
    EXPECT_EQ(out.Fault, c.Fault);
  }
}

// A Held head stops the reader with the body unread. Resume then gives the framing, and the reader
// goes on from the body's first byte.
TEST(HttpAnswerReader, AHeldHeadGoesOnWithTheFramingGivenLater) {
  Recorder policy;
  policy.Hold = true;
  HttpAnswerReader reader(policy, HttpAnswerBounds());
  const std::string answer = "HTTP/1.1 200 OK\r\nX: 1\r\n\r\nabcdef";
  EXPECT_EQ(reader.Feed(answer), Step::Held);
  // Consumed stops at the end of the head. The six body bytes stay with the caller, who feeds them
  // again after Resume.
  EXPECT_EQ(reader.Consumed(), answer.size() - 6);  // the body waits
  HttpBodyPlan plan;
  plan.Framing = HttpFraming::Length;
  plan.Length = 4;
  // Resume with a length of 4 makes the reader take four body bytes and leave "ef" unconsumed.
  EXPECT_EQ(reader.Resume(plan), Step::More);
  EXPECT_EQ(reader.Feed("abcdef"), Step::Complete);
  EXPECT_EQ(reader.Consumed(), 4u);
  EXPECT_EQ(policy.Log, "[HTTP/1.1 200 OK][X: 1]|abcd");

  // A new answer cut in its head: Close says where.
  reader.Reset();
  // After Reset the reader expects a status line again.
  EXPECT_EQ(reader.Phase(), Part::StatusLine);
  EXPECT_EQ(reader.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"), Step::More);
  // The head never ended, so Close fails with CutShort, and Phase still reports the part the
  // reader was in.
  EXPECT_EQ(reader.Close(), Step::Failed);
  EXPECT_EQ(reader.Fault(), HttpAnswerFault::CutShort);
  EXPECT_EQ(reader.Phase(), Part::Headers);
}

// ReadHttpStatusLine takes a version after HTTP/ in any case, then a single blank, three digits, a
// blank and the reason as sent. Four or two digits give a status of -1 while Code keeps the
// digits; a tab leaves the rest in Version with no blank.
TEST(HttpAnswerReader, StatusAndHeaderLinesAsTheClientsReadThem) {
  struct Case {
    const char* Line;
    bool IsStatus;
    const char* Version;
    bool Blank;
    const char* Code;
    int Status;
    const char* Reason;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\n", true, "1.1", true, "200", 200, "OK"},
      {"http/1.0 404 Not Found", true, "1.0", true, "404", 404, "Not Found"},
      {"HTTP/2 204", true, "2", true, "204", 204, ""},
      {"HTTP/1.1 200   Very   OK  ", true, "1.1", true, "200", 200, "  Very   OK  "},
      {"HTTP/1.1 2000 Big", true, "1.1", true, "2000", -1, "Big"},
      {"HTTP/1.1 20 Short", true, "1.1", true, "20", -1, "Short"},
      {"HTTP/1.1", true, "1.1", false, "", -1, ""},
      {"HTTP/1.1\t200\tOK", true, "1.1\t200\tOK", false, "", -1, ""},
      {"HTTX/1.1 200 OK", false, "", false, "", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    HttpStatusLine line;
    // ASSERT ends the case when recognising the line is wrong, before its fields are compared.
    ASSERT_EQ(ReadHttpStatusLine(c.Line, line), c.IsStatus);
    EXPECT_EQ(line.Version, c.Version);
    EXPECT_EQ(line.Blank, c.Blank);
    EXPECT_EQ(line.Code, c.Code);
    EXPECT_EQ(line.Status, c.Status);
    EXPECT_EQ(line.Reason, c.Reason);
  }
  std::string_view name;
  std::string_view value;
  // Blanks around the name and the value, and the line end, are trimmed; only the first colon
  // splits.
  ASSERT_TRUE(SplitHttpHeaderLine(" Content-Type :  text/plain; a=b:c \r\n", name, value));
  EXPECT_EQ(name, "Content-Type");
  EXPECT_EQ(value, "text/plain; a=b:c");
  // A line with no colon is not split at all.
  EXPECT_FALSE(SplitHttpHeaderLine("no colon here", name, value));
}

}  // namespace
}  // namespace sentrova::platform
