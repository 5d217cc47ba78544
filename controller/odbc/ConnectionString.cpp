#include "controller/odbc/ConnectionString.h"

#include <charconv>
#include <optional>

#include "controller/odbc/DatabaseError.h"
#include "controller/odbc/SqlText.h"
#include "platform/Error.h"

namespace korvan::odbc {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameTextAscii(text.substr(text.size() - suffix.size()), suffix);
}

// "ODBC Driver 18 for SQL Server" -> 18.
std::optional<int> OdbcDriverVersion(std::string_view name) {
  constexpr std::string_view head = "ODBC Driver ", tail = " for SQL Server";
  if (!StartsWithNoCase(name, head) || !EndsWithNoCase(name, tail) ||
      name.size() <= head.size() + tail.size()) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  int v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

struct Line {
  std::string name, value;
};

std::vector<Line> Split(const std::vector<std::string>& params) {
  std::vector<Line> lines;
  for (const std::string& p : params) {
    std::size_t eq = p.find('=');
    if (eq == std::string::npos) {
      if (!Trim(p).empty()) lines.push_back({Trim(p), ""});
      continue;
    }
    lines.push_back({Trim(std::string_view(p).substr(0, eq)), p.substr(eq + 1)});
  }
  return lines;
}

}  // namespace

std::string ChooseSqlServerDriver(const std::vector<std::string>& installed) {
  std::string best;
  int bestRank = -1;
  auto consider = [&](const std::string& name, int rank) {
    if (rank > bestRank) {
      bestRank = rank;
      best = name;
    }
  };
  for (const std::string& name : installed) {
    if (auto v = OdbcDriverVersion(name)) {
      consider(name, 1000 + *v);
    } else if (StartsWithNoCase(name, "SQL Server Native Client ")) {
      // "11.0" ranks above "10.0".
      int major = 0;
      std::string_view ver = std::string_view(name).substr(25);
      std::from_chars(ver.data(), ver.data() + ver.size(), major);
      consider(name, 500 + major);
    } else if (SameTextAscii(name, kFreeTds)) {
      consider(name, 100);
    } else if (SameTextAscii(name, "SQL Server")) {
      consider(name, 1);
    }
  }
  return best;
}

std::string ConnectionValue(std::string_view value, bool freeTds) {
  bool plain = value.find_first_of(";{}") == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}' && !freeTds) out += '}';
  }
  out += '}';
  return out;
}

std::string ParamValue(const std::vector<std::string>& params, std::string_view name) {
  for (const Line& line : Split(params)) {
    if (SameTextAscii(line.name, name)) return line.value;
  }
  return "";
}

namespace {

bool MicrosoftDriver(std::string_view driver) {
  return OdbcDriverVersion(driver).has_value() || StartsWithNoCase(driver, "SQL Server Native Client ");
}

}  // namespace

bool AsksForTls(std::string_view driver) {
  return SameTextAscii(driver, kFreeTds) || MicrosoftDriver(driver);
}

ServerAddress SplitServer(std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return {std::string(value), ""};
  return {Trim(value.substr(0, comma)), Trim(value.substr(comma + 1))};
}

std::string BuildConnectionString(std::string_view driver, const std::vector<std::string>& params,
                                  TlsMode tls) {
  const bool freeTds = SameTextAscii(driver, kFreeTds);
  const bool microsoft = MicrosoftDriver(driver);
  if (tls == TlsMode::Strict && !AsksForTls(driver)) {
    throw DatabaseError("The ODBC driver \"" + std::string(driver) +
                        "\" cannot check the server's certificate, which this build requires: "
                        "install ODBC Driver 18 for SQL Server");
  }
  // The driver name is always braced: drivers are registered with blanks.
  std::string out = "DRIVER={";
  for (char c : driver) {
    out += c;
    if (c == '}') out += '}';
  }
  out += "}";
  // FreeTDS ends every value with ";" (TDS_Version comes last): it misreads a
  // braced value at the very end of the string.
  auto add = [&out, freeTds](std::string_view key, std::string_view value) {
    // FreeTDS (Debian 12's 1.3) ends a braced value at its first "};" and
    // reads "}}" as two braces: such a value cannot be written for it, and
    // cut short, the rest would be read as settings of their own.
    if (freeTds && value.find("};") != std::string_view::npos) {
      throw plat::Exception("The connection setting " + std::string(key) +
                            " holds \"};\", which the FreeTDS driver cannot read");
    }
    out += ';';
    out += key;
    out += '=';
    out += ConnectionValue(value, freeTds);
  };
  bool hasPort = false;
  for (const Line& line : Split(params)) {
    const std::string& n = line.name;
    if (SameTextAscii(n, "DriverID")) continue;
    if (SameTextAscii(n, "Server")) {
      const auto [host, port] = SplitServer(line.value);
      if (freeTds && tls == TlsMode::Strict) {
        // Host, port and CA file come from the section; "SERVER" would
        // bypass it.
        add("SERVERNAME", kFreeTdsStrictSection);
        hasPort = true;
      } else if (freeTds) {
        add("SERVER", host);
        if (!port.empty()) {
          add("PORT", port);
          hasPort = true;
        }
      } else {
        add("SERVER", port.empty() ? host : host + "," + port);
      }
    } else if (SameTextAscii(n, "Database")) {
      add("DATABASE", line.value);
    } else if (SameTextAscii(n, "User_Name")) {
      add("UID", line.value);
    } else if (SameTextAscii(n, "Password")) {
      add("PWD", line.value);
    } else if (SameTextAscii(n, "MARS")) {
      if (!freeTds && SameTextAscii(Trim(line.value), "yes")) add("MARS_Connection", "yes");
    } else {
      add(n, line.value);
    }
  }
  if (freeTds) {
    if (!hasPort) add("PORT", "1433");
    add("Encryption", tls == TlsMode::Request ? "request" : "require");
    add("TDS_Version", "7.4");
  }
  // Every SQL Server can encrypt, with a certificate of its own making when
  // none was installed: only a strict build asks for one that chains to a
  // trusted root.
  if (microsoft) {
    add("Encrypt", "yes");
    add("TrustServerCertificate", tls == TlsMode::Strict ? "no" : "yes");
  }
  return out;
}

}  // namespace korvan::odbc
