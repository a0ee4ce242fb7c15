#pragma once
// IO devices: network boxes with digital inputs and outputs that the server
// polls; their inputs raise events with actions, and losing or regaining
// contact raises communication events. The configuration record with its
// compact block of short keys, the live status record, and the commands to
// list, fetch, register, delete, activate and watch IO devices.
//
// The device block is a record form (model/RecordForm.h): its keys, their
// rules and defaults are the table in IODevicesLibrary.cpp. The user name and
// password travel enciphered by the configuration cipher, never in plain text.
//
// Plain values: one thread at a time per object.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"
#include "core/CommCommand.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/SafeString.h"
#include "core/SerializableLists.h"
#include "model/EventActions.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::model {

// The two directions of handling the sensitive fields.
enum TIODeviceDataCryptMode : std::int8_t { adEncrypt, adDecrypt };

struct TIODeviceDataGeneral {
  std::string Name;  // "GNO"
  std::string Description;  // "GDE"
  std::string Manufacturer;  // "GFB"
  std::string Model;  // "GMD"
  std::string Firmware;  // "GFM"
  std::int32_t InputPorts = 0;  // "GNE", required
  std::int32_t OutputPorts = 0;  // "GNS", required
  std::string ConnectionAddress;  // "GIP"
  std::int32_t ConnectionPort = 0;  // "GPT", required
  core::TSafeString ConnectionUser;  // "GUS", enciphered
  core::TSafeString ConnectionPass;  // "GSE", enciphered
  bool ConnectionUseSSL = false;  // "GSL"
  bool Activate = false;  // "GAT", read after "GLO"
  core::TLatLngValue Latitude;  // "GLA" (Single), required
  core::TLatLngValue Longitude;  // "GLO" (Single), required
};

struct TIODeviceDataIO {
  std::string InputEvents;  // "IOE"
  std::int32_t InputPooling = 0;  // "IOP" (the polling interval), required
  std::int32_t InputTimeout = 0;  // "IOT", required
  bool IgnoreFirstState = false;  // "IFS"
  std::string OutputActions;  // "IOS"
  core::TVirtualIOData VPorts;  // under the prefix "VPT"
};

struct TIODeviceDataEventsCommunicationFailure {
  bool Activate = false;  // "EFV"
  std::int32_t FailureTime = 0;  // "EFFT", required
  bool Retrigger = false;  // "EFRT"
  TEventActions EventActions;  // Bytes "EFEA"; older form: String "EFA"
};
BOOST_DESCRIBE_STRUCT(TIODeviceDataEventsCommunicationFailure, (), (Activate, FailureTime, Retrigger, EventActions))

struct TIODeviceDataEventsCommunicationRestored {
  bool Activate = false;  // "CRA"
  bool TriggerOnFailureOnly = false;  // "CRTF"
  TEventActions EventActions;  // Bytes "CREV"; older form: a String under "CREV"
};
BOOST_DESCRIBE_STRUCT(TIODeviceDataEventsCommunicationRestored, (), (Activate, TriggerOnFailureOnly, EventActions))

struct TIODeviceDataEventsCommunication {
  TIODeviceDataEventsCommunicationFailure Failure;
  TIODeviceDataEventsCommunicationRestored Restored;
};
BOOST_DESCRIBE_STRUCT(TIODeviceDataEventsCommunication, (), (Failure, Restored))

struct TIODeviceDataEvents {
  TIODeviceDataEventsCommunication Communication;
};

struct TIODeviceDataSchedulings {
  core::TBytes InputEvents;  // "SEV": the input events' schedule
};

struct TIODeviceData {
  TIODeviceDataGeneral General;
  TIODeviceDataIO IO;
  TIODeviceDataEvents Events;
  TIODeviceDataSchedulings Schedulings;

  core::TBytes Serialize() const;
  // True when every key was read; false at the first required key missing or
  // of another type (the fields read before keep their new values), and when
  // an older action text cannot be converted.
  bool Deserialize(const core::TBytes& Data);
};

// The live state of one device; every key required on reading.
struct TIODeviceStatusData {
  std::string Name;
  std::string Description;
  std::string Model;
  bool Working = false;
  std::string IPAddress;
  std::int64_t ActiveTime = 0;
  std::int64_t InactivityTime = 0;
  std::array<std::string, 3> IOPortStates;  // "IOPort0" .. "IOPort2"
  std::int32_t SchedulingState = 0;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};

class TIODeviceStatusDataList : public core::TSerializableSimpleDataList<TIODeviceStatusData> {
public:
  using TSerializableSimpleDataList::TSerializableSimpleDataList;

  core::TBytes SerializeItem(const TIODeviceStatusData& Item) override { return Item.Serialize(); }
  bool DeserializeItem(TIODeviceStatusData& Item, const core::TBytes& Data) override { return Item.Deserialize(Data); }
};

// ---------------------------------------------------------------------------
// Commands

class TCommCommandGetIODevicesList : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetIODevicesList, (core::TCommCommand), ())
};

class TCommCommandIODevicesList : public TCommCommandObjectDescriptionList {
public:
  SENTROVA_COMM_COMMAND(TCommCommandIODevicesList, (TCommCommandObjectDescriptionList), ())
};

class TCommCommandGetIODeviceData : public core::TCommCommand {
public:
  std::string Device;
  SENTROVA_COMM_COMMAND(TCommCommandGetIODeviceData, (core::TCommCommand), (Device))
};

// Bytes "Data": the device block only (no "RegistrationError").
class TCommCommandIODeviceData : public TCommCommandRegistrationResult {
public:
  TIODeviceData Data;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandIODeviceData, (TCommCommandRegistrationResult), ())
};

class TCommCommandSetIODeviceData : public TCommCommandIODeviceData {
public:
  SENTROVA_COMM_COMMAND(TCommCommandSetIODeviceData, (TCommCommandIODeviceData), ())
};

class TCommCommandDelIODevices : public core::TCommCommand {
public:
  std::string Devices;
  SENTROVA_COMM_COMMAND(TCommCommandDelIODevices, (core::TCommCommand), (Devices))
};

class TCommCommandIODeviceOK : public TCommCommandRegistrationResult {
public:
  SENTROVA_COMM_COMMAND(TCommCommandIODeviceOK, (TCommCommandRegistrationResult), ())
};

class TCommCommandSetIODevicesActive : public core::TCommCommand {
public:
  std::string Devices;
  bool Active = false;
  SENTROVA_COMM_COMMAND(TCommCommandSetIODevicesActive, (core::TCommCommand), (Devices, Active))
};

class TCommCommandSetIODevicesEventScheduling : public core::TCommCommand {
public:
  std::string Devices;
  core::TBytes Scheduling;
  SENTROVA_COMM_COMMAND(TCommCommandSetIODevicesEventScheduling, (core::TCommCommand), (Devices, Scheduling))
};

class TCommCommandSetIODevicesCommunicationEvent : public core::TCommCommand {
public:
  std::string Devices;
  TIODeviceDataEventsCommunication EventData;
  SENTROVA_COMM_COMMAND(TCommCommandSetIODevicesCommunicationEvent, (core::TCommCommand), (Devices, EventData))
};

class TCommCommandGetIODevicesStatus : public core::TCommCommand {
public:
  SENTROVA_COMM_COMMAND(TCommCommandGetIODevicesStatus, (core::TCommCommand), ())
};

// Bytes "Status": the list block.
class TCommCommandIODevicesStatus : public core::TCommCommand {
public:
  TCommCommandIODevicesStatus();
  std::unique_ptr<TIODeviceStatusDataList> Status;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;

  SENTROVA_COMM_COMMAND(TCommCommandIODevicesStatus, (core::TCommCommand), ())
};

// The unit's registration procedure: the twelve commands, in this order.
void RegisterIODevicesCommands();

}  // namespace sentrova::model

// The lists' members are made in this header's unit.
SENTROVA_LIST_EXTERN(sentrova::model::TIODeviceStatusData);
