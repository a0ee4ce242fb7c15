#include "net/http/HTTPResponseReader.h"

#include <zlib.h>

#include <cstring>
#include <string.h>

#include "core/GeneralHelpers.h"
#include "platform/AsciiText.h"
#include "core/Traducao.h"
#include "platform/Ansi.h"
#include "platform/IntegerText.h"

namespace sentrova::net {

namespace {

// The boundary parameter of a Content-Type, without enclosing double quotes,
// then without enclosing single quotes.
bool FindBoundary(const std::string& contentType, std::string& boundary) {
  std::size_t start = 0;
  while (start <= contentType.size()) {
    const std::size_t semicolon = contentType.find(';', start);
    const std::string item = contentType.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos && platform::SameTextAscii(platform::TrimBlanks(std::string_view(item).substr(0, equals)), "boundary")) {
      std::string value(platform::TrimBlanks(std::string_view(item).substr(equals + 1)));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      boundary = value;
      return true;
    }
    if (semicolon == std::string::npos) break;
    start = semicolon + 1;
  }
  return false;
}

// The first place of pattern in data[from, size), or npos; linear in the
// bytes searched whatever the pattern (glibc's memmem is a two-way search).
std::size_t FindBytes(const std::uint8_t* data, std::size_t size, std::size_t from, const std::string& pattern) {
  if (pattern.empty() || from >= size || size - from < pattern.size()) return std::string::npos;
  const void* found = ::memmem(data + from, size - from, pattern.data(), pattern.size());
  return found == nullptr ? std::string::npos : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
}

// Where a search for pattern that found nothing in data[from, size) goes on
// next time: the last pattern.size() - 1 bytes may begin it.
std::size_t ResumeSearch(std::size_t from, std::size_t size, const std::string& pattern) {
  const std::size_t keep = pattern.empty() ? 0 : pattern.size() - 1;
  return size > from + keep ? size - keep : from;
}

// The first CR or LF in data[from, size), or npos.
std::size_t FindLineEnd(const std::uint8_t* data, std::size_t size, std::size_t from) {
  for (std::size_t i = from; i < size; ++i) {
    if (data[i] == '\r' || data[i] == '\n') return i;
  }
  return std::string::npos;
}

// Removes n bytes from the front; nothing for none (an empty buffer has no
// memory to move).
void Consume(core::TBuffer& buffer, std::size_t n) {
  if (n > 0) buffer.DeleteBuffer(static_cast<int>(n));
}

// A Content-Length value: an integer as the platform reads it, not negative.
bool ReadLength(const std::string& text, std::int32_t& length) {
  return platform::TryTextToInt(text, length) && length >= 0;
}

}  // namespace

std::string HTTPErrorText(const char* textID) {
  // The active language's text when the translation module is up (the
  // programs make it at start); never made from here, on a socket's thread.
  std::string text = core::D_TraducaoAssigned() ? core::TranslateText(textID) : core::BuiltInText(textID);
  if (!text.empty() && text != textID) return text;
  // The base language's texts, when the text table lacks them.
  if (std::strcmp(textID, kHTTPConnectErrorTextID) == 0) return "Erro de conex\xC3\xA3o: %d (%s)";
  if (std::strcmp(textID, kHTTPParseErrorTextID) == 0) return "Erro no parsing do HTTP";
  if (std::strcmp(textID, kHTTPBufferFullTextID) == 0) return "Erro: Buffer cheio";
  return textID;  // no text: the id itself
}

bool GunzipBody(const std::uint8_t* data, std::size_t size, std::size_t maxSize, std::string& out, bool& tooLarge) {
  tooLarge = false;
  out.clear();
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  unsigned char chunk[65536];
  bool ok = false;
  for (;;) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - stream.avail_out;
    if (out.size() + produced > maxSize) {
      tooLarge = true;
      break;
    }
    out.append(reinterpret_cast<const char*>(chunk), produced);
    if (result == Z_STREAM_END) {
      // Another member may follow; anything else after the first is ignored.
      if (stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b) {
        if (inflateReset(&stream) != Z_OK) break;
        continue;
      }
      ok = true;
      break;
    }
    if (result != Z_OK) break;  // corrupt, or the input ended inside a member
    if (stream.avail_in == 0 && produced == 0) break;
  }
  inflateEnd(&stream);
  if (!ok) out.clear();
  return ok;
}

// ---------------------------------------------------------------------------

namespace {

// The answer reader's bounds for the client's options.
platform::HttpAnswerBounds BoundsFor(const THTTPResponseReader::TOptions& options) {
  platform::HttpAnswerBounds bounds;
  bounds.MaxLine = kMaxHTTPHeadBytes + 1;  // a line is bounded by the head
  bounds.MaxHeadBytes = kMaxHTTPHeadBytes;
  bounds.MaxHeadLines = kMaxHTTPHeadLines;
  bounds.MaxChunkLine = kMaxHTTPChunkLineLength;
  bounds.MaxBody = options.MaxBodySize;
  return bounds;
}

// The made-up answer's text for what the answer reader refused.
const char* FaultTextID(platform::HttpAnswerFault fault) {
  switch (fault) {
    case platform::HttpAnswerFault::LineTooLong:
    case platform::HttpAnswerFault::HeadTooLarge:
    case platform::HttpAnswerFault::BodyTooLarge:
      return kHTTPBufferFullTextID;
    default:
      return kHTTPParseErrorTextID;
  }
}

}  // namespace

THTTPResponseReader::THTTPResponseReader(TOwner& owner)
    : FOwner(owner), FAlive(std::make_shared<bool>(true)), FAnswer(*this, BoundsFor(FOptions)) {}

THTTPResponseReader::~THTTPResponseReader() { *FAlive = false; }

void THTTPResponseReader::RequestSent() {
  ++FGeneration;
  FReceiveBuffer.ClearBuffer(false);
  FBodyBuffer.ClearBuffer(false);
  FAnswer.Reset();
  FAnswerBegun = false;
  FPartStep = TPartStep::Boundary;
  FMultipartPosition = 0;
  FScanFrom = 0;
  FPartHeadScan = THTTPHeadScan();
  FChunked = false;
  FMultipart = false;
  FBoundary.clear();
  FResponse.Clear();
  FState = hsRequestSent;
  FRequestFinished = false;
}

void THTTPResponseReader::SetState(int value) {
  ++FGeneration;  // whatever reading was under way stops here
  FState = value;
}

void THTTPResponseReader::Fail(int statusCode, const std::string& reason) {
  FState = hsFailed;
  FBodyBuffer.ClearBuffer(false);
  THTTPMessage made;
  made.MakeUp(statusCode, reason);
  FOwner.Deliver(made, 0, nullptr, 0);
}

bool THTTPResponseReader::Deliver(const THTTPMessage& message, int kind, const std::uint8_t* data, std::size_t size) {
  const std::uint64_t generation = FGeneration;
  const std::shared_ptr<bool> alive = FAlive;
  if (size > 0 && platform::SameTextAscii(platform::TrimBlanks(message.GetHeaderValue(efContentEncoding)), "gzip")) {
    std::string plain;
    bool tooLarge = false;
    if (!GunzipBody(data, size, FOptions.MaxBodySize, plain, tooLarge)) {
      Fail(498, HTTPErrorText(tooLarge ? kHTTPBufferFullTextID : kHTTPParseErrorTextID));
      return false;
    }
    FOwner.Deliver(message, kind, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
  } else {
    FOwner.Deliver(message, kind, data, size);
  }
  return *alive && generation == FGeneration;
}

bool THTTPResponseReader::Complete() {
  const std::uint64_t generation = FGeneration;
  const std::shared_ptr<bool> alive = FAlive;
  FState = hsComplete;
  FOwner.Completed();
  return *alive && generation == FGeneration;
}

bool THTTPResponseReader::BodyWithinBound() {
  if (static_cast<std::size_t>(FBodyBuffer.Size()) <= FOptions.MaxBodySize) return true;
  Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
  return false;
}

bool THTTPResponseReader::HeadWithinBound(const THTTPHeadScan& scan, std::size_t scannedBytes) {
  if (scannedBytes <= kMaxHTTPHeadBytes && scan.Lines <= kMaxHTTPHeadLines) return true;
  Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
  return false;
}

// -- The answer reader's policy ----------------------------------------------

bool THTTPResponseReader::HeadLine(std::string_view line) {
  FResponse.AddRawLine(line);
  return true;
}

bool THTTPResponseReader::HeadEnded(platform::HttpBodyPlan& plan) {
  plan.Framing = platform::HttpFraming::Held;
  return true;
}

bool THTTPResponseReader::Body(std::string_view part) {
  FBodyBuffer.AppendBuffer(reinterpret_cast<const std::uint8_t*>(part.data()), static_cast<int>(part.size()));
  return true;
}

bool THTTPResponseReader::Trailer(std::string_view) { return true; }  // no trailer is used

// ---------------------------------------------------------------------------

void THTTPResponseReader::Process(bool atClose) {
  const std::uint64_t generation = FGeneration;
  // The owner may free this reader inside a delivery Read makes: asked first.
  const std::shared_ptr<bool> alive = FAlive;
  if (FState == hsRequestSent || FState == hsReadingBody) {
    Read();
    if (!*alive || generation != FGeneration) return;
  }
  if (!atClose) return;
  if (FState == hsRequestSent || FState == hsReadingBody) {
    AtClose();
  } else if (FState == hsComplete && !FRequestFinished) {
    // A de-chunked body outside Keep-Alive mode: delivered when the
    // connection ends.
    if (!Deliver(FResponse, 1, FBodyBuffer.Data(), static_cast<std::size_t>(FBodyBuffer.Size()))) return;
    FBodyBuffer.ClearBuffer(false);
    Complete();
  }
}

void THTTPResponseReader::Read() {
  if (FReceiveBuffer.Size() != 0) FAnswerBegun = true;
  FAnswer.SetLimits(BoundsFor(FOptions));
  for (;;) {
    const std::string_view data(reinterpret_cast<const char*>(FReceiveBuffer.Data()),
                                static_cast<std::size_t>(FReceiveBuffer.Size()));
    const platform::HttpAnswerReader::Step step = FAnswer.Feed(data);
    Consume(FReceiveBuffer, FAnswer.Consumed());
    switch (step) {
      case platform::HttpAnswerReader::Step::Held:
        if (!HeadRead()) return;
        continue;  // the rest goes to the body
      case platform::HttpAnswerReader::Step::Failed:
        Fail(498, HTTPErrorText(FaultTextID(FAnswer.Fault())));
        return;
      case platform::HttpAnswerReader::Step::Complete:
        BodyEnded();
        return;
      case platform::HttpAnswerReader::Step::More:
        BodyArrived();
        return;
    }
  }
}

bool THTTPResponseReader::HeadRead() {
  FResponse.ParseLines();
  if (FResponse.Kind() == 0) {
    Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
    return false;
  }
  const std::uint64_t generation = FGeneration;
  const std::shared_ptr<bool> alive = FAlive;
  if (FOwner.HeaderParsed(FResponse) || !*alive || generation != FGeneration) return false;

  FChunked = FOptions.AcceptChunked &&
             platform::SameTextAscii(platform::TrimBlanks(FResponse.GetHeaderValue(gfTransferEncoding)), "chunked");
  std::string boundary;
  if (FOptions.AcceptMultipart && FindBoundary(FResponse.GetHeaderValue(efContentType), boundary)) {
    // Every read looks for the boundary: one of any length would make each
    // look cost as much.
    if (boundary.size() > kMaxHTTPBoundaryLength) {
      Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
      return false;
    }
    FBoundary = boundary;
    if (!Deliver(FResponse, 0, nullptr, 0)) return false;
    if (FBoundary.rfind("--", 0) != 0) FBoundary = "--" + FBoundary;
    FMultipart = true;
  } else if (FOptions.StreamMode) {
    if (!Deliver(FResponse, 0, nullptr, 0)) return false;
  }
  FState = hsReadingBody;
  // The framing: a multipart or stream body is read as it comes (its buffer is
  // bounded as it is consumed); a chunked body has no length of its own,
  // whatever the header says; a length the bound cannot hold fails now,
  // before it is read; without a length, a 204 has no body and any other
  // ends with the connection, whatever its Connection header says (what one
  // read brought is not the whole of it).
  platform::HttpBodyPlan plan;
  plan.Bounded = !FMultipart && !FOptions.StreamMode;
  if (FChunked) {
    plan.Framing = platform::HttpFraming::Chunked;
  } else if (!plan.Bounded) {
    plan.Framing = platform::HttpFraming::UntilClose;
  } else if (FResponse.IsHeaderPresent(efContentLength)) {
    std::int32_t length = 0;
    if (!ReadLength(FResponse.GetHeaderValue(efContentLength), length)) {
      Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
      return false;
    }
    plan.Framing = platform::HttpFraming::Length;
    plan.Length = static_cast<std::uint64_t>(length);
  } else if (FResponse.StatusCode() == 204) {
    plan.Framing = platform::HttpFraming::None;
  } else {
    plan.Framing = platform::HttpFraming::UntilClose;
  }
  if (FAnswer.Resume(plan) == platform::HttpAnswerReader::Step::Failed) {
    Fail(498, HTTPErrorText(FaultTextID(FAnswer.Fault())));
    return false;
  }
  return true;
}

void THTTPResponseReader::BodyEnded() {
  if (FState != hsReadingBody) return;
  if (FChunked) {
    if (FOptions.KeepAlive) {
      if (!Deliver(FResponse, 2, FBodyBuffer.Data(), static_cast<std::size_t>(FBodyBuffer.Size()))) return;
      FBodyBuffer.ClearBuffer(false);
    } else {
      const std::uint64_t generation = FGeneration;
      FOwner.DisconnectDelayed();
      if (!Current(generation)) return;
    }
    Complete();
    return;
  }
  if (!Deliver(FResponse, 1, FBodyBuffer.Data(), static_cast<std::size_t>(FBodyBuffer.Size()))) return;
  FBodyBuffer.ClearBuffer(false);
  Complete();
}

void THTTPResponseReader::BodyArrived() {
  if (FState != hsReadingBody) return;
  if (FMultipart) {
    SplitParts();
  } else if (FOptions.StreamMode) {
    const auto bodySize = static_cast<std::size_t>(FBodyBuffer.Size());
    if (bodySize == 0) return;
    if (!Deliver(FResponse, 2, FBodyBuffer.Data(), bodySize)) return;
    FBodyBuffer.ClearBuffer(false);
  } else if (FAnswer.Phase() != platform::HttpAnswerReader::Part::Length) {
    FCloseDelimited = true;
  }
}

void THTTPResponseReader::AtClose() {
  // A multipart or stream body has no end of its own: what came was delivered.
  if (FState == hsReadingBody && (FMultipart || FOptions.StreamMode)) return;
  if (FAnswer.Close() != platform::HttpAnswerReader::Step::Complete) {
    // Cut short: in the head, inside the chunks, or before the length.
    Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
    return;
  }
  if (!Deliver(FResponse, 1, FBodyBuffer.Data(), static_cast<std::size_t>(FBodyBuffer.Size()))) return;
  FBodyBuffer.ClearBuffer(false);
  Complete();
}

void THTTPResponseReader::SplitParts() {
  const std::string& boundary = FOptions.CustomBoundary.empty() ? FBoundary : FOptions.CustomBoundary;
  const std::string pattern = platform::Utf8ToWindows1252(boundary);
  while (FState != hsIdle && FState != hsFailed && FState != hsComplete) {
    const auto* data = FBodyBuffer.Data();
    const auto size = static_cast<std::size_t>(FBodyBuffer.Size());
    if (FPartStep == TPartStep::Boundary) {
      const std::size_t from = std::max(FMultipartPosition, FScanFrom);
      const std::size_t at = FindBytes(data, size, from, pattern);
      if (at == std::string::npos) {
        FScanFrom = ResumeSearch(from, size, pattern);
        break;
      }
      FBoundaryAt = at;
      FScanFrom = at;
      FPartStep = TPartStep::BoundaryLine;
    }
    if (FPartStep == TPartStep::BoundaryLine) {
      // The line that starts at the boundary must end in CR or LF.
      const std::size_t end = FindLineEnd(data, size, FScanFrom);
      if (end == std::string::npos) {
        FScanFrom = size;
        break;
      }
      std::size_t next = end + 1;
      if (data[end] == '\r') {
        if (next >= size) {
          FScanFrom = end;  // its LF may follow
          break;
        }
        if (data[next] == '\n') ++next;
      }
      const std::string text =
          platform::Windows1252ToUtf8(std::string_view(reinterpret_cast<const char*>(data + FBoundaryAt), end - FBoundaryAt));
      const std::string& custom = FOptions.CustomBoundary;
      const bool isBoundary = (!custom.empty() && (platform::SameTextAscii(text, custom) || platform::SameTextAscii(text, "--" + custom))) ||
                              platform::SameTextAscii(text, FBoundary) || platform::SameTextAscii(text, "--" + FBoundary);
      if (!isBoundary) {
        FMultipartPosition = next;
        FScanFrom = next;
        FPartStep = TPartStep::Boundary;
        continue;
      }
      FPartStart = next;
      FPartHeadScan = THTTPHeadScan();
      FPartStep = TPartStep::Head;
    }
    if (FPartStep == TPartStep::Head) {
      const std::uint8_t* head = data + FPartStart;
      const int headEnd = FindHTTPHeaderEnd(head, static_cast<int>(size - FPartStart), FPartHeadScan);
      if (headEnd < 0) {
        if (!HeadWithinBound(FPartHeadScan, size - FPartStart)) return;
        break;
      }
      if (!HeadWithinBound(FPartHeadScan, static_cast<std::size_t>(headEnd))) return;
      if (ParseHTTPMessage(head, static_cast<int>(size - FPartStart), &FPart) < 0) {
        Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
        return;
      }
      FBodyStart = FPartStart + static_cast<std::size_t>(headEnd);
      FScanFrom = FBodyStart;
      if (FPart.IsHeaderPresent(efContentLength)) {
        std::int32_t length = 0;
        if (!ReadLength(FPart.GetHeaderValue(efContentLength), length)) {
          Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
          return;
        }
        if (static_cast<std::size_t>(length) > FOptions.MaxBodySize) {
          Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
          return;
        }
      }
      FPartStep = TPartStep::Body;
    }
    // The part's body: as long as its Content-Length, else up to the next
    // boundary (less the CR LF before it).
    std::size_t bodyEnd = 0;
    std::size_t deliver = 0;
    if (FPart.IsHeaderPresent(efContentLength)) {
      std::int32_t length = 0;
      ReadLength(FPart.GetHeaderValue(efContentLength), length);
      if (size - FBodyStart < static_cast<std::size_t>(length)) break;
      bodyEnd = FBodyStart + static_cast<std::size_t>(length);
      deliver = static_cast<std::size_t>(length);
    } else {
      const std::size_t from = std::max(FBodyStart, FScanFrom);
      const std::size_t next = FindBytes(data, size, from, pattern);
      if (next == std::string::npos) {
        FScanFrom = ResumeSearch(from, size, pattern);
        break;
      }
      const std::size_t k = next - FBodyStart;
      deliver = (k >= 2 && data[next - 2] == '\r' && data[next - 1] == '\n') ? k - 2 : k;
      bodyEnd = next;
    }
    FMultipartPosition = bodyEnd;
    FScanFrom = bodyEnd;
    FPartStep = TPartStep::Boundary;
    // The part's message goes with this delivery (an owner may free the
    // reader inside it).
    const THTTPMessage part = std::move(FPart);
    FPart.Clear();
    if (!Deliver(part, 2, data + FBodyStart, deliver)) return;
  }
  // What is consumed goes; the positions move back with it.
  const std::size_t consumed = FMultipartPosition;
  Consume(FBodyBuffer, consumed);
  FMultipartPosition = 0;
  FScanFrom -= std::min(FScanFrom, consumed);
  FBoundaryAt -= std::min(FBoundaryAt, consumed);
  FPartStart -= std::min(FPartStart, consumed);
  FBodyStart -= std::min(FBodyStart, consumed);
  BodyWithinBound();
}

}  // namespace sentrova::net
