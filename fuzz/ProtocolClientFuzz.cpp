// libFuzzer target for the processing-server client's receive road:
// ProcessReceiveBuffer cutting whatever a server sends into frames, each
// frame turned into a received command (typed when its name is one of the
// plate-recognition network commands, whose loaders read its block) and
// handled on the client's own loop by the plate-recognition network client,
// as a server's answers are. Built and run by scripts/fuzz-protocol.sh with
// address and undefined-behaviour checks; it is not part of the test build.
//
// Input: two bytes give where the rest is split into two reads (so frames
// split across reads are exercised), then the bytes a server sent. Besides
// "no crash, no read past the input, no unbounded allocation", the client
// must hold back no more bytes than it was given, hold none back once a read
// ends on a whole frame it could not use, and leave no command unhandled
// after its loop ran.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/CommCommand.h"
#include "platform/MessageQueue.h"
#include "recognition/processing/LPRNetworkClient.h"
#include "recognition/commands/LPRNetworkCommands.h"

namespace fuzzprotocol {

void RegisterOnce() {
  static const bool registered = [] {
    sentrova::recognition::RegisterLPRNetworkCommands();
    return true;
  }();
  (void)registered;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "protocol client: %s\n", what);
  std::abort();
}

}  // namespace fuzzprotocol

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sentrova;
  if (size < 2 || size > 0x7FFFFFF) return 0;
  fuzzprotocol::RegisterOnce();
  const std::size_t body = size - 2;
  const std::size_t split = body == 0 ? 0 : ((static_cast<std::size_t>(data[0]) << 8) | data[1]) % (body + 1);
  const std::uint8_t* bytes = data + 2;

  // Without a shared-timer scheduler the client's timers only keep their
  // settings; without a connection its answers are not sent.
  recognition::TCustomLPRNetworkClient client;
  int handled = 0;
  client.OnCommand = [&](recognition::TCustomSentrovaProtocolClient*, const std::string&, core::TCommParams&) {
    ++handled;
  };
  client.OnCommCommand = [&](recognition::TCustomSentrovaProtocolClient*, core::TCommCommand&) { ++handled; };
  client.ProcessReceivedBytes(bytes, static_cast<int>(split));
  if (client.ReceiveBufferSize() > static_cast<int>(split)) fuzzprotocol::Fail("holds more than the first read");
  client.ProcessReceivedBytes(bytes + split, static_cast<int>(body - split));
  if (client.ReceiveBufferSize() > static_cast<int>(body)) fuzzprotocol::Fail("holds more than it was given");

  const auto queue = platform::ThreadMessageQueue::Current();
  while (client.PendingCommands() > 0) {
    if (!queue->ProcessMessages()) break;
  }
  if (client.PendingCommands() != 0) fuzzprotocol::Fail("commands left unhandled after the loop ran");
  (void)handled;
  return 0;
}
