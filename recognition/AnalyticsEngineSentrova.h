#pragma once
// The engine configuration of the product's own analytics engine.

#include "recognition/AnalyticsEngine.h"
#include "recognition/AnalyticsLibrary.h"

namespace sentrova::recognition {

class TAnalyticsEngineConfigurationDataSentrova final
    : public TAnalyticsEngineConfigurationDataOf<TAnalyticsEngineConfigurationDataSentrova,
                                                 TAnalyticsConfigurationDataSentrova, atSentrova> {};

}  // namespace sentrova::recognition
