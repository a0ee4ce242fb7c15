// libFuzzer target for the HTTP server's reading of requests
// (platform/HttpServerInput: the parser and the bounds on what a request may
// make it hold), driven as a connection drives it: the bytes arrive in reads,
// each offered with what is still untaken, the body's limit is set when the
// head has been read, and a request read to its end is followed by the next
// one on the same connection until a refusal ends it.
//
// Input: byte 0 picks the body's limit (bits 0-1: the layer's largest, 1 KiB,
// none, 64 KiB), byte 1 the size of a read (1 to 256 bytes, or 64 KiB for 0);
// the rest is what the client sends. Checks: nothing crashes, a body never
// passes its limit, and what waits untaken never passes the head's bound
// before the head nor the framing bound after it (plus one read).
//
// The body's rate is watched as the connection watches it (64 bytes/s after
// a grace period of 1 s, over a window of 2 s: the layer's rule at the scale
// of the inputs), on a clock that each read moves on by 16 ms times its first
// byte: a body that the rate keeps is looked at again after the look that
// kept it, and never later than its window's credit allows, however many
// bytes it sent before.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/HttpServerInput.h"
#include "platform/TimedIo.h"

namespace {

using sentrova::platform::HttpRequest;
using sentrova::platform::kHttpMaxBodyBytes;
using sentrova::platform::kHttpMaxFramingBytes;
using sentrova::platform::kHttpMaxHeaderBytes;
using sentrova::platform::MinimumRate;
using sentrova::platform::RateStanding;
using sentrova::platform::http_server::RequestInput;

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t limits[] = {kHttpMaxBodyBytes, 1024, 0, 64 * 1024};
  const std::size_t limit = limits[data[0] & 3];
  const std::size_t read = data[1] == 0 ? 64 * 1024 : data[1];
  const std::string_view sent(reinterpret_cast<const char*>(data) + 2, size - 2);

  // Scaled to the inputs' sizes, so that a body of a few hundred bytes can
  // pass its window's credit.
  const MinimumRate rate{64, std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
  RateStanding standing;
  bool rateKept = true;
  auto now = RateStanding::Clock::time_point{} + std::chrono::hours(1);
  auto graceEnds = now;

  RequestInput input;
  input.Begin();
  bool headRead = false;
  std::string untaken;  // the connection's read buffer
  for (std::size_t at = 0; at < sent.size();) {
    const std::size_t piece = std::min(read, sent.size() - at);
    now += std::chrono::milliseconds(16 * static_cast<unsigned char>(sent[at]));
    untaken.append(sent.substr(at, piece));
    at += piece;
    for (;;) {
      std::size_t used = 0;
      const auto step = input.Take(untaken, used);
      Check(used <= untaken.size());
      untaken.erase(0, used);
      if (step == RequestInput::Step::HeadRead) {
        Check(!headRead);
        headRead = true;
        // As the connection does: a declared length beyond the limit is
        // refused from the head, a chunked body by the parser.
        if (input.DeclaredLength().value_or(0) > limit) return 0;
        input.LimitBody(limit);
        standing.Begin(rate, now);
        rateKept = true;
        graceEnds = now + rate.Grace;
        HttpRequest head;
        input.FillHead(head);
        (void)input.Chunked();
        (void)input.ExpectsContinue();
        continue;
      }
      if (step == RequestInput::Step::Done) {
        Check(headRead);
        (void)input.KeepAlive();
        Check(input.TakeBody().size() <= limit);
        input.End();
        input.Begin();
        headRead = false;
        if (untaken.empty()) break;
        continue;
      }
      if (step != RequestInput::Step::NeedMore) return 0;  // answered and closed
      if (headRead) {
        Check(input.BodyBytes() <= limit);
        Check(untaken.size() <= kHttpMaxFramingBytes);
        // Once short, always short; while kept, looked at again later than
        // now and within the window's credit of it.
        const bool kept = standing.Note(input.BodyBytes(), now);
        Check(rateKept || !kept);
        rateKept = kept;
        if (kept) {
          const auto due = standing.FallsShortAt();
          Check(due > now);
          Check(due <= std::max(now, graceEnds) + rate.Window + std::chrono::milliseconds(1));
        }
      } else {
        Check(untaken.size() <= kHttpMaxHeaderBytes + read);
      }
      break;
    }
  }
  return 0;
}
