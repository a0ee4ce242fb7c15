#include "net/HTTPResponseReader.h"

#include <zlib.h>

#include <cstring>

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
  FMultipartPosition = 0;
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
  const int headerLength = ParseHTTPMessage(FReceiveBuffer.Data(), FReceiveBuffer.Size(), &FResponse);
  if (headerLength < 0) {
    if (atClose) Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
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
    if (!CompleteLine(data, size, pos, line, lineLength)) break;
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
  std::string line;
  while (FState != hsIdle && FState != hsFailed && FState != hsComplete) {
    const auto* data = FBodyBuffer.Data();
    const auto size = static_cast<std::size_t>(FBodyBuffer.Size());
    if (FMultipartPosition >= size) break;
    const int found = core::PosInBuffer(data + FMultipartPosition, static_cast<int>(size - FMultipartPosition), pattern);
    if (found < 0) break;
    const std::size_t at = FMultipartPosition + static_cast<std::size_t>(found);
    std::size_t lineLength = 0;
    if (!CompleteLine(data, size, at, line, lineLength)) break;
    const std::string text = platform::Windows1252ToUtf8(line);
    const std::string& custom = FOptions.CustomBoundary;
    const bool isBoundary = (!custom.empty() && (platform::SameTextAscii(text, custom) || platform::SameTextAscii(text, "--" + custom))) ||
                            platform::SameTextAscii(text, FBoundary) || platform::SameTextAscii(text, "--" + FBoundary);
    if (!isBoundary) {
      FMultipartPosition = at + lineLength;
      continue;
    }
    const std::size_t partStart = at + lineLength;
    THTTPMessage part;
    const int headerLength = ParseHTTPMessage(data + partStart, static_cast<int>(size - partStart), &part);
    if (headerLength < 0) break;
    const std::size_t bodyStart = partStart + static_cast<std::size_t>(headerLength);
    if (part.IsHeaderPresent(efContentLength)) {
      std::int32_t length = 0;
      if (!ReadLength(part.GetHeaderValue(efContentLength), length)) {
        Fail(498, HTTPErrorText(kHTTPParseErrorTextID));
        return;
      }
      if (static_cast<std::size_t>(length) > FOptions.MaxBodySize) {
        Fail(498, HTTPErrorText(kHTTPBufferFullTextID));
        return;
      }
      if (size - bodyStart < static_cast<std::size_t>(length)) break;
      FMultipartPosition = bodyStart + static_cast<std::size_t>(length);
      if (!Deliver(part, 2, data + bodyStart, static_cast<std::size_t>(length))) return;
    } else {
      const int next = core::PosInBuffer(data + bodyStart, static_cast<int>(size - bodyStart), pattern);
      if (next < 0) break;
      auto k = static_cast<std::size_t>(next);
      const std::size_t deliver = (k >= 2 && data[bodyStart + k - 2] == '\r' && data[bodyStart + k - 1] == '\n') ? k - 2 : k;
      FMultipartPosition = bodyStart + k;
      if (!Deliver(part, 2, data + bodyStart, deliver)) return;
    }
  }
  Consume(FBodyBuffer, FMultipartPosition);
  FMultipartPosition = 0;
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
  if (!BodyWithinBound()) return;
  if (!atClose) {
    if (FChunked) {
      FCloseDelimited = true;
    } else if (!ContainsAsciiText(FResponse.GetHeaderValue(gfConnection), "Keep-Alive") &&
               FResponse.StatusCode() != 204) {
      FCloseDelimited = true;
    } else {
      if (!Deliver(FResponse, 1, FBodyBuffer.Data(), bodySize)) return;
      FBodyBuffer.ClearBuffer(false);
      Complete();
    }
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
