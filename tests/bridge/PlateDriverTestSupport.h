#pragma once
// What the tests of the plate drivers (JSON, AlertaBrasil, ONE, Detecta)
// share: a fixed clock for their documents, events from JSON text, and a
// service of a type with its field sets filled in place.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "bridge/drivers/DeliveryHelpers.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/Service.h"
#include "core/DateTime.h"

namespace sentrova::bridge::testing {

// 2026-03-05 14:07:09.045 local time in a zone three hours west of UTC
// (17:07:09 UTC), for as long as the object lives.
class FixedDeliveryClock {
public:
  explicit FixedDeliveryClock(int standardBiasMinutes = 180) {
    TDeliveryTime time;
    time.Local = core::EncodeDateTime(2026, 3, 5, 14, 7, 9, 45);
    time.UnixSeconds = 1772730429;
    time.StandardBiasMinutes = standardBiasMinutes;
    Previous = SetDeliveryClock([time] { return time; });
  }
  ~FixedDeliveryClock() { SetDeliveryClock(Previous); }
  FixedDeliveryClock(const FixedDeliveryClock&) = delete;
  FixedDeliveryClock& operator=(const FixedDeliveryClock&) = delete;

private:
  TDeliveryClockSource Previous;
};

// The event of a JSON object text; fails the test when it cannot be read.
inline std::shared_ptr<const TLPREventRequest> EventOf(const std::string& json) {
  std::unique_ptr<TLPREventRequest> event;
  std::string error;
  EXPECT_TRUE(TLPREventRequest::FromJSON(json, event, &error)) << error;
  if (!event) return std::make_shared<TLPREventRequest>();
  return std::shared_ptr<const TLPREventRequest>(std::move(event));
}

// A service of class TServiceClass named name, its field sets filled by fill.
template <class TServiceClass, class TFieldsClass, class TCameraClass>
std::unique_ptr<TService> ServiceOf(const std::string& name,
                                    const std::function<void(TFieldsClass&, TCameraClass&)>& fill) {
  auto service = std::make_unique<TServiceClass>();
  service->Name = name;
  auto* fields = service->template FieldsAs<TFieldsClass>();
  auto* camera = service->template CameraAs<TCameraClass>();
  EXPECT_NE(fields, nullptr);
  EXPECT_NE(camera, nullptr);
  if (fields && camera) fill(*fields, *camera);
  return service;
}

}  // namespace sentrova::bridge::testing
