/*
 * Implements the analytics driver base: each report method calls its handler when one is set, and
 * object lists first pass through the property resolver when ResolveObjectProperties is set. It
 * also keeps the process-wide list of driver classes and picks one from a catalogue entry for
 * connection data. It holds the factory families' thread counts, read from the registry at
 * start-up, and builds the VCACore parsing scheduler on first use.
 */
#include "recognition/drivers/AnalyticsDriver.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/Config.h"
#include "model/AnalyticsEdgeServersData.h"
#include "model/MediaDevicesData.h"

namespace sentrova::recognition {

// Explicit instantiation paired with the header's extern template, so the shared base's code for
// the analytics family is compiled here once.
template class TProcessingDriver<TAnalyticsProcessingFamily>;

namespace {

// Read by the factories through the two getters and written by ReadAnalyticsDriverSettings; both
// stay 4 until that runs.
std::atomic<int> gSentrovaThreads{4};
std::atomic<int> gEdgeThreads{4};

int ClampThreads(std::int64_t value) {
  // Example: a registry value of 0 gives 1, 100 gives 64, and 8 stays 8; clamping in 64 bits
  // before the cast keeps huge values from wrapping.
  return static_cast<int>(std::clamp<std::int64_t>(value, 1, kMaxAnalyticsDriverThreads));
}

}  // namespace

TAnalyticsDriver::TAnalyticsDriver(const model::TAnalyticsConnectionData& ConnectionData)
    : TProcessingDriver(ConnectionData) {}

TAnalyticsServerStatus TAnalyticsDriver::GetOperationStatus() {
  TAnalyticsServerStatus status;
  status.Address = GetHostAddress();
  return status;
}

void TAnalyticsDriver::HandleObjectsList(TAnalyticsObjectsList* List) {
  // The resolver fills the list in place, so handlers see resolved properties; a null list skips
  // the resolver and still reaches DoObjectsList.
  if (ResolveObjectProperties && List != nullptr) FResolver.ResolveProperties(*List);
  DoObjectsList(List);
}

void TAnalyticsDriver::DoObjectsList(TAnalyticsObjectsList* List) {
  if (OnObjectsList) OnObjectsList(this, List);
}

void TAnalyticsDriver::DoCounterList(TAnalyticsCounterList* List) {
  if (OnCounterList) OnCounterList(this, List);
}

void TAnalyticsDriver::DoZoneList(TAnalyticsZoneList* List) {
  if (OnZoneList) OnZoneList(this, List);
}

void TAnalyticsDriver::DoEvent(TAnalyticsEvent* Event) {
  if (OnEvent) OnEvent(this, Event);
}

namespace {

using TAnalyticsDriverClassList = TProcessingDriverClassList<TAnalyticsProcessingFamily>;

}  // namespace

void RegisterAnalyticsDriverClass(TAnalyticsDriverClassInfo Info) {
  TAnalyticsDriverClassList::Instance().Register(std::move(Info));
}

TAnalyticsDriverClass LocateAnalyticsDriverClass(std::string_view Name) {
  return TAnalyticsDriverClassList::Instance().Locate(Name);
}

void ClearAnalyticsDriverClasses() { TAnalyticsDriverClassList::Instance().Clear(); }

TAnalyticsDriverClass FindEdgeAnalyticsDriverClass(const model::TAnalyticsConnectionData& ConnectionData) {
  std::string className;
  if (ConnectionData.ProcessingType == apEdge) {
    model::TMediaDeviceModel* model = nullptr;
    model::TFirmwareInfo* firmware = nullptr;
    // An unknown model or firmware returns nullptr before the firmware entry is read.
    if (!model::LocateMediaDeviceModel(ConnectionData.Model, ConnectionData.Firmware, model, firmware)) return nullptr;
    className = firmware->AnalyticsDriverClass;
  } else if (ConnectionData.ProcessingType == apEdgeServer) {
    model::TAnalyticsEdgeServerModel* model = nullptr;
    model::TAnalyticsEdgeServerVersionInfo* version = nullptr;
    if (!model::LocateAnalyticsEdgeServerModel(ConnectionData.Model, ConnectionData.Firmware, model, version)) {
      return nullptr;
    }
    className = version->AnalyticsDriverClass;
  } else {
    return nullptr;
  }
  // A name nothing was registered under gives nullptr here too.
  return LocateAnalyticsDriverClass(className);
}

int SentrovaAnalyticsDriverThreads() { return gSentrovaThreads.load(); }
int EdgeAnalyticsDriverThreads() { return gEdgeThreads.load(); }

void ReadAnalyticsDriverSettings() {
  constexpr const char* key = "Software\\Sentrova\\Drivers\\Analytics";
  gSentrovaThreads.store(ClampThreads(core::ReadRegistryInteger(key, "SentrovaAnalyticsDriverThreads", 4)));
  gEdgeThreads.store(ClampThreads(core::ReadRegistryInteger(key, "EdgeAnalyticsDriverThreads", 4)));
}

int VCACoreParserThreadCount(std::int64_t RegistryValue) {
  return static_cast<int>(std::clamp<std::int64_t>(RegistryValue, 1, 256));
}

std::unique_ptr<core::TWorkerThreadsScheduler> TVCACoreParserThreadSchedulerLazyFactory::CreateInstance() {
  // hardware_concurrency may report 0; max makes the default at least 1.
  const auto processors = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = VCACoreParserThreadCount(
      core::ReadRegistryInteger("Software\\Sentrova\\Drivers", "VCACoreParserThreadScheduler", processors));
  return std::make_unique<core::TWorkerThreadsScheduler>(threads, core::TThreadPriority::tpNormal,
                                                         "VCACore Thread Scheduler", true);
}

void ReleaseVCACoreParserThreadScheduler() { TVCACoreParserThreadSchedulerLazyFactory::ReleaseObj(); }

}  // namespace sentrova::recognition
