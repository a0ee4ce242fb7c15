#pragma once
// The base of every driver that talks to a device or a processing server on
// behalf of a camera: a geographic position with a change notification, and
// the class-level questions a configuration front end asks before it creates
// a driver (can it report coordinates, which extra ports and parameters does it
// need). The plate-recognition and analytics drivers derive from it.
//
// Also the two records declared for driver interfaces (a camera preset, an
// event a user triggers by hand) and the drivers' maintenance switch, read
// from the registry by the start-up routine.
//
// A driver belongs to the thread that made it (its factory's thread); the
// maintenance switch is set at start-up and read by any thread.

#include <boost/describe/class.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DUID.h"
#include "model/DeviceDriverTypes.h"
#include "model/EventActions.h"

namespace sentrova::model {

class TDeviceDriver;

// What a class reference of a driver answers without an instance.
struct TDeviceDriverClassInfo {
  std::string_view Name;
  bool (*SupportsCoordinates)();
  TDeviceDriverExtraConnectionPortArray (*GetExtraConnectionPorts)();
  TDeviceDriverExtraParametersArray (*GetExtraParameters)();
};
using TDeviceDriverClass = const TDeviceDriverClassInfo*;

class TDeviceDriver {
public:
  TDeviceDriver() = default;
  TDeviceDriver(const TDeviceDriver&) = delete;
  TDeviceDriver& operator=(const TDeviceDriver&) = delete;
  virtual ~TDeviceDriver() = default;

  // The device's position; 0/0 in a new driver.
  core::TLatLngValue Latitude;
  core::TLatLngValue Longitude;
  // Fired by SetCoordinates when the position changed; called on the driver's thread.
  std::function<void(TDeviceDriver* Sender)> OnCoordinatesChange;

  // Stores both values; fires OnCoordinatesChange when either differs from
  // the one held before, compared as single-precision values.
  virtual void SetCoordinates(core::TLatLngValue Latitude, core::TLatLngValue Longitude);
  virtual void StartCoordinatesMonitoring() {}
  virtual void StopCoordinatesMonitoring() {}

  // The class functions; a descendant hides them with its own answers and
  // names itself with SENTROVA_DEVICE_DRIVER_CLASS.
  static std::string_view ClassName() { return "TDeviceDriver"; }
  static bool SupportsCoordinates() { return false; }
  static TDeviceDriverExtraConnectionPortArray GetExtraConnectionPorts() { return {}; }
  static TDeviceDriverExtraParametersArray GetExtraParameters() { return {}; }
  // The class reference of the object's actual class.
  virtual TDeviceDriverClass ClassType() const;
};

// The class reference of driver class D.
template <class D>
TDeviceDriverClass DeviceDriverClassOf() {
  static const TDeviceDriverClassInfo info{D::ClassName(), &D::SupportsCoordinates, &D::GetExtraConnectionPorts,
                                           &D::GetExtraParameters};
  return &info;
}

// One line in the body of a driver class: its name and class reference.
#define SENTROVA_DEVICE_DRIVER_CLASS(C)                                                               \
 public:                                                                                              \
  static std::string_view ClassName() { return #C; }                                                 \
  ::sentrova::model::TDeviceDriverClass ClassType() const override {                                  \
    return ::sentrova::model::DeviceDriverClassOf<C>();                                               \
  }

// A camera preset position.
struct TPreset {
  std::int32_t ID = 0;
  std::string Description;
};
BOOST_DESCRIBE_STRUCT(TPreset, (), (ID, Description))

// An event a user triggers by hand, with the actions it runs.
struct TManualEvent {
  std::string Name;
  std::string Description;
  TEventActions EventActions;
};
using TManualEventArray = std::vector<TManualEvent>;

// The drivers' maintenance switch: "MaintenanceMode" under
// Software\Sentrova\Drivers, read once by the start-up routine; false before
// it runs and when the value cannot be read.
bool MaintenanceMode();
void ReadMaintenanceMode();

}  // namespace sentrova::model
