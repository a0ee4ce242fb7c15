#pragma once
// The Detecta driver (service type stDetectaSP): before every delivery it
// asks the service's token endpoint (AuthorizationURL) for an access token
// with the client-credentials grant (TOAuthClient), then posts a JSON
// "passage" document with "Authorization: <token_type> <access_token>" and
// judges the answer by its own result code: "codigo" 1100 is a success.
//
//   token endpoint unreachable       failure (status 499), nothing posted
//   answer without token or type     failure (status 401 "Unauthorized"), nothing posted
//   passage: transport error         failure with the client's error text
//   passage: status outside 2xx      failure [{"Key":"Result","Value":"false"}]
//   passage: 2xx, empty body         success [{"Key":"Result","Value":"true"}]
//   passage: codigo 1100             success, reason "descricao"
//   passage: any other codigo        failure, reason "descricao"
//
// The client secret and the token never reach a log line.
//
// Made by TBridgeRequestFactory and sent on a delivery task; the token answer
// and then the passage answer are each read on a task that continues after
// its transfer (see bridge/drivers/BridgeRequest.h).

#include <memory>
#include <string>

#include "bridge/drivers/BridgeRequest.h"

namespace sentrova::bridge {

class TRequestBridgeDetecta final : public TBridgeRequestHTTP {
public:
  // Reads TServiceDetecta::TFieldsDetecta and TCameraDetecta; posts to URL and
  // evaluates the answer. Throws std::invalid_argument for a service whose
  // field set is not that one.
  TRequestBridgeDetecta(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  // The token request, then the passage.
  void DoSendRequest() override;
  // The passage document: hashMovimento, placa, linhaTempo, informacaoCaptura,
  // dispositivo, observacao.
  std::string GetPostData() const override;
  std::string GetContentType() const override;
  // "codigo", "descricao" and "detalhamento" of the answer decide; an answer
  // without all three fails without reason.
  void ProcessResponseData(const std::string& Data) override;

private:
  const TServiceDetecta::TFieldsDetecta& Fields() const;
  // After the token answer: the passage, or the failure of the token request.
  void SendPassage(const platform::HttpClientResult& tokenAnswer);
};

}  // namespace sentrova::bridge
