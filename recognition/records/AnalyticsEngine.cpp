/*
 * Writes and reads the base engine configuration's picture size as "WID" and "HEI", copies it, and
 * clones it. Clone goes through the virtual NewEmpty, so the clone keeps the engine class before
 * Assign copies the record and the size.
 */
#include "recognition/records/AnalyticsEngine.h"

#include <exception>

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
  // NewEmpty gives the derived class, so a derived Assign accepts the copy instead of throwing.
  std::unique_ptr<TAnalyticsEngineConfigurationData> copy = NewEmpty();
  copy->Assign(*this);
  return copy;
}

}  // namespace sentrova::recognition
