#pragma once
// /Interfaces/Event: the road in and the road out of a plate read. A POST hands
// an event with its outside services to the request manager and is answered at
// once; a GET turns its connection into the multipart stream on which the
// combined answers for the client's digest arrive (bridge/MonitoringStreams.h).
// Each runs on a handler thread; a stream outlives its handler.

#include <chrono>
#include <cstddef>
#include <memory>

#include "bridge/PlatewiseCommandProcessor.h"

namespace sentrova::platform {
class HttpStream;
}  // namespace sentrova::platform

namespace sentrova::bridge {

class TPlatewiseAuthSessionList;
class TBridgeRequestManager;
class TMonitoringStreams;

class TPlatewiseCommandInterfaceEvents : public TPlatewiseCommandInterface {
public:
  // Both are owned by the server and outlive the interface.
  // maxConnections: the server's connection cap, which bounds the streams
  // of one session and one address when it needs room
  // (bridge/MonitoringStreams.h).
  TPlatewiseCommandInterfaceEvents(TPlatewiseAuthSessionList& sessions, TBridgeRequestManager& requestManager,
                                   std::size_t maxConnections);

  ~TPlatewiseCommandInterfaceEvents() override;

  bool ProcessRequest(TPathItems& pathItems, TPlatewiseRequestContext& context) override;
  TPlatewiseRequestKind ClassifyRequest(TPathItems pathItems, const platform::HttpRequest& head) const override;

  // Monitoring streams open now.
  std::size_t StreamCount() const;
  // See TMonitoringStreams::WaitUntilWritten.
  bool WaitUntilStreamsWritten(std::chrono::steady_clock::time_point deadline) const;
  // See TMonitoringStreams::StreamForRoom and MayMakeRoom: the server layer's
  // room at the connection cap.
  std::shared_ptr<platform::HttpStream> StreamForRoom();
  bool StreamsMayMakeRoom() const;

private:
  void ProcessPOST(TPlatewiseRequestContext& context);
  void ProcessGET(TPlatewiseRequestContext& context);

  TPlatewiseAuthSessionList& Sessions;
  TBridgeRequestManager& RequestManager;
  std::unique_ptr<TMonitoringStreams> Streams;
};

}  // namespace sentrova::bridge
