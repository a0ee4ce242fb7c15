#include "database_service/MariaDBStatements.h"

#include <algorithm>
#include <vector>

#include "database_service/MariaDBLexer.h"
#include "database_service/SQLLexing.h"

namespace sentrova::dbsvc {

namespace {

std::size_t CountMariaDBStatementsByRules(std::string_view text, const TSQLSessionReading& reading,
                                         unsigned long serverVersion, TVersionedComments rules) {
  TMariaDBLexer lexer(text, reading, serverVersion, rules);
  return CountSplitStatements(text, false, [&](std::size_t i) { return lexer.Next(i); });
}

// Whether the first statement, so read, is LOAD DATA or LOAD XML with LOCAL
// among its words before INFILE. Empty statements before it are nothing.
bool MariaDBLoadsLocal(std::string_view text, const TSQLSessionReading& reading, unsigned long serverVersion,
                       TVersionedComments rules) {
  TMariaDBLexer lexer(text, reading, serverVersion, rules);
  std::size_t words = 0;
  std::size_t wordStart = 0;
  std::size_t wordEnd = std::string_view::npos;  // where the word being read would go on
  bool local = false;
  // Judges the word that ended; false when the statement is settled.
  const auto judge = [&](std::string_view word) {
    ++words;
    if (words == 1) return SQLStatementsSameWord(word, "load");
    if (words == 2) return SQLStatementsSameWord(word, "data") || SQLStatementsSameWord(word, "xml");
    if (SQLStatementsSameWord(word, "local")) local = true;
    return !SQLStatementsSameWord(word, "infile");
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';' && words == 0 && wordEnd == std::string_view::npos) {
      ++i;  // an empty statement
      continue;
    }
    const TSQLToken token = c == ';' ? TSQLToken{i + 1, true} : lexer.Next(i);
    const bool letter = token.Code && token.End == i + 1 && MariaDBIdentifierCharacter(c);
    if (letter && wordEnd == i) {
      wordEnd = token.End;  // the word goes on
    } else {
      if (wordEnd != std::string_view::npos && !judge(text.substr(wordStart, wordEnd - wordStart))) return local;
      wordEnd = std::string_view::npos;
      if (letter) {
        wordStart = i;
        wordEnd = token.End;
      } else if (token.Code && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
        return local;  // anything else among the words ends what is looked at
      }
    }
    i = token.End;
  }
  if (wordEnd != std::string_view::npos) judge(text.substr(wordStart, wordEnd - wordStart));
  return local && words >= 2;
}

// The most distinct versions a text's comments may name when the server's
// version is not known: each is a reading of its own, and a text of more
// counts as several.
constexpr std::size_t kMariaDBVersionsRead = 16;

// The server versions at which a text reads differently: 0 and every version
// its comments name (anywhere, strings included); nullopt beyond
// kMariaDBVersionsRead of them.
std::optional<std::vector<unsigned long>> MariaDBCommentVersions(std::string_view text) {
  std::vector<unsigned long> versions = {0};
  for (std::size_t at = text.find("/*"); at != std::string_view::npos; at = text.find("/*", at + 2)) {
    std::size_t content = at + 2;
    if (content < text.size() && text[content] == 'M') ++content;
    if (content >= text.size() || text[content] != '!') continue;
    const unsigned long version = MariaDBCommentVersion(text, content + 1).first;
    if (version != 0 && std::find(versions.begin(), versions.end(), version) == versions.end()) {
      if (versions.size() > kMariaDBVersionsRead) return std::nullopt;
      versions.push_back(version);
    }
  }
  return versions;
}

// The count in reading at the server's version, or, when it is not known, at
// every version the text's comments name under both servers' rules (the
// count changes only where a comment's version is passed).
std::size_t CountMariaDBStatementsAtVersion(std::string_view text, const TSQLSessionReading& reading) {
  if (reading.ServerVersion != 0) {
    return CountMariaDBStatementsByRules(text, reading, reading.ServerVersion, TVersionedComments::MariaDB);
  }
  const auto versions = MariaDBCommentVersions(text);
  if (!versions) return 2;
  std::size_t most = 0;
  for (const unsigned long version : *versions) {
    for (const auto rules : {TVersionedComments::MariaDB, TVersionedComments::MySQL}) {
      most = std::max(most, CountMariaDBStatementsByRules(text, reading, version, rules));
    }
  }
  return most;
}

}  // namespace

std::size_t CountMariaDBStatements(std::string_view text, const std::optional<TSQLSessionReading>& session) {
  if (session) return CountMariaDBStatementsAtVersion(text, *session);
  return std::max({CountMariaDBStatementsAtVersion(text, {true, false}),
                   CountMariaDBStatementsAtVersion(text, {true, true}),
                   CountMariaDBStatementsAtVersion(text, {false, false})});
}

std::string_view MariaDBDriverText(std::string_view text) {
  if (text.empty() || text.front() != '{') return text;
  std::size_t end = text.size();
  while (end > 1 && (SQLStatementsBlank(text[end - 1]) || text[end - 1] == ';')) --end;
  if (end < 2 || text[end - 1] != '}') return text;
  return text.substr(1, end - 2);
}

bool MariaDBLoadsClientFile(std::string_view sent, const std::optional<TSQLSessionReading>& session) {
  if (const std::string_view driverText = MariaDBDriverText(sent); driverText.size() != sent.size()) {
    if (MariaDBLoadsClientFile(driverText, session)) return true;
  }
  const std::string_view text = sent;
  const auto loads = [&](const TSQLSessionReading& reading) {
    if (reading.ServerVersion != 0) {
      return MariaDBLoadsLocal(text, reading, reading.ServerVersion, TVersionedComments::MariaDB);
    }
    // Not knowing the version: at each one the text's comments name, by
    // both servers' rules (as CountMariaDBStatementsAtVersion).
    const auto versions = MariaDBCommentVersions(text);
    if (!versions) return true;
    for (const unsigned long version : *versions) {
      for (const auto rules : {TVersionedComments::MariaDB, TVersionedComments::MySQL}) {
        if (MariaDBLoadsLocal(text, reading, version, rules)) return true;
      }
    }
    return false;
  };
  if (session) return loads(*session);
  return loads({true, false}) || loads({true, true}) || loads({false, false});
}

}  // namespace sentrova::dbsvc
