#pragma once
// The Cortex driver (service type stCortex) and, built on the same delivery,
// the MuralhaPaulista driver (stMuralhaPaulista, RequestBridgeMuralhaPaulista.h).
//
// Both POST the plate read as JSON with the service's token as the raw
// "Authorization" value and then wait, parked with their service's manager,
// for the outside system's real answer: a callback that the gateway hands to
// the manager by plate (bridge/PlatewiseCommandInterfaceGateway.h). The first
// of that callback, the manager's time-out, or a failed delivery finishes the
// request; a 2xx answer to the delivery only says that it arrived.
//
// The two services differ only in data (TCallbackDeliveryProfile): the date
// format of the body, how a callback body becomes the result, and the word of
// the time-out's log line.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/drivers/ParkedRequestsManager.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/Service.h"

namespace sentrova::bridge {

// What tells one callback service's delivery from another's.
struct TCallbackDeliveryProfile {
  // The local time of the body's "dataHoraLocal", as core::FormatDateTime
  // reads the pattern.
  std::string_view DateTimePattern;
  // True: a callback's "ContentData" object, when it has members, else the
  // whole body, is flattened (nested names joined). False: "ContentData" when
  // it is an object (even an empty one), else the whole body, is taken member
  // by member without flattening.
  bool FlattenContentData = true;
  // The time-out's log line: this, the plate, " - " and the reason.
  std::string_view TimeoutLogPrefix;
};

// What a logged body carries in place of a plate image.
inline constexpr std::string_view kImageDataMarker = "<---IMAGE-DATA--->";

inline constexpr TCallbackDeliveryProfile kCortexDelivery{R"(yyyy.mm.dd"T"hh.nn.ss)", true, "Timeout for "};
inline constexpr TCallbackDeliveryProfile kMuralhaPaulistaDelivery{R"(yyyy-mm-dd"T"hh:nn:ss)", false,
                                                                   "No return for "};

// The delivery body as of now (a TDateTime of local time), with the image or,
// for the log, kImageDataMarker in its place. RecordNumber that is not an
// integer is sent as 0.
std::string CallbackDeliveryBody(const TCallbackDeliveryProfile& profile, const TLPREventRequest& event,
                                 std::string_view cameraID, std::int32_t lane, double now, bool imageMarker);

// The delivery shared by both services. TManager is the service's parked-request
// manager, TCamera its camera field set (ID and Lane).
template <class TManager, class TCamera>
class TRequestBridgeCallbackREST : public TBridgeRequestHTTP, public TCallbackRequest {
public:
  ~TRequestBridgeCallbackREST() override;

  // The manager's calls (ParkedRequestsManager.h). ResponseReceived finishes
  // the request from the callback body and logs "Event found for <plate>";
  // RequestTimedOut fails it with Reason and logs the profile's line.
  void ResponseReceived(const std::string& Response) override;
  void RequestTimedOut(const std::string& Reason) override;

protected:
  // Reads the service's TFieldsREST (URL, Token) and camera set; throws
  // std::invalid_argument for other field sets.
  TRequestBridgeCallbackREST(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event,
                             const TCallbackDeliveryProfile& profile);

  // Parks the request with the service's manager (fails the delivery when no
  // manager runs).
  void Initialize() override;
  // "Sending plate", the POST, then ProcessStatus with the answer, or with
  // 499 and "Error sending plate <plate>: <why>" when none came.
  void DoSendRequest() override;
  // 2xx: logged, the request stays parked. Otherwise the request is taken out
  // of its manager and, when it was still parked, failed with StatusText.
  void ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) override;
  // A callback body: see TCallbackDeliveryProfile::FlattenContentData. A body
  // that is no JSON object still counts as success, with the plain true result.
  void ProcessResponseData(const std::string& Data) override;
  // The body (placaDianteira, placaTraseira, dataHoraLocal, pontoCaptura,
  // numeroFaixa, latitude, longitude, recordNumber, image), logged as "Send
  // HTTP post data: " with the image replaced by "<---IMAGE-DATA--->" when
  // [LOG] LogImage is not 0.
  std::string GetPostData() const override;
  std::string GetContentType() const override { return "application/json"; }
  // "Authorization" with the service's Token as it is configured.
  THeaderPairs GetHeaders() const override;

  const std::string& Plate() const;

private:
  const TCallbackDeliveryProfile& Profile;
  TParkedWatch<TManager> Watch;
};

class TRequestBridgeCortex final
    : public TRequestBridgeCallbackREST<TCortexRequestsManager, TServiceCortex::TCameraCortex> {
public:
  TRequestBridgeCortex(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
};

}  // namespace sentrova::bridge
