// libFuzzer target for the object model's block readers, and those of the
// recognition library above it: every record, array and command loader that
// reads what a peer or a stored setting hands it. Built and run by scripts/fuzz-model.sh with address and
// undefined-behaviour checks; it is not part of the test build.
//
// The first byte picks the reader (its low six bits; the high bit is a flag
// some readers take, such as "inflate first"); the rest of the input is its
// block (or its text, for the older text forms, rights texts and file names). Besides "no crash, no read
// past the input, no unbounded allocation" (the script runs with a malloc
// limit), records that read a block must write a block that reads back to
// the same bytes, and readers that size arrays from a count must never make
// more entries than the input holds values, or, for the arrays that keep
// their count's size, more than the announced-count ceiling of the input,
// in entries and in the bytes of their element type (core/UntrustedCount.h).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/CommParams.h"
#include "core/GeneralHelpers.h"
#include "core/UntrustedCount.h"
#include "model/AudioLibrary.h"
#include "model/AuditLibrary.h"
#include "model/CamerasLibrary.h"
#include "model/ClientObjectStatusLibrary.h"
#include "model/DeviceDriverTypes.h"
#include "model/EventActions.h"
#include "model/EventsLibrary.h"
#include "model/FailoverLibrary.h"
#include "model/IODevicesLibrary.h"
#include "model/MobileCameraServerLibrary.h"
#include "model/OrvantaUtils.h"
#include "model/PlaybackLibrary.h"
#include "model/RelayLibrary.h"
#include "model/SystemObjectsLibrary.h"
#include "model/TypesProtocolo.h"
#include "model/UsersLibrary.h"
#include "platform/Registry.h"
#include "recognition/records/AnalyticsEngine.h"
#include "recognition/records/AnalyticsEngineSentrova.h"
#include "recognition/records/AnalyticsEngineVCA.h"
#include "recognition/records/AnalyticsLibrary.h"
#include "recognition/commands/AnalyticsLibraryCommands.h"
#include "recognition/records/AnalyticsTypes.h"
#include "recognition/records/LPRData.h"
#include "recognition/records/LPRLibrary.h"
#include "recognition/commands/LPRLibraryCommands.h"
#include "recognition/records/PlatewiseLibrary.h"
#include "recognition/records/ServerInfoLibrary.h"

namespace {

using namespace sentrova;
using namespace sentrova::model;
using namespace sentrova::recognition;

void Fail(const char* what) {
  std::fprintf(stderr, "ModelBlocksFuzz: %s\n", what);
  std::abort();
}

// A record that read a block writes one that reads back to the same bytes.
template <class R>
void RoundTrip(const core::TBytes& data) {
  R record{};
  if (!record.Deserialize(data)) return;
  const core::TBytes once = record.Serialize();
  R again{};
  if (!again.Deserialize(once)) Fail("a written block does not read back");
  if (again.Serialize() != once) Fail("a block read back writes other bytes");
}

template <class C>
void LoadCommand(const core::TBytes& data) {
  core::TCommParams params;
  params.Deserialize(data);
  C command;
  if (command.LoadParams(params)) {
    core::TCommParams written;
    command.SaveParams(written);
  }
}

// The camera record in every mode: a full block read back writes the same
// bytes; the view and filter blocks read back too.
void CameraRoundTrip(const core::TBytes& data) {
  TCameraData camera;
  if (!camera.Deserialize(data)) return;
  const core::TBytes once = camera.Serialize(cdsFull);
  TCameraData again;
  if (!again.Deserialize(once)) Fail("a written camera block does not read back");
  if (again.Serialize(cdsFull) != once) Fail("a camera block read back writes other bytes");
  for (const TCameraDataSerializationMode mode : {cdsView, cdsFilters}) {
    TCameraData partial;
    if (!partial.Deserialize(camera.Serialize(mode))) Fail("a view or filter block does not read back");
  }
}

// A plate list written with its plates reads back to the same bytes.
void ListDataRoundTrip(const core::TBytes& data) {
  TLPRListData list;
  if (!list.Deserialize(data)) return;
  const core::TBytes once = list.Serialize(true);
  TLPRListData again;
  if (!again.Deserialize(once)) Fail("a written plate list does not read back");
  if (again.Serialize(true) != once) Fail("a plate list read back writes other bytes");
}

// The engine settings of every kind: what one reads, it writes, and that reads
// back to the same bytes.
void EngineDataRoundTrip(const core::TBytes& data) {
  for (const TLPREngineType kind : {lprNone, lprCarmen, lprNeuralLabs, lprOpenALPR}) {
    auto settings = TLPRConfigurationEngineData::Create(kind);
    if (!settings->Deserialize(data)) continue;
    const core::TBytes once = settings->Serialize();
    auto again = TLPRConfigurationEngineData::Create(kind);
    if (!again->Deserialize(once)) Fail("written engine settings do not read back");
    if (again->Serialize() != once) Fail("engine settings read back write other bytes");
  }
}

// An engine configuration object of every engine: what one reads, it writes,
// and that reads back to the same bytes.
void EngineConfigurationRoundTrip(const core::TBytes& data) {
  for (const TAnalyticsEngineType engine : {atSentrova, atVCA, atVCACore}) {
    auto configuration = CreateAnalyticsEngineConfiguration(engine);
    if (!configuration->Deserialize(data)) continue;
    const core::TBytes once = configuration->Serialize();
    auto again = CreateAnalyticsEngineConfiguration(engine);
    if (!again->Deserialize(once)) Fail("a written engine configuration does not read back");
    if (again->Serialize() != once) Fail("an engine configuration read back writes other bytes");
  }
}

// An array never gets more entries than its block holds values.
void CheckSize(std::size_t entries, const core::TBytes& data) {
  core::TCommParams params;
  params.Deserialize(data);
  if (entries > static_cast<std::size_t>(params.Count())) Fail("an array larger than its block");
}

// An array that keeps its count's size stays within the announced-count
// ceiling of the values (or, for a text, the characters) that announced it:
// its entries, and the bytes they take (entryBytes each).
void CheckAnnouncedSize(std::size_t entries, std::size_t values, std::int64_t entryBytes) {
  if (!core::CheckAnnouncedCount(static_cast<std::int64_t>(entries), static_cast<std::int64_t>(values), entryBytes)) {
    Fail("an array beyond the announced-count ceiling");
  }
}

std::size_t BlockValues(const core::TBytes& data) {
  core::TCommParams params;
  params.Deserialize(data);
  return static_cast<std::size_t>(params.Count());
}

template <class Entry>
void CheckAnnouncedSize(const std::vector<Entry>& items, std::size_t values) {
  CheckAnnouncedSize(items.size(), values, core::AnnouncedEntryBytes<Entry>());
}

template <class Entry>
void CheckAnnouncedSize(const std::vector<Entry>& items, const core::TBytes& data) {
  CheckAnnouncedSize(items, BlockValues(data));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The configuration cipher reads its passphrase from the registry: keep it
  // in memory, never in the machine's files.
  static platform::ScopedRegistryStore scope(std::make_shared<platform::MemoryRegistryStore>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = input[0];
  const core::TBytes data(input + 1, input + size);
  const std::string text(reinterpret_cast<const char*>(input + 1), size - 1);

  switch (pick % 64) {
    case 0: RoundTrip<TSystemObjectData>(data); break;
    case 1: {
      TSystemObjectDataList list;
      list.Deserialize(data);
      list.Serialize();
      break;
    }
    case 2: {
      core::TCommParams params;
      params.Deserialize(data);
      TCommCommandGetSystemObjects command;
      if (command.LoadParams(params)) {
        core::TCommParams written;
        command.SaveParams(written);
      }
      CheckAnnouncedSize(command.Objects, static_cast<std::size_t>(params.Count()));
      break;
    }
    case 3: LoadCommand<TCommCommandSystemObject>(data); break;
    case 4: RoundTrip<TEventActions>(data); break;
    case 5: {
      // The older action text, inflated or not as the next bit says.
      TEventActions actions;
      actions.Deserialize({}, text, (pick & 0x80) != 0);
      TEventActionRecordArray records;
      actions.GetActions(records);
      break;
    }
    case 6: {
      TEventActionRecordArray records;
      DeserializeEventActionRecordArray(data, records);
      CheckAnnouncedSize(records, data);
      break;
    }
    case 7: RoundTrip<TEventActionSendEmailData>(data); break;
    case 8: RoundTrip<TEventActionPlaySoundData>(data); break;
    case 9: {
      TEventActionCallPresetData presets;
      TEventActionCallPresetRecordArray records;
      if (presets.Deserialize(data)) presets.GetPresets(records);
      TEventActionActivateOutputData outputs;
      TEventActionActivateOutputRecordArray outputRecords;
      if (outputs.Deserialize(data)) outputs.GetOutputs(outputRecords);
      break;
    }
    case 10: RoundTrip<TEventData>(data); break;
    case 11: {
      TEventDataArray events;
      DeserializeEventDataArray(data, events);
      CheckAnnouncedSize(events, data);
      break;
    }
    case 12: RoundTrip<TClientEventNotificationData>(data); break;
    case 13: {
      TManualEventArray events;
      ReadLegacyEventList(text, events, (pick & 0x80) != 0);
      if ((pick & 0x80) == 0) CheckAnnouncedSize(events, text.size());
      break;
    }
    case 14: {
      TDeviceDriverExtraConnectionPortArray ports;
      DeserializeExtraConnectionPorts(ports, data);
      CheckAnnouncedSize(ports, data);
      break;
    }
    case 15: {
      TDeviceDriverExtraParameterDriverArray drivers;
      DeserializeExtraParameterDrivers(drivers, data);
      CheckAnnouncedSize(drivers, data);
      TDeviceDriverExtraParameterDriver driver;
      driver.Load(data);
      break;
    }
    case 16: RoundTrip<TIODeviceData>(data); break;
    case 17: LoadCommand<TCommCommandIODevicesStatus>(data); break;
    case 18: RoundTrip<TFailoverServerMonitorData>(data); break;
    case 19: LoadCommand<TCommCommandFailoverStartedMonitoringServer>(data); break;
    case 20: LoadCommand<TCommCommandAuditSearchData>(data); break;
    case 21: LoadCommand<TCommCommandEventList>(data); break;
    case 22: {
      const core::TOBXFileOrvantaInfo info = TOrvantaFilenameUtils::ReadFileOrvantaInfo(text);
      if (info.FileType < -1 || info.FileType > 1) Fail("a file type outside the enumeration");
      if ((info.FileType == -1) != (info.FileDate < 0)) Fail("a record neither wholly filled nor wholly cleared");
      break;
    }
    case 23: {
      LoadCommand<TCommCommandSetSystemObjectUpdateMonitor>(data);
      LoadCommand<TCommCommandSystemObjectGroups>(data);
      LoadCommand<TCommCommandEventNotification>(data);
      break;
    }
    case 24: CameraRoundTrip(data); break;
    case 25: RoundTrip<TCameraStatusData>(data); break;
    case 26: LoadCommand<TCommCommandSetCameras>(data); break;
    case 27: {
      LoadCommand<TCommCommandCamerasStatus>(data);
      LoadCommand<TCommCommandCameraData>(data);
      LoadCommand<TCommCommandSetCameraPreset>(data);
      break;
    }
    case 28: RoundTrip<TCameraConnectionData>(data); break;
    case 29: {
      // Stored manual events to their live-view form, compressed first or not.
      TCameraDataEvents events;
      events.ManualEvents = (pick & 0x80) != 0 ? core::CompressText(text) : text;
      events.MakeLiveViewManualEvents();
      break;
    }
    case 30: {
      TPlaybackTimelineDataList list;
      DeserializeTimelineDataList(data, list, (pick & 0x80) != 0);
      // A loaded item is a pointer to a recording made for it.
      if ((pick & 0x80) == 0) {
        CheckAnnouncedSize(
            list.size(), BlockValues(data),
            core::AnnouncedEntryBytes<std::unique_ptr<TPlaybackTimelineData>, TPlaybackTimelineRecordingData>());
      }
      LoadCommand<TCommCommandPlaybackTimelineData>(data);
      break;
    }
    case 31: {
      RoundTrip<TPlaybackAvailableDaysCamera>(data);
      TPlaybackAvailableDaysCamera days;
      days.Deserialize(data);
      CheckAnnouncedSize(days.RecordingDays, data);
      LoadCommand<TCommCommandPlaybackAvailableDays>(data);
      break;
    }
    case 32: {
      LoadCommand<TCommCommandPlaybackExportEnd>(data);
      LoadCommand<TCommCommandPlaybackArchivedRecords>(data);
      LoadCommand<TCommCommandPlaybackFrame>(data);
      LoadCommand<TCommCommandPlaybackOpenSession>(data);
      break;
    }
    case 33: {
      RoundTrip<TMobileCameraServerConfigData>(data);
      RoundTrip<TMobileDeviceData>(data);
      break;
    }
    case 34: LoadCommand<TCommCommandMCSStatus>(data); break;
    case 35: RoundTrip<TDadosUsuario>(data); break;
    case 36: RoundTrip<TUserGroupData>(data); break;
    case 37: {
      TSystemObjectsRightsList rights;
      SystemObjectsRightsFromText(text, rights, (pick & 0x80) != 0);
      if ((pick & 0x80) == 0) CheckAnnouncedSize(rights.Rights, text.size());
      break;
    }
    case 38: {
      RoundTrip<TExtendedUserInfo>(data);
      LoadCommand<TCommCommandUserExtendedInfo>(data);
      LoadCommand<TCommCommandUserGroupExtendedInfo>(data);
      break;
    }
    case 39: {
      LoadCommand<TCommCommandUserDataList>(data);
      LoadCommand<TCommCommandSetUserGroups>(data);
      LoadCommand<TCommCommandDomainUserDataList>(data);
      LoadCommand<TCommCommandUser>(data);
      break;
    }
    case 40: {
      RoundTrip<TAudioOutputDeviceGroupData>(data);
      LoadCommand<TCommCommandAudioOutputDeviceGroupDataList>(data);
      break;
    }
    case 41: {
      core::TCommParams params;
      params.Deserialize(data);
      TCommCommandRelaySendAudio audio;
      if (audio.LoadParams(params)) {
        if (static_cast<std::size_t>(audio.AudioData.Len) != params.ReadBytesParam("Data", true, {}).size()) {
          Fail("received samples of another length than their value");
        }
        core::TCommParams written;
        if (!audio.SaveParams(written)) Fail("received samples do not write back");
      }
      break;
    }
    case 42: LoadCommand<TCommCommandClientObjectStatusData>(data); break;
    case 43: {
      LoadCommand<TCommCommandUserPolicies>(data);
      LoadCommand<TCommCommandSetUsersOptions>(data);
      LoadCommand<TCommCommandMCSMobileDevice>(data);
      break;
    }
    // Recognition: plate records, engine settings, server information,
    // configuration records and the plate-bridge and configuration commands.
    case 44: {
      RoundTrip<TLPRLicensePlateMetadata>(data);
      TLPRPlateCharArray tips;
      DeserializePlateCharArray(data, tips);
      CheckAnnouncedSize(tips, data);
      break;
    }
    case 45: {
      // A plate record keeps its picture as it came and decodes it, when
      // asked, within the plate pictures' bound.
      core::TCommParams params;
      params.Deserialize(data);
      TLPRLicensePlateData plate;
      if (plate.LoadParams(params)) {
        core::TCommParams written;
        if (!plate.SaveParams(written)) Fail("a plate record read does not write back");
        media::TFastDIB picture;
        if (plate.DecodePicture(picture) && static_cast<std::uint64_t>(picture.Width()) * picture.AbsHeight() >
                                                kMaxPlatePicturePixels) {
          Fail("a plate picture beyond the bound was decoded");
        }
      }
      TLPRLicensePlateDataList list;
      list.Deserialize(data);
      CheckSize(static_cast<std::size_t>(list.Count()), data);
      break;
    }
    case 46: EngineDataRoundTrip(data); break;
    case 47: {
      RoundTrip<TServerInfo>(data);
      LoadCommand<TCommCommandServerInfo>(data);
      LoadCommand<TCommCommandServerDiskUsage>(data);
      LoadCommand<TCommCommandServerFeatures>(data);
      break;
    }
    case 48: {
      RoundTrip<TLPRDBData>(data);
      ListDataRoundTrip(data);
      break;
    }
    case 49: {
      RoundTrip<TLPRConfigurationData>(data);
      RoundTrip<TLPRZoneStatistics>(data);
      break;
    }
    case 50: {
      RoundTrip<TLPREventData>(data);
      RoundTrip<TLPRPlateCategoryGroupData>(data);
      RoundTrip<TLPRPlateImportFromFileData>(data);
      TLPRPlateCategoryGroupData group;
      group.Deserialize(data);
      CheckAnnouncedSize(group.Categories, data);
      break;
    }
    case 51: {
      RoundTrip<TLPRRealtimeMonitorData>(data);
      TLPRRealtimeMonitorData read;
      read.Deserialize(data);
      CheckAnnouncedSize(read.PlateLists, data);
      break;
    }
    case 52: {
      TLPRZoneDBList zones;
      zones.Deserialize(data);
      zones.Serialize();
      LoadCommand<TCommCommandLPRZoneVehicleIn>(data);
      break;
    }
    case 53: {
      core::TCommParams params;
      params.Deserialize(data);
      TCommCommandPlatewiseServices services;
      services.LoadParams(params);
      if (services.Data->FItems.size() > static_cast<std::size_t>(params.Count())) Fail("more services than values");
      RoundTrip<TPlatewiseConfigData>(data);
      // The configurations and their fields share one ceiling; the service's
      // own fields have theirs.
      TPlatewiseConfigData config;
      config.Deserialize(data);
      core::TAnnouncedCeiling ceiling(static_cast<std::int64_t>(BlockValues(data)));
      bool within = ceiling
                        .Take(static_cast<std::int64_t>(config.LPRConfigs.size()),
                              core::AnnouncedEntryBytes<TPlatewiseConfigDataLPRConfig>())
                        .has_value();
      for (const TPlatewiseConfigDataLPRConfig& lpr : config.LPRConfigs) {
        within = within && ceiling
                               .Take(static_cast<std::int64_t>(lpr.Fields.size()),
                                     core::AnnouncedEntryBytes<TPlatewiseConfigDataField>())
                               .has_value();
      }
      if (!within) Fail("configurations and their fields beyond their shared ceiling");
      CheckAnnouncedSize(config.Fields, data);
      break;
    }
    case 54: {
      // The compressed lists of the configuration commands.
      LoadCommand<TCommCommandLPRConfigurationDataList>(data);
      LoadCommand<TCommCommandLPRConfigurationStatus>(data);
      LoadCommand<TCommCommandLPRConfigurationCameraList>(data);
      LoadCommand<TCommCommandSetLPREvent>(data);
      if ((pick & 0x80) != 0) {
        LoadCommand<TCommCommandLPRZoneGroupSubscribeResponse>(data);
      } else {
        LoadCommand<TCommCommandLPRZoneSubscribeResponse>(data);
      }
      break;
    }
    case 55: {
      LoadCommand<TCommCommandLPRConfiguration>(data);
      LoadCommand<TCommCommandLPRConfigurationRealTimeMonitorData>(data);
      LoadCommand<TCommCommandLPRQueryLicensePlateDataResponse>(data);
      LoadCommand<TCommCommandLPRList>(data);
      LoadCommand<TCommCommandLPRPlate>(data);
      LoadCommand<TCommCommandLPRPlateCategoryGroup>(data);
      break;
    }
    case 56: {
      LoadCommand<TCommCommandPlatewiseConfigDataList>(data);
      LoadCommand<TCommCommandPlatewiseStatus>(data);
      LoadCommand<TCommCommandLPRPlateImportFromFile>(data);
      LoadCommand<TCommCommandLPRConfigurationCameraConnectionData>(data);
      break;
    }
    // Analytics: tracked objects, counters, zones and events, the three
    // engines' records, the analytics configuration and its commands.
    case 57: {
      RoundTrip<TAnalyticsObject>(data);
      RoundTrip<TAnalyticsCounter>(data);
      RoundTrip<TAnalyticsZone>(data);
      TAnalyticsObjectsList objects;
      objects.Deserialize(data);
      CheckSize(static_cast<std::size_t>(objects.Count()), data);
      TAnalyticsObjectPropertyList properties;
      properties.Deserialize(data);
      CheckSize(static_cast<std::size_t>(properties.Count()), data);
      break;
    }
    case 58: {
      RoundTrip<TAnalyticsEvent>(data);
      TPointArray points;
      ReadLegacyPointArray(data, points);
      CheckAnnouncedSize(points, data);
      TAnalyticsObjectPropertyResolver resolver;
      TAnalyticsObjectsList objects;
      if (objects.Deserialize(data)) {
        resolver.ResolveProperties(objects);
        resolver.ResolveProperties(objects);
      }
      break;
    }
    case 59: {
      RoundTrip<TAnalyticsConfigurationDataVCA>(data);
      RoundTrip<TAnalyticsVCAZone>(data);
      RoundTrip<TAnalyticsVCACounter>(data);
      TAnalyticsVCAZones zones;
      zones.Deserialize(data);
      CheckAnnouncedSize(zones.Zones, data);
      TAnalyticsVCAObjectsClass classes;
      classes.Deserialize(data);
      CheckAnnouncedSize(classes.TrackObjs, data);
      break;
    }
    case 60: {
      RoundTrip<TAnalyticsConfigurationDataVCACore>(data);
      RoundTrip<TAnalyticsVCACoreCounter>(data);
      TAnalyticsVCACoreObservables observables;
      observables.Deserialize(data);
      CheckAnnouncedSize(observables.Observables, data);
      TAnalyticsVCACoreZone zone;
      zone.Deserialize(data);
      CheckAnnouncedSize(zone.Points, data);
      break;
    }
    case 61: {
      RoundTrip<TAnalyticsConfigurationDataSentrova>(data);
      RoundTrip<TAnalyticsConfigurationData>(data);
      EngineConfigurationRoundTrip(data);
      break;
    }
    case 62: {
      LoadCommand<TCommCommandAnalyticsConfigurationDataList>(data);
      LoadCommand<TCommCommandAnalyticsConfigurationStatus>(data);
      LoadCommand<TCommCommandAnalyticsConfigurationCameraList>(data);
      LoadCommand<TCommCommandAnalyticsConfiguration>(data);
      LoadCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent>(data);
      LoadCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList>(data);
      LoadCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList>(data);
      LoadCommand<TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList>(data);
      break;
    }
  }
  return 0;
}
