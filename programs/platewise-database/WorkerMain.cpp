// platewise-database-worker: a database worker of platewise-database
// (database_service/DatabaseWorker.h), in which the service's ODBC drivers
// run. Started by the running service only, never by hand; linked with the
// C library's allocator rather than mimalloc, so that what the kernel counts
// against the worker's memory share is what it holds.

#include <cstdio>
#include <string_view>

#include "database_service/DatabaseWorker.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == sentrova::dbsvc::kDatabaseWorkerFlag) {
    return sentrova::dbsvc::RunDatabaseWorker(argc, argv);
  }
  std::fputs("platewise-database-worker: a database worker of platewise-database, which starts it\n", stderr);
  return 2;
}
