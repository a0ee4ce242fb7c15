/*
 * Finds the MariaDB fixture's port once per process through the scripted-server helper and builds
 * odbc.ini sections that point at it.
 */
#include "tests/support/MariaDBFixture.h"

#include <mutex>
#include <string>

#include "tests/support/ServerFixture.h"

namespace sentrova::testing {

std::uint16_t MariaDBFixturePort() {
  static std::once_flag once;
  static std::uint16_t port = 0;
  // If the lookup throws, once stays unset and the next call tries again.
  std::call_once(once, [] {
    port = static_cast<std::uint16_t>(std::stoi(
        ScriptedServerValue(MARIADB_FIXTURE_SCRIPT, "PLATEWISE_TEST_MARIADB_STATE", "PLATEWISE_MARIADB_PORT")));
  });
  return port;
}

std::string MariaDBDataSource(const std::string& sourceName, std::uint16_t port) {
  return "[" + sourceName + "]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT=" + std::to_string(port) +
         "\nDATABASE=lpr\n";
}

}  // namespace sentrova::testing
