#include "programs/ProgramVersion.h"

#include "core/Version.h"
// Rewritten at build time (cmake/BuildIdentity.cmake); this is the one unit
// that includes it, so a new commit recompiles only this file.
#include "generated/BuildIdentity.h"

namespace sentrova::programs {

std::string ProgramVersionText() {
  std::string text = core::GetVersionText();
  constexpr const char* kIdentity = PLATEWISE_BUILD_IDENTITY;
  if (kIdentity[0] != '\0') text.append(" (").append(kIdentity).append(")");
  return text;
}

}  // namespace sentrova::programs
