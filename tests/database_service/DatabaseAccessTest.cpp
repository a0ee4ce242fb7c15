// The database layer against real engines: SQLite through its ODBC driver and
// the PostgreSQL server of the test fixture.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database_service/DatabaseCommunicationController.h"
#include "database_service/DatabaseCommunication.h"
#include "database_service/DatabaseCommunicationTypes.h"
#include "database_service/SQLiteBounds.h"
#include "platform/ProgramFolder.h"
#include "tests/database_service/DatabaseTestSupport.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/support/Waiting.h"

extern char** environ;

namespace sentrova::dbsvc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Row = std::map<std::string, std::string>;
using sentrova::testing::WaitUntil;

// A loopback listener that speaks just enough of PostgreSQL's start-up to ask
// each client for its password in clear, as a server of an attacker would.
class PasswordCatcher {
public:
  // Listens on host:port (a loopback address other than the real server's,
  // on the real server's port, as another host would).
  PasswordCatcher(const char* host, std::uint16_t port) {
    Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    ::setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
        ::bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Listener, 8) != 0) {
      const int error = errno;
      ::close(Listener);
      throw std::runtime_error(std::string("the password catcher cannot listen on ") + host + ":" +
                               std::to_string(port) + ": " + std::strerror(error));
    }
    Thread = std::thread([this] { Serve(); });
  }
  ~PasswordCatcher() {
    Stop = true;
    Thread.join();
    ::close(Listener);
  }

  int Connections() const { return ConnectionCount.load(); }
  std::string Passwords() const {
    std::lock_guard guard(Lock);
    return Caught;
  }

private:
  void Serve() {
    while (!Stop) {
      pollfd waiting{Listener, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept(Listener, nullptr, nullptr);
      if (client < 0) continue;
      ++ConnectionCount;
      timeval timeout{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      Talk(client);
      ::close(client);
    }
  }
  static bool ReadExactly(int fd, std::string& into, std::size_t size) {
    into.resize(size);
    for (std::size_t done = 0; done < size;) {
      const ssize_t got = ::recv(fd, into.data() + done, size - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  static std::uint32_t Number(const std::string& bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  }
  void Talk(int fd) {
    std::string head;
    std::string body;
    while (true) {  // the start-up packet, after any TLS or GSS encryption request (refused)
      if (!ReadExactly(fd, head, 4) || Number(head, 0) < 8 || !ReadExactly(fd, body, Number(head, 0) - 4)) return;
      const std::uint32_t code = Number(body, 0);
      if (code != 80877103 && code != 80877104) break;
      if (::send(fd, "N", 1, MSG_NOSIGNAL) != 1) return;
    }
    const char cleartextPassword[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
    if (::send(fd, cleartextPassword, sizeof cleartextPassword, MSG_NOSIGNAL) != sizeof cleartextPassword) return;
    if (!ReadExactly(fd, head, 5) || head[0] != 'p' || Number(head, 1) < 4) return;
    if (!ReadExactly(fd, body, Number(head, 1) - 4)) return;
    std::lock_guard guard(Lock);
    Caught += body.c_str();
    Caught += '\n';
  }

  int Listener = -1;
  std::atomic<bool> Stop{false};
  std::atomic<int> ConnectionCount{0};
  mutable std::mutex Lock;
  std::string Caught;
  std::thread Thread;
};

// Another process in the middle of a write transaction on a SQLite file: it
// holds the file's exclusive lock, so no connection can read it, until it ends.
class ExclusiveLockHolder {
public:
  explicit ExclusiveLockHolder(const std::string& file) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("no pipe for the lock holder");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string script =
        "import sqlite3, sys\n"
        "connection = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "connection.execute('BEGIN EXCLUSIVE')\n"
        "print('locked', flush=True)\n"
        "sys.stdin.read()\n";
    std::vector<std::string> arguments = {"/usr/bin/python3", "-c", script, file};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    Input = toChild[1];
    if (error != 0) {
      Pid = -1;
      ::close(fromChild[0]);
      return;
    }
    std::string said;
    pollfd waiting{fromChild[0], POLLIN, 0};
    char buffer[64];
    while (said.find("locked\n") == std::string::npos && ::poll(&waiting, 1, 10000) > 0) {
      const ssize_t got = ::read(fromChild[0], buffer, sizeof buffer);
      if (got <= 0) break;
      said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fromChild[0]);
    IsLocked = said.find("locked\n") != std::string::npos;
  }
  // Its input ends: it ends too, and its transaction with it.
  ~ExclusiveLockHolder() {
    ::close(Input);
    if (Pid > 0) ::waitpid(Pid, nullptr, 0);
  }
  ExclusiveLockHolder(const ExclusiveLockHolder&) = delete;
  ExclusiveLockHolder& operator=(const ExclusiveLockHolder&) = delete;

  bool Locked() const { return IsLocked; }

private:
  pid_t Pid = -1;
  int Input = -1;
  bool IsLocked = false;
};

struct Answer {
  TQueryLPRResult Result = lrError;
  std::string Motive;
  std::optional<Row> Data;
  int Calls = 0;
};

// Runs its work when it ends, whatever ended the test: what a test made on a
// server that the next run may reuse goes with it.
class AtEnd {
public:
  explicit AtEnd(std::function<void()> work) : Work(std::move(work)) {}
  ~AtEnd() { Work(); }
  AtEnd(const AtEnd&) = delete;
  AtEnd& operator=(const AtEnd&) = delete;

private:
  std::function<void()> Work;
};

// A name of this test process's own, for what a test makes on a shared server.
std::string OwnName(const std::string& stem) { return stem + "_" + std::to_string(::getpid()); }

class DatabaseAccess : public dbtest::ManagerTest {
protected:
  // A manager of its own limits in place of the service's.
  static void Restart(const TDatabaseLimits& limits) {
    FreeDatabasePhysics();
    CreateDatabasePhysics(limits);
  }

  static TDatabaseConnectionParams Lite(std::string query, std::string name = "lite") {
    return {"ODBC", std::move(name), dbtest::kLiteSource, "", "", "", std::move(query)};
  }
  static TDatabaseConnectionParams Postgres(std::string user, std::string password, std::string query,
                                            std::string name = "pg") {
    return {"ODBC",          std::move(name),     dbtest::kPostgresSource, "",
            std::move(user), std::move(password), std::move(query)};
  }
  static TDatabaseConnectionParams Alice(std::string query, std::string name = "pg") {
    return Postgres("platewise_alice", "alice-pw", std::move(query), std::move(name));
  }

  static Answer Query(const TDatabaseConnectionParams& params) {
    Answer answer;
    TDatabaseController().QueryLPR(
        params, params.Query, [&](const TQueryLPRDataSet* dataSet, const std::string& motive, TQueryLPRResult result) {
          ++answer.Calls;
          answer.Result = result;
          answer.Motive = motive;
          if (dataSet != nullptr) {
            answer.Data.emplace();
            for (const auto& field : dataSet->Fields) (*answer.Data)[field.Name] = field.Value;
          }
        });
    EXPECT_EQ(answer.Calls, 1) << "the reply is written exactly once";
    return answer;
  }
  // The first column of the first row; the motive when there is no row.
  static std::string Scalar(const TDatabaseConnectionParams& params) {
    const Answer answer = Query(params);
    if (!answer.Data || answer.Data->empty()) return "<" + answer.Motive + ">";
    return answer.Data->begin()->second;
  }

  // "SELECT value AS c0, value AS c1, ..." with columns columns, then from.
  static std::string ManyColumns(int columns, const std::string& value, const std::string& from = "") {
    std::string sql = "SELECT ";
    for (int column = 0; column < columns; ++column) {
      sql += (column == 0 ? "" : ", ") + value + " AS c" + std::to_string(column);
    }
    return sql + from;
  }
};

TEST_F(DatabaseAccess, QueryAnswersByOutcomeOnBothEngines) {
  struct Case {
    const char* query;
    TQueryLPRResult result;
    const char* motive;
    std::optional<Row> data;
  };
  const std::vector<Case> cases = {
      {"SELECT plate, seen, note FROM plates ORDER BY id", lrSuccess, "Success",
       Row{{"plate", "ABC1234"}, {"seen", "3"}, {"note", ""}}},  // the first of three rows; NULL as empty text
      {"select plate from plates where id = 2", lrSuccess, "Success", Row{{"plate", "DEF5678"}}},
      {"SELECT 1 AS \"n\", 2 AS \"n\"", lrSuccess, "Success", Row{{"n", "1"}, {"n_1", "2"}}},
      {"SELECT plate FROM plates WHERE id = 99", lrNotFound, "Query response is empty", std::nullopt},
      {"UPDATE plates SET seen = seen WHERE id = 3", lrNotFound, "Query response is empty", std::nullopt},
      // Not starting with "Select": executed, its rows never looked at.
      {" SELECT plate FROM plates", lrNotFound, "Query response is empty", std::nullopt},
      {"SELECT plate FROM no_such_table", lrError, "EFDDBEngineException", std::nullopt},
      {"", lrError, "Command text must not be empty", std::nullopt},
  };
  for (const auto& params : {Lite(""), Alice("")}) {
    for (const auto& c : cases) {
      auto request = params;
      request.Query = c.query;
      const Answer answer = Query(request);
      EXPECT_EQ(answer.Result, c.result) << params.SourceName << ": " << c.query << " / " << answer.Motive;
      EXPECT_EQ(answer.Motive, c.motive) << params.SourceName << ": " << c.query;
      EXPECT_EQ(answer.Data, c.data) << params.SourceName << ": " << c.query;
    }
  }
}

TEST_F(DatabaseAccess, FailuresOutsideTheEngineAnswerWithTheirText) {
  struct Case {
    TDatabaseConnectionParams params;
    const char* motivePart;
  };
  auto oracle = Lite("SELECT 1 FROM dual", "ORCL");
  oracle.DatabaseType = "oracle";  // any case selects Oracle
  const std::vector<Case> cases = {
      {TDatabaseConnectionParams{"ODBC", "missing", "NoSuchSource", "", "", "", "SELECT 1"},
       "Data source name not found"},
      {Postgres("platewise_alice", "wrong", "SELECT 1", "badpw"), "password authentication failed"},
      // The Oracle client cannot be installed here: its driver's absence is a clean error.
      {oracle, "/bin/Ora/libsqora.so"},
      {TDatabaseConnectionParams{"ODBC", "", dbtest::kLiteSource, "", "", "", "SELECT 1"}, "no connection name"},
      {TDatabaseConnectionParams{"ODBC", "adv", dbtest::kLiteSource, "DRIVER=/tmp/evil.so", "", "", "SELECT 1"},
       "may not set DRIVER"},
  };
  for (const auto& c : cases) {
    const Answer answer = Query(c.params);
    EXPECT_EQ(answer.Result, lrError) << c.params.ConnectionName;
    EXPECT_NE(answer.Motive.find(c.motivePart), std::string::npos) << answer.Motive;
    EXPECT_FALSE(answer.Data);
    // psqlODBC passes on libpq's messages, which end in a line break.
    EXPECT_EQ(answer.Motive.find_last_not_of(" \t\r\n"), answer.Motive.size() - 1)
        << "[" << answer.Motive << "]";
  }

  auto mysql = Lite("SELECT plate FROM plates WHERE id = 3", "mysql");
  mysql.DatabaseType = "MySQL";  // any type other than Oracle goes through ODBC
  EXPECT_EQ(Scalar(mysql), "GHI9012");
}

TEST_F(DatabaseAccess, ChangedCredentialsReplaceThePooledDefinition) {
  // One connection name, three callers in turn: each runs under its own log-in,
  // never under the one the definition was first made with.
  EXPECT_EQ(Scalar(Alice("SELECT current_user", "shared")), "platewise_alice");
  EXPECT_EQ(Scalar(Postgres("platewise_bob", "bob-pw", "SELECT current_user", "shared")), "platewise_bob");
  const Answer wrong = Query(Postgres("platewise_bob", "not-bobs", "SELECT current_user", "shared"));
  EXPECT_EQ(wrong.Result, lrError);
  EXPECT_NE(wrong.Motive.find("password authentication failed"), std::string::npos) << wrong.Motive;
  EXPECT_EQ(Scalar(Alice("SELECT current_user", "shared")), "platewise_alice");

  EXPECT_EQ(DatabasePhysics().ConnectionDefCount(), 1u);
  const auto definition = DatabasePhysics().FindConnectionDef("SHARED");  // names ignore case
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->Identity().Username, "platewise_alice");
}

TEST_F(DatabaseAccess, TheSameRequestReusesItsPooledConnectionUntilAParameterChanges) {
  const std::string first = Scalar(Alice("SELECT pg_backend_pid()"));
  EXPECT_EQ(Scalar(Alice("SELECT pg_backend_pid()")), first) << "the idle connection is taken again";

  auto changed = Alice("SELECT pg_backend_pid()");
  changed.Advanced = "ReadOnly=1";  // other advanced attributes: another definition
  const Answer other = Query(changed);
  ASSERT_EQ(other.Result, lrSuccess) << other.Motive;
  EXPECT_NE(other.Data->begin()->second, first);
}

TEST_F(DatabaseAccess, AStatementThatIsNoQueryDoesNotLeaveItsSessionToTheNextCaller) {
  // A caller opens a transaction and leaves: the next caller of the same
  // definition must run on a fresh session, outside that transaction.
  const std::string first = Scalar(Alice("SELECT pg_backend_pid()", "txn"));
  Query(Alice("BEGIN", "txn"));
  EXPECT_NE(Scalar(Alice("SELECT pg_backend_pid()", "txn")), first) << "the connection that ran BEGIN was closed";
  EXPECT_EQ(Scalar(Alice("SELECT CASE WHEN now() = statement_timestamp() THEN 'alone' ELSE 'inside' END", "txn")),
            "alone");
}

TEST_F(DatabaseAccess, AConnectionInUseWhenItsDefinitionIsReplacedIsClosedNotPooled) {
  TPlatewiseDatabaseConnectionParams params;
  params.DatabaseType = dbODBC;
  params.ConnectionName = "shared";
  params.DatabaseName = dbtest::kLiteSource;
  const auto old = DatabasePhysics().AddConnection(params);
  {
    TPooledConnection lease = old->Acquire();
    params.Username = "someone else";
    const auto replacement = DatabasePhysics().AddConnection(params);
    EXPECT_NE(replacement, old);
    EXPECT_EQ(DatabasePhysics().FindConnectionDef("shared"), replacement);
    EXPECT_EQ(old->InUseCount(), 1);
  }
  EXPECT_EQ(old->InUseCount(), 0);
  EXPECT_EQ(old->IdleCount(), 0u) << "a connection of the replaced definition must not wait in its pool";

  params.DatabaseType = dbNone;
  EXPECT_EQ(DatabasePhysics().AddConnection(params), nullptr);
}

TEST_F(DatabaseAccess, TestConnectionAnswersWithoutAddingADefinition) {
  struct Case {
    TDatabaseConnectionParams params;
    bool connected;
    const char* motivePart;
  };
  const std::vector<Case> cases = {
      {Lite("SELECT plate FROM plates WHERE id = 99"), true, ""},  // no row is still a connection
      {Lite("UPDATE plates SET seen = seen WHERE id = 1"), true, ""},
      {Alice("SELECT 1"), true, ""},
      {Lite("SELECT plate FROM nowhere"), false, "no such table"},  // the engine's own text
      {Alice("SELECT plate FROM nowhere"), false, "nowhere"},
      {TDatabaseConnectionParams{"ODBC", "t", "NoSuchSource", "", "", "", "SELECT 1"}, false,
       "Data source name not found"},
      {Postgres("platewise_bob", "wrong", "SELECT 1"), false, "password authentication failed"},
  };
  for (const auto& c : cases) {
    std::string motive = "left over";
    EXPECT_EQ(TDatabaseController().TestConnection(c.params, motive), c.connected) << c.params.Query;
    if (c.connected) {
      EXPECT_EQ(motive, "");
    } else {
      EXPECT_NE(motive.find(c.motivePart), std::string::npos) << motive;
    }
  }
  EXPECT_EQ(DatabasePhysics().ConnectionDefCount(), 0u);

  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 1")), "ABC1234");
  EXPECT_TRUE(DatabasePhysics().FindConnectionDef("lite")) << "the query adds the definition the test did not";
}

TEST_F(DatabaseAccess, CredentialsWithHostileCharactersReachTheServerAsValues) {
  // Braces, '=' and blanks are quoted: the password arrives whole.
  EXPECT_EQ(Scalar(Postgres("platewise_odd", dbtest::kOddPassword, "SELECT current_user", "odd")), "platewise_odd");

  // A ';' could end the value for drivers that do not read braces: refused
  // before anything is connected or added, and the value is not echoed.
  const Answer refused =
      Query(Postgres("platewise_bob", "x;UID=platewise_alice;PWD=alice-pw", "SELECT current_user", "inject"));
  EXPECT_EQ(refused.Result, lrError);
  EXPECT_NE(refused.Motive.find("PWD"), std::string::npos) << refused.Motive;
  EXPECT_EQ(refused.Motive.find("alice-pw"), std::string::npos) << refused.Motive;
  EXPECT_FALSE(DatabasePhysics().FindConnectionDef("inject"));
}

TEST_F(DatabaseAccess, UserNamesWithODBCsQuotingCharactersLogInAsThemselvesThroughPsqlODBC) {
  // psqlODBC (both of its drivers) keeps the braces that ODBC's quoting puts
  // around a value, but for the password's: a user name goes to it as it is,
  // blanks at either end included.
  const auto asUser = [](const char* source, const std::string& user, const std::string& query) {
    return TDatabaseConnectionParams{"ODBC", "names", source, "", user, dbtest::kNamesPassword, query};
  };
  for (const char* source : {dbtest::kPostgresSource, dbtest::kPostgresAnsiStoredSource}) {
    for (const std::string user : {"reader@host", "a[b]c", "x(y),z?*!", " padded ", "has=eq", "a}b{c"}) {
      // A row only for the user named (none of the names holds a quote).
      const Answer answer = Query(asUser(source, user, "SELECT 1 AS n WHERE current_user = '" + user + "'"));
      EXPECT_EQ(answer.Result, lrSuccess) << source << ": " << user << ": " << answer.Motive;
    }
    // What no writing passes as it is: a leading '{' is read as the start of
    // a value in braces, which psqlODBC keeps; ';' ends the value.
    for (const std::string user : {"{braced}", "a;b"}) {
      const Answer refused = Query(asUser(source, user, "SELECT current_user"));
      EXPECT_EQ(refused.Result, lrError) << user;
      EXPECT_NE(refused.Motive.find("The value of UID cannot be placed in an ODBC connection string"),
                std::string::npos)
          << refused.Motive;
      EXPECT_EQ(refused.Motive.find(user), std::string::npos) << "the value must not show: " << refused.Motive;
    }
  }
}

TEST_F(DatabaseAccess, ConcurrentRequestsOfOneDefinitionShareItsPool) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (Scalar(Alice("SELECT current_user FROM pg_sleep(0.02)")) == "platewise_alice") ++successes;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(successes.load(), kThreads * kRounds);
  const auto definition = DatabasePhysics().FindConnectionDef("pg");
  ASSERT_TRUE(definition);
  // The last sessions are reset after their answers.
  EXPECT_TRUE(sentrova::testing::WaitUntil([&] { return definition->InUseCount() == 0; }));
  EXPECT_GE(definition->IdleCount(), 1u);
  EXPECT_LE(definition->IdleCount(), static_cast<std::size_t>(kThreads));
}

TEST_F(DatabaseAccess, AdvancedAttributesCannotSendADataSourcesStoredPasswordToAnotherHost) {
  // The data source stores bob's log-in; a request that leaves user and
  // password empty uses it. Each of these would point the driver at a server
  // of the caller's choosing, which then asks for that password in clear.
  PasswordCatcher catcher("127.0.0.2", dbtest::DataSources().PostgresPort);
  for (const char* advanced :
       {"D5={hostaddr=127.0.0.2}", "d5={hostaddr=127.0.0.2 sslmode=disable}", "pqopt={hostaddr=127.0.0.2}",
        "Servername=127.0.0.2", "CA=disable;D5={hostaddr=127.0.0.2}"}) {
    TDatabaseConnectionParams params{"ODBC", "stored", dbtest::kPostgresStoredSource, advanced,
                                     "",     "",       "SELECT current_user"};
    const Answer answer = Query(params);
    EXPECT_EQ(answer.Result, lrError) << advanced;
    EXPECT_NE(answer.Motive.find("may not set"), std::string::npos) << advanced << ": " << answer.Motive;
    std::string motive;
    EXPECT_FALSE(TDatabaseController().TestConnection(params, motive)) << advanced;
    EXPECT_NE(motive.find("may not set"), std::string::npos) << advanced << ": " << motive;
  }
  EXPECT_EQ(catcher.Connections(), 0);
  EXPECT_EQ(catcher.Passwords(), "");

  // Allowed attributes still reach the real server under the stored log-in.
  TDatabaseConnectionParams allowed{"ODBC", "stored", dbtest::kPostgresStoredSource, "A7=50;ReadOnly=1",
                                    "",     "",       "SELECT current_user"};
  EXPECT_EQ(Scalar(allowed), "platewise_bob");
}

TEST_F(DatabaseAccess, CharactersTheDriverManagerNarrowsReachNoDriverAndLeaveNothingBehind) {
  // unixODBC reads the string cut to one byte per UTF-16 unit, and so does a
  // driver without wide entry points (the SQLite driver, psqlODBC's ANSI
  // driver): U+013B is read as ';' and U+013D as '='. Each of these would make
  // the driver write a file, open another database or send the data source's
  // stored password to another host.
  const std::string trace = (Folder.Path / "trace.txt").string();
  const std::string other = (Folder.Path / "other.db").string();
  const std::string semicolon = "\u013B";
  const std::string equals = "\u013D";
  const auto inject = [&](const char* key, const std::string& value) {
    return "x" + semicolon + key + equals + value;
  };
  struct Case {
    const char* what;
    TDatabaseConnectionParams params;
  };
  const auto lite = [&](std::string source, std::string user, std::string password) {
    return TDatabaseConnectionParams{"ODBC", "narrowed", std::move(source), "", std::move(user), std::move(password),
                                     "SELECT plate FROM plates WHERE id = 1"};
  };
  const std::vector<Case> cases = {
      {"a trace file through the password", lite(dbtest::kLiteSource, "", inject("Tracefile", trace))},
      {"another database through the user", lite(dbtest::kLiteSource, inject("Database", other), "")},
      {"another database through the data source's name",
       lite(dbtest::kLiteSource + semicolon + "Database" + equals + other, "", "")},
      {"';' and '=' from other pages", lite(dbtest::kLiteSource, "", "x\u033BTracefile\u0A3D" + trace)},
      {"a surrogate pair's halves", lite(dbtest::kLiteSource, "", "x\U0001F33BTracefile=" + trace)},
      {"a fullwidth ';'", lite(dbtest::kLiteSource, "", "x\uFF1BTracefile=" + trace)},
      {"a NUL", lite(dbtest::kLiteSource, "", "x\u0100" + trace)},
      {"the stored password to another host",
       TDatabaseConnectionParams{"ODBC", "narrowed", dbtest::kPostgresAnsiStoredSource, "",
                                 inject("Servername", "127.0.0.3"), "", "SELECT current_user"}},
  };
  // An address of its own: the advanced attributes' test listens on 127.0.0.2.
  PasswordCatcher catcher("127.0.0.3", dbtest::DataSources().PostgresPort);
  for (const auto& c : cases) {
    const Answer answer = Query(c.params);
    EXPECT_EQ(answer.Result, lrError) << c.what;
    EXPECT_NE(answer.Motive.find("cannot be placed in an ODBC connection string"), std::string::npos)
        << c.what << ": " << answer.Motive;
    std::string motive;
    EXPECT_FALSE(TDatabaseController().TestConnection(c.params, motive)) << c.what;
    EXPECT_NE(motive.find("cannot be placed in an ODBC connection string"), std::string::npos)
        << c.what << ": " << motive;
  }
  EXPECT_FALSE(std::filesystem::exists(trace));
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_EQ(catcher.Connections(), 0);
  EXPECT_EQ(catcher.Passwords(), "");
  EXPECT_EQ(DatabasePhysics().ConnectionDefCount(), 0u) << "nothing is defined for a refused request";
}

TEST_F(DatabaseAccess, AClientsLatinPasswordStillReachesADriverThatReadsUtf16) {
  // psqlODBC's Unicode driver reads the string as UTF-16, and the driver
  // manager's cut copy of these characters holds no ASCII.
  const auto latin = Postgres("platewise_latin", dbtest::kLatinPassword, "SELECT current_user", "latin");
  EXPECT_EQ(Scalar(latin), "platewise_latin");
  std::string motive;
  EXPECT_TRUE(TDatabaseController().TestConnection(latin, motive)) << motive;
  // A driver that reads the cut copy would be sent other bytes: a clear refusal.
  auto ansi = latin;
  ansi.SourceName = dbtest::kPostgresAnsiStoredSource;
  const Answer refused = Query(ansi);
  EXPECT_EQ(refused.Result, lrError);
  EXPECT_NE(refused.Motive.find("The value of PWD cannot be placed in an ODBC connection string: it holds a character "
                                "other than printable ASCII"),
            std::string::npos)
      << refused.Motive;
}

TEST_F(DatabaseAccess, ValuesComeThroughADriverWithoutWideCharacters) {
  // psqlODBC's ANSI driver refuses to hand out values as UTF-16; each value
  // is its text all the same, a NULL stays empty, and a character beyond
  // ASCII arrives as itself (the test database is UTF-8; the text of the
  // query stays ASCII, which is all such a driver is sent).
  TDatabaseConnectionParams ansi{"ODBC", "ansi", dbtest::kPostgresAnsiStoredSource, "", "", "",
                                 "SELECT 42 AS n, 'h' || chr(228) || 'llo ' || chr(8364) AS t, NULL AS z, current_user AS u"};
  const Answer answer = Query(ansi);
  ASSERT_EQ(answer.Result, lrSuccess) << answer.Motive;
  ASSERT_TRUE(answer.Data.has_value());
  EXPECT_EQ(answer.Data->at("n"), "42");
  EXPECT_EQ(answer.Data->at("t"), "h\u00E4llo \u20AC");
  EXPECT_EQ(answer.Data->at("z"), "");
  EXPECT_EQ(answer.Data->at("u"), "platewise_bob");
}

TEST_F(DatabaseAccess, AConnectionThatIsNotTheOneItsStringWasCheckedForIsClosed) {
  // Made without the string's checks, as if a value had slipped through: the
  // driver opens another database than the data source names, and the
  // connection is closed as it opens.
  const auto& sources = dbtest::DataSources();
  const std::string other = (Folder.Path / "slipped.db").string();
  const std::string slipped = std::string("DSN=") + dbtest::kLiteSource + ";PWD=x\u013BDatabase\u013D" + other +
                              ";StepAPI=1";
  const OdbcConnectionCheck checked{dbtest::kLiteSource, sources.LiteFile, "sqlite3odbc"};
  const std::string sound = std::string("DSN=") + dbtest::kLiteSource + ";StepAPI=1";
  const std::size_t openBefore = dbtest::OpenHandlesOf(sources.LiteFile);
  EXPECT_NO_THROW({ OdbcConnection kept(sound, kOdbcDefaultLoginTimeout, checked); });
  struct Case {
    std::string connectionString;
    OdbcConnectionCheck check;
    const char* says;
  };
  const std::vector<Case> cases = {
      {slipped, checked, "its driver opened another database than the one its data source or its string names"},
      {sound, {"PlatewiseElsewhere", sources.LiteFile, "sqlite3odbc"}, "another data source than \"PlatewiseElsewhere\""},
      {sound, {dbtest::kLiteSource, sources.LiteFile, "psqlodbcw"},
       "the ODBC driver \"sqlite3odbc.so\", not the psqlodbcw driver"},
      {sound, {"", std::nullopt, ""}, "it reports a data source, although its string names a driver"},
  };
  for (const auto& c : cases) {
    try {
      OdbcConnection connection(c.connectionString, kOdbcDefaultLoginTimeout, c.check);
      ADD_FAILURE() << "kept: " << c.says;
    } catch (const OdbcError& e) {
      const std::string message = e.what();
      EXPECT_EQ(e.Phase(), OdbcPhase::Connect);
      EXPECT_NE(message.find("The connection is not the one its request was checked against, so it was closed again"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
  EXPECT_EQ(dbtest::OpenHandlesOf(sources.LiteFile), openBefore) << "every connection was closed";
}

TEST_F(DatabaseAccess, ADataSourceInAFileThisProcessCannotWriteIsRefusedBeforeItsDriverConnects) {
  // unixODBC reads the user's data-source file for the driver manager but,
  // for the driver, as if it were absent when the process cannot write it:
  // the SQLite driver would open a throw-away database and psqlODBC a local
  // socket nobody configured.
  const std::string file = (Folder.Path / "unwritable-odbc.ini").string();
  const std::uint16_t port = dbtest::DataSources().PostgresPort;
  std::ofstream(file) << "[PlatewiseLiteUnwritable]\nDriver=SQLite3\nDatabase=" << (Folder.Path / "lpr.db").string()
                      << "\n\n"
                      << "[PlatewisePGUnwritable]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" << port
                      << "\nDatabase=lpr\n";
  const dbtest::UnwritableFile unwritable(file);
  if (!unwritable.Made()) GTEST_SKIP() << "this process may write every file it can make";
  struct OdbcIniBack {
    std::string Previous = std::getenv("ODBCINI") ? std::getenv("ODBCINI") : "";
    ~OdbcIniBack() { ::setenv("ODBCINI", Previous.c_str(), 1); }
  } back;
  ::setenv("ODBCINI", file.c_str(), 1);

  for (const char* source : {"PlatewisePGUnwritable", "PlatewiseLiteUnwritable"}) {
    const TDatabaseConnectionParams params{"ODBC", source, source, "", "platewise_alice", "alice-pw", "SELECT 1"};
    const std::string reason = std::string("The data source \"") + source + "\" is in " + file +
                               ", which this process cannot write: unixODBC reads a data-source file that the "
                               "process cannot write as if it were absent";
    const Answer answer = Query(params);
    EXPECT_EQ(answer.Result, lrError) << source;
    EXPECT_NE(answer.Motive.find(reason), std::string::npos) << answer.Motive;
    std::string motive;
    EXPECT_FALSE(TDatabaseController().TestConnection(params, motive)) << source;
    EXPECT_NE(motive.find(reason), std::string::npos) << motive;
  }
  EXPECT_EQ(DatabasePhysics().ConnectionDefCount(), 0u);
}

TEST_F(DatabaseAccess, IdleConnectionsAreClosedOnTheirOwnOnceTheirTimeIsUp) {
  Restart({.IdleTimeout = 1500ms});  // long enough for the 30 requests on a slow (sanitizer) build
  const std::string& file = dbtest::DataSources().LiteFile;
  const std::size_t before = dbtest::OpenHandlesOf(file);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 1", "name" + std::to_string(i))), "ABC1234");
  }
  EXPECT_EQ(DatabasePhysics().IdleConnectionCount(), 30u);
  EXPECT_EQ(dbtest::OpenHandlesOf(file), before + 30);
  // No request comes: the pool closes them by itself.
  EXPECT_TRUE(WaitUntil([&] { return dbtest::OpenHandlesOf(file) == before; })) << dbtest::OpenHandlesOf(file);
  EXPECT_EQ(DatabasePhysics().IdleConnectionCount(), 0u);
  EXPECT_EQ(DatabasePhysics().ConnectionDefCount(), 30u) << "definitions stay, up to their own cap";
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 2", "name0")), "DEF5678") << "and connect again";
}

TEST_F(DatabaseAccess, DefinitionsAndIdleConnectionsAreCappedLeastRecentlyUsedFirst) {
  Restart({.MaxConnectionDefs = 4, .MaxIdleConnections = 3});
  const std::string& file = dbtest::DataSources().LiteFile;
  const std::size_t before = dbtest::OpenHandlesOf(file);
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 3", "name" + std::to_string(i))), "GHI9012");
    ASSERT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 3", "kept")), "GHI9012");  // used all along
    EXPECT_LE(DatabasePhysics().ConnectionDefCount(), 4u);
    EXPECT_LE(DatabasePhysics().IdleConnectionCount(), 3u);
    EXPECT_LE(dbtest::OpenHandlesOf(file), before + 3);
  }
  for (const char* name : {"kept", "name10", "name9", "name8"}) {
    EXPECT_TRUE(DatabasePhysics().FindConnectionDef(name)) << name;
  }
  EXPECT_FALSE(DatabasePhysics().FindConnectionDef("name7"));
  const auto kept = DatabasePhysics().FindConnectionDef("kept");
  EXPECT_EQ(kept->IdleCount(), 1u) << "the most recently used connection is the last to go";
  EXPECT_EQ(DatabasePhysics().FindConnectionDef("name8")->IdleCount(), 0u);
}

TEST_F(DatabaseAccess, AStatementPastItsDeadlineIsCancelledAndItsConnectionNotReused) {
  Restart({.StatementTimeout = 300ms});
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";
  for (const auto& params : {Lite(endless), Alice(endless), Alice("SELECT pg_sleep(60)")}) {
    const auto started = Clock::now();
    const Answer answer = Query(params);
    EXPECT_EQ(answer.Result, lrError) << params.Query;
    EXPECT_EQ(answer.Motive, "The statement was stopped: it ran longer than 300 ms") << params.Query;
    EXPECT_LT(Clock::now() - started, 10s) << params.Query;

    std::string motive;
    EXPECT_FALSE(TDatabaseController().TestConnection(params, motive));
    EXPECT_EQ(motive, "The statement was stopped: it ran longer than 300 ms");

    auto next = params;
    next.Query = "SELECT 7";
    EXPECT_EQ(Scalar(next), "7") << "the name works again, on a new connection";
  }
  EXPECT_EQ(DatabasePhysics().Watchdog().WatchedCount(), 0u);
}

TEST_F(DatabaseAccess, ALockedSQLiteDatabaseHoldsARequestNoLongerThanTheLoginTimeOutAllows) {
  // The SQLite driver waits for the lock already while it connects, for as
  // long as its busy time-out says (up to 1000 s), unless that is bounded.
  Restart({.LoginTimeout = 1s});
  const ExclusiveLockHolder lock(dbtest::DataSources().LiteFile);
  ASSERT_TRUE(lock.Locked());
  for (const char* advanced : {"Timeout=999999999", "Timeout=0", ""}) {
    SCOPED_TRACE(advanced);
    auto params = Lite("SELECT plate FROM plates WHERE id = 1", std::string("locked") + advanced);
    params.Advanced = advanced;
    // A connect and a busy wait of 1 s each, for the query and for the test.
    const auto started = Clock::now();
    const Answer answer = Query(params);
    EXPECT_EQ(answer.Result, lrError) << answer.Motive;
    std::string motive;
    EXPECT_FALSE(TDatabaseController().TestConnection(params, motive));
    EXPECT_NE(motive.find("locked"), std::string::npos) << motive;
    EXPECT_LT(Clock::now() - started, 20s);
  }
}

TEST_F(DatabaseAccess, StopCancelsRunningStatementsAndRefusesNewOnesUntilItEnds) {
  // The service's own deadline (60 s): only the stop can end these in time.
  std::vector<std::thread> running;
  std::vector<Answer> answers(2);
  const std::vector<TDatabaseConnectionParams> endless = {
      Lite("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c"),
      Alice("SELECT pg_sleep(60)")};
  for (std::size_t i = 0; i < endless.size(); ++i) {
    running.emplace_back([&, i] { answers[i] = Query(endless[i]); });
  }
  ASSERT_TRUE(WaitUntil([] { return DatabasePhysics().Watchdog().WatchedCount() == 2; }));
  std::this_thread::sleep_for(100ms);  // both inside their statement

  const auto stopping = Clock::now();
  DatabasePhysics().BeginStop();
  for (auto& thread : running) thread.join();
  EXPECT_LT(Clock::now() - stopping, 5s);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.Result, lrError);
    EXPECT_EQ(answer.Motive, "The statement was stopped: the service is stopping");
  }
  const Answer refused = Query(Lite("SELECT plate FROM plates WHERE id = 1"));
  EXPECT_EQ(refused.Result, lrError);
  EXPECT_EQ(refused.Motive, std::string(kServiceStoppingMotive));

  DatabasePhysics().EndStop();
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 1")), "ABC1234");
}

TEST_F(DatabaseAccess, LargeValuesAreReadWholeUpToTheirCapAsWrittenAndRefusedBeyondIt) {
  struct Case {
    TDatabaseConnectionParams params;
    std::size_t size;        // of the value returned; 0 when refused
    const char* motivePart;  // of the refusal
  };
  const char* valueTooLarge = "The value of column \"v\" takes more than 4194304 bytes as written (JSON escapes "
                              "included), the most a query may answer with per value";
  const char* rowTooLarge = "The row takes more than 16777216 bytes as written (JSON escapes included), the most a "
                            "query may answer with";
  const std::vector<Case> cases = {
      {Lite("SELECT hex(zeroblob(2000000)) AS v"), 4000000, nullptr},
      {Alice("SELECT repeat('a', 4000000) AS v"), 4000000, nullptr},
      {Alice("SELECT repeat('a', 4194304) AS v"), 4194304, nullptr},
      // SQLite's printf() gives NULL, not an error, where its text would
      // pass the limit (the README says so).
      {Lite("SELECT printf('%.*c', 5000000, 'x') AS v"), 0, nullptr},
      // SQLite refuses to make the value at all.
      {Lite("SELECT hex(zeroblob(2097153)) AS v"), 0,
       "The statement makes a value larger than 4194304 bytes, the most a value may hold on a SQLite data source"},
      {Alice("SELECT repeat('a', 4194305) AS v"), 0, valueTooLarge},
      // Fewer characters than the cap, more bytes as written (six a character).
      {Alice("SELECT repeat('\u00e3', 2100000) AS v"), 0, valueTooLarge},
      {Alice("SELECT repeat('\u00e3', 699050) AS v"), 1398100, nullptr},
      {Alice("SELECT repeat('\u00e3', 699051) AS v"), 0, valueTooLarge},
      // Control characters: a sixth of the cap in bytes of UTF-8 fills it as
      // written; on SQLite, whose own bound counts the bytes made, too.
      {Lite("SELECT printf('%.*c', 699050, char(1)) AS v"), 699050, nullptr},
      {Lite("SELECT printf('%.*c', 699051, char(1)) AS v"), 0, valueTooLarge},
      {Lite("SELECT printf('%.*c', 4190000, char(1)) AS v"), 0, valueTooLarge},
      {Lite("SELECT hex(zeroblob(2000000)) a, hex(zeroblob(2000000)) b, hex(zeroblob(2000000)) c, "
            "hex(zeroblob(2000000)) d, hex(zeroblob(2000000)) e"),
       0, rowTooLarge},
      // The most a row may hold, and a row SQLite never hands out whole: the
      // driver would copy its blobs, which SQLite keeps as counts of zero
      // bytes, as 8 MB of text each; nor one SQLite makes as it steps.
      {Lite("SELECT hex(zeroblob(2000000)) AS v, hex(zeroblob(2000000)) b, hex(zeroblob(2000000)) c, "
            "hex(zeroblob(2000000)) d"),
       4000000, nullptr},
      {Lite(ManyColumns(60, "zeroblob(seen * 1398101)", " FROM plates WHERE id = 1")), 0, rowTooLarge},
      {Lite(ManyColumns(60, "randomblob(4194304)")), 0, "needs more than 67108864 bytes of memory"},
      // Values within their cap, a row beyond its own as written: 4 x 4.14 MB
      // fit, five do not.
      {Lite("SELECT printf('%.*c', 690000, char(1)) AS v, printf('%.*c', 690000, char(1)) AS b, "
            "printf('%.*c', 690000, char(1)) AS c, printf('%.*c', 690000, char(1)) AS d"),
       690000, nullptr},
      {Lite("SELECT printf('%.*c', 690000, char(1)) AS v, printf('%.*c', 690000, char(1)) AS b, "
            "printf('%.*c', 690000, char(1)) AS c, printf('%.*c', 690000, char(1)) AS d, "
            "printf('%.*c', 690000, char(1)) AS e"),
       0, rowTooLarge},
  };
  for (const auto& c : cases) {
    // The driver and the reading run on this thread: its CPU time, which a
    // busy machine does not stretch.
    const auto started = sentrova::testing::ThreadCpuTime();
    const Answer answer = Query(c.params);
    // Read in a few calls, not thousands: a whole value takes well under a
    // second (two under ThreadSanitizer); read 4096 characters a call, one
    // of SQLite's took 16 s, and the row of five 47 s.
    EXPECT_LT(sentrova::testing::ThreadCpuTime() - started, 8s) << c.params.Query;
    if (c.motivePart == nullptr) {
      ASSERT_EQ(answer.Result, lrSuccess) << c.params.Query << ": " << answer.Motive;
      EXPECT_EQ(answer.Data->at("v").size(), c.size) << c.params.Query;
    } else {
      EXPECT_EQ(answer.Result, lrError) << c.params.Query;
      EXPECT_NE(answer.Motive.find(c.motivePart), std::string::npos) << c.params.Query << ": " << answer.Motive;
    }
  }
  EXPECT_EQ(Scalar(Alice("SELECT plate FROM plates WHERE id = 2")), "DEF5678") << "the connection stays usable";
}

TEST_F(DatabaseAccess, ATextThatIsExecutedOnASQLiteSourceRunsWholeOnceAndAQueryAsFarAsItsFirstRow) {
  // The SQLite driver, making one row at a time, takes a text that starts with
  // WITH for a query and runs it only when a row is fetched, which for one
  // that returns no row never happens: the change would be lost.
  struct Step {
    const char* sql;  // executed: it does not start with "Select"
    const char* check;
    const char* expected;
  };
  const std::vector<Step> steps = {
      {"WITH c(x) AS (SELECT 10) INSERT INTO plates (id, plate) SELECT x, 'JKL3456' FROM c",
       "SELECT count(*) FROM plates WHERE id = 10", "1"},
      {"with c(x) AS (SELECT 10) UPDATE plates SET seen = seen + 1 WHERE id IN (SELECT x FROM c)",
       "SELECT seen FROM plates WHERE id = 10", "1"},
      {"WITH c(x) AS (SELECT 11) INSERT INTO plates (id, plate) SELECT x, 'MNO7890' FROM c RETURNING id",
       "SELECT count(*) FROM plates WHERE id = 11", "1"},
      {"INSERT INTO plates (id, plate) VALUES (12, 'PQR1234') RETURNING id", "SELECT count(*) FROM plates WHERE id = 12",
       "1"},
      {"WITH c(x) AS (SELECT 10 UNION SELECT 11 UNION SELECT 12) DELETE FROM plates WHERE id IN (SELECT x FROM c)",
       "SELECT count(*) FROM plates", "3"},
      // Rows that never end: it runs until its first, which is not read.
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c", "SELECT 1", "1"},
  };
  for (const auto& step : steps) {
    const Answer ran = Query(Lite(step.sql));
    EXPECT_EQ(ran.Motive, "Query response is empty") << step.sql;
    EXPECT_EQ(Scalar(Lite(step.check)), step.expected) << step.sql;
  }
}

TEST_F(DatabaseAccess, ASQLiteStatementHasRoomForTheRowItHandsOutAndNoneForRowsOfStatementsInsideIt) {
  // Each row the statement hands out has room for the driver's copy of it.
  // The statements behind a pragma's table function hand out rows too (23256
  // for this cross join): when each of their rows added room, the blobs of
  // the outer row were all made (500 of them took the service past 2 GB).
  std::string query = "SELECT (SELECT count(*) FROM pragma_function_list a, pragma_function_list b) AS g";
  for (int column = 0; column < 30; ++column) query += ", randomblob(4000000) AS c" + std::to_string(column);
  Answer answer;
  const std::size_t growth = sentrova::testing::PeakGrowthHere([&] { answer = Query(Lite(query)); });
  EXPECT_EQ(answer.Result, lrError);
  EXPECT_NE(answer.Motive.find("The statement needs more than 67108864 bytes of memory"), std::string::npos)
      << answer.Motive;
  std::printf("peak memory added by the statement: %.1f MB\n", growth / 1e6);
  EXPECT_LT(growth, 100u * 1000 * 1000) << "the statement made more than its own bound";
  EXPECT_EQ(SQLiteStatementsTakenBytes(), 0u) << "a statement gives back what it took of the process's bound";
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 1")), "ABC1234");

  // A row that needs its room gets it although a statement ran inside the
  // companion's just before it: four values of 4 MB, handed out while the
  // subquery still holds four more of 3 MB, pass the statement's own bound
  // only with the driver's copies. Taken for the companion's statement, the
  // one inside left the row without room: the driver's copy failed (an
  // engine error), or came back without its values.
  std::string held = "SELECT (SELECT count(*) FROM pragma_function_list) AS g, x0 AS v, x1 AS b, x2 AS c, x3 AS d, "
                     "length(x4) + length(x5) + length(x6) + length(x7) AS n FROM (SELECT ";
  for (int column = 0; column < 8; ++column) {
    held += std::string(column == 0 ? "" : ", ") + "hex(randomblob(" + (column < 4 ? "2000000" : "1500000") +
            ")) AS x" + std::to_string(column);
  }
  held += " LIMIT 1)";  // a subquery of its own, which holds its row while the outer one is made
  const Answer row = Query(Lite(held));
  ASSERT_EQ(row.Result, lrSuccess) << row.Motive;
  for (const char* column : {"v", "b", "c", "d"}) EXPECT_EQ(row.Data->at(column).size(), 4000000u) << column;
  EXPECT_EQ(row.Data->at("n"), "12000000");
  EXPECT_EQ(SQLiteStatementsTakenBytes(), 0u);
}

TEST_F(DatabaseAccess, ATextOfSeveralStatementsIsRefusedBeforeAnyOfItRuns) {
  // The SQLite driver runs every statement of a text whose first is CREATE
  // (DROP, BEGIN, ...) and collects every row of each as text (36000 rows
  // took the service past 2 GB); psqlODBC reads no such text through its
  // cursor, so every row of every statement arrives. The names are this
  // process's own and go at the end, whatever happened: the PostgreSQL server
  // may be one a later run reuses.
  const std::string several = OwnName("several");
  const AtEnd dropped([&] {
    Query(Lite("DROP TABLE IF EXISTS " + several));
    Query(Lite("DROP TRIGGER IF EXISTS " + several));
    Query(Lite("DROP TRIGGER IF EXISTS " + several + "_seen"));
    Query(Alice("DROP TABLE IF EXISTS " + several));
  });
  const std::string collected = "CREATE TEMP TABLE IF NOT EXISTS " + several +
                                "(a); SELECT printf('%.*c', 60000, 'x') FROM (WITH RECURSIVE c(x) AS "
                                "(SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 2000) SELECT x FROM c)";
  const std::vector<TDatabaseConnectionParams> refused = {
      Lite(collected),
      Lite("CREATE TABLE " + several + " (a); INSERT INTO " + several + " VALUES (1)"),
      Lite("SELECT 1 AS a; SELECT 2 AS b"),
      Lite("create trigger " + several + " after update on plates begin select 1; end; SELECT 2"),
      Alice("SELECT 1 AS a; SELECT count(*) FROM generate_series(1, 1000000)"),
      Alice("CREATE TABLE " + several + " (a integer); SELECT 1"),
      Alice("SELECT $$;$$ AS a; CREATE TABLE " + several + " (b integer)"),
  };
  for (const auto& params : refused) {
    Answer answer;
    const std::size_t growth = sentrova::testing::PeakGrowthHere([&] { answer = Query(params); });
    EXPECT_EQ(answer.Result, lrError) << params.Query;
    EXPECT_EQ(answer.Motive, std::string(kSeveralStatementsMotive)) << params.Query;
    EXPECT_LT(growth, 32u * 1000 * 1000) << params.Query;
    std::string motive;
    EXPECT_FALSE(TDatabaseController().TestConnection(params, motive)) << params.Query;
    EXPECT_EQ(motive, std::string(kSeveralStatementsMotive)) << params.Query;
  }
  EXPECT_EQ(Scalar(Lite("SELECT count(*) FROM sqlite_master WHERE name = '" + several + "'")), "0")
      << "nothing of them ran";
  EXPECT_EQ(Scalar(Alice("SELECT count(*) FROM pg_tables WHERE tablename IN ('" + several + "', 'plates')")), "1");

  // One statement with ';' inside a string, a quoted name, a comment, a
  // dollar quote or a trigger's body, or at its end, runs as before.
  EXPECT_EQ(Scalar(Lite("SELECT ';' AS \"a;b\";")), ";");
  EXPECT_EQ(Scalar(Alice("SELECT $x$;$x$ AS s /* ; */;")), ";");
  EXPECT_EQ(Query(Lite("CREATE TRIGGER " + several + "_seen AFTER UPDATE ON plates BEGIN SELECT 1; SELECT 2; END;"))
                .Motive,
            "Query response is empty");
  EXPECT_EQ(Scalar(Lite("SELECT count(*) FROM sqlite_master WHERE name = '" + several + "_seen'")), "1");
}

TEST_F(DatabaseAccess, ASQLiteSourceRunsTheOneStatementTheDriverAndSQLiteBothRead) {
  // The SQLite driver refuses a text (but one that begins with CREATE, DROP
  // and the like) with a ';' outside '...' and "..." that anything but blanks
  // follows, comments included ("only one SQL statement allowed"): it gets the
  // statement without the empty ones around it and without comments.
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 2; -- done")), "DEF5678");
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates /* a; b */ WHERE id = 2;;")), "DEF5678");
  EXPECT_EQ(Query(Lite("; UPDATE plates SET seen = seen WHERE id = 1 -- ;")).Motive, "Query response is empty");
  EXPECT_EQ(Query(Lite(" ; -- nothing at all")).Motive, "Query response is empty");
  // The driver rewrites ODBC escapes before SQLite reads the text: inside
  // braces it drops a first word that does not begin with d or t ("[" here),
  // so that SQLite reads two statements where the text's own reading has one,
  // and the driver runs every statement of a CREATE.
  const std::string first = OwnName("b1");
  const std::string second = OwnName("b2");
  const AtEnd dropped([&] {
    Query(Lite("DROP TABLE IF EXISTS " + first));
    Query(Lite("DROP TABLE IF EXISTS " + second));
  });
  const Answer braces =
      Query(Lite("CREATE TABLE IF NOT EXISTS " + first + "(a DEFAULT {[ 1}); CREATE TABLE " + second + "(b); --]"));
  EXPECT_EQ(braces.Motive, std::string(kSeveralStatementsMotive));
  EXPECT_EQ(Scalar(Lite("SELECT count(*) FROM sqlite_master WHERE name IN ('" + first + "', '" + second + "')")), "0");
  // An escape the driver rewrites as it should still reaches SQLite.
  EXPECT_EQ(Scalar(Lite("SELECT {d '2024-01-02'} AS d")), "2024-01-02");
  // The driver's rewrite takes time exponential in braces left open inside
  // braces, in its prepare, where no cancel reaches it: 21 took it 9 s, 24
  // more than 100 s, holding a handler thread and a core.
  const Answer open = Query(Lite("SELECT 1 AS a, " + std::string(21, '{')));
  EXPECT_EQ(open.Motive, std::string(kEscapesPastBoundMotive));
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 3")), "GHI9012");
}

TEST_F(DatabaseAccess, APostgreSQLTextsODBCEscapesAreTranslatedAsPsqlODBCDoesOrRefusedBeforeItRewritesThem) {
  // psqlODBC rewrites ODBC escapes in its own reading, whatever a statement
  // asks. The service translates them as it does (with the names it writes
  // qualified) and reads what the server will run: these were answered
  // with their row by every build before the brace rule, and are again.
  const std::vector<std::pair<std::string, Row>> answered = {
      {"SELECT {fn UCASE(plate)} AS p FROM plates WHERE id = 1", Row{{"p", "ABC1234"}}},
      {"SELECT plate FROM plates WHERE id = 1 AND {d '2024-01-01'} < now()", Row{{"plate", "ABC1234"}}},
      {"SELECT p.plate FROM {oj plates p LEFT OUTER JOIN plates q ON p.id = q.id} WHERE p.id = 1",
       Row{{"plate", "ABC1234"}}},
      // Braces in E'...' strings and dollar quotes, which psqlODBC and the
      // server read alike.
      {"SELECT plate FROM plates WHERE plate ~ E'^[A-Z]{3}\\\\d{4}$' AND id = 1", Row{{"plate", "ABC1234"}}},
      {"SELECT regexp_replace(plate, E'\\\\d{2}', 'X') AS r FROM plates WHERE id = 1", Row{{"r", "ABCX34"}}},
      {"SELECT E'a\\nb' AS a, '{1}'::int[] AS b", Row{{"a", "a\nb"}, {"b", "{1}"}}},
      {"SELECT $$x$$ || '{a}' AS d", Row{{"d", "x{a}"}}},
  };
  for (const auto& [text, row] : answered) {
    const Answer answer = Query(Alice(text));
    EXPECT_EQ(answer.Data.value_or(Row{{"motive", answer.Motive}}), row) << text;
  }
  // The server runs the translation, and nothing of it is rewritten again.
  for (const auto& [text, ran] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT current_query() AS q, {fn UCASE('a')} AS u, '{oj x}' AS s, {fn LOCATE('b', 'abc')} AS l",
            "SELECT current_query() AS q, pg_catalog.upper('a') AS u, '{oj x}' AS s, pg_catalog.strpos( 'abc',  "
            "'b') AS l"},
           {"SELECT current_query() AS q, {d '2024-01-02'}AS d, {fn CONVERT(plate, SQL_VARCHAR)} AS c FROM plates "
            "WHERE id = 2",
            "SELECT current_query() AS q, '2024-01-02'::pg_catalog.date AS d, (plate)::varchar AS c FROM plates "
            "WHERE id = 2"},
           {"SELECT current_query() AS q FROM {oj plates p LEFT JOIN plates r ON {fn LCASE(p.plate)} = r.plate} "
            "WHERE p.id = 2",
            "SELECT current_query() AS q FROM (plates p LEFT JOIN plates r ON pg_catalog.lower(p.plate) = r.plate) "
            "WHERE p.id = 2"}}) {
    const Answer answer = Query(Alice(text));
    ASSERT_TRUE(answer.Data) << text << ": " << answer.Motive;
    EXPECT_NE(answer.Data->at("q").find(ran), std::string::npos) << text << " reached it as " << answer.Data->at("q");
  }

  // What psqlODBC would make another statement, a COPY or a table of, or a
  // string rewritten: refused before anything runs.
  const std::string t1 = OwnName("t1");
  const std::string t2 = OwnName("t2");
  const std::string fn = OwnName("fn");
  const std::string escaped = OwnName("escaped");
  const AtEnd dropped([&] { Query(Alice("DROP TABLE IF EXISTS " + t1 + ", " + t2 + ", " + fn + ", " + escaped)); });
  const std::string escapeRefused = "cannot be translated as the PostgreSQL ODBC driver translates it";
  for (const auto& [text, motive] : std::vector<std::pair<std::string, std::string>>{
           // The driver would drop the quote after the name.
           {"SELECT {fn COMMIT '; CREATE TABLE " + t1 + " (a int); --'}", escapeRefused},
           {"{fn COMMIT '; SELECT 1; CREATE TABLE " + fn + " (a int); --'}", escapeRefused},
           // A ';' inside an outer join.
           {"SELECT 1 AS a FROM {oj plates; CREATE TABLE " + t2 + " (a int)}", escapeRefused},
           // The translation is a COPY with the client.
           {"{oj COPY plates TO STDOUT}", std::string(kClientCopyMotive)},
           // psqlODBC reads e'\\' as a string of a backslash, the server as the
           // start of one; and the other way after an 'E' that begins no
           // E'...' for the server: psqlODBC would send the string '{fn user()}'
           // as 'cast(current_user as text)'.
           {"SELECT e'\\' {fn COMMIT ''; CREATE TABLE " + escaped + " (a int); --' AS s",
            std::string(kDriverRewriteMotive)},
           {"SELECT current_query() AS q, NAME'\\' AS n, '{fn user()}' AS f", std::string(kDriverRewriteMotive)}}) {
    const Answer answer = Query(Alice(text));
    EXPECT_EQ(answer.Result, lrError) << text;
    EXPECT_NE(answer.Motive.find(motive), std::string::npos) << text << ": " << answer.Motive;
  }
  EXPECT_EQ(Scalar(Alice("SELECT count(*) FROM pg_tables WHERE tablename IN ('" + t1 + "', '" + t2 + "', '" + fn +
                         "', '" + escaped + "')")),
            "0")
      << "none of them ran";
  // Braces the server and psqlODBC both read inside a string, a quoted name
  // or a comment reach the server as written: the query the server ran holds
  // the text whole.
  for (const std::string& text :
       {std::string("SELECT current_query() AS q, '{1,2}'::int[] AS a, '{\"k\": {\"v\": 1}}'::jsonb AS j"),
        std::string("SELECT current_query() AS q, 1 AS \"{oj x}\" /* {fn y} */"),
        std::string("SELECT current_query() AS q -- {oj x}\r\n, E'{oj x}' AS e, 'it''s }' AS i"),
        // Plate patterns, a '$' and a backslash in strings (the session's
        // standard_conforming_strings is on), quoted names and comments.
        std::string("SELECT current_query() AS q, plate FROM plates WHERE plate ~ '^[A-Z]{3}[0-9]{4}$'"),
        std::string("SELECT current_query() AS q, plate FROM plates WHERE plate ~ '^[A-Z]{3}\\d{4}'"),
        std::string("SELECT current_query() AS q, '$5' AS price, '{1,2}'::int[] AS a"),
        std::string("SELECT current_query() AS q, '\\' AS b, '{fn user()}' AS f"),
        std::string("SELECT current_query() AS q, '\\' || '{oj x}' AS c -- '"),
        std::string("SELECT current_query() AS q, 1 AS \"a\\$\" /* \\ $x */, '{oj x}' AS o -- \\ $")}) {
    const Answer answer = Query(Alice(text));
    ASSERT_TRUE(answer.Data) << text << ": " << answer.Motive;
    const std::string ran = answer.Data->at("q");
    EXPECT_NE(ran.find(text), std::string::npos) << text << " reached it as " << ran;
  }
  // A backslash in a string passes only as the session reads it: after a
  // request turned standard_conforming_strings off (where psqlODBC too would
  // take it for an escape and read {fn user()} as code), the next request on
  // the connection is refused or reaches the server as written.
  const std::string backslash = "SELECT current_query() AS q, '\\' AS b, '{fn user()}' AS f";
  for (const std::string& off :
       {std::string("SET standard_conforming_strings = off"),
        std::string("SELECT set_config('standard_conforming_strings', 'off', false) AS s")}) {
    const Answer turned = Query(Alice(off));
    ASSERT_NE(turned.Result, lrError) << off << ": " << turned.Motive;
    const Answer answer = Query(Alice(backslash));
    if (answer.Data) {
      EXPECT_NE(answer.Data->at("q").find(backslash), std::string::npos) << off << ", then " << answer.Data->at("q");
      EXPECT_EQ(answer.Data->at("f"), "{fn user()}") << off;
    } else {
      EXPECT_EQ(answer.Motive, std::string(kDriverRewriteMotive)) << off;
    }
  }
}

TEST_F(DatabaseAccess, APostgreSQLTextWhoseAtIdentityPsqlODBCWouldRewriteIsRefusedAndRunsNothing) {
  // psqlODBC writes NULL for @@identity where it reads code and drops the
  // character after it: these reached the server as SELECT NULL; DELETE ...
  // (committed, answered as a success), SELECT NULL; CREATE TABLE ... and a
  // string " NULL".
  const std::string victim = OwnName("identity_victim");
  const std::string made = OwnName("identity_made");
  const AtEnd dropped([&] { Query(Alice("DROP TABLE IF EXISTS " + victim + ", " + made)); });
  ASSERT_NE(Query(Alice("CREATE TABLE " + victim + " (id serial, v int DEFAULT 7)")).Result, lrError);
  ASSERT_NE(Query(Alice("INSERT INTO " + victim + " (v) VALUES (1), (2), (3)")).Result, lrError);
  for (const std::string& text : {"SELECT @@identity'; DELETE FROM " + victim + "; --' AS b",
                                  "SELECT @@IDENTITY'; CREATE TABLE " + made + " (a int); --' AS b",
                                  std::string("SELECT $_$ @@identity $_$ AS b"),
                                  std::string("SELECT @@identity AS b")}) {
    const Answer answer = Query(Alice(text));
    EXPECT_EQ(answer.Result, lrError) << text;
    EXPECT_NE(answer.Motive.find("holds @@identity where the PostgreSQL ODBC driver reads code"), std::string::npos)
        << text << ": " << answer.Motive;
  }
  EXPECT_EQ(Scalar(Alice("SELECT count(*) FROM " + victim)), "3") << "no row deleted";
  EXPECT_EQ(Scalar(Alice("SELECT count(*) FROM pg_tables WHERE tablename = '" + made + "'")), "0") << "no table made";
  // Where the driver reads a string, a quoted name or a comment it is sent
  // as written; and INSERT's "() VALUES ()", which the driver writes as
  // DEFAULT VALUES, still runs so.
  const Answer written = Query(Alice("SELECT current_query() AS q, '@@identity' AS s -- @@identity"));
  ASSERT_TRUE(written.Data) << written.Motive;
  EXPECT_EQ(written.Data->at("s"), "@@identity");
  EXPECT_NE(Query(Alice("INSERT INTO " + victim + " () VALUES ()")).Result, lrError);
  EXPECT_EQ(Scalar(Alice("SELECT v FROM " + victim + " WHERE id = 4")), "7");
}

TEST_F(DatabaseAccess, ATextHoldingANulIsRefusedWhereTheDriverWouldCutItThere) {
  // psqlODBC and the SQLite driver read the text to its first NUL: the
  // statement below reached PostgreSQL as DELETE FROM t and emptied the
  // table; on SQLite the same.
  const std::string table = OwnName("nul_victim");
  for (const auto& source : {Lite(""), Alice("")}) {
    const auto with = [&](std::string text) {
      TDatabaseConnectionParams params = source;
      params.Query = std::move(text);
      return params;
    };
    const AtEnd dropped([&] { Query(with("DROP TABLE IF EXISTS " + table)); });
    ASSERT_NE(Query(with("CREATE TABLE " + table + " (id int)")).Result, lrError) << source.ConnectionName;
    ASSERT_NE(Query(with("INSERT INTO " + table + " (id) VALUES (1), (2), (3)")).Result, lrError);
    for (const std::string& text :
         {"DELETE FROM " + table + std::string(1, '\0') + " WHERE id = -1",
          "SELECT count(*) AS n FROM " + table + " WHERE id = 1" + std::string(1, '\0') + " OR id = 2"}) {
      const Answer answer = Query(with(text));
      EXPECT_EQ(answer.Result, lrError) << source.ConnectionName;
      EXPECT_EQ(answer.Motive, std::string(kNulCharacterMotive)) << source.ConnectionName;
    }
    EXPECT_EQ(Scalar(with("SELECT count(*) AS n FROM " + table)), "3") << source.ConnectionName << ": no row deleted";
  }
}

TEST_F(DatabaseAccess, APostgreSQLTextWhoseTranslationPassesTheBoundOnAQueryIsRefusedSayingSo) {
  // Ten {fn INSERT} inside each other (281 bytes) make 151 KB as psqlODBC
  // maps them: within the default bound, and past one of 64 KiB, where the
  // answer says why rather than that memory ran short.
  std::string doubling = "'a'";
  for (int level = 0; level < 10; ++level) doubling = "{fn INSERT(" + doubling + ",1,1,'b')}";
  const std::string text = "SELECT length(" + doubling + ") AS n";
  EXPECT_EQ(Scalar(Alice(text)), "1");  // each level puts b in place of the first character
  TDatabaseLimits limits;
  limits.MaxQueryBytes = 64 * 1024;
  Restart(limits);
  const Answer answer = Query(Alice(text));
  EXPECT_EQ(answer.Result, lrError);
  EXPECT_NE(answer.Motive.find("grows past the 65536 bytes a query's text may have ([Connection] MaxQueryBytes)"),
            std::string::npos)
      << answer.Motive;
}

TEST_F(DatabaseAccess, StatementsOnSQLiteSourcesTakeNoMoreThanTheirBoundTogetherAndALookUpStillRuns) {
  // Each statement within its own bound (64 MiB): ten values of 4 MB, held
  // while the last column runs. 40 such clients at once took the service up
  // 2.2 GB; 64 handler threads would allow 4 GB.
  TDatabaseLimits limits;
  limits.MaxSQLiteStatementBytes = 48u * 1024 * 1024;
  Restart(limits);
  const std::string hostile =
      ManyColumns(10, "randomblob(4000000)",
                  ", (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1500000) "
                  "SELECT count(*) FROM c) AS tail");
  constexpr int kClients = 6;
  std::vector<Answer> answers(kClients);
  std::atomic<int> running{kClients};
  int lookUps = 0;
  int lookUpsFailed = 0;
  const std::size_t growth = sentrova::testing::PeakGrowthHere([&] {
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([&, client] {
        answers[client] = Query(Lite(hostile));
        --running;
      });
    }
    // Meanwhile a look-up by key, on a connection of its own, is answered.
    while (running > 0 || lookUps == 0) {
      ++lookUps;
      if (Scalar(Lite("SELECT plate FROM plates WHERE id = 2", "lookup")) != "DEF5678") ++lookUpsFailed;
    }
    for (auto& thread : clients) thread.join();
  });
  int refusedTogether = 0;
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.Result, lrError);
    const bool together = answer.Motive.find("The statements running on SQLite data sources would take more than "
                                             "50331648 bytes of memory together with this one, the most "
                                             "[Connection] MaxSQLiteStatementsMB lets them take") == 0;
    refusedTogether += together ? 1 : 0;
    EXPECT_TRUE(together || answer.Motive.find("The row takes more than 16777216 bytes") == 0) << answer.Motive;
  }
  EXPECT_GT(refusedTogether, 0);
  EXPECT_GT(lookUps, 0);
  EXPECT_EQ(lookUpsFailed, 0);
  std::printf("peak memory added by %d statements at once: %.1f MB (%d refused for the bound together)\n", kClients,
              growth / 1e6, refusedTogether);
  EXPECT_LT(growth, 120u * 1000 * 1000) << "the statements held more than their bound together";
  EXPECT_EQ(SQLiteStatementsTakenBytes(), 0u);
}

TEST_F(DatabaseAccess, AQueryOnAPostgreSQLSourceMakesNoRowBeyondItsFirstWhateverItsSettingsSay) {
  // Without a cursor the PostgreSQL driver receives a query's whole result
  // before its first row can be read: every row is made, and held. A sequence
  // counts the rows the server made.
  for (const char* sql : {"DROP SEQUENCE IF EXISTS bounds_rows_made", "CREATE SEQUENCE bounds_rows_made"}) {
    ASSERT_EQ(Query(Alice(sql, "made")).Motive, "Query response is empty") << sql;
  }
  ASSERT_EQ(Scalar(Alice("SELECT setval('bounds_rows_made', 1)", "made")), "1");  // the next is 2
  const auto made = [] { return std::stoll(Scalar(Alice("SELECT last_value FROM bounds_rows_made", "made"))); };
  const std::string query = "SELECT nextval('bounds_rows_made') AS n FROM generate_series(1, 100000)";
  const auto of = [&](const char* source, std::string advanced = "") {
    return TDatabaseConnectionParams{"ODBC", source, source, std::move(advanced), "platewise_alice", "alice-pw", query};
  };
  struct Case {
    TDatabaseConnectionParams params;
    const char* why;
  };
  const std::vector<Case> cases = {
      {of(dbtest::kPostgresSource), "a data source of the driver"},
      {of(dbtest::kPostgresSource, "Fetch=100000;UseDeclareFetch=1"), "the request's own rows per fetch"},
      {of(dbtest::kUnboundedPostgresSource), "the data source's entries UseDeclareFetch=0 and Fetch=100000"},
      {of(dbtest::kRenamedPostgresSource), "the driver under a file name not known here as the PostgreSQL driver's"},
  };
  for (const auto& c : cases) {
    const long long before = made();
    const Answer answer = Query(c.params);
    ASSERT_EQ(answer.Result, lrSuccess) << c.why << ": " << answer.Motive;
    EXPECT_EQ(answer.Data->at("n"), std::to_string(before + 1)) << c.why;
    EXPECT_EQ(made(), before + 1) << c.why << ": the rows after the first were made";
  }

  auto off = of(dbtest::kPostgresSource, "b6=0");
  const Answer refused = Query(off);
  EXPECT_EQ(refused.Result, lrError);
  EXPECT_NE(refused.Motive.find("b6 must be 1"), std::string::npos) << refused.Motive;
  // The driver writes its fetch after the text: a text that ends in a comment
  // must not hide it.
  EXPECT_EQ(Scalar(Alice("SELECT plate FROM plates WHERE id = 2 -- the second one")), "DEF5678");
  EXPECT_EQ(Scalar(Alice("SELECT plate FROM plates WHERE id = 3;")), "GHI9012");
}

TEST_F(DatabaseAccess, AQueryOnAPostgreSQLSourceRunsThroughACursorWhateverPsqlODBCWouldMakeOfItsText) {
  // psqlODBC declares its cursor only over a text its own reading takes for
  // one query, and receives every row of any other before the first: a ';'
  // that anything follows (a comment, another ';'), an E string written
  // e'...', the word FOR. A sequence counts the rows the server made.
  const std::string sequence = OwnName("bounds_cursor_rows");
  const AtEnd dropped([&] { Query(Alice("DROP SEQUENCE IF EXISTS " + sequence, "cursor")); });
  ASSERT_EQ(Query(Alice("CREATE SEQUENCE " + sequence, "cursor")).Motive, "Query response is empty");
  const auto made = [&] { return std::stoll(Scalar(Alice("SELECT last_value FROM " + sequence, "cursor"))); };
  const std::string row = "SELECT nextval('" + sequence + "') AS n";
  const std::string many = " FROM generate_series(1, 100000) g";
  const std::vector<std::string> queries = {
      row + many + "; -- one statement",
      row + many + ";;",
      row + many + "; /* c */",
      row + ", e'\\';' AS x" + many,
      row + ", substring('abc' for 2) AS s" + many,
      row + " FROM plates p, generate_series(1, 100000) g FOR SHARE OF p",
  };
  Query(Alice(row, "cursor"));  // the sequence's first value
  for (const auto& query : queries) {
    const long long before = made();
    const Answer answer = Query(Alice(query, "cursor"));
    ASSERT_EQ(answer.Result, lrSuccess) << query << ": " << answer.Motive;
    EXPECT_EQ(answer.Data->at("n"), std::to_string(before + 1)) << query;
    EXPECT_EQ(made(), before + 1) << query << ": the rows after the first were made";
  }

  // What such a text held: every row of it, before the first was read, and
  // so in a connection test (a logged-in client's through the bridge).
  const auto params = Alice("SELECT repeat('x', 1000) AS b FROM generate_series(1, 200000) g; -- one statement", "cursor");
  Answer large;
  std::string motive;
  bool tested = false;
  const std::size_t growth = sentrova::testing::PeakGrowthHere([&] {
    large = Query(params);
    tested = TDatabaseController().TestConnection(params, motive);
  });
  std::printf("peak memory added by a query and a connection test of 200000 rows of 1000 bytes: %.1f MB\n",
              growth / 1e6);
  EXPECT_EQ(large.Result, lrSuccess) << large.Motive;
  EXPECT_TRUE(tested) << motive;
  EXPECT_LT(growth, 32u * 1000 * 1000 * sentrova::testing::kSanitizerMemoryScale);

  // Single statements answer their row; the session reads 'C:\' as a string
  // of its own (standard_conforming_strings on).
  EXPECT_EQ(Query(Alice("SELECT 'C:\\' AS p, ';' AS x", "cursor")).Data, (Row{{"p", "C:\\"}, {"x", ";"}}));
  EXPECT_EQ(Scalar(Alice("SELECT plate FROM plates WHERE id = 1;", "cursor")), "ABC1234");
  EXPECT_EQ(Scalar(Alice("SELECT plate FROM plates WHERE id = 2; -- note", "cursor")), "DEF5678");
  EXPECT_EQ(Scalar(Alice("SELECT count(*) FROM pg_cursors", "cursor")), "1") << "the query's cursor, and no other";
}

TEST_F(DatabaseAccess, APostgreSQLTextIsReadAsItsSessionReadsItUntilAQueryChangesThatReading) {
  const std::string sequence = OwnName("bounds_reading_rows");
  const AtEnd dropped([&] { Query(Alice("DROP SEQUENCE IF EXISTS " + sequence, "other")); });
  ASSERT_EQ(Query(Alice("CREATE SEQUENCE " + sequence, "other")).Motive, "Query response is empty");
  Query(Alice("SELECT nextval('" + sequence + "')", "other"));
  const auto made = [&] { return Scalar(Alice("SELECT last_value FROM " + sequence, "other")); };
  EXPECT_EQ(Scalar(Alice("SELECT 'C:\\' AS p, ';' AS x", "reading")), "C:\\");
  // A query turns standard_conforming_strings off for its session: read as
  // before, the text below would be one statement; the session reads three,
  // the second of which would send every row. The next query of that session
  // is read so (two queries on one connection; the first names more custom
  // settings than a session keeps account of, so its text does not reset its
  // session, OdbcConnection::ResetText, and its connection is closed after).
  const std::string hidden =
      "SELECT 'x\\' AS a, '; SELECT nextval($s$" + sequence + "$s$) FROM generate_series(1, 100000); --' AS b";
  {
    TPlatewiseDatabaseConnectionParams record;
    TD_DatabaseCommunication::MakeConnectionParams(Alice("", "reading"), record);
    TPooledConnection lease = DatabasePhysics().AddConnection(record)->Acquire();
    std::string custom;
    for (std::size_t i = 0; i <= kMaxNotedSettings; ++i) {
      custom += ", current_setting('reading.n" + std::to_string(i) + "', true)";
    }
    const auto off = TD_DatabaseCommunication::RunQuery(
        lease.Connection(), "SELECT set_config('standard_conforming_strings', 'off', false) AS s" + custom);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->Fields.front().Value, "off");
    try {
      TD_DatabaseCommunication::RunQuery(lease.Connection(), hidden);
      ADD_FAILURE() << "a text the session reads as several ran";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.what(), std::string(kSeveralStatementsMotive));
    }
  }
  EXPECT_EQ(made(), "1") << "the hidden statement ran";
  // The next request meets its session as it opened, which reads the text as
  // one statement.
  EXPECT_EQ(Scalar(Alice(hidden, "reading")), "x\\");
  EXPECT_EQ(made(), "1") << "the hidden statement ran";
  EXPECT_EQ(Scalar(Alice("SELECT plate FROM plates WHERE id = 3", "reading")), "GHI9012");
}

TEST_F(DatabaseAccess, APostgreSQLSessionIsNotedAndEndedAsItIsWhateverItsRoleNamesItsOwnObjects) {
  // A role may put a schema of its own before pg_catalog in its search_path
  // and make there a function, view, aggregate or operator named as one the
  // service calls or reads as a session opens (its reading, its name on the
  // server) and as it ends sessions. One at a time: the session noted must
  // be the one the connection runs in, read as it reads, and ending it ends
  // that session alone. (Another session of the role, the victim, stands to
  // be ended in its place.)
  const std::string role = "platewise_shadow_ends";
  const std::string login =
      "DSN=" + std::string(dbtest::kPostgresSource) + ";UID=" + role + ";PWD={" + dbtest::kShadowPassword + "}";
  const auto first = [](OdbcConnection& connection, const std::string& sql) -> std::string {
    try {
      OdbcStatement statement(connection);
      statement.ExecDirect(sql);
      return statement.Fetch() ? statement.GetText(1).value_or("NULL") : "<no row>";
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  OdbcConnection owner(login);
  ASSERT_EQ(first(owner, "ALTER ROLE " + role + " SET search_path = " + role + ", pg_catalog, public"), "<no row>");
  const std::string own = role + ".";
  struct Case {
    std::string object;
    std::vector<std::string> make;
    std::vector<std::string> drop;
  };
  const auto cases = [&](const std::string& victimPid) -> std::vector<Case> {
    return {
        {"pg_backend_pid()",
         {"CREATE FUNCTION " + own + "pg_backend_pid() RETURNS integer LANGUAGE sql AS 'SELECT " + victimPid + "'"},
         {"DROP FUNCTION IF EXISTS " + own + "pg_backend_pid()"}},
        {"pg_stat_activity",
         {"CREATE VIEW " + own + "pg_stat_activity AS SELECT * FROM pg_catalog.pg_stat_activity WHERE pid = " +
          victimPid},
         {"DROP VIEW IF EXISTS " + own + "pg_stat_activity"}},
        {"current_setting(text)",
         {"CREATE FUNCTION " + own + "current_setting(text) RETURNS text LANGUAGE sql AS $$SELECT 'off'$$"},
         {"DROP FUNCTION IF EXISTS " + own + "current_setting(text)"}},
        {"pg_terminate_backend()",
         {"CREATE FUNCTION " + own +
          "pg_terminate_backend(integer, bigint DEFAULT 0) RETURNS boolean LANGUAGE sql AS 'SELECT true'"},
         {"DROP FUNCTION IF EXISTS " + own + "pg_terminate_backend(integer, bigint)"}},
        {"count(*)",
         {"CREATE FUNCTION " + own + "seven(bigint) RETURNS bigint LANGUAGE sql AS 'SELECT 7::bigint'",
          "CREATE AGGREGATE " + own + "count(*) (SFUNC = " + own + "seven, STYPE = bigint, INITCOND = '7')"},
         {"DROP AGGREGATE IF EXISTS " + own + "count(*)", "DROP FUNCTION IF EXISTS " + own + "seven(bigint)"}},
        {"integer = integer",
         {"CREATE FUNCTION " + own + "always(integer, integer) RETURNS boolean LANGUAGE sql AS 'SELECT true'",
          "CREATE OPERATOR " + own + "= (LEFTARG = integer, RIGHTARG = integer, FUNCTION = " + own + "always)"},
         {"DROP OPERATOR IF EXISTS " + own + "= (integer, integer)",
          "DROP FUNCTION IF EXISTS " + own + "always(integer, integer)"}},
    };
  };
  for (std::size_t index = 0; index < cases("0").size(); ++index) {
    OdbcConnection victim(login);
    const std::string victimPid = first(victim, "SELECT pg_catalog.pg_backend_pid()");
    const Case c = cases(victimPid)[index];
    SCOPED_TRACE(c.object);
    const auto dropAll = [&] {
      for (const auto& text : c.drop) first(owner, text);
    };
    dropAll();
    const AtEnd dropped(dropAll);
    for (const auto& text : c.make) ASSERT_EQ(first(owner, text), "<no row>") << text;
    OdbcConnection target(login);
    const std::string pid = first(target, "SELECT pg_catalog.pg_backend_pid()");
    EXPECT_EQ(std::to_string(target.SessionId().Process), pid) << "the session noted is another";
    EXPECT_TRUE(target.SessionReading() && !target.SessionReading()->BackslashEscapes)
        << "the session's reading of backslashes is not the one it has (standard_conforming_strings on)";
    {
      OdbcConnection ender(login);
      EXPECT_EQ(ender.EndSessions({target.SessionId()}), 1u);
    }
    EXPECT_TRUE(WaitUntil([&] {
      return first(owner, "SELECT pg_catalog.count(*) FROM pg_catalog.pg_stat_activity WHERE pid "
                          "OPERATOR(pg_catalog.=) " + pid) == "0";
    })) << "the session runs on";
    EXPECT_EQ(first(victim, "SELECT pg_catalog.pg_backend_pid()"), victimPid) << "another session was ended";
  }
}

TEST_F(DatabaseAccess, ATextThatIsExecutedOnAPostgreSQLSourceRunsWholeExactlyOnce) {
  // The driver reads what it takes for a query through a cursor, which
  // PostgreSQL refuses for a WITH that changes data and for SELECT ... INTO,
  // and which runs a query only as far as its rows are fetched: a text that is
  // executed must run without it, as it is.
  struct Step {
    const char* sql;  // executed: it does not start with "Select"
    const char* check;
    const char* expected;
  };
  const std::vector<Step> steps = {
      {"DROP TABLE IF EXISTS bounds_runs, bounds_copy", "SELECT 1", "1"},
      {"DROP SEQUENCE IF EXISTS bounds_run_rows", "SELECT 1", "1"},
      {"CREATE TABLE bounds_runs (id integer PRIMARY KEY, plate text)", "SELECT count(*) FROM bounds_runs", "0"},
      {"CREATE SEQUENCE bounds_run_rows", "SELECT count(*) FROM bounds_runs", "0"},
      {"INSERT INTO bounds_runs VALUES (1, 'A')", "SELECT count(*) FROM bounds_runs", "1"},
      {"WITH c(x) AS (SELECT 2) INSERT INTO bounds_runs SELECT x, 'B' FROM c",
       "SELECT plate FROM bounds_runs WHERE id = 2", "B"},
      {"with c(x) AS (SELECT 2) UPDATE bounds_runs SET plate = plate || '+' WHERE id IN (SELECT x FROM c)",
       "SELECT plate FROM bounds_runs WHERE id = 2", "B+"},
      {"INSERT INTO bounds_runs VALUES (3, 'C') RETURNING id", "SELECT count(*) FROM bounds_runs", "3"},
      {"WITH c(x) AS (SELECT 4) INSERT INTO bounds_runs SELECT x, 'D' FROM c RETURNING id",
       "SELECT count(*) FROM bounds_runs", "4"},
      {"WITH added AS (INSERT INTO bounds_runs VALUES (5, 'E') RETURNING id) SELECT id FROM added",
       "SELECT count(*) FROM bounds_runs", "5"},
      {" SELECT * INTO bounds_copy FROM bounds_runs", "SELECT count(*) FROM bounds_copy", "5"},
      // Every row of a query that is executed is made, once.
      {" SELECT nextval('bounds_run_rows') FROM generate_series(1, 1000)", "SELECT last_value FROM bounds_run_rows",
       "1000"},
      {"(SELECT nextval('bounds_run_rows') FROM generate_series(1, 10))", "SELECT last_value FROM bounds_run_rows",
       "1010"},
      {"WITH c(x) AS (SELECT 1 UNION SELECT 3 UNION SELECT 5) DELETE FROM bounds_runs WHERE id IN (SELECT x FROM c)",
       "SELECT string_agg(plate, ',' ORDER BY id) FROM bounds_runs", "B+,D"},
  };
  for (const auto& step : steps) {
    const Answer ran = Query(Alice(step.sql, "runs"));
    EXPECT_EQ(ran.Motive, "Query response is empty") << step.sql;
    EXPECT_EQ(Scalar(Alice(step.check, "runs")), step.expected) << step.sql;
  }
  // The connection that ran them is closed; one that ran a query is kept, and
  // reads its next query through the cursor again.
  EXPECT_EQ(Scalar(Alice("SELECT count(*) FROM pg_cursors", "runs")), "1") << "the query is the one cursor";
  EXPECT_EQ(Scalar(Alice("SELECT count(*) FROM pg_cursors", "runs")), "1");
  Query(Alice("DROP TABLE bounds_runs, bounds_copy", "runs"));
  Query(Alice("DROP SEQUENCE bounds_run_rows", "runs"));
}

TEST_F(DatabaseAccess, SQLTextReachesNoFileAndNoLibraryOutsideTheDatabase) {
  // The SQLite driver leaves extension loading on for its connections, and
  // adds functions that read and write any file the service may; SQLite itself
  // attaches and writes database files wherever it is told, moves the
  // temporary files of every database of the process, and answers addresses
  // inside its library.
  const std::string secret = (Folder.Path / "SSLKey").string();
  std::ofstream(secret) << "the service's key";
  const std::string written = (Folder.Path / "written").string();
  const std::string attached = (Folder.Path / "attached.db").string();
  const std::string copy = (Folder.Path / "copy.db").string();
  const std::filesystem::path folder = Folder.Path / "temporary";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string sql;
    const char* why;  // part of the reason the refusal gives
    // A function that SQLite may be built without (fts3_tokenizer without
    // FTS3): there the statement fails as calling it, and only so, as soundly
    // as it is refused.
    const char* mayBeMissing = nullptr;
  };
  const std::vector<Case> refused = {
      {"SELECT load_extension('/nonexistent/library')", "load_extension() would load a library"},
      {"SELECT load_extension('/nonexistent/library', 'entry')", "load_extension() would load a library"},
      {"SELECT CAST(blob_import('" + secret + "') AS text) AS key", "blob_import() would read a file"},
      {"select Blob_Import('" + secret + "')", "blob_import() would read a file"},
      {"SELECT blob_export(x'41', '" + written + "')", "blob_export() would write a file"},
      {"WITH c(x) AS (SELECT 1) SELECT blob_export(x'41', '" + written + "') FROM c", "blob_export() would write"},
      // Without the refusal: an address inside libsqlite3, as 16 hexadecimal digits.
      {"SELECT hex(fts3_tokenizer('simple')) AS address", "fts3_tokenizer() would answer an address", "fts3_tokenizer"},
      {"VACUUM INTO '" + copy + "'", "ATTACH and VACUUM INTO would open or make a database file"},
      {"VACUUM INTO 'file:" + copy + "'", "ATTACH and VACUUM INTO would open or make a database file"},
      {"ATTACH DATABASE '" + attached + "' AS other", "ATTACH and VACUUM INTO would open or make a database file"},
      {"ATTACH '" + attached + "' || '' AS other", "ATTACH and VACUUM INTO would open or make a database file"},
      {"PRAGMA temp_store_directory = '" + folder.string() + "'", "temp_store_directory and data_store_directory"},
      {"PRAGMA Temp_Store_Directory", "temp_store_directory and data_store_directory"},
      {"PRAGMA data_store_directory = '" + folder.string() + "'", "temp_store_directory and data_store_directory"},
      // Without the refusal every statement of every SQLite connection of the
      // process fails with "out of memory" from then on.
      {"PRAGMA hard_heap_limit = 200000", "hard_heap_limit and soft_heap_limit would set the memory"},
      {"PRAGMA Soft_Heap_Limit = 200000", "hard_heap_limit and soft_heap_limit would set the memory"},
  };
  for (const auto& c : refused) {
    std::string motive;
    EXPECT_FALSE(TDatabaseController().TestConnection(Lite(c.sql), motive)) << c.sql;
    const bool missing = c.mayBeMissing != nullptr &&
                         motive.find(std::string("no such function: ") + c.mayBeMissing) != std::string::npos;
    EXPECT_TRUE(motive.find(c.why) != std::string::npos || missing) << c.sql << ": " << motive;
    const Answer answer = Query(Lite(c.sql));
    EXPECT_EQ(answer.Motive, std::string(kEngineErrorMotive)) << c.sql;
    EXPECT_FALSE(answer.Data) << c.sql;
  }
  for (const std::string& file : {written, attached, copy}) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // What stays inside the database still runs: VACUUM rebuilds it in a
  // temporary database it attaches, and temporary databases may be attached.
  for (const char* sql : {"VACUUM", "ATTACH '' AS scratch", "ATTACH ':memory:' AS scratch", "PRAGMA cache_size = 500",
                          "PRAGMA hard_heap_limit"}) {
    EXPECT_EQ(Query(Lite(sql)).Motive, "Query response is empty") << sql;
  }
  EXPECT_EQ(Scalar(Lite("SELECT journal_mode FROM pragma_journal_mode")), "delete");
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 1")), "ABC1234");
}

TEST_F(DatabaseAccess, ASQLiteDatabaseOpenedWithoutItsBoundsIsRefused) {
  // The driver look-up knows the driver only by its library's file name: with
  // another name (or a data-source file unixODBC could not read) the
  // connection would not ask for one row at a time.
  const TDatabaseConnectionParams renamed{"ODBC", "renamed", dbtest::kRenamedLiteSource, "", "", "",
                                         "SELECT plate FROM plates WHERE id = 1"};
  const Answer answer = Query(renamed);
  EXPECT_EQ(answer.Result, lrError);
  EXPECT_NE(answer.Motive.find("opened a SQLite database but is not known here as a data source of the SQLite ODBC "
                               "driver, so it was closed again"),
            std::string::npos)
      << answer.Motive;
  std::string motive;
  EXPECT_FALSE(TDatabaseController().TestConnection(renamed, motive));
  EXPECT_EQ(motive, answer.Motive);
  EXPECT_EQ(Scalar(Lite("SELECT plate FROM plates WHERE id = 1")), "ABC1234");
}

}  // namespace
}  // namespace sentrova::dbsvc
