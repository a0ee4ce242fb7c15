#pragma once
// Six drivers that post one plate read as a JSON document to an outside REST
// service and finish with its direct answer. They differ only in the
// document, the extra headers and whether the answer's body is evaluated:
//
//   TRequestBridgeAlertaBrasil3_2  stAlertaBrasilV3_2  evaluated  headers from the Headers text
//   TRequestBridgeHarpia           stHarpia            evaluated  X-HARPIA-AUTHORIZATION
//   TRequestBridgeHelios           stHelios            not        Authorization
//   TRequestBridgeSESP             stSESP              evaluated  Authorization, identificadorCameraEmpresa
//   TRequestBridgeLPRSESP          stLPRSESPv2         evaluated  ... and consumerId LPRDETECTA
//   TRequestBridgeSSPSC            stSSP_SC            not        Authorization
//
// Sending, the status check, the evaluation (flattening, FieldsFilter) and the
// report are the driver base's. Every driver but AlertaBrasilV3_2 logs a copy
// of its document ("Send HTTP post data: ..."), with the image replaced by
// "<---IMAGE-DATA--->" when the log's image setting asks for it.
//
// Made by TBridgeRequestFactory and sent on a delivery task (see
// bridge/drivers/BridgeRequest.h for ownership and threads).

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "bridge/drivers/BridgeRequest.h"

namespace sentrova::bridge {

// What the six share: POST of the document as application/json to URL.
class TRequestBridgeJSONPlate : public TBridgeRequestHTTP {
protected:
  // evaluate: whether a 2xx answer's body is read (ProcessResponse).
  TRequestBridgeJSONPlate(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event,
                          std::string url, bool evaluate);

  // The document's compact JSON text; logs the copy first (when ImageMember
  // names a member).
  std::string GetPostData() const final;
  std::string GetContentType() const final;

  // Fills the document, members in order.
  virtual void BuildDocument(nlohmann::ordered_json& Document) const = 0;
  // The member whose value the logged copy replaces; empty: no copy is logged.
  virtual std::string_view ImageMember() const { return {}; }

  // What the documents read.
  const TLPREventRequest& Event() const;
  // The camera's ID ("" when the service has no camera set).
  std::string CameraID() const;
};

class TRequestBridgeAlertaBrasil3_2 final : public TRequestBridgeJSONPlate {
public:
  // Reads TServiceAlertaBrasilV3_2::TFieldsAlertaBrasilV3_2; throws
  // std::invalid_argument for any other field set.
  TRequestBridgeAlertaBrasil3_2(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  // placa, velocidade, dataHoraTz, idImagem, camera {numero, latitude,
  // longitude}, empresa, key, imagem {imgVeiculo, imgPlaca}.
  void BuildDocument(nlohmann::ordered_json& Document) const override;
  // The configured Headers text, one header per line (HeadersFromText).
  THeaderPairs GetHeaders() const override;
};

// The five whose service carries TFieldsREST (URL, Token).
class TRequestBridgeRESTPlate : public TRequestBridgeJSONPlate {
protected:
  // Throws std::invalid_argument for a field set that is not TFieldsREST.
  TRequestBridgeRESTPlate(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event,
                          bool evaluate);
  const std::string& Token() const;
};

class TRequestBridgeHarpia final : public TRequestBridgeRESTPlate {
public:
  TRequestBridgeHarpia(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  // licensePlate, timestamp (seconds since 1970 UTC), camera {name}, imageData.
  void BuildDocument(nlohmann::ordered_json& Document) const override;
  std::string_view ImageMember() const override { return "imageData"; }
  THeaderPairs GetHeaders() const override;
};

class TRequestBridgeHelios final : public TRequestBridgeRESTPlate {
public:
  TRequestBridgeHelios(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

  // The plate under the mask "AAA-9999": its first three characters, a
  // hyphen, then the next four.
  static std::string MaskPlate(std::string_view plate);

protected:
  // cam, plc, dat, img.
  void BuildDocument(nlohmann::ordered_json& Document) const override;
  std::string_view ImageMember() const override { return "img"; }
  THeaderPairs GetHeaders() const override;
};

// SESP and LPRSESPv2: the same document but for the key of its date.
class TRequestBridgeSESPFamily : public TRequestBridgeRESTPlate {
protected:
  TRequestBridgeSESPFamily(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event,
                           std::string_view dateMember);
  // placa, <date member>, velocidade, latitude, longitude, grauFidelidade, arquivo.
  void BuildDocument(nlohmann::ordered_json& Document) const override;
  std::string_view ImageMember() const override { return "arquivo"; }
  // Authorization, identificadorCameraEmpresa.
  THeaderPairs GetHeaders() const override;

private:
  std::string_view DateMember;
};

class TRequestBridgeSESP final : public TRequestBridgeSESPFamily {
public:
  TRequestBridgeSESP(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);
};

class TRequestBridgeLPRSESP final : public TRequestBridgeSESPFamily {
public:
  TRequestBridgeLPRSESP(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  // SESP's headers, then consumerId LPRDETECTA.
  THeaderPairs GetHeaders() const override;
};

class TRequestBridgeSSPSC final : public TRequestBridgeRESTPlate {
public:
  TRequestBridgeSSPSC(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  // leitura, dataLeitura, dispositivoLeitura, enderecoLeitura, latitudeLeitura,
  // longitudeLeitura, imagemLeitura.
  void BuildDocument(nlohmann::ordered_json& Document) const override;
  std::string_view ImageMember() const override { return "imagemLeitura"; }
  THeaderPairs GetHeaders() const override;
};

}  // namespace sentrova::bridge
