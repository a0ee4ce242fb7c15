/*
 * Implements the plate-recognition driver base: an HTTP client built from the connection data, a
 * status holding the host address, and report methods that call their handlers when set. It also
 * keeps the process-wide list of driver classes and resolves an edge device's or edge server's
 * class from the catalogues. It holds the factory families' thread counts, read from the registry
 * at start-up and clamped.
 */
#include "recognition/drivers/LPRDriver.h"

#include <algorithm>
#include <atomic>

#include "core/Config.h"
#include "core/GeneralHelpers.h"
#include "core/LazyInitialization.h"
#include "core/LocaleText.h"
#include "core/Traducao.h"
#include "model/MediaDevicesData.h"
#include "net/http/HTTPProtocol.h"
#include "net/socket/Sockets.h"
#include "net/socket/URLHelpers.h"
#include "platform/ThreadSafety.h"
#include "recognition/records/LPREdgeServersData.h"

namespace sentrova::recognition {

namespace {

// Written only by ReadLPRDriverSettings and read from the factories' threads; atomic so each read
// sees a whole value, and 4 until the settings are read.
std::atomic<int> gSentrovaThreads{4};
std::atomic<int> gEdgeThreads{4};

using TLPRDriverClassList = TProcessingDriverClassList<TLPRProcessingFamily>;

}  // namespace

// Paired with the header's extern template, so the shared base for the plate family is compiled
// once here.
template class TProcessingDriver<TLPRProcessingFamily>;

TLPRDriver::TLPRDriver(const model::TLPRConnectionData& ConnectionData) : TProcessingDriver(ConnectionData) {}

std::unique_ptr<net::THTTPProtocol> TLPRDriver::CreateHTTPProtocol(bool KeepAlive) {
  auto protocol = std::make_unique<net::THTTPProtocol>(net::hsNormal);
  protocol->SetHost(GetHostAddress());
  protocol->SetPort(ConnectionData().Port);
  protocol->SetUsername(ConnectionData().User);
  protocol->SetPassword(ConnectionData().Password);
  protocol->SetUseSSL(ConnectionData().UseSSL);
  // 1 selects keep-alive and 0 selects close.
  protocol->SetConnectionMode(KeepAlive ? 1 : 0);
  return protocol;
}

TLPRServerStatus TLPRDriver::GetOperationStatus() {
  TLPRServerStatus status;
  // Fields other than Address keep their default values.
  status.Address = GetHostAddress();
  return status;
}

void TLPRDriver::DoLicensePlate(TLPRLicensePlateData* Data) {
  if (OnLicensePlate) OnLicensePlate(this, Data);
}

void TLPRDriver::DoProcessSingleFrameResult(const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                                            TLPRLicensePlateDataList* PlateList) {
  // With no handler set, the result is dropped.
  if (OnProcessSingleFrameResult) OnProcessSingleFrameResult(this, RequestID, ErrorCode, PlateList);
}

// ---------------------------------------------------------------------------
// Driver classes

void RegisterLPRDriverClass(TLPRDriverClassInfo Info) { TLPRDriverClassList::Instance().Register(std::move(Info)); }

TLPRDriverClass LocateLPRDriverClass(std::string_view Name) { return TLPRDriverClassList::Instance().Locate(Name); }

void ClearLPRDriverClasses() { TLPRDriverClassList::Instance().Clear(); }

TLPRDriverClass FindEdgeLPRDriverClass(const model::TLPRConnectionData& ConnectionData) {
  std::string className;
  if (ConnectionData.ProcessingType == lpEdge) {
    model::TMediaDeviceModel* model = nullptr;
    model::TFirmwareInfo* firmware = nullptr;
    if (!model::LocateMediaDeviceModel(ConnectionData.Model, ConnectionData.Firmware, model, firmware)) return nullptr;
    // The firmware entry's LPRDriverClass names the class; an unknown model or firmware returns
    // nullptr before this line.
    className = firmware->LPRDriverClass;
  } else if (ConnectionData.ProcessingType == lpEdgeServer) {
    TLPREdgeServerModel* model = nullptr;
    TLPREdgeServerVersionInfo* version = nullptr;
    if (!LocateLPREdgeServerModel(ConnectionData.Model, ConnectionData.Firmware, model, version)) return nullptr;
    // For edge servers, the version entry's DriverClass is used instead.
    className = version->DriverClass;
  } else {
    return nullptr;
  }
  return LocateLPRDriverClass(className);
}

// ---------------------------------------------------------------------------
// Thread counts

int ClampLPRDriverThreads(std::int64_t Value) {
  // Example: -5 gives 1, 200 gives 64, and 8 stays 8; the clamp runs in 64 bits before the
  // narrowing cast.
  return static_cast<int>(std::clamp<std::int64_t>(Value, 1, kMaxLPRDriverThreads));
}

int SentrovaLPRDriverThreads() { return gSentrovaThreads.load(); }
int EdgeLPRDriverThreads() { return gEdgeThreads.load(); }

void ReadLPRDriverSettings() {
  constexpr const char* key = "Software\\Sentrova\\Drivers\\LPR";
  // Both values default to 4 when the registry has none, and both pass through the same clamp.
  gSentrovaThreads.store(ClampLPRDriverThreads(core::ReadRegistryInteger(key, "SentrovaLPRDriverThreads", 4)));
  gEdgeThreads.store(ClampLPRDriverThreads(core::ReadRegistryInteger(key, "EdgeLPRDriverThreads", 4)));
}

}  // namespace sentrova::recognition
