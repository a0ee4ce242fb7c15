// The probe command's field serialisers, made once for the test executable.

#include "tests/recognition/NetworkTestSupport.h"

namespace sentrova::testing {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandTestProbe)
}  // namespace sentrova::testing
