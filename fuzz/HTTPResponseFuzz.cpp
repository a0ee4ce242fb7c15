// libFuzzer target for the HTTP client's reading: ParseHTTPMessage on the raw
// bytes, then the client's response reader (header, Content-Length, chunked,
// close-delimited, multipart, gzip) fed the same answer whole and split in two.
//
// Input: byte 0 picks the options (bit 0 Keep-Alive, bit 1 stream mode, bit 2
// no chunked, bit 3 no multipart, bit 4 a custom boundary "frame"), byte 1
// where the answer is split; the rest is the answer. Checks: nothing crashes
// or grows past the body bound, and both feedings deliver the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/HTTPMessage.h"
#include "net/HTTPResponseReader.h"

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
  return 0;
}
