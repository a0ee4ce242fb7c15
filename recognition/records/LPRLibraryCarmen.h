#pragma once
// The Carmen engine's settings: none of its own, so its settings object
// behaves exactly as the base. The unit also holds the process-wide handle of
// the engine's library, which nothing in this system loads; the shutdown
// routine frees it should it ever be set.

#include "recognition/records/LPRLibrary.h"

namespace sentrova::recognition {

class TLPRConfigurationEngineDataCarmen : public TLPRConfigurationEngineData {};

// The shutdown routine (recognition::RegisterRecognitionRoutines): unloads the
// engine library when its handle is set. Main thread.
void FreeCarmenLibrary();

}  // namespace sentrova::recognition
