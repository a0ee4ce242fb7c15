#pragma once
// The product's version text, sent by the recognition and analytics clients
// in their login command.

#include <string>

namespace sentrova::core {

inline constexpr int kVersionMajor = 7;
inline constexpr int kVersionMinor = 4;
inline constexpr int kVersionRelease = 2;
// Release kinds: 0 Alpha, 1 Beta, 2 Preview, 3 Candidate, 4 Test, 5 Dev, 6 Final.
inline constexpr int kReleaseKind = 6;
inline constexpr int kReleaseNumber = 1;

// The kind's text with the release number ("Beta 3"); "Final" without number;
// empty for an unknown kind.
std::string GetReleaseKindText(int releaseKind = kReleaseKind, int releaseNumber = kReleaseNumber);
// "SENTROVA 7.4.2 Final" with the program's constants.
std::string GetVersionText(int releaseKind = kReleaseKind, int releaseNumber = kReleaseNumber);

}  // namespace sentrova::core
