#pragma once
// The engine configuration of the product's own analytics engine.

#include "recognition/records/AnalyticsEngine.h"
#include "recognition/records/AnalyticsLibrary.h"

namespace sentrova::recognition {

class TAnalyticsEngineConfigurationDataSentrova final
    : public TAnalyticsEngineConfigurationDataOf<TAnalyticsEngineConfigurationDataSentrova,
                                                 TAnalyticsConfigurationDataSentrova, atSentrova> {};

}  // namespace sentrova::recognition
