#pragma once
// The Absher driver (service type stAbsher): delivers the plate read to the
// vehicle-verification service as one signed and enciphered token, the body
// of a single HTTPS PATCH (HTTP/1.0) whose TLS session presents the client
// certificate of a PKCS#12 file. The service's direct answer completes it.
//
// The token (bridge/drivers/JOSETokens.h) carries the claims action,
// vehiclePlateNumber (the plate in the service's digit-then-letter form,
// GetFormattedPlate), transactionId (a fresh nonce) and
// vehicleRegistrationType, enciphered for the service's certificate
// (ServerPublicKey) and signed with the client's key
// (ClientPrivateKeyForEncryption). The three key files are named relative to
// the program's folder and must lie in it.
//
// Exactly one report per delivery: status 200 or 204 is a success
// ([{"Key":"Result","Value":"true"}]); any other status is a failure with the
// status as reason and the reason phrase as data; a connection that fails
// gives "Error" / "Error On SSL client session connected", a TLS handshake
// that fails (the client certificate included) gives the error's text /
// "Error handshake done"; a token that cannot be made (a key file missing,
// outside the folder or refused) gives "Exception on patch data" with
// "<plate> : <message>", and nothing is sent. The plate "noPlate" (any case)
// is a failure "noPlate", never sent. Each call has [Requests] Timeout
// (10..30000 ms) for connecting and again for the answer. The service's
// certificate is verified as every outside server's is ([Requests]
// VerifyServerCertificate, CaFile).
//
// Made by TBridgeRequestFactory and sent on a delivery task; the answer is
// read on the task that continues after the transfer (see
// bridge/drivers/BridgeRequest.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/drivers/BridgeRequest.h"

namespace sentrova::bridge {

class TRequestBridgeAbsher final : public TBridgeRequest {
public:
  // The colour of plates of the public transport ("PRIVATE_TRANSPORT").
  static constexpr std::int32_t kTransportPlateColor = 16711680;  // $FF0000

  // Throws std::invalid_argument for a service whose field set is not
  // TServiceAbsher::TFieldsAbsher.
  TRequestBridgeAbsher(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
  ~TRequestBridgeAbsher() override;

  // The plate's digits first, in their order (Arabic-Indic ones as Latin
  // digits), then one blank when there are letters too, then every other
  // character in reverse order, one blank between them; ALEF becomes ALEF
  // WITH HAMZA ABOVE and ALEF MAKSURA becomes YEH. "ABC1234" gives
  // "1234 C B A".
  static std::string GetFormattedPlate(std::string_view plate);
  // A fresh random GUID as 36 lower-case characters, 8-4-4-4-12.
  static std::string GenerateNonce();
  // The claims set as compact JSON text.
  static std::string Claims(std::string_view formattedPlate, std::string_view transactionId,
                            std::int32_t plateColor);

protected:
  // Reads [Requests] Timeout.
  void Initialize() override;
  void DoSendRequest() override;

private:
  const TServiceAbsher::TFieldsAbsher& Fields() const;
  const std::string& Plate() const;
  // The token of the delivery; fills the request's headers on the way.
  std::string GetRequestToken(platform::HttpClientRequest& request) const;
  void Judge(const platform::HttpClientResult& answer);

};

}  // namespace sentrova::bridge
