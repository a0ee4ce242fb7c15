/*
 * Checks a request's advanced "NAME=VALUE" text against a per-driver table of allowed attributes,
 * then forces the values that limit how long the SQLite driver waits and how many rows either
 * driver builds. The kAllowedAttributes table drives lookup by full name or alias (FindAllowed)
 * and the list of names in refusal messages. Each entry's form decides which values HasForm
 * accepts and what FormText says about them. AllowedAdvancedAttributes must run first, because
 * BoundDriverWaits and BoundDriverResults match keys exactly by full name, which only its output
 * guarantees.
 */
#include "database_service/OdbcAdvancedAttributes.h"

#include <algorithm>
#include <cstdint>

#include "platform/AsciiText.h"

namespace sentrova::dbsvc {

namespace {

// OnlyOn, Stepped and Cursor all accept only "1" and differ only in the explanation FormText gives
// when a value is refused.
enum class TValueForm {
  Flag,     // 0 or 1
  OnlyOn,   // 1
  Stepped,  // 1: the SQLite driver makes one row at a time
  Cursor,   // 1: psqlODBC reads a query's rows through a cursor
  Number,   // 1 to 9 decimal digits
};

struct TAllowedAttribute {
  TOdbcDriverFamily Family;
  std::string_view Name;   // the name written into the connection string
  std::string_view Alias;  // the driver's short name for it; empty when it has none
  TValueForm Form;
};

// psqlODBC reads each of its settings under its full name or its two-character
// abbreviation (the form of its abbreviated connection strings), ignoring
// case. The SQLite ODBC driver reads only full names, ignoring case.
constexpr TAllowedAttribute kAllowedAttributes[] = {
    {TOdbcDriverFamily::PostgreSQL, "ReadOnly", "A0", TValueForm::OnlyOn},
    {TOdbcDriverFamily::PostgreSQL, "Fetch", "A7", TValueForm::Number},
    {TOdbcDriverFamily::PostgreSQL, "UseDeclareFetch", "B6", TValueForm::Cursor},
    {TOdbcDriverFamily::PostgreSQL, "MaxVarcharSize", "B0", TValueForm::Number},
    {TOdbcDriverFamily::PostgreSQL, "MaxLongVarcharSize", "B1", TValueForm::Number},
    {TOdbcDriverFamily::PostgreSQL, "TextAsLongVarchar", "B7", TValueForm::Flag},
    {TOdbcDriverFamily::PostgreSQL, "UnknownsAsLongVarchar", "B8", TValueForm::Flag},
    {TOdbcDriverFamily::PostgreSQL, "BoolsAsChar", "B9", TValueForm::Flag},
    {TOdbcDriverFamily::PostgreSQL, "KeepaliveTime", "D1", TValueForm::Number},
    {TOdbcDriverFamily::PostgreSQL, "KeepaliveInterval", "D2", TValueForm::Number},
    {TOdbcDriverFamily::SQLite, "Timeout", "", TValueForm::Number},
    {TOdbcDriverFamily::SQLite, "StepAPI", "", TValueForm::Stepped},
    {TOdbcDriverFamily::SQLite, "ShortNames", "", TValueForm::Flag},
    {TOdbcDriverFamily::SQLite, "LongNames", "", TValueForm::Flag},
    {TOdbcDriverFamily::SQLite, "NoWCHAR", "", TValueForm::Flag},
    {TOdbcDriverFamily::SQLite, "BigInt", "", TValueForm::Flag},
    {TOdbcDriverFamily::SQLite, "JDConv", "", TValueForm::Flag},
};

// Linear search over the family's entries, matching the full name or the alias while ignoring
// ASCII case, so "fetch" and "a7" both find Fetch; Unknown has no entries and always gets nullptr.
const TAllowedAttribute* FindAllowed(TOdbcDriverFamily family, std::string_view key) {
  for (const auto& allowed : kAllowedAttributes) {
    if (allowed.Family != family) continue;
    if (platform::SameTextAscii(key, allowed.Name)) return &allowed;
    // The emptiness check keeps an empty key from matching an SQLite entry, whose alias is empty.
    if (!allowed.Alias.empty() && platform::SameTextAscii(key, allowed.Alias)) return &allowed;
  }
  return nullptr;
}

std::string DriverName(TOdbcDriverFamily family) {
  return family == TOdbcDriverFamily::PostgreSQL ? "the PostgreSQL ODBC driver" : "the SQLite ODBC driver";
}

// Number allows at most 9 digits, so the largest value, 999999999, cannot overflow the int64
// accumulation in BoundDriverWaits; leading zeros pass, so "007" is accepted.
bool HasForm(std::string_view value, TValueForm form) {
  switch (form) {
    case TValueForm::Flag:
      return value == "0" || value == "1";
    case TValueForm::OnlyOn:
    case TValueForm::Stepped:
    case TValueForm::Cursor:
      return value == "1";
    case TValueForm::Number:
      return !value.empty() && value.size() <= 9 &&
             std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

std::string FormText(TValueForm form) {
  switch (form) {
    case TValueForm::Flag:
      return "0 or 1";
    case TValueForm::OnlyOn:
      return "1 (a data source set read-only stays so)";
    case TValueForm::Stepped:
      return "1 (the driver makes one row at a time, never the whole result set)";
    case TValueForm::Cursor:
      return "1 (the driver reads a query's rows through a cursor, never the whole result set at once)";
    case TValueForm::Number:
      return "a whole number of at most 9 digits";
  }
  return {};
}

}  // namespace

// Only the part after the last '/' is lowercased and compared: "/usr/lib/psqlodbcw.so" gives
// PostgreSQL, and an empty path gives Unknown.
TOdbcDriverFamily OdbcDriverFamilyOfLibrary(std::string_view library) {
  const std::size_t slash = library.rfind('/');
  const std::string file =
      platform::ToLowerAscii(slash == std::string_view::npos ? library : library.substr(slash + 1));
  if (file.starts_with("psqlodbc")) return TOdbcDriverFamily::PostgreSQL;
  if (file.starts_with("libsqlite3odbc") || file.starts_with("libsqliteodbc")) return TOdbcDriverFamily::SQLite;
  return TOdbcDriverFamily::Unknown;
}

TOdbcDriverFamily OdbcDataSourceDriverFamily(std::string_view dataSource) {
  return OdbcDriverFamilyOfLibrary(OdbcDataSourceDriverLibrary(dataSource));
}

std::vector<OdbcAttribute> AllowedAdvancedAttributes(TOdbcDriverFamily family, std::string_view text) {
  std::vector<OdbcAttribute> attributes;
  std::vector<const TAllowedAttribute*> seen;
  for (auto& attribute : ParseOdbcAttributes(text)) {
    const TAllowedAttribute* allowed = FindAllowed(family, attribute.Key);
    // An Unknown family has an empty list, so every key lands here and gets a message saying no
    // advanced parameters are taken at all, rather than "takes only none".
    if (allowed == nullptr && family == TOdbcDriverFamily::Unknown) {
      throw EConnectionStringError("The advanced parameters may not set " + attribute.Key +
                                   ": only data sources of the PostgreSQL and SQLite ODBC drivers take advanced "
                                   "parameters");
    }
    if (allowed == nullptr) {
      throw EConnectionStringError("The advanced parameters may not set " + attribute.Key + ": " + DriverName(family) +
                                   " takes only " + AllowedAdvancedAttributeNames(family));
    }
    // Duplicates are compared by table entry, not by key text, so "Fetch=1;a7=2" is refused as
    // setting Fetch twice.
    if (std::find(seen.begin(), seen.end(), allowed) != seen.end()) {
      throw EConnectionStringError("The advanced parameters set " + std::string(allowed->Name) + " twice");
    }
    // The form check runs after the duplicate check, so a repeated attribute is reported as
    // repeated even when its value is also malformed.
    if (!HasForm(attribute.Value, allowed->Form)) {
      throw EConnectionStringError("The advanced parameter " + attribute.Key + " must be " + FormText(allowed->Form));
    }
    seen.push_back(allowed);
    // The key is rewritten to the table's full name, which the later Bound functions depend on.
    attributes.push_back({std::string(allowed->Name), std::move(attribute.Value)});
  }
  return attributes;
}

std::string AllowedAdvancedAttributeNames(TOdbcDriverFamily family) {
  std::string names;
  for (const auto& allowed : kAllowedAttributes) {
    if (allowed.Family != family) continue;
    if (!names.empty()) names += ", ";
    names += allowed.Name;
    if (!allowed.Alias.empty()) names += " (" + std::string(allowed.Alias) + ")";
  }
  return names.empty() ? "none" : names;
}

void BoundDriverWaits(TOdbcDriverFamily family, std::string_view storedTimeout, std::chrono::milliseconds loginTimeout,
                      std::vector<OdbcAttribute>& attributes) {
  if (family != TOdbcDriverFamily::SQLite) return;
  // The bound is loginTimeout in ms, raised to at least 1, so a zero or negative login time-out
  // still yields Timeout=1.
  const std::int64_t bound = std::max<std::int64_t>(loginTimeout.count(), 1);
  // A whole number of milliseconds within 1..bound, else the bound.
  const auto bounded = [bound](std::string_view text) {
    if (!HasForm(text, TValueForm::Number)) return bound;
    std::int64_t value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value >= 1 && value <= bound ? value : bound;
  };
  const auto given = std::find_if(attributes.begin(), attributes.end(),
                                  [](const OdbcAttribute& attribute) { return attribute.Key == "Timeout"; });
  if (given != attributes.end()) {
    given->Value = std::to_string(bounded(given->Value));
  } else {
    // A missing Timeout falls back to the stored one, trimmed and bounded the same way; an empty
    // stored value fails HasForm and yields the bound.
    attributes.push_back({"Timeout", std::to_string(bounded(platform::TrimBlanks(storedTimeout)))});
  }
}

void BoundDriverResults(TOdbcDriverFamily family, std::vector<OdbcAttribute>& attributes) {
  // Each attribute with the value it must have.
  std::vector<OdbcAttribute> bounds;
  if (family == TOdbcDriverFamily::SQLite) bounds = {{"StepAPI", "1"}};
  // Fetch is forced to 1, so Fetch=100 becomes Fetch=1.
  if (family == TOdbcDriverFamily::PostgreSQL) bounds = {{"UseDeclareFetch", "1"}, {"Fetch", "1"}};
  for (auto& bound : bounds) {
    // An exact, case-sensitive key match, which finds the attribute only because
    // AllowedAdvancedAttributes wrote full names.
    const auto given = std::find_if(attributes.begin(), attributes.end(),
                                    [&](const OdbcAttribute& attribute) { return attribute.Key == bound.Key; });
    if (given != attributes.end()) {
      given->Value = std::move(bound.Value);
    } else {
      // Missing bounds are appended after the given attributes, in the order listed above, e.g.
      // UseDeclareFetch before Fetch.
      attributes.push_back(std::move(bound));
    }
  }
}

}  // namespace sentrova::dbsvc
