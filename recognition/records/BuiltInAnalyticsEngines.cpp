// The analytics engines' configuration classes, one line each: the list
// CreateAnalyticsEngineConfiguration makes from
// (recognition/records/AnalyticsEngine.h). A new engine adds its line here;
// the base does not change.

#include <memory>

#include "recognition/records/AnalyticsEngine.h"
#include "recognition/records/AnalyticsEngineSentrova.h"
#include "recognition/records/AnalyticsEngineVCA.h"

namespace sentrova::recognition {

std::unique_ptr<TAnalyticsEngineConfigurationData> CreateAnalyticsEngineConfiguration(std::int32_t EngineType) {
  switch (EngineType) {
    case atSentrova: return std::make_unique<TAnalyticsEngineConfigurationDataSentrova>();
    case atVCA: return std::make_unique<TAnalyticsEngineConfigurationDataVCA>();
    case atVCACore: return std::make_unique<TAnalyticsEngineConfigurationDataVCACore>();
    default: return nullptr;
  }
}

}  // namespace sentrova::recognition
