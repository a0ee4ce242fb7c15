/*
 * Builds the product's version text from the version constants and a release kind's label.
 */
#include "core/Version.h"

namespace sentrova::core {

std::string GetReleaseKindText(int releaseKind, int releaseNumber) {
  static constexpr const char* kTexts[] = {"Alpha ", "Beta ", "Preview ", "Candidate ", "Test ", "Dev "};
  // Kinds 0 to 5 index kTexts, whose entries end in the space before the number; 6 is Final;
  // others give empty.
  if (releaseKind >= 0 && releaseKind <= 5) return kTexts[releaseKind] + std::to_string(releaseNumber);
  if (releaseKind == 6) return "Final";
  return {};
}

std::string GetVersionText(int releaseKind, int releaseNumber) {
  return "SENTROVA " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
         std::to_string(kVersionRelease) + " " + GetReleaseKindText(releaseKind, releaseNumber);
}

}  // namespace sentrova::core
