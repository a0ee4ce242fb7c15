#pragma once
// The NeuralLabs engine's settings: none of its own, so its settings object
// behaves exactly as the base.

#include "recognition/records/LPRLibrary.h"

namespace sentrova::recognition {

class TLPRConfigurationEngineDataNeuralLabs : public TLPRConfigurationEngineData {};

}  // namespace sentrova::recognition
