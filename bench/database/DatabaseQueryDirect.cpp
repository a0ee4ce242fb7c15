// Runs one SQL text through the service's own ODBC layer, in this process, for
// a number of seconds on a number of threads (each with a connection of its
// own, as the pool gives each request one), and prints the queries per second.
//   database-query-direct DSN SECONDS THREADS QUERY [--reset]
//   database-query-direct DSN --prepare          makes the table the load uses
// With --reset each query is followed by what the pool does before it parks
// a connection (OdbcConnection::ResetSession), and by a new connection where
// that cannot be done (MariaDB's driver), so that the two runs side by side
// give the reset's cost per query.
// The query is run by the same rule and read the same way as QueryLPR does
// (first row as text), so the difference to the service's figure is the
// HTTP, TLS and JSON work around it.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database_service/DatabaseCommunication.h"
#include "database_service/Odbc.h"
#include "database_service/OdbcAdvancedAttributes.h"

using namespace sentrova::dbsvc;

namespace {

// As the service connects: a SQLite data source one row at a time.
std::string ConnectionStringOf(const std::string& dsn) {
  std::vector<OdbcAttribute> attributes;
  BoundDriverResults(OdbcDataSourceDriverFamily(dsn), attributes);
  attributes.insert(attributes.begin(), {"DSN", dsn});
  return BuildOdbcConnectionString(attributes);
}

void Prepare(const std::string& dsn) {
  OdbcConnection connection(ConnectionStringOf(dsn));
  for (const char* sql : {"DROP TABLE IF EXISTS plates",
                          "CREATE TABLE plates (id integer PRIMARY KEY, plate text NOT NULL, seen integer, note text)",
                          "INSERT INTO plates VALUES (1, 'ABC1234', 3, NULL), (2, 'DEF5678', 1, 'second'), "
                          "(3, 'GHI9012', 0, 'third')"}) {
    OdbcStatement statement(connection);
    statement.ExecDirect(sql);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[2]) == "--prepare") {
      Prepare(argv[1]);
      return 0;
    }
    const bool reset = argc == 6 && std::string(argv[5]) == "--reset";
    if (argc != 5 && !reset) {
      std::fprintf(stderr, "usage: database-query-direct DSN SECONDS THREADS QUERY [--reset] | DSN --prepare\n");
      return 2;
    }
    const std::string connectionString = ConnectionStringOf(argv[1]);
    const auto duration = std::chrono::seconds(std::stoi(argv[2]));
    const int threadCount = std::stoi(argv[3]);
    const std::string query = argv[4];

    std::atomic<long> queries{0};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
      threads.emplace_back([&] {
        try {
          auto connection = std::make_unique<OdbcConnection>(connectionString);
          while (std::chrono::steady_clock::now() < deadline) {
            if (!TD_DatabaseCommunication::RunQuery(*connection, query)) {
              std::fprintf(stderr, "the query returned no row\n");
              failed = true;
              return;
            }
            if (reset && !connection->ResetSession()) {
              connection.reset();
              connection = std::make_unique<OdbcConnection>(connectionString);
            }
            ++queries;
          }
        } catch (const std::exception& e) {
          std::fprintf(stderr, "query failed: %s\n", e.what());
          failed = true;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failed) return 1;
    std::printf("%.2f\n", static_cast<double>(queries.load()) / static_cast<double>(duration.count()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "database-query-direct: %s\n", e.what());
    return 1;
  }
}
