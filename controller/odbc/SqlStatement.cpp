/*
 * Scans SQL Server text for the few facts the data set needs, and writes statement text.
 * SqlLiteral writes a value as a T-SQL literal, and TableOfSelect finds the table after the first
 * FROM outside parentheses. SessionStatementKind tells whether the text is a lone USE or SET
 * DATEFORMAT, and SafeToRepeat whether it is a single SELECT with no word that changes anything.
 * InsertStatement writes an INSERT for a row's assigned columns. The scanners share the character
 * classes and quote handling at the top, where a doubled closing quote stands for one quote inside
 * the quoted part.
 */
#include "controller/odbc/SqlStatement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

#include "controller/odbc/SqlText.h"

namespace korvan::odbc {

namespace {

// `@`, `#` and `$` keep variable and temporary-table names in one word. Any byte from 0x80 up
// counts too, so UTF-8 letters stay inside words.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Space and every control character count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Index just past a quoted part that starts at i (', " or [); npos when it is
// never closed.
std::size_t QuotedEnd(std::string_view s, std::size_t i) {
  char close = s[i] == '[' ? ']' : s[i];
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == close) {
      // A doubled closer stands inside the quoted part, so 'it''s' is one literal and [a]]b] one
      // name.
      if (j + 1 < s.size() && s[j + 1] == close) {
        ++j;
        continue;
      }
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// An unclosed quote runs to the end of the text.
std::size_t SkipQuoted(std::string_view s, std::size_t i) { return std::min(QuotedEnd(s, i), s.size()); }

// The words of a text outside comments, upper-cased; a quoted literal or name
// is the word "'"; every other character that is not blank is a word of its
// own ("(", ";"). Nothing when a quote, bracket or comment is never closed.
std::optional<std::vector<std::string>> Words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsBlank(c)) {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      // A line comment runs to the newline, or to the end when there is none.
      i = std::min(s.find('\n', i), s.size());
    } else if (s.substr(i, 2) == "/*") {
      // Block comments nest.
      int depth = 0;
      do {
        if (s.substr(i, 2) == "/*") {
          ++depth, i += 2;
        } else if (s.substr(i, 2) == "*/") {
          --depth, i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < s.size());
      if (depth > 0) return std::nullopt;
    } else if (c == '\'' || c == '"' || c == '[') {
      i = QuotedEnd(s, i);
      if (i == std::string_view::npos) return std::nullopt;
      // Quoted contents never become words, so a keyword inside a string literal is not seen.
      words.emplace_back("'");
    } else if (IsWordChar(c)) {
      const std::size_t start = i;
      while (i < s.size() && IsWordChar(s[i])) ++i;
      // Upper-cased so it can be compared with the upper-case words of SafeToRepeat.
      words.push_back(UpperAscii(s.substr(start, i - start)));
    } else {
      // One word per character, so "<=" gives "<" and "=".
      words.emplace_back(1, c);
      ++i;
    }
  }
  return words;
}

}  // namespace

std::string SqlLiteral(const Value& value) {
  return std::visit(Overload{
                        [](std::monostate) { return std::string("NULL"); },
                        [](std::int64_t v) { return std::to_string(v); },
                        [](double v) {
                          // Infinity and NaN raise DataSetError.
                          if (!std::isfinite(v)) throw DataSetError("A non-finite number has no SQL literal");
                          char buf[64];
                          // to_chars without a format gives the shortest text that reads back to
                          // the same double.
                          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
                          std::string s(buf, end);
                          // A bare "1" would be an integer literal.
                          if (s.find_first_of(".e") == std::string::npos) s += ".0";
                          return s;
                        },
                        [](bool v) { return std::string(v ? "1" : "0"); },
                        // N: a literal without it is read in the database's code page,
                        // which lacks most of Unicode.
                        [](const std::string& v) { return "N" + QuotedStr(v); },
                        [](const DateTime& t) {
                          char buf[48];
                          // Written as ISO 8601 with a "T" and milliseconds, inside quotes.
                          std::snprintf(buf, sizeof buf, "'%04d-%02d-%02dT%02d:%02d:%02d.%03d'", t.Year,
                                        t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond);
                          return std::string(buf);
                        },
                        [](const Bytes& b) {
                          static const char* hex = "0123456789ABCDEF";
                          std::string s = "0x";
                          // Two upper-case hex digits per byte: bytes 0x0A and 0xFF give 0x0AFF.
                          for (unsigned char c : b.Data) {
                            s += hex[c >> 4];
                            s += hex[c & 15];
                          }
                          return s;
                        },
                    },
                    value);
}

std::string TableOfSelect(std::string_view s) {
  // Parentheses are counted so that a FROM inside a subquery or function call is passed over.
  int depth = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '[') {
      i = SkipQuoted(s, i);
    } else if (c == '(') {
      ++depth, ++i;
    } else if (c == ')') {
      --depth, ++i;
    } else if (IsWordChar(c)) {
      std::size_t start = i;
      while (i < s.size() && IsWordChar(s[i])) ++i;
      if (depth == 0 && SameTextAscii(s.substr(start, i - start), "from")) {
        while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
        // A name is words and bracketed parts joined by dots.
        std::size_t nameStart = i;
        while (i < s.size()) {
          if (s[i] == '[' || s[i] == '"') {
            // A quoted part keeps its brackets or quotes, so "FROM [dbo].[Orders] o" gives
            // "[dbo].[Orders]"; the alias after the blank is not part of the name.
            i = SkipQuoted(s, i);
          } else if (IsWordChar(s[i]) || s[i] == '.') {
            ++i;
          } else {
            break;
          }
        }
        return std::string(s.substr(nameStart, i - nameStart));
      }
    } else {
      ++i;
    }
  }
  // Empty when the text has no FROM outside parentheses; Query::Post refuses to insert then.
  return "";
}

SessionStatement SessionStatementKind(std::string_view sql) {
  std::size_t i = 0;
  auto blanks = [&] {
    const std::size_t start = i;
    while (i < sql.size() && IsBlank(sql[i])) ++i;
    // Reports whether anything was skipped, so the callers can require a gap between words.
    return i > start;
  };
  auto word = [&] {
    const std::size_t start = i;
    while (i < sql.size() && IsWordChar(sql[i])) ++i;
    return sql.substr(start, i - start);
  };
  // Nothing but blanks and one ";" may follow the statement.
  auto ends = [&] {
    blanks();
    if (i < sql.size() && sql[i] == ';') ++i;
    blanks();
    return i == sql.size();
  };
  blanks();
  const std::string_view verb = word();
  if (SameTextAscii(verb, "use")) {
    const bool gap = blanks();
    if (i < sql.size() && sql[i] == '[') {
      const std::size_t end = QuotedEnd(sql, i);
      // An unclosed bracket, or the empty name "[]", is no USE.
      if (end == std::string_view::npos || end == i + 2) return SessionStatement::None;
      i = end;
    } else if (!gap || word().empty()) {
      return SessionStatement::None;
    }
    // "use master ;" is a Use; "use a b" is None, since more than blanks and one ";" follow.
    return ends() ? SessionStatement::Use : SessionStatement::None;
  }
  // SET DATEFORMAT must be followed by a word, as in "set dateformat dmy".
  if (SameTextAscii(verb, "set") && blanks() && SameTextAscii(word(), "dateformat") && blanks() &&
      !word().empty()) {
    return ends() ? SessionStatement::DateFormat : SessionStatement::None;
  }
  return SessionStatement::None;
}

bool SafeToRepeat(std::string_view sql) {
  // A lone USE or SET DATEFORMAT counts as safe to repeat.
  if (SessionStatementKind(sql) != SessionStatement::None) return true;
  // Words that change something, or that begin a statement which may: none
  // of them can stand unquoted inside a plain SELECT.
  static const std::set<std::string, std::less<>> kChanges = {
      "INTO",   "INSERT",    "UPDATE",      "DELETE",        "MERGE",     "TRUNCATE",
      "EXEC",   "EXECUTE",   "CREATE",      "ALTER",         "DROP",      "USE",
      "SET",    "DECLARE",   "BEGIN",       "COMMIT",        "ROLLBACK",  "SAVE",
      "GRANT",  "REVOKE",    "DENY",        "BACKUP",        "RESTORE",   "DBCC",
      "KILL",   "SHUTDOWN",  "RECONFIGURE", "CHECKPOINT",    "WAITFOR",   "RAISERROR",
      "THROW",  "IF",        "WHILE",       "GOTO",          "RETURN",    "BULK",
      "ENABLE", "DISABLE",   "RECEIVE",     "CONVERSATION",  "WRITETEXT", "UPDATETEXT",
      "NEXT",   "OPENQUERY", "OPENROWSET",  "OPENDATASOURCE"};
  const std::optional<std::vector<std::string>> words = Words(sql);
  // An unclosed quote or comment, an empty text, or a first word other than SELECT is refused.
  if (!words || words->empty() || words->front() != "SELECT") return false;
  int depth = 0;
  // Starts at 1, so the word before always exists.
  for (std::size_t k = 1; k < words->size(); ++k) {
    const std::string& w = (*words)[k];
    if (w == "(") {
      ++depth;
    } else if (w == ")") {
      --depth;
    } else if (w == ";") {
      // A ";" is allowed only as the last word: "SELECT 1;" passes and "SELECT 1; SELECT 2" is
      // refused.
      return k + 1 == words->size();
    } else if (kChanges.contains(w)) {
      return false;
    } else if (w == "SELECT" && depth == 0) {
      // Outside parentheses only a set operator joins two SELECTs into one
      // statement; otherwise a second statement begins here.
      const std::string& before = (*words)[k - 1];
      // In "SELECT a FROM t UNION ALL SELECT b FROM u" the word before the second SELECT is ALL,
      // so it passes; "SELECT 1 SELECT 2" is refused.
      if (before != "UNION" && before != "ALL" && before != "EXCEPT" && before != "INTERSECT") return false;
    }
  }
  return true;
}

std::string InsertStatement(std::string_view table, const std::vector<FieldDef>& fields, const Row& row,
                            const std::vector<bool>& assigned) {
  std::string names, values;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A field beyond the end of `assigned` counts as unassigned. `row` needs an entry for every
    // assigned field.
    if (i >= assigned.size() || !assigned[i]) continue;
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += QuotedName(fields[i].Name);
    // Values are written into the text as literals; none is bound as a parameter.
    values += SqlLiteral(row[i]);
  }
  // With no assigned column the table's defaults fill the whole row.
  if (names.empty()) return "INSERT INTO " + std::string(table) + " DEFAULT VALUES";
  return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + values + ")";
}

}  // namespace korvan::odbc
