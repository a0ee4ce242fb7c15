#pragma once
// The threads on which analytics drivers are made and live
// (recognition/drivers/ProcessingDriverFactories.h): one factory family for
// the drivers of the distributed service (SentrovaAnalyticsDriverThreads()
// threaded factories, "Sentrova Analytics Driver Threaded Factory", making
// TAnalyticsDriverSentrova1 from a configuration and its engine data), one
// for edge devices (EdgeAnalyticsDriverThreads() of "Edge Analytics Driver
// Threaded Factory", making the class FindEdgeAnalyticsDriverClass picks from
// connection data). Each is held in a process-wide singleton made on first
// use and released by the recognition library's shutdown routine.

#include <memory>
#include <string_view>

#include "recognition/drivers/AnalyticsDriver.h"
#include "recognition/drivers/AnalyticsDriversSentrova.h"
#include "recognition/drivers/ProcessingDriverFactories.h"

namespace sentrova::recognition {

// The distributed service's drivers, from a configuration and its engine data.
struct TSentrovaAnalyticsDriverFactoryKind {
  using TDriver = TAnalyticsDriver;
  using TData = TAnalyticsDriverSentrovaData;
  static constexpr std::string_view kName = "Sentrova Analytics Driver Threaded Factory";
  static int Threads() { return SentrovaAnalyticsDriverThreads(); }
  static std::unique_ptr<TAnalyticsDriver> Make(const TAnalyticsDriverSentrovaData& Data);
};

// Edge devices' drivers: the class FindEdgeAnalyticsDriverClass picks, or nothing.
struct TEdgeAnalyticsDriverFactoryKind {
  using TDriver = TAnalyticsDriver;
  using TData = model::TAnalyticsConnectionData;
  static constexpr std::string_view kName = "Edge Analytics Driver Threaded Factory";
  static int Threads() { return EdgeAnalyticsDriverThreads(); }
  static std::unique_ptr<TAnalyticsDriver> Make(const model::TAnalyticsConnectionData& Data);
};

extern template class TProcessingDriverThreadedFactory<TSentrovaAnalyticsDriverFactoryKind>;
extern template class TProcessingDriverLazyFactory<TSentrovaAnalyticsDriverFactoryKind>;
extern template class TProcessingDriverThreadedFactory<TEdgeAnalyticsDriverFactoryKind>;
extern template class TProcessingDriverLazyFactory<TEdgeAnalyticsDriverFactoryKind>;

using TSentrovaAnalyticsDriverThreadedFactory = TProcessingDriverThreadedFactory<TSentrovaAnalyticsDriverFactoryKind>;
using TSentrovaAnalyticsDriverMultiThreadedFactory =
    TProcessingDriverMultiThreadedFactory<TSentrovaAnalyticsDriverFactoryKind>;
using TSentrovaAnalyticsDriverMultiThreadedLazyFactory =
    TProcessingDriverLazyFactory<TSentrovaAnalyticsDriverFactoryKind>;
using TEdgeAnalyticsDriverThreadedFactory = TProcessingDriverThreadedFactory<TEdgeAnalyticsDriverFactoryKind>;
using TEdgeAnalyticsDriverMultiThreadedFactory = TProcessingDriverMultiThreadedFactory<TEdgeAnalyticsDriverFactoryKind>;
using TEdgeAnalyticsDriverMultiThreadedLazyFactory = TProcessingDriverLazyFactory<TEdgeAnalyticsDriverFactoryKind>;

// The shutdown routine: the Sentrova family's singleton, then the edge one's.
void ReleaseAnalyticsDriverFactories();

}  // namespace sentrova::recognition
