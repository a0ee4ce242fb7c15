#pragma once
// The reading half of the HTTP client (THTTPProtocol): the bytes of one
// response in, the response's deliveries out. The one answer reader of the
// platform (platform/HttpAnswerReader.h) splits the head into lines and frames
// the body (Content-Length, chunked transfer, the connection's close); this
// reader is its policy for THTTPProtocol: it builds the response's message
// from the head's lines, decides the framing as the client always has, splits
// multipart streams into parts, gunzips gzip bodies and makes up the 498
// answers for what it cannot read. It holds no socket: the client feeds it
// what arrives and acts on what it reports (a fuzz target and the split-answer
// test feed it directly).
//
// Bounds: a plain, de-chunked, multipart or gunzipped body larger than
// MaxBodySize, a declared Content-Length or chunk size beyond it, ends the
// response with 498 "Erro: Buffer cheio"; a chunk size that is not a
// hexadecimal number of at most 16 digits within 63 bits, a chunk-size line
// longer than kMaxHTTPChunkLineLength, a chunk not ended by its line end, a
// negative Content-Length, or a corrupt gzip body ends it with 498 "Erro no
// parsing do HTTP". A head (the response's or a part's) longer than
// kMaxHTTPHeadBytes or of more than kMaxHTTPHeadLines lines ends the response
// with 498 "Erro: Buffer cheio"; a multipart boundary longer than
// kMaxHTTPBoundaryLength with 498 "Erro no parsing do HTTP". Each read scans
// only the bytes that arrived since the last one: a head, a boundary line or a
// part whose end is still to come is not scanned again from its start.
//
// Threads: one thread at a time, the client's (State may be read from any).
// An owner's callback may end the reading (a new attempt, a close) or free the
// reader: the reader notices and stops. The owner's callbacks never run inside
// the answer reader's own calls.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Buffer.h"
#include "net/http/HTTPMessage.h"
#include "platform/HttpAnswerReader.h"

namespace sentrova::net {

// Texts of the made-up answers (localised by text id, these are the base
// language's texts).
inline constexpr const char* kHTTPConnectErrorTextID = "IDS_42000";   // "Erro de conexão: %d (%s)"
inline constexpr const char* kHTTPParseErrorTextID = "IDS_42001";     // "Erro no parsing do HTTP"
inline constexpr const char* kHTTPBufferFullTextID = "IDS_42003";     // "Erro: Buffer cheio"
inline constexpr const char* kHTTPTimeoutTextID = "IDS_42004";        // no text: the id itself
// The text of a made-up answer's id in the active language.
std::string HTTPErrorText(const char* textID);

// The response states of the client that the reader moves through.
enum THTTPState : int {
  hsIdle = 0,
  hsConnecting = 1,
  hsConnectedState = 2,
  hsRequestSent = 3,
  hsReadingBody = 4,
  hsComplete = 5,
  hsFailed = 6
};

inline constexpr std::size_t kDefaultHTTPMaxBodySize = 64 * 1024 * 1024;
// A sound server's head is a few hundred bytes; browsers and proxies refuse
// heads far smaller than 256 KiB.
inline constexpr std::size_t kMaxHTTPHeadBytes = 256 * 1024;
inline constexpr std::size_t kMaxHTTPHeadLines = 1000;
// RFC 2046 allows 70 characters; the bound leaves room for servers that
// stretch it.
inline constexpr std::size_t kMaxHTTPBoundaryLength = 256;
// A chunk-size line: a few digits and perhaps an extension.
inline constexpr std::size_t kMaxHTTPChunkLineLength = 4096;

class THTTPResponseReader : private platform::HttpAnswerReader::Policy {
public:
  // What the reader needs of its client.
  class TOwner {
  public:
    virtual ~TOwner() = default;
    // The header is parsed (a 401 or a redirect): true when the owner took the
    // response over, a new attempt or its end; reading stops then.
    virtual bool HeaderParsed(const THTTPMessage& response) = 0;
    // One delivery: kind 0 the header alone, 1 a whole body, 2 a portion
    // (a part, a stream chunk, a de-chunked body in Keep-Alive mode). The
    // data is valid during the call only.
    virtual void Deliver(const THTTPMessage& message, int kind, const std::uint8_t* data, std::size_t size) = 0;
    // The response is complete (state 5).
    virtual void Completed() = 0;
    // A chunked body ended outside Keep-Alive mode: close the connection
    // (later); the body is delivered at the close.
    virtual void DisconnectDelayed() = 0;
  };

  struct TOptions {
    bool AcceptChunked = true;
    bool AcceptMultipart = true;
    bool StreamMode = false;
    bool KeepAlive = false;
    std::string CustomBoundary;
    std::size_t MaxBodySize = kDefaultHTTPMaxBodySize;
  };

  explicit THTTPResponseReader(TOwner& owner);
  ~THTTPResponseReader() override;
  THTTPResponseReader(const THTTPResponseReader&) = delete;
  THTTPResponseReader& operator=(const THTTPResponseReader&) = delete;

  TOptions& Options() { return FOptions; }

  // A new request was sent: the buffers are emptied and the state is 3.
  void RequestSent();
  int State() const { return FState.load(); }
  void SetState(int value);
  bool RequestFinished() const { return FRequestFinished; }
  void SetRequestFinished(bool value) { FRequestFinished = value; }
  bool CloseDelimited() const { return FCloseDelimited; }
  void SetCloseDelimited(bool value) { FCloseDelimited = value; }

  // What arrived from the socket (the client appends to it); the reader takes
  // it out as it reads.
  core::TBuffer& ReceiveBuffer() { return FReceiveBuffer; }
  // A byte of the response has arrived since the request was sent.
  bool AnswerBegun() const { return FAnswerBegun || FReceiveBuffer.Size() != 0; }
  // Reads what the receive buffer holds; atClose: the connection has ended.
  void Process(bool atClose);
  // Ends the response with a made-up header-only answer (498, 499) and state 6.
  void Fail(int statusCode, const std::string& reason);

  const THTTPMessage& Response() const { return FResponse; }

private:
  // The answer reader's policy: the head's lines go into the response, the
  // body into the body buffer; the head is judged after the reader's call
  // (HeadRead), so that no owner's callback runs inside it.
  bool HeadLine(std::string_view line) override;
  bool HeadEnded(platform::HttpBodyPlan& plan) override;
  bool Body(std::string_view part) override;
  bool Trailer(std::string_view line) override;

  // Feeds the receive buffer to the answer reader and acts on its steps.
  void Read();
  // The head has ended: the owner sees it, and the body's framing is chosen.
  // False when the reading stops.
  bool HeadRead();
  // The body has ended (Content-Length, the last chunk, or none at all).
  void BodyEnded();
  // More of the body came: multipart parts and stream portions go out.
  void BodyArrived();
  // The connection ended the response.
  void AtClose();
  void SplitParts();
  // A head scanned up to the bytes there are is over the bounds: fails the
  // response when it is.
  bool HeadWithinBound(const THTTPHeadScan& scan, std::size_t scannedBytes);
  // Delivers (gunzipping first when the message says gzip); false when the
  // reading must stop (the reader went, or the owner moved on).
  bool Deliver(const THTTPMessage& message, int kind, const std::uint8_t* data, std::size_t size);
  bool Complete();
  bool Current(std::uint64_t generation) const { return *FAlive && generation == FGeneration; }
  // The body buffer may not grow past the bound: fails the response when it did.
  bool BodyWithinBound();

  TOwner& FOwner;
  TOptions FOptions;
  std::shared_ptr<bool> FAlive;
  std::uint64_t FGeneration = 0;
  // Read by the client's State from any thread.
  std::atomic<int> FState{hsIdle};
  bool FRequestFinished = false;
  bool FCloseDelimited = false;
  bool FChunked = false;
  bool FMultipart = false;
  std::string FBoundary;
  platform::HttpAnswerReader FAnswer;
  bool FAnswerBegun = false;
  // The multipart stream: what is looked for next, from where in the body
  // buffer (positions are offsets in it; the parts consumed are removed at
  // the end of each read and the positions moved back with them).
  enum class TPartStep { Boundary, BoundaryLine, Head, Body };
  TPartStep FPartStep = TPartStep::Boundary;
  std::size_t FMultipartPosition = 0;  // the start of what is not consumed
  std::size_t FScanFrom = 0;           // where the current search goes on
  std::size_t FBoundaryAt = 0;         // the boundary line's start
  std::size_t FPartStart = 0;          // the part head's start
  std::size_t FBodyStart = 0;          // the part body's start
  THTTPHeadScan FPartHeadScan;
  THTTPMessage FPart;
  core::TBuffer FReceiveBuffer;
  core::TBuffer FBodyBuffer;
  THTTPMessage FResponse;
};

// Gunzips an RFC 1952 body (members one after another); false when it is not
// gzip or would grow beyond maxSize (tooLarge then says which).
bool GunzipBody(const std::uint8_t* data, std::size_t size, std::size_t maxSize, std::string& out, bool& tooLarge);

}  // namespace sentrova::net
