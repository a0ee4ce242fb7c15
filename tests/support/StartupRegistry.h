#pragma once
// A fixture for tests that run start-up entries: each test starts with empty
// start-up and shutdown lists and no command map, and at its end the shutdown
// list runs and both are emptied again, so that no test sees another's
// routines or command classes. A fixture that adds to it calls these first in
// its SetUp and its TearDown (the shutdown list then runs while what the
// fixture set, a program folder, still holds).

#include <gtest/gtest.h>

#include "core/CommCommand.h"
#include "core/StartupRoutines.h"

namespace sentrova::testing {

class StartupRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    core::ClearStartupRegistry();
    core::ReleaseCommandMap();
  }
  void TearDown() override {
    core::RunFinalizationProcs(nullptr);
    core::ClearStartupRegistry();
    core::ReleaseCommandMap();
  }
};

}  // namespace sentrova::testing
