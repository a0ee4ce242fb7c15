#pragma once
// The records in which a device driver describes the extra connection ports
// and extra parameters it needs besides the usual address and port, the
// routines that write arrays of them into a caller's block under a key
// prefix, and the two client titles of the drivers.
//
// Record blocks: a port is Boolean "Active", String "PortType", Integer
// "Port"; a parameter is String "Parameter", String "Value"; a driver's
// parameters are Integer "DriverType" and its parameter array under the prefix
// "ExtraParameters".
//
// Arrays under prefix P: Integer P + "CO", then Bytes P + "REC<i>" per element
// (from 0). The array of driver parameters names its elements "REC<i>" without
// the prefix, so a block holds at most one such array; its reader looks for the
// same unprefixed keys. An array keeps its count's size whether or not the
// elements follow; a count beyond core's announced-count ceiling raises, which
// the Deserialize routines turn into false.
//
// Plain values; any thread may use its own. The titles are guarded: any thread
// may read them.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"

namespace sentrova::model {

struct TDeviceDriverExtraConnectionPort {
  bool Active = false;  // whether the port is used
  std::string PortType;  // what the port is for, in the driver's own word
  std::int32_t Port = 0;

  core::TBytes Save() const;
  // Every key optional (False, 0, ""); a block that does not parse reads as
  // empty. False only when something throws.
  bool Load(const core::TBytes& Data);
};
using TDeviceDriverExtraConnectionPortArray = std::vector<TDeviceDriverExtraConnectionPort>;

struct TDeviceDriverExtraParameter {
  std::string Parameter;
  std::string Value;

  core::TBytes Save() const;
  bool Load(const core::TBytes& Data);
};
using TDeviceDriverExtraParametersArray = std::vector<TDeviceDriverExtraParameter>;

// A driver-kind code: the system only stores and compares it.
using TDeviceDriverKind = std::uint8_t;

struct TDeviceDriverExtraParameterDriver {
  TDeviceDriverKind DriverType = 0;  // stored as an Integer
  TDeviceDriverExtraParametersArray ExtraParameters;

  core::TBytes Save() const;
  // "DriverType" (0 when missing), then the parameters under the prefix
  // "ExtraParameters"; false when a parameter named by the count is missing.
  bool Load(const core::TBytes& Data);
};
using TDeviceDriverExtraParameterDriverArray = std::vector<TDeviceDriverExtraParameterDriver>;

void SaveExtraConnectionPorts(const TDeviceDriverExtraConnectionPortArray& Ports, core::TCommParams& Params,
                              std::string Prefix);
// Count (0 when missing) sizes Ports, then each element strictly: a missing
// element raises EParamNotFound, a count beyond the announced-count ceiling
// (core/UntrustedCount.h) std::length_error; Ports then holds the elements
// read so far, the rest empty.
void LoadExtraConnectionPorts(TDeviceDriverExtraConnectionPortArray& Ports, core::TCommParams& Params,
                              std::string Prefix);
core::TBytes SerializeExtraConnectionPorts(const TDeviceDriverExtraConnectionPortArray& Ports);
bool DeserializeExtraConnectionPorts(TDeviceDriverExtraConnectionPortArray& Ports, const core::TBytes& Data);

void SaveExtraParameters(const TDeviceDriverExtraParametersArray& Parameters, core::TCommParams& Params,
                         std::string Prefix);
void LoadExtraParameters(TDeviceDriverExtraParametersArray& Parameters, core::TCommParams& Params, std::string Prefix);

void SaveExtraParameterDrivers(const TDeviceDriverExtraParameterDriverArray& Drivers, core::TCommParams& Params,
                               std::string Prefix);
// Count under the prefix, elements under "REC<i>" with an empty fallback: a
// missing element is a driver of code 0 without parameters.
void LoadExtraParameterDrivers(TDeviceDriverExtraParameterDriverArray& Drivers, core::TCommParams& Params,
                               std::string Prefix);
core::TBytes SerializeExtraParameterDrivers(const TDeviceDriverExtraParameterDriverArray& Drivers);
bool DeserializeExtraParameterDrivers(TDeviceDriverExtraParameterDriverArray& Drivers, const core::TBytes& Data);

inline TDeviceDriverExtraConnectionPortArray EmptyExtraConnectionPorts() { return {}; }
inline TDeviceDriverExtraParameterDriverArray EmptyExtraParameterDrivers() { return {}; }

// "%s - Cliente de Monitoramento" and "%s - Cliente de Administração" in the
// active language, "%s" filled with the edition name "Sentrova Enterprise".
// Empty until a language is active (the start-up routine subscribes them to
// language changes) and after the shutdown routine.
std::string MonitoringClientTitle();
std::string AdministrationClientTitle();
void SubscribeClientTitles();
void UnsubscribeClientTitles();

}  // namespace sentrova::model
