#include "net/HTTPResponseReader.h"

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

std::string Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

// The line starting at pos: its text and its length with the line end. False
// while the line is not complete: no CR or LF yet, or a CR that is the last
// byte so far (its LF may follow).
bool CompleteLine(const std::uint8_t* data, std::size_t size, std::size_t pos, std::string& text, std::size_t& length) {
  std::size_t end = pos;
  while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
  if (end >= size) return false;
  std::size_t next = end + 1;
  if (data[end] == '\r') {
    if (next >= size) return false;
    if (data[next] == '\n') ++next;
  }
  text.assign(reinterpret_cast<const char*>(data + pos), end - pos);
  length = next - pos;
  return true;
}

// A chunk size: hexadecimal digits (leading zeros allowed) within 63 bits.
bool ReadChunkSize(const std::string& text, std::uint64_t& size) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == '0') ++i;
  if (text.empty()) return false;
  if (text.size() - i > 16) return false;
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int digit = platform::HexDigitValue(text[k]);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  if (value >> 63) return false;  // negative as a signed 64-bit number
  size = value;
  return true;
}

// The boundary parameter of a Content-Type, without enclosing double quotes,
// then without enclosing single quotes.
bool FindBoundary(const std::string& contentType, std::string& boundary) {
  std::size_t start = 0;
  while (start <= contentType.size()) {
    const std::size_t semicolon = contentType.find(';', start);
    const std::string item = contentType.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos && platform::SameTextAscii(Trim(std::string_view(item).substr(0, equals)), "boundary")) {
      std::string value = Trim(std::string_view(item).substr(equals + 1));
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

// The longest chunk-size line (with its extensions) read.
constexpr std::size_t kMaxChunkLineLength = 4096;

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

THTTPResponseReader::THTTPResponseReader(TOwner& owner) : FOwner(owner), FAlive(std::make_shared<bool>(true)) {}

THTTPResponseReader::~THTTPResponseReader() { *FAlive = false; }

void THTTPResponseReader::RequestSent() {
  ++FGeneration;
  FReceiveBuffer.ClearBuffer(false);
  FBodyBuffer.ClearBuffer(false);
  FHeadScan = THTTPHeadScan();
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
  if (size > 0 && platform::SameTextAscii(Trim(message.GetHeaderValue(efContentEncoding)), "gzip")) {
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

void THTTPResponseReader::Process(bool atClose) {
  if (FState == hsRequestSent) {
    ParseHeader(atClose);
  } else if (FState == hsReadingBody) {
    ProcessBody(atClose);
  } else if (FState == hsComplete && atClose && !FRequestFinished) {
    // A de-chunked body outside Keep-Alive mode: delivered when the
    // connection ends.
    if (!Deliver(FResponse, 1, FBodyBuffer.Data(), static_cast<std::size_t>(FBodyBuffer.Size()))) return;
    FBodyBuffer.ClearBuffer(false);
    Complete();
  }
}

bool THTTPResponseReader::ParseHeader(bool atClose) {
  const int headerEnd = FindHTTPHeaderEnd(FReceiveBuffer.Data(), FReceiveBuffer.Size(), FHeadScan);
  if (headerEnd < 0) {
    if (!HeadWithinBound(FHeadScan, static_cast<std::size_t>(FReceiveBuffer.Size()))) return false;
    if (atClose) Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
    return false;
  }
  if (!HeadWithinBound(FHeadScan, static_cast<std::size_t>(headerEnd))) return false;
  const int headerLength = ParseHTTPMessage(FReceiveBuffer.Data(), FReceiveBuffer.Size(), &FResponse);
  if (headerLength < 0) {
    Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
    return false;
  }
  if (FResponse.Kind() == 0) {
    Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
    return false;
  }
  const std::uint64_t generation = FGeneration;
  const std::shared_ptr<bool> alive = FAlive;
  if (FOwner.HeaderParsed(FResponse) || !*alive || generation != FGeneration) return false;

  FChunked = FOptions.AcceptChunked && platform::SameTextAscii(Trim(FResponse.GetHeaderValue(gfTransferEncoding)), "chunked");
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
  Consume(FReceiveBuffer, static_cast<std::size_t>(headerLength));
  // A declared length the bound cannot hold fails now, before it is read.
  if (!FChunked && !FMultipart && !FOptions.StreamMode && FResponse.IsHeaderPresent(efContentLength)) {
    std::int32_t length = 0;
    if (ReadLength(FResponse.GetHeaderValue(efContentLength), length) &&
        static_cast<std::size_t>(length) > FOptions.MaxBodySize) {
      Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
      return false;
    }
  }
  ProcessBody(atClose);
  return true;
}

void THTTPResponseReader::ProcessBody(bool atClose) {
  const std::uint64_t generation = FGeneration;
  if (!FChunked) {
    FBodyBuffer.AppendFromBuffer(FReceiveBuffer);
    FReceiveBuffer.ClearBuffer(false);
  } else if (FState == hsReadingBody) {
    if (!ReadChunks()) return;
  }
  if (!Current(generation) || FState == hsFailed) return;
  if (FMultipart) {
    SplitParts();
    return;
  }
  PlainBody(atClose);
}

bool THTTPResponseReader::ReadChunks() {
  const std::uint64_t generation = FGeneration;
  std::size_t pos = 0;
  std::string line;
  while (FState == hsReadingBody) {
    const auto* data = FReceiveBuffer.Data();
    const auto size = static_cast<std::size_t>(FReceiveBuffer.Size());
    std::size_t lineLength = 0;
    if (!CompleteLine(data, size, pos, line, lineLength)) {
      // A size line is a few digits and perhaps an extension: one that goes
      // on without end is refused rather than scanned again at every read.
      if (size - pos > kMaxChunkLineLength) {
        Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
        return false;
      }
      break;
    }
    const std::string sizeText = Trim(std::string_view(line).substr(0, line.find(';')));
    if (sizeText.empty()) {
      pos += lineLength;
      continue;
    }
    std::uint64_t chunkSize = 0;
    if (!ReadChunkSize(sizeText, chunkSize)) {
      Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
      return false;
    }
    if (chunkSize == 0) {
      Consume(FReceiveBuffer, pos + lineLength);
      if (FOptions.KeepAlive) {
        if (!Deliver(FResponse, 2, FBodyBuffer.Data(), static_cast<std::size_t>(FBodyBuffer.Size()))) return false;
        FBodyBuffer.ClearBuffer(false);
      } else {
        FOwner.DisconnectDelayed();
        if (!Current(generation)) return false;
      }
      return Complete();
    }
    if (chunkSize > FOptions.MaxBodySize - std::min<std::size_t>(FOptions.MaxBodySize, FBodyBuffer.Size())) {
      Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
      return false;
    }
    const std::size_t dataStart = pos + lineLength;
    const std::size_t dataEnd = dataStart + static_cast<std::size_t>(chunkSize);
    if (size < dataEnd + 1) break;  // the chunk and its line end are not all here
    std::size_t end = dataEnd;
    if (data[end] == '\r') {
      if (size < end + 2) break;
      if (data[end + 1] != '\n') {
        Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
        return false;
      }
      end += 2;
    } else if (data[end] == '\n') {
      end += 1;
    } else {
      Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
      return false;
    }
    FBodyBuffer.AppendBuffer(data + dataStart, static_cast<int>(chunkSize));
    pos = end;
  }
  Consume(FReceiveBuffer, pos);
  return true;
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

void THTTPResponseReader::PlainBody(bool atClose) {
  if (FState != hsReadingBody) return;
  const auto bodySize = static_cast<std::size_t>(FBodyBuffer.Size());
  if (FOptions.StreamMode) {
    if (bodySize == 0) return;
    if (!Deliver(FResponse, 2, FBodyBuffer.Data(), bodySize)) return;
    FBodyBuffer.ClearBuffer(false);
    return;
  }
  // A chunked body has no length of its own, whatever the header says.
  if (!FChunked && FResponse.IsHeaderPresent(efContentLength)) {
    std::int32_t length = 0;
    if (!ReadLength(FResponse.GetHeaderValue(efContentLength), length)) {
      Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
      return;
    }
    const auto wanted = static_cast<std::size_t>(length);
    if (wanted > FOptions.MaxBodySize) {
      Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
      return;
    }
    if (bodySize < wanted) {
      // Cut short by the close: not a whole body.
      if (atClose) Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
      return;
    }
    if (!Deliver(FResponse, 1, FBodyBuffer.Data(), wanted)) return;
    Consume(FBodyBuffer, wanted);
    Complete();
    return;
  }
  if (!FChunked && FResponse.StatusCode() == 204) {
    // No Content has no body: what follows its head is not part of it.
    if (!Deliver(FResponse, 1, FBodyBuffer.Data(), 0)) return;
    FBodyBuffer.ClearBuffer(false);
    Complete();
    return;
  }
  if (!BodyWithinBound()) return;
  if (!atClose) {
    // Without a length (and not chunked) the body ends with the connection,
    // whatever the Connection header says: what one read brought is not
    // the whole of it.
    FCloseDelimited = true;
    return;
  }
  if (FChunked) {
    // The connection ended inside the chunks.
    Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
    return;
  }
  if (!Deliver(FResponse, 1, FBodyBuffer.Data(), bodySize)) return;
  FBodyBuffer.ClearBuffer(false);
  Complete();
}

}  // namespace sentrova::net
