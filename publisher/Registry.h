#pragma once
// The controller's side of publishing: the rows that tell installations which
// files to fetch (Downloads_Client), and the logins they may name.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/odbc/Connection.h"

namespace korvan::publisher {

struct DownloadRow {
  std::int32_t Id = 0;
  std::int32_t LoginId = 0;
  std::string Path;  // NomeArquivo, UTF-8
};

// A row to insert.
struct NewRow {
  std::int32_t LoginId = 0;
  std::string Path;
};

class Registry {
 public:
  // "Server=host,port;Database=...;User_Name=...;Password=..." (or the same
  // on lines): the connection's parameter lines. A value may be braced
  // ({...}, "}}" for "}") to hold ';'. Raises plat::Exception for a text that
  // does not read, naming the part (never a password).
  static std::vector<std::string> ParseSetting(std::string_view text);

  // The connection asks for TLS with the server's certificate checked
  // (odbc::TlsMode::Strict), never less: its login may insert rows.
  explicit Registry(std::vector<std::string> params);
  // What the certificate is checked against: the certificates of `caFile`
  // (a controller's own), else the system's trusted roots. FreeTDS is given
  // the section it checks through, written in `folder` (ControllerLink.h).
  // Raises plat::Exception for a file that cannot be read, or a driver that
  // cannot be given one.
  void TrustCertificates(const std::optional<std::filesystem::path>& caFile,
                         const std::filesystem::path& folder);
  // Where the rows are, for display: server and database, no password.
  std::string Describe() const;

  // Connects, or raises with the driver's reason.
  void Open();
  std::optional<std::int32_t> LoginOfPassCode(const std::string& passCode);
  bool LoginExists(std::int32_t id);
  std::vector<std::int32_t> LoginIds();
  // The rows in Id order, those after `since` and, when given, of one login
  // (and of every installation, login 0).
  std::vector<DownloadRow> Rows(std::int32_t since = 0, std::optional<std::int32_t> login = std::nullopt);
  // Inserts the rows in one batch, in order, with today's date; their Ids.
  std::vector<std::int32_t> Insert(const std::vector<NewRow>& rows);

 private:
  std::shared_ptr<odbc::Connection> connection_;
};

}  // namespace korvan::publisher
