#pragma once
// What a program's --version prints: its name and the product's version, then,
// for a build from a git checkout, the commit in parentheses.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/Version.h"

namespace sentrova::testing {

inline void ExpectVersionLine(const std::string& program, const std::string& out) {
  const std::string head = program + " " + core::GetVersionText();
  // A checkout has .git (a folder, or a file in a worktree); an unpacked
  // archive has none and prints no commit.
  if (!std::filesystem::exists(std::filesystem::path(PLATEWISE_SOURCE_DIR) / ".git")) {
    EXPECT_EQ(out, head + "\n");
    return;
  }
  EXPECT_TRUE(out.starts_with(head + " (") &&
              std::regex_match(out.substr(head.size() + 2), std::regex("[0-9a-f]{7,40}(-dirty)?\\)\n")))
      << out;
}

}  // namespace sentrova::testing
