// The translation of ODBC escapes (PostgreSQLEscapes.h) against the real
// driver and server: each text of escapes-corpus.txt goes through psqlODBC as
// it is and, where it is translated, as its translation, in a session of the
// fixture's server that logs every statement it gets (log_statement). What
// the server got of the text is the translation (but the names the
// translation qualifies), and of the translation the translation itself: the
// driver finds nothing in it to rewrite. A text that is not translated
// reaches the server as it is.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "database_service/Odbc.h"
#include "database_service/PostgreSQLEscapes.h"
#include "tests/support/PostgresFixture.h"
#include "tests/support/Waiting.h"

namespace sentrova::dbsvc {
namespace {

using TOutcome = TPostgreSQLEscapes::TOutcome;

std::vector<std::string> EscapesCorpusTexts() {
  std::ifstream in(std::string(PLATEWISE_SOURCE_DIR) + "/tests/database_service/escapes-corpus.txt");
  std::vector<std::string> texts;
  std::string line;
  std::string text;
  bool any = false;
  while (std::getline(in, line)) {
    if (line == "----") {
      texts.push_back(text);
      text.clear();
      any = false;
      continue;
    }
    text += (any ? "\n" : "") + line;
    any = true;
  }
  if (any) texts.push_back(text);
  return texts;
}

// The statements the server logged for the session of backend pid, in order
// (a statement of several lines is logged with a tab after each line break).
std::vector<std::string> EscapesLoggedStatements(const std::string& log, const std::string& pid) {
  std::vector<std::string> statements;
  std::istringstream in(log);
  std::string line;
  const std::string ours = " [" + pid + "] LOG:  statement: ";
  bool inOurs = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '\t') {
      if (inOurs) statements.back() += "\n" + line.substr(1);
      continue;
    }
    const std::size_t at = line.find(ours);
    inOurs = at != std::string::npos;
    if (inOurs) statements.push_back(line.substr(at + ours.size()));
  }
  return statements;
}

// The driver's text and the translation's, compared but for what the
// translation qualifies: "pg_catalog." and OPERATOR(...) go, and so do the
// blanks beside the operators + - * / (the driver writes some without).
std::string EscapesUnqualified(std::string text) {
  for (std::size_t at = text.find("OPERATOR(pg_catalog."); at != std::string::npos;
       at = text.find("OPERATOR(pg_catalog.", at)) {
    const std::size_t close = text.find(')', at);
    text = text.substr(0, at) + text.substr(at + 20, close - at - 20) + text.substr(close + 1);
  }
  for (std::size_t at = text.find("pg_catalog."); at != std::string::npos; at = text.find("pg_catalog.", at)) {
    text.erase(at, 11);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto op = [&](std::size_t j) {
      return j < text.size() && std::string_view("+-*/").find(text[j]) != std::string_view::npos;
    };
    if (text[i] == ' ' && ((i > 0 && op(i - 1)) || op(i + 1))) continue;
    out += text[i];
  }
  return out;
}

TEST(PostgreSQLEscapesDriver, TheDriverSendsEachTextAsItsTranslationAndTheTranslationAsItIs) {
  const std::string folder = sentrova::testing::PostgresFixtureFolder();
  OdbcConnection connection("Driver=" PLATEWISE_ODBC_DRIVER_DIR "/psqlodbcw.so;Servername=" + folder +
                            ";Port=" + std::to_string(sentrova::testing::PostgresFixturePort()) +
                            ";Database=lpr;Username=platewise_admin");
  // As a text the service executes is sent: not through the driver's cursor.
  connection.SetResultsBounded(false);
  const auto run = [&](const std::string& sql) {
    try {
      OdbcStatement statement(connection);
      statement.ExecDirect(sql);
      if (statement.ColumnCount() == 0 || !statement.Fetch()) return std::string();
      return statement.GetText(1, 256).value_or(std::string());
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  run("SET log_statement = 'all'");
  const std::string pid = run("SELECT pg_backend_pid()");
  ASSERT_FALSE(pid.empty() || pid.starts_with("error")) << pid;

  const std::vector<std::string> texts = EscapesCorpusTexts();
  ASSERT_GT(texts.size(), 40u);
  struct Sent {
    std::string text;
    TPostgreSQLEscapes translation;
  };
  std::vector<Sent> sent;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    Sent one{texts[n], TranslatePostgreSQLEscapes(texts[n], connection.SessionReading())};
    run("SELECT 'escapes corpus " + std::to_string(n) + " text'");
    run(one.text);
    if (one.translation.Outcome == TOutcome::Translated) {
      run("SELECT 'escapes corpus " + std::to_string(n) + " translation'");
      run(one.translation.Text);
    }
    sent.push_back(std::move(one));
  }
  const std::string end = "SELECT 'escapes corpus end'";
  run(end);

  std::vector<std::string> logged;
  ASSERT_TRUE(sentrova::testing::WaitUntil([&] {
    std::ifstream log(folder + "/server.log");
    std::ostringstream all;
    all << log.rdbuf();
    logged = EscapesLoggedStatements(all.str(), pid);
    return !logged.empty() && logged.back() == end;
  })) << "the server's log holds the session's statements";
  // What the server got after each mark, up to the next.
  std::map<std::string, std::vector<std::string>> after;
  std::string mark;
  for (const std::string& statement : logged) {
    if (statement.starts_with("SELECT 'escapes corpus ")) {
      mark = statement;
      continue;
    }
    if (!mark.empty()) after[mark].push_back(statement);
  }
  std::size_t translated = 0;
  std::size_t unchanged = 0;
  for (std::size_t n = 0; n < sent.size(); ++n) {
    const Sent& one = sent[n];
    const auto& ofText = after["SELECT 'escapes corpus " + std::to_string(n) + " text'"];
    switch (one.translation.Outcome) {
      case TOutcome::Unchanged:
        ++unchanged;
        EXPECT_EQ(ofText, std::vector<std::string>{one.text}) << "sent as it is: " << one.text;
        break;
      case TOutcome::Translated: {
        ++translated;
        ASSERT_EQ(ofText.size(), 1u) << "the driver sent: " << one.text;
        EXPECT_EQ(EscapesUnqualified(ofText.front()), EscapesUnqualified(one.translation.Text))
            << one.text << "\n  the driver sent: " << ofText.front() << "\n  translated:      "
            << one.translation.Text;
        EXPECT_EQ(after["SELECT 'escapes corpus " + std::to_string(n) + " translation'"],
                  std::vector<std::string>{one.translation.Text})
            << "the driver rewrote the translation of " << one.text;
        break;
      }
      case TOutcome::ReadersDisagree:
      case TOutcome::Refused:
        break;  // the unit tests say why; what the driver did of it is in the log
    }
  }
  // The corpus is read in the session's own reading (a refusal of every
  // text would compare nothing).
  EXPECT_GE(translated, 25u);
  EXPECT_GE(unchanged, 5u);
}

}  // namespace
}  // namespace sentrova::dbsvc
