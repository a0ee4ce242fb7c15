// The one reader of HTTP/1.1 answers (see HttpAnswerReader.h).

#include "platform/HttpAnswerReader.h"

#include <algorithm>

#include "platform/AsciiText.h"

namespace sentrova::platform {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool ReadHttpStatusLine(std::string_view line, HttpStatusLine& out) {
  if (line.size() < 5 || !SameTextAscii(line.substr(0, 5), "HTTP/")) return false;
  line = WithoutLineEnd(line);
  std::string_view rest = line.substr(5);
  const auto space = rest.find(' ');
  out = HttpStatusLine();
  out.Version = rest.substr(0, space);
  if (space == std::string_view::npos) return true;
  out.Blank = true;
  rest.remove_prefix(space + 1);
  const auto codeEnd = rest.find(' ');
  out.Code = rest.substr(0, codeEnd);
  if (rest.size() >= 3 && IsDigit(rest[0]) && IsDigit(rest[1]) && IsDigit(rest[2]) &&
      (rest.size() == 3 || !IsDigit(rest[3]))) {
    out.Status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    rest.remove_prefix(3);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    out.Reason = rest;
  } else if (codeEnd != std::string_view::npos) {
    out.Reason = rest.substr(codeEnd + 1);
  }
  return true;
}

bool SplitHttpHeaderLine(std::string_view line, std::string_view& name, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = TrimBlanks(line.substr(0, colon));
  value = TrimBlanks(line.substr(colon + 1));
  return true;
}

// ---------------------------------------------------------------------------

void HttpAnswerReader::Reset() {
  Where = Part::StatusLine;
  Why = HttpAnswerFault::None;
  Taken = 0;
  Line.clear();
  HeadSize = 0;
  HeadLines = 0;
  BodyBounded = true;
  BodySize = 0;
  Left = 0;
  Chunk = ChunkPart::Size;
  SizeDigits = 0;
  SizeLineBytes = 0;
  ChunkLeft = 0;
  Trailer.clear();
}

HttpAnswerReader::Step HttpAnswerReader::Fail(HttpAnswerFault why) {
  Why = why;
  Where = Part::Failed;
  return Step::Failed;
}

HttpAnswerReader::Step HttpAnswerReader::Feed(std::string_view data) {
  const std::size_t given = data.size();
  Step step = Step::More;
  while (!data.empty() && step == Step::More) {
    switch (Where) {
      case Part::StatusLine:
      case Part::Headers:
        step = FeedHead(data);
        break;
      case Part::Length:
        step = FeedLength(data);
        break;
      case Part::UntilClose:
        step = Body(data) ? Step::More : Step::Failed;
        data = {};
        break;
      case Part::Chunked:
        step = FeedChunked(data);
        break;
      case Part::Held:
        step = Step::Held;
        break;
      case Part::Done:
        step = Step::Complete;  // what follows the answer is not read
        break;
      case Part::Failed:
        step = Step::Failed;
        break;
    }
  }
  Taken = given - data.size();
  if (step == Step::More) {
    if (Where == Part::Done) return Step::Complete;
    if (Where == Part::Failed) return Step::Failed;
    if (Where == Part::Held) return Step::Held;
  }
  return step;
}

HttpAnswerReader::Step HttpAnswerReader::Resume(const HttpBodyPlan& plan) {
  if (Where != Part::Held || plan.Framing == HttpFraming::Held) return Step::Failed;
  if (plan.Framing == HttpFraming::AnotherHead) {
    Where = Part::StatusLine;
    return Step::More;
  }
  return StartBody(plan);
}

HttpAnswerReader::Step HttpAnswerReader::Close() {
  switch (Where) {
    case Part::Done:
      return Step::Complete;
    case Part::UntilClose:
      Where = Part::Done;
      return Step::Complete;
    case Part::Failed:
      return Step::Failed;
    default:
      Why = HttpAnswerFault::CutShort;  // Phase() stays where the answer was cut
      return Step::Failed;
  }
}

// Gathers a head line; one that is all in data is read in place.
HttpAnswerReader::Step HttpAnswerReader::FeedHead(std::string_view& data) {
  const auto end = data.find('\n');
  const std::size_t take = end == std::string_view::npos ? data.size() : end + 1;
  if (Line.empty() && end != std::string_view::npos) {
    const std::string_view line = data.substr(0, take);
    data.remove_prefix(take);
    if (line.size() >= Bounds.MaxLine) return Fail(HttpAnswerFault::LineTooLong);
    return HeadLine(line);
  }
  Line.append(data.data(), take);
  data.remove_prefix(take);
  if (Line.size() >= Bounds.MaxLine) return Fail(HttpAnswerFault::LineTooLong);
  if (end == std::string_view::npos) return Step::More;
  const Step step = HeadLine(Line);
  Line.clear();
  return step;
}

// A whole line, its LF included. It is read before it is counted against the
// head's bounds (as libcurl does).
HttpAnswerReader::Step HttpAnswerReader::HeadLine(std::string_view line) {
  HeadSize += line.size();
  line.remove_suffix(1);  // the LF
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Step step = Step::More;
  if (line.empty() && Where == Part::Headers) {
    HttpBodyPlan plan;
    if (!Rules.HeadEnded(plan)) return Fail(HttpAnswerFault::Refused);
    if (plan.Framing == HttpFraming::AnotherHead) {
      Where = Part::StatusLine;
    } else if (plan.Framing == HttpFraming::Held) {
      Where = Part::Held;
      step = Step::Held;
    } else {
      step = StartBody(plan);
    }
  } else {
    ++HeadLines;
    Where = Part::Headers;
    if (!Rules.HeadLine(line)) return Fail(HttpAnswerFault::Refused);
  }
  if (step == Step::Failed) return step;
  if (HeadSize > Bounds.MaxHeadBytes || HeadLines > Bounds.MaxHeadLines) return Fail(HttpAnswerFault::HeadTooLarge);
  return step;
}

HttpAnswerReader::Step HttpAnswerReader::StartBody(const HttpBodyPlan& plan) {
  BodyBounded = plan.Bounded;
  BodySize = 0;
  switch (plan.Framing) {
    case HttpFraming::Length:
      if (BodyBounded && plan.Length > Bounds.MaxBody) return Fail(HttpAnswerFault::BodyTooLarge);
      Left = plan.Length;
      Where = Left == 0 ? Part::Done : Part::Length;
      break;
    case HttpFraming::Chunked:
      Where = Part::Chunked;
      Chunk = ChunkPart::Size;
      SizeDigits = 0;
      SizeLineBytes = 0;
      ChunkLeft = 0;
      break;
    case HttpFraming::UntilClose:
      Where = Part::UntilClose;
      break;
    default:
      Where = Part::Done;
      break;
  }
  return Where == Part::Done ? Step::Complete : Step::More;
}

bool HttpAnswerReader::Body(std::string_view part) {
  if (part.empty()) return true;
  // A close-delimited body goes up to its bound, however it arrives, then
  // fails.
  bool beyond = false;
  if (Where == Part::UntilClose) {
    if (BodyBounded && part.size() > Bounds.MaxBody - BodySize) {
      part = part.substr(0, static_cast<std::size_t>(Bounds.MaxBody - BodySize));
      beyond = true;
    }
    BodySize += part.size();
  }
  if (!part.empty() && !Rules.Body(part)) {
    Fail(HttpAnswerFault::Refused);
    return false;
  }
  if (!beyond) return true;
  Fail(HttpAnswerFault::BodyTooLarge);
  return false;
}

HttpAnswerReader::Step HttpAnswerReader::FeedLength(std::string_view& data) {
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(Left, data.size()));
  if (!Body(data.substr(0, take))) return Step::Failed;
  data.remove_prefix(take);
  Left -= take;
  if (Left > 0) return Step::More;
  Where = Part::Done;
  return Step::Complete;
}

// Chunks: a hexadecimal size (16 digits at most), anything up to the line's
// LF (the extensions), the data, CRs and an LF, ...; after the last (size 0)
// trailer lines and an empty line.
HttpAnswerReader::Step HttpAnswerReader::FeedChunked(std::string_view& data) {
  while (!data.empty()) {
    const char c = data.front();
    switch (Chunk) {
      case ChunkPart::Size: {
        const int digit = HexDigitValue(c);
        if (digit >= 0) {
          if (SizeDigits >= 16) return Fail(HttpAnswerFault::ChunkSizeTooLong);
          ChunkLeft = (ChunkLeft << 4) | static_cast<std::uint64_t>(digit);
          ++SizeDigits;
          ++SizeLineBytes;
          data.remove_prefix(1);
          break;
        }
        // A size beyond the largest signed 64-bit number is no size either.
        if (SizeDigits == 0 || (ChunkLeft >> 63) != 0) return Fail(HttpAnswerFault::ChunkSizeInvalid);
        if (BodyBounded && ChunkLeft > Bounds.MaxBody - BodySize) return Fail(HttpAnswerFault::BodyTooLarge);
        BodySize += ChunkLeft;
        Chunk = ChunkPart::SizeLine;  // the same character is looked at there
        break;
      }
      case ChunkPart::SizeLine: {
        // Up to the LF: what stands there is passed over in one step.
        const auto end = data.find('\n');
        const std::size_t take = end == std::string_view::npos ? data.size() : end + 1;
        SizeLineBytes += take;
        if (SizeLineBytes > Bounds.MaxChunkLine) return Fail(HttpAnswerFault::ChunkLineTooLong);
        data.remove_prefix(take);
        if (end != std::string_view::npos) {
          Chunk = ChunkLeft == 0 ? ChunkPart::Trailer : ChunkPart::Data;
          SizeDigits = 0;
          SizeLineBytes = 0;
        }
        break;
      }
      case ChunkPart::Data: {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkLeft, data.size()));
        if (!Body(data.substr(0, take))) return Step::Failed;
        data.remove_prefix(take);
        ChunkLeft -= take;
        if (ChunkLeft == 0) Chunk = ChunkPart::AfterData;
        break;
      }
      case ChunkPart::AfterData:
        if (c == '\n') {
          Chunk = ChunkPart::Size;
        } else if (c != '\r') {
          return Fail(HttpAnswerFault::ChunkEndMissing);
        }
        data.remove_prefix(1);
        break;
      case ChunkPart::Trailer:
        if (c != '\r' && c != '\n') {
          if (Trailer.size() >= Bounds.MaxLine) return Fail(HttpAnswerFault::LineTooLong);
          Trailer += c;
          data.remove_prefix(1);
          break;
        }
        if (Trailer.empty()) {
          Chunk = ChunkPart::TrailerPostCr;  // no (more) trailer: the final line end, looked at there
          break;
        }
        if (!Rules.Trailer(Trailer)) return Fail(HttpAnswerFault::Refused);
        // The trailers count towards the head's bounds, their line ends
        // included (a CR is followed by its LF, or the answer fails), and are
        // read before they are counted, as the head's lines are: a peer that
        // sends trailers for ever is cut where a head that long would be.
        HeadSize += Trailer.size() + (c == '\r' ? 2 : 1);
        ++HeadLines;
        Trailer.clear();
        if (HeadSize > Bounds.MaxHeadBytes || HeadLines > Bounds.MaxHeadLines) {
          return Fail(HttpAnswerFault::HeadTooLarge);
        }
        Chunk = ChunkPart::TrailerCr;
        if (c == '\r') data.remove_prefix(1);  // an LF is looked at again there
        break;
      case ChunkPart::TrailerCr:
        if (c != '\n') return Fail(HttpAnswerFault::ChunkEndMissing);
        data.remove_prefix(1);
        Chunk = ChunkPart::TrailerPostCr;
        break;
      case ChunkPart::TrailerPostCr:
        if (c != '\r' && c != '\n') {
          Chunk = ChunkPart::Trailer;  // another trailer line
          break;
        }
        if (c == '\r') data.remove_prefix(1);
        Chunk = ChunkPart::Stop;
        break;
      case ChunkPart::Stop:
        if (c != '\n') return Fail(HttpAnswerFault::ChunkEndMissing);
        data.remove_prefix(1);
        Where = Part::Done;
        return Step::Complete;
    }
  }
  return Step::More;
}

}  // namespace sentrova::platform
