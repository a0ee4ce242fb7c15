// libFuzzer target for the HTTP clients' reading, all of it through the one
// answer reader (platform/HttpAnswerReader): ParseHTTPMessage on the raw
// bytes, then THTTPProtocol's response reader (header, Content-Length,
// chunked, close-delimited, multipart, gzip) and the loop client's reader
// (libcurl's rules and wording, into an exchange), each fed the same answer
// whole and split in two.
//
// Input: byte 0 picks the options (bit 0 Keep-Alive, bit 1 stream mode, bit 2
// no chunked, bit 3 no multipart, bit 4 a custom boundary "frame"; for the
// loop client, bit 5 a HEAD request), byte 1 where the answer is split; the
// rest is the answer. Checks: nothing crashes or grows past the body bound,
// and both feedings deliver the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http/HTTPMessage.h"
#include "net/http/HTTPResponseReader.h"
#include "platform/HttpExchange.h"
#include "platform/LoopHttpWire.h"

namespace {

using namespace sentrova::net;

class Recorder : public THTTPResponseReader::TOwner {
public:
  THTTPResponseReader* Reader = nullptr;
  std::vector<std::string> Log;

  bool HeaderParsed(const THTTPMessage&) override { return false; }
  void Deliver(const THTTPMessage& message, int kind, const std::uint8_t* data, std::size_t size) override {
    if (size > 256 * 1024) std::abort();  // beyond the bound set below
    Reader->SetRequestFinished(true);
    Log.push_back(std::to_string(kind) + " " + std::to_string(message.StatusCode()) + " " +
                  std::string(reinterpret_cast<const char*>(data), size));
  }
  void Completed() override { Log.push_back("complete"); }
  void DisconnectDelayed() override { Log.push_back("disconnect later"); }
};

std::vector<std::string> Feed(const std::uint8_t* data, std::size_t size, std::size_t cut, std::uint8_t flags) {
  Recorder recorder;
  THTTPResponseReader reader(recorder);
  recorder.Reader = &reader;
  auto& options = reader.Options();
  options.KeepAlive = flags & 1;
  options.StreamMode = flags & 2;
  options.AcceptChunked = !(flags & 4);
  options.AcceptMultipart = !(flags & 8);
  if (flags & 16) options.CustomBoundary = "frame";
  options.MaxBodySize = 256 * 1024;
  reader.RequestSent();
  const std::size_t ends[2] = {cut, size};
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    if (end <= start) continue;
    if (reader.State() != hsRequestSent && reader.State() != hsReadingBody) break;
    reader.ReceiveBuffer().AppendBuffer(data + start, static_cast<int>(end - start));
    reader.Process(false);
    start = end;
    if (reader.State() == hsFailed) return recorder.Log;
  }
  if (!reader.RequestFinished()) reader.Process(true);
  return recorder.Log;
}

// The loop client's reading: the step it ends on, libcurl's code and text, and
// what the exchange made of the answer.
std::string FeedLoop(const std::uint8_t* data, std::size_t size, std::size_t cut, bool head) {
  namespace platform = sentrova::platform;
  platform::HttpClientRequest request;
  request.Method = head ? "HEAD" : "GET";
  request.MaxBodyBytes = 256 * 1024;
  platform::http_client::HttpExchange exchange(request);
  platform::loop_http::AnswerReader reader(exchange, head);
  using Step = platform::loop_http::AnswerReader::Step;
  Step step = Step::More;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  for (const auto& piece : {answer.substr(0, cut), answer.substr(cut)}) {
    if (piece.empty()) continue;
    step = reader.Feed(piece);
    if (step != Step::More) break;
  }
  if (step == Step::More) step = reader.AtEnd();
  const auto& result = exchange.Result;
  if (result.Body.size() > request.MaxBodyBytes) std::abort();
  std::string made = std::to_string(static_cast<int>(step)) + " " + std::to_string(reader.Why.Code) + " " +
                     reader.Why.Detail + " " + std::to_string(result.Status) + " " + result.Reason + " " +
                     std::to_string(result.Version) + " " + std::to_string(static_cast<int>(exchange.Stopped));
  for (const auto& [name, value] : result.Headers.Items()) made += "\n" + name + ": " + value;
  return made + "\n" + result.Body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t* answer = data + 2;
  const std::size_t length = size - 2;
  THTTPMessage message;
  ParseHTTPMessage(answer, static_cast<int>(length), &message);
  const auto whole = Feed(answer, length, length, flags);
  // Stream mode delivers what each read brings: its portions depend on the split.
  if (!(flags & 2) && length > 0) {
    const std::size_t cut = 1 + data[1] % length;
    if (Feed(answer, length, cut, flags) != whole) std::abort();
  }
  const bool head = flags & 32;
  const std::string loopWhole = FeedLoop(answer, length, length, head);
  if (length > 0 && FeedLoop(answer, length, 1 + data[1] % length, head) != loopWhole) std::abort();
  return 0;
}
