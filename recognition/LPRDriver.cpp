/*
 * Gives plate-recognition drivers their shared base: owned sockets, a status with its last-data
 * tick and timeouts, and the callbacks through which status, plates and single-frame answers
 * leave. SetStatus refreshes the tick, builds the status text and fires OnStatusChange, while
 * TimedOut and TimedOutTime read the tick back. Beside it sit a process-wide registry of driver
 * classes by name, which edge devices and edge servers reach through their model data, and the two
 * driver thread counts read from settings.
 */
#include "recognition/LPRDriver.h"

#include <algorithm>
#include <atomic>

#include "core/Config.h"
#include "core/GeneralHelpers.h"
#include "core/LazyInitialization.h"
#include "core/LocaleText.h"
#include "core/Traducao.h"
#include "model/MediaDevicesData.h"
#include "net/Sockets.h"
#include "net/URLHelpers.h"
#include "platform/ThreadSafety.h"
#include "recognition/LPREdgeServersData.h"

namespace sentrova::recognition {

namespace {

// Only the first "%s" is replaced; a format without one comes back unchanged and Detail is
// dropped. Example: "A %s B" with "x" gives "A x B".
std::string Fill(const std::string& format, const std::string& detail) {
  std::string text = format;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, detail);
  return text;
}

std::atomic<int> gSentrovaThreads{4};
std::atomic<int> gEdgeThreads{4};

// The driver classes that edge devices may name, made on first use.
class TLPRDriverClassRegistry {
public:
  platform::TMutex Lock;
  // Entries stay where they are made: lookups hand out their addresses.
  std::vector<std::unique_ptr<TLPRDriverClassInfo>> Items GUARDED_BY(Lock);
};

// Made on first call and shared by the whole process; Items is touched only under Lock.
TLPRDriverClassRegistry& Registry() { return *core::TSingletonLazyFactory<TLPRDriverClassRegistry>::Singleton(); }

}  // namespace

TLPRDriver::TLPRDriver(const model::TLPRConnectionData& ConnectionData) : FConnectionData(ConnectionData) {}

TLPRDriver::~TLPRDriver() { FSockets.clear(); }

std::string TLPRDriver::GetHostAddress() const { return net::GetURLAddress(FConnectionData.Address); }

// The driver owns the socket, and the pointer stays valid until FreeTCPSocket or the driver's
// destruction. Errors are ignored, and a background exception leaves the socket open (canClose
// false).
net::TTCPSocket* TLPRDriver::CreateTCPSocket() {
  auto socket = std::make_unique<net::TTCPSocket>();
  socket->SetAddr(GetHostAddress());
  socket->SetPort(std::to_string(FConnectionData.Port));
  socket->SetUseSSL(FConnectionData.UseSSL);
  socket->OnError = [](net::TBaseSocket*) {};
  socket->OnBgException = [](net::TBaseSocket*, const std::exception&, bool& canClose) { canClose = false; };
  FSockets.push_back(std::move(socket));
  return FSockets.back().get();
}

void TLPRDriver::FreeTCPSocket(net::TTCPSocket* Socket) {
  const auto found = std::find_if(FSockets.begin(), FSockets.end(), [&](const auto& s) { return s.get() == Socket; });
  if (found != FSockets.end()) FSockets.erase(found);
}

void TLPRDriver::NoteDataReceived() { FLastDataTick = core::GetTicks(); }

void TLPRDriver::Start() { FStarted = true; }

void TLPRDriver::Stop() {
  FStarted = false;
  SetStatusStopped();
}

TLPRServerStatus TLPRDriver::GetOperationStatus() {
  TLPRServerStatus status;
  status.Address = GetHostAddress();
  return status;
}

// Any state but 2 counts as timed out. In state 2 it does so only once kLPRDriverDataTimeout ticks
// pass without NoteDataReceived or a refreshing SetStatus.
bool TLPRDriver::TimedOut() {
  if (FStatus != 2) return true;
  return core::GetElapsedTicks(FLastDataTick) >= kLPRDriverDataTimeout;
}

std::uint32_t TLPRDriver::TimedOutTime() {
  if (!TimedOut()) return 0;
  const std::uint32_t elapsed = core::GetElapsedTicks(FLastDataTick);
  switch (FStatus) {
    case 1:
    case 3: return elapsed;
    case 2: return elapsed - kLPRDriverDataTimeout;
    default: return 0;
  }
}

void TLPRDriver::SetStatus(std::uint8_t State, const std::string& Detail) {
  // Entering 1 or 2 restarts the last-data tick, and so does entering 3 from another state. A
  // repeated 3 keeps the first tick, so TimedOutTime in state 3 counts from the first entry.
  if (State == 1 || State == 2 || (State == 3 && FStatus != 3)) NoteDataReceived();
  // A stop does not overwrite state 3: status, detail and text stay, and no change is announced.
  if (State == 0 && FStatus == 3) return;
  FStatus = State;
  FStatusDetail = Detail;
  switch (State) {
    case 1: FStatusText = Fill(core::TranslateText("IDS_209001"), Detail); break;
    case 2: FStatusText = Fill(core::TranslateText("IDS_209002"), Detail); break;
    case 3: FStatusText = Fill(core::TranslateText("IDS_209003"), Detail); break;
    default: FStatusText = Detail; break;
  }
  DoStatusChange();
}

void TLPRDriver::SetStatusConnecting() { SetStatus(1, core::TranslateText("IDS_209015")); }
void TLPRDriver::SetStatusWorking() { SetStatus(2, core::TranslateText("IDS_209016")); }
void TLPRDriver::SetStatusStopped() { SetStatus(0, ""); }

void TLPRDriver::DoStatusChange() {
  if (OnStatusChange) OnStatusChange(this);
}

void TLPRDriver::DoLicensePlate(TLPRLicensePlateData* Data) {
  if (OnLicensePlate) OnLicensePlate(this, Data);
}

void TLPRDriver::DoProcessSingleFrameResult(const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                                            TLPRLicensePlateDataList* PlateList) {
  if (OnProcessSingleFrameResult) OnProcessSingleFrameResult(this, RequestID, ErrorCode, PlateList);
}

// ---------------------------------------------------------------------------
// Driver classes

void RegisterLPRDriverClass(TLPRDriverClassInfo Info) {
  // A name already present (by SameTextLocale) keeps its entry and only takes the new Create, so
  // addresses handed out by LocateLPRDriverClass stay valid.
  TLPRDriverClassRegistry& registry = Registry();
  platform::TMutexLock guard(registry.Lock);
  for (auto& existing : registry.Items) {
    if (core::SameTextLocale(existing->Name, Info.Name)) {
      existing->Create = std::move(Info.Create);
      return;
    }
  }
  registry.Items.push_back(std::make_unique<TLPRDriverClassInfo>(std::move(Info)));
}

TLPRDriverClass LocateLPRDriverClass(std::string_view Name) {
  if (Name.empty()) return nullptr;
  TLPRDriverClassRegistry& registry = Registry();
  platform::TMutexLock guard(registry.Lock);
  for (const auto& item : registry.Items) {
    if (core::SameTextLocale(item->Name, Name)) return item.get();
  }
  return nullptr;
}

// Frees every entry, so any pointer LocateLPRDriverClass returned earlier must not be used
// afterwards.
void ClearLPRDriverClasses() {
  TLPRDriverClassRegistry& registry = Registry();
  platform::TMutexLock guard(registry.Lock);
  registry.Items.clear();
}

// Only lpEdge (via device model and firmware) and lpEdgeServer (via edge server model and version)
// resolve. An unknown model, another processing type or an unregistered class name gives nullptr.
TLPRDriverClass FindEdgeLPRDriverClass(const model::TLPRConnectionData& ConnectionData) {
  std::string className;
  if (ConnectionData.ProcessingType == lpEdge) {
    model::TMediaDeviceModel* model = nullptr;
    model::TFirmwareInfo* firmware = nullptr;
    if (!model::LocateMediaDeviceModel(ConnectionData.Model, ConnectionData.Firmware, model, firmware)) return nullptr;
    className = firmware->LPRDriverClass;
  } else if (ConnectionData.ProcessingType == lpEdgeServer) {
    TLPREdgeServerModel* model = nullptr;
    TLPREdgeServerVersionInfo* version = nullptr;
    if (!LocateLPREdgeServerModel(ConnectionData.Model, ConnectionData.Firmware, model, version)) return nullptr;
    className = version->DriverClass;
  } else {
    return nullptr;
  }
  return LocateLPRDriverClass(className);
}

// ---------------------------------------------------------------------------
// Thread counts

int ClampLPRDriverThreads(std::int64_t Value) {
  // The value is taken as 64-bit, so a large stored value clamps rather than wraps. For example, 0
  // or -5 give 1, and anything above kMaxLPRDriverThreads gives that maximum.
  return static_cast<int>(std::clamp<std::int64_t>(Value, 1, kMaxLPRDriverThreads));
}

int SentrovaLPRDriverThreads() { return gSentrovaThreads.load(); }
int EdgeLPRDriverThreads() { return gEdgeThreads.load(); }

void ReadLPRDriverSettings() {
  constexpr const char* key = "Software\\Sentrova\\Drivers\\LPR";
  gSentrovaThreads.store(ClampLPRDriverThreads(core::ReadRegistryInteger(key, "SentrovaLPRDriverThreads", 4)));
  gEdgeThreads.store(ClampLPRDriverThreads(core::ReadRegistryInteger(key, "EdgeLPRDriverThreads", 4)));
}

}  // namespace sentrova::recognition
