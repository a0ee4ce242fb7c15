#pragma once
// What the plate drivers of the JSON, SOAP and OAuth families share: the
// clock their documents are stamped with, the time-zone text of the documents
// that carry one, the extra headers a service configures as text, and the
// watch of a parked-request manager over a delivery that its direct answer
// finishes.
//
// Any thread may call the free functions. A TParkedWatch belongs to one driver.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/drivers/BridgeRequest.h"
#include "core/DateTime.h"

namespace sentrova::bridge {

// One reading of the clock, everything a delivery document needs of it.
struct TDeliveryTime {
  core::TDateTime Local = 0;      // local time, to the millisecond
  std::int64_t UnixSeconds = 0;   // the same instant in whole seconds since 1970-01-01 00:00 UTC
  int StandardBiasMinutes = 0;    // UTC = local + bias, for standard time (daylight saving left out)
};

using TDeliveryClockSource = std::function<TDeliveryTime()>;

// Now, from the system clock and time zone unless a test replaced the source.
TDeliveryTime DeliveryNow();
// Replaces the clock of every delivery (tests); an empty source brings the
// system's back. Answers the source that was set before.
TDeliveryClockSource SetDeliveryClock(TDeliveryClockSource source);

// The zone of a document stamp: the standard offset in whole hours, truncated,
// at least two digits, a minus sign when west of UTC and no sign otherwise,
// then ":00" ("-03:00", "00:00", "05:00" for five and a half hours east).
std::string TimeZoneOffsetText(int standardBiasMinutes);
// "YYYY-MM-DDThh:nn:ss" of the local time followed by TimeZoneOffsetText.
std::string LocalTimeWithZone(const TDeliveryTime& time);
// The local time in a date-time pattern (core::FormatDateTime) with the
// system's regional settings.
std::string FormatDeliveryTime(std::string_view pattern, const TDeliveryTime& time);

// The headers of a configured Headers text: one per line (lines end with
// CR LF; a lone LF ends a line too), cut by SplitHeader, in line order. Lines
// without ':' or without a name are left out, and so are the headers that
// frame the request on the wire (Content-Length, Transfer-Encoding, Host,
// Connection): the transfer sets those itself, and a configured one could
// send a second framing or the request for another host. dropped, when
// given, is called with the name of each framing header left out.
THeaderPairs HeadersFromText(std::string_view text,
                             const std::function<void(std::string_view name)>& dropped = {});

// The watch of a parked-request manager (ParkedRequestsManager.h) over one
// driver: the driver parks itself once it is complete, and whoever finishes
// it takes it out first; its destructor takes it out in any case. Without a
// manager (no server running, as in a driver's own tests) nothing is parked:
// a driver that may run so finishes itself (TakeOut), one that must be parked
// refuses to start (Park's answer).
template <class TManager>
class TParkedWatch {
public:
  // Parks the driver with the process-wide manager, when there is one, by the
  // manager's AddRequest (the driver's shared pointer last); answers whether
  // it did. The driver's Initialize (shared_from_this works there).
  template <class... TArgs>
  bool Park(TArgs&&... args) {
    const std::shared_ptr<TManager> manager = TManager::Instance();
    if (!manager) return false;
    manager->AddRequest(std::forward<TArgs>(args)...);
    Manager = manager;
    Parked = true;
    return true;
  }
  // Whether the driver may finish the request now: true when it was not
  // parked, or when it was still parked and has now been taken out (or its
  // manager has gone, dropping it unfinished). False when the manager finished
  // it already (its time-out). Any thread.
  bool TakeOut(const TBridgeRequest* driver) const {
    if (!Parked) return true;
    const std::shared_ptr<TManager> manager = Manager.lock();
    return !manager || manager->RemoveRequest(driver);
  }
  // For a driver that is always parked: whether it was still parked with its
  // running manager and has now been taken out, so that it finishes the
  // request itself. False when the manager finished it (its time-out) or has
  // gone with it. Any thread.
  bool TakeOutParked(const TBridgeRequest* driver) const {
    if (!Parked) return false;
    const std::shared_ptr<TManager> manager = Manager.lock();
    return manager && manager->RemoveRequest(driver);
  }
  // Whether the result may come from the manager rather than the delivery.
  bool IsParked() const { return Parked; }

private:
  std::weak_ptr<TManager> Manager;
  bool Parked = false;  // set before the driver is sent, then only read
};

}  // namespace sentrova::bridge
