#pragma once
// The traffic meter: every byte the system's sockets send is added to the
// output counter and every byte they receive (stream or datagram) to the input
// counter. The process-wide meter is made by a start-up routine and freed by
// the matching shutdown routine; sockets count through CountInputTraffic and
// CountOutputTraffic, which do nothing outside those two routines.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Types.h"
#include "net/socket/TrafficCounter.h"
#include "platform/ThreadSafety.h"

namespace sentrova::net {

// Frames per media kind; kept with the meter, but nothing writes or reads them.
struct TMediaFrameCountInfo {
  core::TMediaKind MediaKind = core::TMediaKind::mkVideo;
  std::int64_t Received = 0;
  std::int64_t Stored = 0;
};

class TTrafego {
public:
  TTrafego() = default;
  TTrafego(const TTrafego&) = delete;
  TTrafego& operator=(const TTrafego&) = delete;

  // Negative amounts are ignored. Any thread: the counters are atomic, so
  // each addition is whole without a lock.
  void IncInputTraffic(std::int32_t amount);
  void IncOutputTraffic(std::int32_t amount);

  std::uint64_t InputTraffic() const { return FInputTraffic.Total(); }
  std::uint64_t OutputTraffic() const { return FOutputTraffic.Total(); }
  const TTrafficCounter& InputCounter() const { return FInputTraffic; }
  const TTrafficCounter& OutputCounter() const { return FOutputTraffic; }

private:
  platform::TMutex FLock;  // guards the frame counts
  TTrafficCounter FInputTraffic;
  TTrafficCounter FOutputTraffic;
  std::vector<TMediaFrameCountInfo> FFrameCounts GUARDED_BY(FLock);
};

// The process-wide meter; null outside its routines. A caller keeps it alive
// for the length of its use. Any thread.
std::shared_ptr<TTrafego> Trafego();

// Count bytes into the process-wide meter (nothing without one, or for
// amounts of 0 or less). Any thread.
void CountInputTraffic(std::int64_t amount);
void CountOutputTraffic(std::int64_t amount);

// Start-up: makes the meter. Shutdown: clears the slot first, then the meter
// goes with its last user.
void CreateTrafego();
void FreeTrafego();
void RegisterTrafegoRoutines();

}  // namespace sentrova::net
