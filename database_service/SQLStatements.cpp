#include "database_service/SQLStatements.h"

namespace sentrova::dbsvc {

std::size_t CountSQLStatements(std::string_view text, TSQLDialect dialect,
                               const std::optional<TSQLSessionReading>& session) {
  switch (dialect) {
    case TSQLDialect::SQLite:
      return CountSQLiteStatements(text);
    case TSQLDialect::PostgreSQL:
      return CountPostgreSQLStatements(text, session);
    case TSQLDialect::MariaDB:
      return CountMariaDBStatements(text, session);
  }
  return 0;
}

}  // namespace sentrova::dbsvc
