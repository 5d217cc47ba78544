/*
 * Reads the controller setting into ODBC parameter lines, refusing any keyword that would loosen
 * the TLS check or reach the server by another road. It also runs the queries on Login and
 * Downloads_Client. A Registry holds one shared connection set to strict TLS. Each query method
 * connects lazily through Open, so the first query connects and later ones reuse the link. Insert
 * sends its rows in batches and returns their Ids in the order given.
 */
#include "publisher/Registry.h"

#include "controller/odbc/ConnectionString.h"
#include "platform/Error.h"
#include "platform/PathText.h"
#include "publisher/ControllerLink.h"
#include "publisher/LocalFile.h"

namespace korvan::publisher {
namespace {

using odbc::Parameter;

// Does not trim '\n', which ParseSetting uses as a separator; '\r' goes so that CRLF lines read
// like LF ones.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Each connection gets its rows in batches of this many (two values each,
// within the server's 2,100 parameters of one request).
constexpr std::size_t kRowsPerBatch = 400;

}  // namespace

// "Server=h;Password={a;b}}c}" gives "Server=h" and "Password=a;b}c". Every name is checked only
// after all parts are read.
std::vector<std::string> Registry::ParseSetting(std::string_view text) {
  std::vector<std::string> params;
  std::size_t i = 0;
  while (i < text.size()) {
    // One "name=value" up to ';' or a line's end.
    const std::size_t start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ';' && text[i] != '\n') ++i;
    const std::string name = Trimmed(text.substr(start, i - start));
    // A blank part, as in ";;" or a trailing newline, is skipped without counting. The ordinal in
    // the message counts only the parts read so far, plus one.
    if (i >= text.size() || text[i] != '=') {
      // The part is not echoed: it may well be a password that lost its name.
      if (!name.empty())
        throw plat::Exception("The controller setting's part " + std::to_string(params.size() + 1) +
                              " has no '=': write each as Name=value, separated by ';'");
      ++i;
      continue;
    }
    ++i;  // '='
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string value;
    if (i < text.size() && text[i] == '{') {
      for (++i;; ++i) {
        if (i >= text.size())
          throw plat::Exception("The controller setting's value of " + name + " has no closing '}'");
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        value += text[i];
      }
      // After the closing brace only blanks may come before ';' or the line's end.
      while (i < text.size() && text[i] != ';' && text[i] != '\n') {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
          throw plat::Exception("The controller setting has text after the braced value of " + name);
        ++i;
      }
    } else {
      const std::size_t from = i;
      while (i < text.size() && text[i] != ';' && text[i] != '\n') ++i;
      value = Trimmed(text.substr(from, i - from));
    }
    if (i < text.size()) ++i;  // ';' or '\n'
    // Raised only after the value is read, so "=x" fails here rather than in the loop's first
    // branch.
    if (name.empty()) throw plat::Exception("The controller setting has a value without a name");
    params.push_back(name + "=" + value);
  }
  // Names and values are compared lower-cased, so "ENCRYPT=No" and "Encrypt=no" are refused alike.
  for (const std::string& line : params) {
    const std::string name = plat::path::LowerAscii(line.substr(0, line.find('=')));
    const std::string value = plat::path::LowerAscii(Trimmed(line.substr(line.find('=') + 1)));
    // The publisher sets the link's TLS itself, always checked: a keyword
    // that would loosen it, or reach the server by another road than the
    // one checked (another section, data source or driver), is refused.
    const bool weakens = (name == "encrypt" && value != "yes" && value != "true" && value != "mandatory" &&
                          value != "strict") ||
                         (name == "trustservercertificate" && value != "no" && value != "false") ||
                         (name == "encryption" && value != "require") || name == "hostnameincertificate" ||
                         name == "servername" || name == "dsn" || name == "filedsn" || name == "driver" ||
                         name == "address";
    if (weakens)
      throw plat::Exception(
          "The controller setting's " + line.substr(0, line.find('=')) +
          "= would weaken or bypass the link's TLS, which the publisher always has checked: "
          "leave it out (a controller with a certificate of its own making is trusted with "
          "--controller-ca FILE)");
  }
  // Raises when ParamValue gives nothing for Server or Database, whatever else is present.
  for (const char* needed : {"Server", "Database"}) {
    if (odbc::ParamValue(params, needed).empty())
      throw plat::Exception(std::string("The controller setting names no ") + needed + "=");
  }
  return params;
}

// Strict TLS is set after the parameters. ParseSetting has already refused any keyword in them
// that could loosen it.
Registry::Registry(std::vector<std::string> params) : connection_(std::make_shared<odbc::Connection>()) {
  connection_->Params = std::move(params);
  connection_->LoginTimeout = 15;
  connection_->QueryTimeout = 60;
  connection_->Tls = odbc::TlsMode::Strict;
}

void Registry::TrustCertificates(const std::optional<std::filesystem::path>& caFile,
                                 const std::filesystem::path& folder) {
  if (caFile) OpenToRead(*caFile);  // named now, rather than in the driver's words
  const std::string driver = connection_->Driver();
  // Only FreeTDS is given a section, built from the parameters and the CA path when there is one.
  // Another driver with no CA file needs nothing done.
  if (plat::path::EqualsNoCaseAscii(driver, odbc::kFreeTds)) {
    UseFreeTdsSection(
        folder, FreeTdsSection(connection_->Params, caFile ? std::optional(Utf8Of(*caFile)) : std::nullopt));
  } else if (caFile) {
    throw plat::Exception(
        "The ODBC driver \"" + driver +
        "\" checks the controller's certificate against the system's trusted roots and cannot "
        "be given a file of certificates: add the certificate to them, and leave out "
        "--controller-ca");
  }
}

std::string Registry::Describe() const {
  return "database " + odbc::ParamValue(connection_->Params, "Database") + " on " +
         odbc::ParamValue(connection_->Params, "Server");
}

// Safe to call before every query: a connection already open is kept.
void Registry::Open() {
  if (!connection_->Connected()) connection_->Open();
}

// Returns nullopt when no login has the passcode. With several, the Id of the first row read is
// returned.
std::optional<std::int32_t> Registry::LoginOfPassCode(const std::string& passCode) {
  Open();
  odbc::Query q(*connection_);
  q.SetSQL("SELECT Id FROM Login WHERE PassCode = ?");
  q.SetParams({Parameter::Text(passCode)});
  q.Open();
  if (q.IsEmpty()) return std::nullopt;
  return q.FieldByName("Id").AsInteger();
}

bool Registry::LoginExists(std::int32_t id) {
  Open();
  odbc::Query q(*connection_);
  q.SetSQL("SELECT Id FROM Login WHERE Id = ?");
  q.SetParams({Parameter::Integer(id)});
  q.Open();
  return !q.IsEmpty();
}

std::vector<std::int32_t> Registry::LoginIds() {
  Open();
  odbc::Query q(*connection_);
  q.SetSQL("SELECT Id FROM Login");
  q.Open();
  std::vector<std::int32_t> ids;
  for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("Id").AsInteger());
  return ids;
}

// `since` is exclusive. With a login, rows of login 0, which are meant for every installation, are
// kept too.
std::vector<DownloadRow> Registry::Rows(std::int32_t since, std::optional<std::int32_t> login) {
  Open();
  odbc::Query q(*connection_);
  odbc::Parameters params{Parameter::Integer(since)};
  std::string sql = "SELECT Id, Id_Login, NomeArquivo FROM Downloads_Client WHERE Id > ?";
  if (login) {
    sql += " AND (Id_Login = 0 OR Id_Login = ?)";
    params.push_back(Parameter::Integer(*login));
  }
  q.SetSQL(sql + " ORDER BY Id");
  q.SetParams(params);
  q.Open();
  std::vector<DownloadRow> rows;
  for (q.First(); !q.Eof(); q.Next())
    rows.push_back({q.FieldByName("Id").AsInteger(), q.FieldByName("Id_Login").AsInteger(),
                    q.FieldByName("NomeArquivo").AsString()});
  return rows;
}

std::vector<std::int32_t> Registry::Insert(const std::vector<NewRow>& rows) {
  Open();
  std::vector<std::int32_t> ids;
  // At 400 rows of two values each, a request carries 800 parameters. For example, 900 rows go as
  // 400, 400 and 100, and their Ids are appended in that order. A failing batch raises after the
  // earlier ones were sent.
  for (std::size_t from = 0; from < rows.size(); from += kRowsPerBatch) {
    std::vector<odbc::Parameters> batch;
    for (std::size_t i = from; i < std::min(rows.size(), from + kRowsPerBatch); ++i)
      batch.push_back({Parameter::Integer(rows[i].LoginId), Parameter::Text(rows[i].Path)});
    const auto made = connection_->InsertReturningIds(
        "INSERT INTO Downloads_Client (Id_Login, NomeArquivo, DataCadastro) VALUES (?, ?, GETDATE())", batch);
    ids.insert(ids.end(), made.begin(), made.end());
  }
  return ids;
}

}  // namespace korvan::publisher
