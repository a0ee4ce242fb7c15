#include "tests/support/PostgresFixture.h"

#include <mutex>

#include "tests/support/ServerFixture.h"

namespace sentrova::testing {

std::uint16_t PostgresFixturePort() {
  static std::once_flag once;
  static std::uint16_t port = 0;
  std::call_once(once, [] {
    port = static_cast<std::uint16_t>(
        std::stoi(ScriptedServerValue(POSTGRES_FIXTURE_SCRIPT, "PLATEWISE_TEST_POSTGRES_STATE", "PLATEWISE_PG_PORT")));
  });
  return port;
}

std::string PostgresDataSource(const std::string& sourceName, std::uint16_t port) {
  return "[" + sourceName + "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" + std::to_string(port) +
         "\nDatabase=lpr\n";
}

}  // namespace sentrova::testing
