#include "recognition/records/AnalyticsEngine.h"

#include <exception>

#include "recognition/records/AnalyticsEngineSentrova.h"
#include "recognition/records/AnalyticsEngineVCA.h"

namespace sentrova::recognition {

bool TAnalyticsEngineConfigurationData::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateIntegerParam("WID", Width);
    Params.CreateIntegerParam("HEI", Height);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TAnalyticsEngineConfigurationData::LoadParams(core::TCommParams& Params) {
  try {
    Width = Params.ReadIntegerParam("WID", false, 0);
    Height = Params.ReadIntegerParam("HEI", false, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TAnalyticsEngineConfigurationData::Assign(const TAnalyticsEngineConfigurationData& Source) {
  Width = Source.Width;
  Height = Source.Height;
}

std::unique_ptr<TAnalyticsEngineConfigurationData> TAnalyticsEngineConfigurationData::Clone() const {
  std::unique_ptr<TAnalyticsEngineConfigurationData> copy = NewEmpty();
  copy->Assign(*this);
  return copy;
}

std::unique_ptr<TAnalyticsEngineConfigurationData> CreateAnalyticsEngineConfiguration(std::int32_t EngineType) {
  switch (EngineType) {
    case atSentrova: return std::make_unique<TAnalyticsEngineConfigurationDataSentrova>();
    case atVCA: return std::make_unique<TAnalyticsEngineConfigurationDataVCA>();
    case atVCACore: return std::make_unique<TAnalyticsEngineConfigurationDataVCACore>();
    default: return nullptr;
  }
}

}  // namespace sentrova::recognition
