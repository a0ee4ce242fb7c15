#pragma once
// The text the programs' --version prints after their name: the product's
// version and, for a build from a git checkout, the commit it was built from
// ("SENTROVA 7.4.2 Final (1a2b3c4)", "(1a2b3c4-dirty)" with uncommitted
// changes). For people only: what the clients send in their login command
// stays core::GetVersionText.

#include <string>

namespace sentrova::programs {

std::string ProgramVersionText();

}  // namespace sentrova::programs
