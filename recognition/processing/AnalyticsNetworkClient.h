#pragma once
// The connection to one analytics processing server: the shared
// processing-server client (recognition/processing/ProcessingServerClient.h: login,
// pings, the health poll, the reconnect, temporary disabling, the common
// session answers) with the analytics commands, a login digest without a key
// (Auth = MD5("::" + MD5(NOnce + CNOnce)), the plate-recognition digest with
// an empty key), and the analytics server's own answers (a session's start
// timed out; objects, counters, zones, events) and requests (create, delete,
// clear, a video frame, a counter's value).
//
// The lists and the event a report carries belong to its command and are
// freed when the handling ends: a handler that keeps them copies them.
//
// Threads: the client belongs to the thread that made it, which pumps its
// message queue; commands, timers and events run there.

#include <cstdint>
#include <functional>
#include <string>

#include "core/Types.h"
#include "recognition/commands/AnalyticsNetworkCommands.h"
#include "recognition/processing/AnalyticsProcessingFamily.h"
#include "recognition/processing/ProcessingServerClient.h"

namespace sentrova::recognition {

using TAnalyticsNetworkTimings = TProcessingServerTimings;

extern template class TProcessingServerClient<TAnalyticsProcessingFamily>;

class TCustomAnalyticsNetworkClient
    : public TProcessingServerClient<TAnalyticsProcessingFamily> {
public:
  using TSessionStartTimeoutEvent =
      std::function<void(TCustomAnalyticsNetworkClient* Sender, const std::string& Name)>;
  using TObjectsListEvent = std::function<void(TCustomAnalyticsNetworkClient* Sender, const std::string& Name,
                                               TAnalyticsObjectsList* List)>;
  using TCounterListEvent = std::function<void(TCustomAnalyticsNetworkClient* Sender, const std::string& Name,
                                               TAnalyticsCounterList* List)>;
  using TZoneListEvent = std::function<void(TCustomAnalyticsNetworkClient* Sender, const std::string& Name,
                                            TAnalyticsZoneList* List)>;
  using TEventEvent = std::function<void(TCustomAnalyticsNetworkClient* Sender, const std::string& Name,
                                         TAnalyticsEvent* Event)>;

  explicit TCustomAnalyticsNetworkClient(const TAnalyticsNetworkTimings& Timings = {});

  // Session requests; sent at once when connected, lost otherwise. The engine
  // is not sent: the request takes it from Data, and Data of no engine class
  // raises std::invalid_argument "Invalid engine type".
  virtual void CreateAnalyticsSession(TAnalyticsEngineType Engine, const std::string& Name,
                                      const TAnalyticsEngineConfigurationData& Data);
  virtual void DeleteAnalyticsSession(const std::string& Name) { SendDeleteSession(Name); }
  virtual void ClearAnalyticsSessions() { SendClearSessions(); }
  virtual void AnalyticsSessionInputVideoFrame(const std::string& Name, const core::TVideoFrame& VideoFrame) {
    SendInputVideoFrame(Name, VideoFrame);
  }
  virtual void AnalyticsSessionSetCounter(const std::string& Name, std::int32_t ID, std::uint32_t Value);

  TSessionStartTimeoutEvent OnSessionStartTimeout;
  TObjectsListEvent OnObjectsList;
  TCounterListEvent OnCounterList;
  TZoneListEvent OnZoneList;
  TEventEvent OnEvent;

protected:
  bool HandleCommCommand(core::TCommCommand& Command) override;

  virtual void DoSessionStartTimeout(const std::string& Name);
  virtual void DoObjectsList(const std::string& Name, TAnalyticsObjectsList* List);
  virtual void DoCounterList(const std::string& Name, TAnalyticsCounterList* List);
  virtual void DoZoneList(const std::string& Name, TAnalyticsZoneList* List);
  virtual void DoEvent(const std::string& Name, TAnalyticsEvent* Event);
};

}  // namespace sentrova::recognition
