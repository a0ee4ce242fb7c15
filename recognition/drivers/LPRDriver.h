#pragma once
// The base of every plate-recognition driver: the shared driver base
// (recognition/drivers/ProcessingDriver.h: connection data, sockets, the status
// machine and its texts, the 15000 ms data time-out) with the plate-recognition
// driver operations that do nothing until a driver overrides them. Also
// the registry of driver classes that edge devices name (FindEdgeLPRDriverClass)
// and the driver threads' counts read at start-up.
//
// States: 0 stopped, 1 connecting ("Conexão: %s"), 2 working ("Dados: %s"),
// 3 error ("Erro: %s"); an error is not cleared by state 0, Stop included.
// A working driver is timed out 15000 ms after its last data note; any other
// state is timed out at once.
//
// Threads: a driver lives on the thread that made it (a factory's thread);
// SetStatus and the events run on the caller's thread; the driver takes no
// lock of its own.
//
// A program that only reads plates from one server needs no driver: a
// TLPRNetworkSession on its own thread does (README.md, "Using the
// libraries"; examples/ReadPlates.cpp). Drivers are made by their factories
// (recognition/LPRDriverFactories.h), which own them and run each on a
// factory thread; the start-up entry recognition::RegisterRecognitionRoutines
// reads the factories' thread counts. The plate record OnLicensePlate hands on
// is the driver's and lives only during the call.
//
// Kept for compatibility with the family's other parts: the state numbers 0
// to 3 and the status texts by their text ids (IDS_209001, ...: Portuguese in
// the base language), which they show and compare as they are.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DUID.h"
#include "core/Types.h"
#include "model/DeviceDriver.h"
#include "model/TypesProtocolo.h"
#include "recognition/records/LPRData.h"
#include "recognition/records/LPRLibrary.h"
#include "recognition/commands/LPRNetworkCommands.h"
#include "recognition/records/LPRTypes.h"
#include "recognition/drivers/ProcessingDriver.h"
#include "recognition/processing/LPRProcessingFamily.h"

namespace sentrova::net {
class TTCPSocket;
class THTTPProtocol;
}

namespace sentrova::recognition {

inline constexpr std::uint32_t kLPRDriverDataTimeout = kProcessingDriverDataTimeout;

extern template class TProcessingDriver<TLPRProcessingFamily>;

class TLPRDriver : public TProcessingDriver<TLPRProcessingFamily> {
public:
  using TLicensePlateEvent = std::function<void(TLPRDriver* Sender, TLPRLicensePlateData* Data)>;
  using TProcessSingleFrameResultEvent =
      std::function<void(TLPRDriver* Sender, const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                         TLPRLicensePlateDataList* PlateList)>;

  explicit TLPRDriver(const model::TLPRConnectionData& ConnectionData);

  // An HTTP client (normal sockets) for the connection's address, port,
  // credentials and TLS; KeepAlive chooses "Keep-Alive" over "Close", which
  // decides whether the client reuses an open connection. The caller owns it
  // and uses it on the driver's thread.
  virtual std::unique_ptr<net::THTTPProtocol> CreateHTTPProtocol(bool KeepAlive);
  virtual void LPRRecognizeLicensePlate() {}
  virtual void LPRExternalSensorControl(TLPRExternalSensorAction Action) {}
  virtual void LPRProcessSingleFrame(const core::TDUID& RequestID, const core::TVideoFrame& VideoFrame) {}
  virtual TLPRServerStatus GetOperationStatus();
  virtual TLPRFeatures GetLPRFeatures() { return {}; }

  TLicensePlateEvent OnLicensePlate;
  TProcessSingleFrameResultEvent OnProcessSingleFrameResult;

protected:
  virtual void DoLicensePlate(TLPRLicensePlateData* Data);
  virtual void DoProcessSingleFrameResult(const core::TDUID& RequestID, TLPRSessionError ErrorCode,
                                          TLPRLicensePlateDataList* PlateList);
};

// A driver class an edge device or edge server may name: its name and how to
// make one from connection data.
using TLPRDriverClassInfo = TProcessingDriverClassInfo<TLPRProcessingFamily>;
using TLPRDriverClass = const TLPRDriverClassInfo*;

// Adds a class to the process-wide list (a name already there gets the new
// maker). Start-up, before any factory exists.
void RegisterLPRDriverClass(TLPRDriverClassInfo Info);
// The class registered under Name (ignoring case); nullptr when none.
TLPRDriverClass LocateLPRDriverClass(std::string_view Name);
// Empties the list (tests; a program's list lives as long as it does).
void ClearLPRDriverClasses();

// The class the device-model catalogue (ProcessingType 2) or the edge-server
// catalogue (3) names for ConnectionData's model and firmware or version;
// nullptr for anything it cannot resolve, any other processing type included.
TLPRDriverClass FindEdgeLPRDriverClass(const model::TLPRConnectionData& ConnectionData);

// The driver threads of each factory family ("Software\Sentrova\Drivers\LPR",
// SentrovaLPRDriverThreads and EdgeLPRDriverThreads, 4 by default). Values
// below 1 give 1; values above kMaxLPRDriverThreads give that many (a bound
// of ours: each is a thread with its own loop).
inline constexpr int kMaxLPRDriverThreads = 64;
int SentrovaLPRDriverThreads();
int EdgeLPRDriverThreads();
int ClampLPRDriverThreads(std::int64_t Value);
// The start-up routine.
void ReadLPRDriverSettings();

}  // namespace sentrova::recognition
