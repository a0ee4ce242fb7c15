#pragma once
// The PortalRFB driver (service type stPortalRFB): delivers the plate read to
// the customs reading service as one LeituraOCRSDT through
// WSLeituraOCRSoapPort.Execute (bridge/soap/PortalRFBProtocol.h) and
// completes with the call's outcome: any answer is a success
// ([{"Key":"Result","Value":"true"}]); a transport error, a time-out
// ([Requests] Timeout) or a SOAP fault is a failure whose reason is the
// error's text.
//
// The event's DateTime is read as ISO 8601 text and sent in UTC; an event
// whose DateTime is not such text is reported as a failure without a call.
//
// Made by TBridgeRequestFactory and sent on a delivery task; the answer is
// read on the task that continues after the transfer (see
// bridge/drivers/BridgeRequest.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/drivers/SoapBridgeRequest.h"

namespace sentrova::bridge {

// A moment in UTC, to the second.
struct TUtcDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// ISO 8601 text in UTC: "YYYY-MM-DD", optionally followed by "T" (or a blank)
// and "hh:mm", ":ss" and a fraction, and by "Z" or an offset "+hh:mm",
// "+hhmm" or "+hh" (or "-"). An offset is honoured; text without one is
// local time. Empty for anything else, out-of-range fields included.
std::optional<TUtcDateTime> ParseISO8601ToUTC(std::string_view text);

class TRequestBridgePortalRFB final : public TSoapBridgeRequest {
public:
  // The reason of an event whose DateTime is not ISO 8601 text.
  static constexpr std::string_view kDateTimeNotISO8601 = "The event's DateTime is not ISO 8601 text";

  // Throws std::invalid_argument for a service whose field set is not
  // TServicePortalRFB::TFieldsPortalRFB.
  TRequestBridgePortalRFB(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  void DoSendRequest() override;
};

}  // namespace sentrova::bridge
