/*
 * Holds the base driver's coordinate setter and class reference, plus the drivers' process-wide
 * maintenance switch, which start-up writes once and any thread reads.
 */
#include "model/DeviceDriver.h"

#include <atomic>

#include "core/Config.h"

namespace sentrova::model {

namespace {
// Atomic so that readers on other threads need no lock; it stays false until ReadMaintenanceMode
// runs.
std::atomic<bool> maintenanceMode{false};
}  // namespace

void TDeviceDriver::SetCoordinates(core::TLatLngValue Latitude, core::TLatLngValue Longitude) {
  const bool changed = this->Latitude.AsSingle() != Latitude.AsSingle() || this->Longitude.AsSingle() != Longitude.AsSingle();
  this->Latitude = Latitude;
  this->Longitude = Longitude;
  // Both fields are assigned before the handler runs, so a handler that reads Sender->Latitude
  // sees the new position.
  if (changed && OnCoordinatesChange) OnCoordinatesChange(this);
}

TDeviceDriverClass TDeviceDriver::ClassType() const { return DeviceDriverClassOf<TDeviceDriver>(); }

bool MaintenanceMode() { return maintenanceMode.load(); }

void ReadMaintenanceMode() {
  maintenanceMode.store(core::ReadRegistryBoolean("Software\\Sentrova\\Drivers", "MaintenanceMode", false));
}

}  // namespace sentrova::model
