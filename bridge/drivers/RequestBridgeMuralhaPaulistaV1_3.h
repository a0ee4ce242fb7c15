#pragma once
// The MuralhaPaulistaV1_3 driver (service type stMuralhaPaulistaV1_3). It does
// not send the plate image: it stores it as PlatewiseImageData/<GUID>.jpeg in
// the program folder and sends a link to the gateway's image endpoint, from
// which the outside system downloads it while the request stays parked with
// TMuralhaPaulistaV1_3RequestsManager. The manager's time-out finishes the
// request as a success; the stored image goes with the driver.
//
// The served file is always the one the driver stored: its path is built from
// the driver's own GUID, never from the text of the download's query.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/drivers/BridgeRequest.h"
#include "bridge/drivers/ClientDataFolders.h"
#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/drivers/ParkedRequestsManager.h"
#include "bridge/shared/Service.h"

namespace sentrova::bridge {

// The gateway path of a download; the file name follows as the query.
inline constexpr std::string_view kSnapShotPath = "/Interfaces/Gateway/MuralhaPaulistaV13/GetSnapShot?";

class TRequestBridgeMuralhaPaulistaV1_3 final : public TBridgeRequestHTTP, public TImageOfferRequest {
public:
  // Reads TFieldsMuralhaPaulistaV1_3 (URL, Token, ClientID, CompanyID,
  // IBGECode) and [MuralhaPaulistaV1_3] FileDeleteOnError; makes the GUID.
  TRequestBridgeMuralhaPaulistaV1_3(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
  // Deletes the stored image when FileDeleteOnError is set or the time-out
  // finished the request; takes the request out of its manager.
  ~TRequestBridgeMuralhaPaulistaV1_3() override;

  // The manager's calls (ParkedRequestsManager.h). ProcessImage serves only
  // the plain file this driver stored: a symbolic link, a FIFO or a file
  // linked in under a second name in its place, and a file that is gone, get
  // 404 {"error":"File not found","path":"<IDParam>"}, which names what the
  // caller asked for and nothing of the program's folders.
  void ProcessImage(TPlatewiseRequestContext& Context, std::string_view IDParam) override;
  void ProcessItemFinish() override { FRequestFinshed = true; }

  // The stored image's name: the GUID followed by ".jpeg".
  std::string ImageFileName() const { return FFileGUID + ".jpeg"; }
  // Its full path.
  std::string ImageFilePath() const;

protected:
  // Parks the request (fails the delivery when no manager runs).
  void Initialize() override;
  // The base POST; the result comes later (time-out) unless the delivery fails.
  void DoSendRequest() override;
  // 2xx: logged, the request stays parked for the download. Otherwise, with
  // FileDeleteOnError set, taken out and failed with StatusText; without it
  // nothing happens and the time-out finishes the request.
  void ProcessStatus(int StatusCode, const std::string& StatusText, const std::string& Content) override;
  // Taken out of the manager first; failed only when it was still parked.
  void RequestError(const std::string& ErrorText) override;
  // Stores the image and answers the body (codCamera, empId, latitude,
  // longitude, munIbgeCod, placa, urlImagem, dataHora); empty when the image
  // could not be stored (too large, not writable), which fails the delivery
  // at once.
  std::string GetPostData() const override;
  std::string GetContentType() const override { return "application/json"; }
  // "apiKey" with ClientID, then "Authorization" with Token.
  THeaderPairs GetHeaders() const override;

private:
  const TServiceMuralhaPaulistaV1_3::TFieldsMuralhaPaulistaV1_3& Fields() const;
  // Decodes and stores the image; the link to it in URL. False, with nothing
  // stored, when it is larger than FileSizeMaxMB allows or cannot be written.
  bool SaveImageFile(std::string_view ImageBase64, std::string& URL) const;
  void DeleteImageFile() const;

  std::string FFileGUID;
  bool FFileDeleteOnError = true;
  std::atomic<bool> FRequestFinshed{false};
  TParkedWatch<TMuralhaPaulistaV1_3RequestsManager> FWatch;
};

// The body without the image: what the delivery sends for the event, the
// stored image's link and the local time now (a TDateTime).
std::string MuralhaPaulistaV1_3Body(const TServiceMuralhaPaulistaV1_3::TFieldsMuralhaPaulistaV1_3& fields,
                                    std::string_view cameraID, const TLPREventRequest& event,
                                    std::string_view imageURL, double now);

// For the log copy of a body: a line break after every "," and "{", and
// before every "}".
std::string FormatJSONForLog(std::string_view text);

}  // namespace sentrova::bridge
