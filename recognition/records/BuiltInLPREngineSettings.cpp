// The plate-recognition engines whose settings have a class of their own, one
// line each: the list TLPRConfigurationEngineData::Create makes from
// (recognition/records/LPRLibrary.h). A new engine adds its line here; the
// base does not change.

#include <memory>

#include "recognition/records/LPRLibrary.h"
#include "recognition/records/LPRLibraryCarmen.h"
#include "recognition/records/LPRLibraryNeuralLabs.h"
#include "recognition/records/LPRLibraryOpenALPR.h"

namespace sentrova::recognition {

std::unique_ptr<TLPRConfigurationEngineData> TLPRConfigurationEngineData::Create(TLPREngineType EngineType) {
  switch (EngineType) {
    case lprCarmen: return std::make_unique<TLPRConfigurationEngineDataCarmen>();
    case lprNeuralLabs: return std::make_unique<TLPRConfigurationEngineDataNeuralLabs>();
    case lprOpenALPR: return std::make_unique<TLPRConfigurationEngineDataOpenALPR>();
    default: return std::make_unique<TLPRConfigurationEngineData>();
  }
}

}  // namespace sentrova::recognition
