#pragma once
// The generic HTTP driver (service type stHTTPRequest, catalogue name "HTTP"):
// sends one request configured in full by the service, the same for every plate
// read, and completes with the direct answer. Nothing of the event goes into
// the request; the event only triggers it.
//
// Made by TBridgeRequestFactory and sent on a delivery task like every driver;
// its answer is read on the task that continues after the transfer (see
// bridge/drivers/BridgeRequest.h for ownership and threads).

#include <memory>
#include <string>

#include "bridge/drivers/BridgeRequest.h"

namespace sentrova::bridge {

class TRequestBridgeHTTP : public TBridgeRequestHTTP {
public:
  // Reads TServiceHTTP::TFieldsHTTP: Method "POST" (any case) posts, anything
  // else gets; URL as configured; Username/Password offered when the server
  // asks for authentication (Basic, Digest, or the strongest it offers); the
  // answer is evaluated. Throws std::invalid_argument for a service whose field
  // set is not TFieldsHTTP (the factory turns that into a failure report).
  TRequestBridgeHTTP(std::unique_ptr<TService> service, std::shared_ptr<const TLPREventRequest> event);

protected:
  // Data as configured; logged (with secrets masked) as "data: ...".
  std::string GetPostData() const override;
  // None: the configured Headers may carry a Content-Type.
  std::string GetContentType() const override;
  // One pair per line of Headers (lines end with CR LF; a lone LF is taken as
  // a line end too), cut by SplitHeader; lines without ':' are left out.
  THeaderPairs GetHeaders() const override;
  // A JSON answer gives its key-value array; any other body still counts as
  // success, with [{"Key":"Result","Value":"true"}].
  void ProcessResponseData(const std::string& Data) override;

private:
  const TServiceHTTP::TFieldsHTTP& Fields() const;
};

}  // namespace sentrova::bridge
