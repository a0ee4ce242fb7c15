// database-kinds FOLDER
//
// A program on the companion's library (sentrova::dbsvc) as another team
// would write one: the database kinds its connection manager defines, each
// with its driver id and whether its ODBC driver is there for a program in
// FOLDER (the kind's bin/<driver id>/ link there, or the driver unixODBC has
// registered under the kind's name).

#include <cstdio>
#include <exception>
#include <string>

#include "database_service/DatabaseCommunicationTypes.h"

using namespace sentrova;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: database-kinds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  if (folder.empty() || folder.back() != '/') folder += '/';
  const dbsvc::TConnectionDriverList drivers(folder);
  for (int kind = dbsvc::dbFirebird; kind <= dbsvc::dbIB; ++kind) {
    const auto type = static_cast<dbsvc::TSupportedDatabaseType>(kind);
    const std::string id = dbsvc::DatabaseTypeDriverID(type);
    std::string driver = "the data source's own";
    if (id != "ODBC") {
      try {
        dbsvc::CheckKindDriverInstalled(dbsvc::KindDriver(id, drivers));
        driver = "installed";
      } catch (const std::exception& error) {
        driver = error.what();
      }
    }
    std::printf("%s (%s): %s\n", dbsvc::DatabaseTypeName(type).c_str(), id.c_str(), driver.c_str());
  }
  return 0;
}
