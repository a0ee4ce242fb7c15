#pragma once
// A throw-away server that a fixture script starts and stops:
//   SCRIPT start STATE_FILE   starts it and writes NAME=VALUE lines to STATE_FILE
//   SCRIPT stop STATE_FILE    stops it and removes what it made
// Under CTest a fixture test has run "start" before the tests and names the
// state file in an environment variable; a test executable run on its own
// starts one server per script for itself on first use and stops it once
// every test has run. PostgresFixture.h and MariaDBFixture.h are the two.

#include <string>

namespace sentrova::testing {

// The value of name in the state file of script's server, the file that the
// environment variable stateVariable names, or that of a server this process
// starts (once per script). Throws std::runtime_error when the script fails or
// the state holds no such value. Call from the test thread.
std::string ScriptedServerValue(const std::string& script, const char* stateVariable, const std::string& name);

}  // namespace sentrova::testing
