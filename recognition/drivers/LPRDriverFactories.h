#pragma once
// The threads on which plate-recognition drivers are made and live
// (recognition/drivers/ProcessingDriverFactories.h): one factory family for
// the drivers of the distributed service (TLPRDriverSentrova1 from a
// configuration), one for edge devices (the class the device-model or
// edge-server catalogue names, from connection data). Each spreads its drivers
// over N threaded factories ("Sentrova LPR Driver Threaded Factory", "Edge LPR
// Driver Threaded Factory"; N from the registry, see
// recognition/drivers/LPRDriver.h), held in a process-wide singleton made on
// first use and released by the recognition library's shutdown routine.

#include <memory>
#include <string_view>

#include "recognition/drivers/LPRDriver.h"
#include "recognition/drivers/ProcessingDriverFactories.h"
#include "recognition/records/LPRLibrary.h"

namespace sentrova::recognition {

// The distributed service's drivers, from a configuration.
struct TSentrovaLPRDriverFactoryKind {
  using TDriver = TLPRDriver;
  using TData = TLPRConfigurationData;
  static constexpr std::string_view kName = "Sentrova LPR Driver Threaded Factory";
  static int Threads() { return SentrovaLPRDriverThreads(); }
  static std::unique_ptr<TLPRDriver> Make(const TLPRConfigurationData& Data);
};

// Edge devices' drivers: the class FindEdgeLPRDriverClass picks, or nothing.
struct TEdgeLPRDriverFactoryKind {
  using TDriver = TLPRDriver;
  using TData = model::TLPRConnectionData;
  static constexpr std::string_view kName = "Edge LPR Driver Threaded Factory";
  static int Threads() { return EdgeLPRDriverThreads(); }
  static std::unique_ptr<TLPRDriver> Make(const model::TLPRConnectionData& Data);
};

extern template class TProcessingDriverThreadedFactory<TSentrovaLPRDriverFactoryKind>;
extern template class TProcessingDriverLazyFactory<TSentrovaLPRDriverFactoryKind>;
extern template class TProcessingDriverThreadedFactory<TEdgeLPRDriverFactoryKind>;
extern template class TProcessingDriverLazyFactory<TEdgeLPRDriverFactoryKind>;

using TSentrovaLPRDriverThreadedFactory = TProcessingDriverThreadedFactory<TSentrovaLPRDriverFactoryKind>;
using TSentrovaLPRDriverMultiThreadedFactory = TProcessingDriverMultiThreadedFactory<TSentrovaLPRDriverFactoryKind>;
using TSentrovaLPRDriverMultiThreadedLazyFactory = TProcessingDriverLazyFactory<TSentrovaLPRDriverFactoryKind>;
using TEdgeLPRDriverThreadedFactory = TProcessingDriverThreadedFactory<TEdgeLPRDriverFactoryKind>;
using TEdgeLPRDriverMultiThreadedFactory = TProcessingDriverMultiThreadedFactory<TEdgeLPRDriverFactoryKind>;
using TEdgeLPRDriverMultiThreadedLazyFactory = TProcessingDriverLazyFactory<TEdgeLPRDriverFactoryKind>;

// The shutdown routine: the Sentrova family's singleton, then the edge one's.
void ReleaseLPRDriverFactories();

}  // namespace sentrova::recognition
