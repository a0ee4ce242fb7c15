// libFuzzer target for the object model's block readers: every record,
// array and command loader that reads what a peer or a stored setting hands
// it. Built and run by scripts/fuzz-model.sh with address and
// undefined-behaviour checks; it is not part of the test build.
//
// The first byte picks the reader; the rest of the input is its block (or its
// text, for the older text forms and file names). Besides "no crash, no read
// past the input, no unbounded allocation" (the script runs with a malloc
// limit), records that read a block must write a block that reads back to
// the same bytes, and readers that size arrays from a count must never make
// more entries than the input holds values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/CommParams.h"
#include "model/AuditLibrary.h"
#include "model/DeviceDriverTypes.h"
#include "model/EventActions.h"
#include "model/EventsLibrary.h"
#include "model/FailoverLibrary.h"
#include "model/IODevicesLibrary.h"
#include "model/OrvantaUtils.h"
#include "model/SystemObjectsLibrary.h"
#include "platform/Registry.h"

namespace {

using namespace sentrova;
using namespace sentrova::model;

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

// An array never gets more entries than its block holds values.
void CheckSize(std::size_t entries, const core::TBytes& data) {
  core::TCommParams params;
  params.Deserialize(data);
  if (entries > static_cast<std::size_t>(params.Count())) Fail("an array larger than its block");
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

  switch (pick % 24) {
    case 0: RoundTrip<TSystemObjectData>(data); break;
    case 1: {
      TSystemObjectDataList list;
      list.Deserialize(data);
      list.Serialize();
      break;
    }
    case 2: LoadCommand<TCommCommandGetSystemObjects>(data); break;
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
      CheckSize(records.size(), data);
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
      CheckSize(events.size(), data);
      break;
    }
    case 12: RoundTrip<TClientEventNotificationData>(data); break;
    case 13: {
      TManualEventArray events;
      ReadLegacyEventList(text, events, (pick & 0x80) != 0);
      if (events.size() > text.size()) Fail("more events than the text has characters");
      break;
    }
    case 14: {
      TDeviceDriverExtraConnectionPortArray ports;
      DeserializeExtraConnectionPorts(ports, data);
      CheckSize(ports.size(), data);
      break;
    }
    case 15: {
      TDeviceDriverExtraParameterDriverArray drivers;
      DeserializeExtraParameterDrivers(drivers, data);
      CheckSize(drivers.size(), data);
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
  }
  return 0;
}
