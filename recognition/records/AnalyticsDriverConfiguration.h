#pragma once
// The base of per-driver analytics configurations, and the event-to-alarm-action
// record such configurations exchange. Analytics drivers name their
// configuration class; the base holds nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/ListsLibrary.h"
#include "model/EventActions.h"
#include "recognition/records/AnalyticsTypes.h"

namespace sentrova::recognition {

struct TAnalyticsDriverConfigurationEventAlarmActionData {
  std::string EventName;
  TAnalyticsEventType EventType = aeNone;
  std::string ZoneName;
  std::string RuleName;
  model::TEventActions EventActions;
  std::int32_t RearmTime = 0;
};

class TAnalyticsDriverConfigurationEventAlarmActionDataList
    : public core::TSimpleDataList<TAnalyticsDriverConfigurationEventAlarmActionData> {};

class TAnalyticsDriverConfiguration {
public:
  TAnalyticsDriverConfiguration() = default;
  TAnalyticsDriverConfiguration(const TAnalyticsDriverConfiguration&) = delete;
  TAnalyticsDriverConfiguration& operator=(const TAnalyticsDriverConfiguration&) = delete;
  virtual ~TAnalyticsDriverConfiguration() = default;

  virtual void Load(const core::TBytes& Data) = 0;
  virtual core::TBytes Save() = 0;
  // Base: false, List untouched.
  virtual bool GetEventAlarmActionList(TAnalyticsDriverConfigurationEventAlarmActionDataList& List) { return false; }
  // Base: nothing.
  virtual void SetEventAlarmActionList(const TAnalyticsDriverConfigurationEventAlarmActionDataList& List) {}
};

// A driver configuration class: makes an empty one, or one loaded from Data
// (the platform's Create (Data): Create, then Load).
using TAnalyticsDriverConfigurationClass = std::unique_ptr<TAnalyticsDriverConfiguration> (*)();

template <class C>
std::unique_ptr<TAnalyticsDriverConfiguration> CreateDriverConfiguration(const core::TBytes& Data) {
  auto configuration = std::make_unique<C>();
  configuration->Load(Data);
  return configuration;
}

}  // namespace sentrova::recognition
