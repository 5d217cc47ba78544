// Installations and their users: pass-code data, password checks, company
// numbers, new pass codes and the removal of an installation's login.
#include "KorvanConfig.h"
#include "controller/UConexao_VEX_Server.h"
#include "controller/UControllerLogin.h"
#include "controller/UserTexts.h"
#include "controller/odbc/SqlText.h"
#include "platform/Crypto.h"
#include "platform/Encoding.h"
#include "platform/Guid.h"
#include "shared/UServerGlobals.h"

namespace odbc = korvan::odbc;

using korvan::controller::kControllerName;
using korvan::odbc::QuotedStr;
using korvan::odbc::Trim;
using korvan::odbc::UseStatement;

namespace {

using namespace korvan::controller::texts;

// The master password; an empty one (start-up not run) opens nothing.
bool IsSenhaGeral(std::string_view Senha) { return !gSenhaGeralrest.empty() && Senha == gSenhaGeralrest; }

// The first row's column as text; "" without rows.
std::string FirstText(odbc::Connection& conn, std::string sql, std::string_view column) {
  // Runs the statement and reads only its first row. Statement errors reach the caller. A missing
  // row and an empty column value both come back as "", so callers cannot tell them apart.
  odbc::Query query(conn);
  query.SetSQL(std::move(sql));
  query.Open();
  if (query.IsEmpty()) return "";
  query.First();
  return query.FieldByName(column).AsString();
}

// True when the statement returns at least one row. Only emptiness is checked, and statement
// errors reach the caller.
bool HasRows(odbc::Connection& conn, std::string sql) {
  odbc::Query query(conn);
  query.SetSQL(std::move(sql));
  query.Open();
  return !query.IsEmpty();
}

}  // namespace

namespace korvan::controller {

std::string SenhaMD5(std::string_view Senha) {
  std::u16string units = plat::Utf8ToUtf16(Senha);
  std::string bytes;
  bytes.reserve(units.size());
  // One byte per UTF-16 unit: "ação" becomes a, ?, ?, o before hashing. A character outside the
  // basic plane is a surrogate pair, so it becomes two '?'.
  for (char16_t u : units) bytes += u <= 127 ? static_cast<char>(u) : '?';
  std::string hex = plat::crypto::ToHex(plat::crypto::Md5(bytes));
  return UpperAscii(hex);
}

std::string CortarSenhaAux(std::string_view Senha, std::string_view SenhaAux) {
  // The search compares UTF-8 bytes, but the cut below counts UTF-16 units, and it keeps a prefix
  // of that length wherever the match was found.
  if (SenhaAux.empty() || Senha.find(SenhaAux) == std::string_view::npos) return std::string(Senha);
  // Lengths count UTF-16 code units, as the passwords were always measured.
  std::u16string senha = plat::Utf8ToUtf16(Senha);
  // Example: Senha "abc1234xyz" has 10 units and SenhaAux "xyz" has 3, so keep = 10 - 3 - 1 = 6,
  // which gives "abc123".
  const std::ptrdiff_t keep = static_cast<std::ptrdiff_t>(senha.size()) -
                              static_cast<std::ptrdiff_t>(plat::Utf8ToUtf16(SenhaAux).size()) - 1;
  // Senha "xy" with SenhaAux "xy" gives keep = 2 - 2 - 1 = -1, so the result is "".
  if (keep <= 0) return "";
  senha.resize(static_cast<std::size_t>(keep));
  return plat::Utf16ToUtf8(senha);
}

}  // namespace korvan::controller

std::string GUIDString() {
  try {
    std::string text = plat::NewGuidText();
    // Any text that is not exactly 38 characters long, like a thrown error, yields "". This lets
    // NewPassCode rely on fixed positions.
    return text.size() == 38 ? text : std::string();
  } catch (const std::exception&) {
    return "";
  }
}

std::string TConexaoVex::NewPassCode() {
  std::string guid = GUIDString();
  // Skips the opening brace and keeps 30 characters: 8+1+4+1+4+1+4+1+6. The last six hex digits of
  // the final group and the closing brace are dropped.
  return guid.empty() ? std::string() : guid.substr(1, 30);
}

odbc::DataPacket TConexaoVex::GetPassCodeData(std::string_view PassCode) {
  Conectar(kControllerName);
  if (!Conn || !Conn->Connected()) return odbc::DataPacket();
  odbc::Query query(*Conn);
  query.SetSQL(
      "Select L.*,LC.* from Login L WITH (NOLOCK)  inner join Login_Conexoes LC on (L.id = LC.Login_id) "
      "where L.PassCode = " +
      QuotedStr(PassCode));
  query.Open();
  // All four fields are reset, so values from an earlier pass code do not survive a lookup that
  // finds nothing.
  if (query.IsEmpty()) {
    LoginId = 0;
    ServerDatabase.clear();
    ServerUrl.clear();
    ServerPorta = 0;
  } else {
    // The Login columns come first, so a name both tables carry (ID) is
    // found as the Login's.
    query.First();
    LoginId = query.FieldByName("ID").AsInteger();
    ServerDatabase = query.FieldByName("DBNAME").AsString();
    ServerUrl = query.FieldByName("Servidor_Url").AsString();
    ServerPorta = query.FieldByName("Servidor_Porta").AsInteger();
  }
  return SaveToDataPacket(query);
}

std::string TConexaoVex::getDataBaseName(std::string_view PassCode) {
  Conectar(kControllerName);
  return FirstText(*Conn, "Select DBNAME from Login WITH (NOLOCK) where PassCode = " + QuotedStr(PassCode),
                   "DBNAME");
}

std::string TConexaoVex::getSenhaAux(std::string_view PassCode) {
  Conectar(kControllerName);
  return FirstText(*Conn, "Select SenhaAux from Login WITH (NOLOCK) where PassCode = " + QuotedStr(PassCode),
                   "SenhaAux");
}

std::string TConexaoVex::ValidarLogin(odbc::Connection& Conn, std::string_view Cpf, std::string_view Senha) {
  // Checked before any query, so the master password passes even for a CPF with no user row.
  if (IsSenhaGeral(Senha)) return kLoginOk;
  const std::string digest = korvan::controller::SenhaMD5(Senha);
  const std::string stored =
      Trim(FirstText(Conn,
                     " Select PU.SENHA_MD5  from PESSOAS PS WITH (NOLOCK)   inner join "
                     "PESSOAS_USR PU ON (PU.ID = PS.ID)  where PS.CPF = " +
                         QuotedStr(Cpf),
                     "SENHA_MD5"));
  if (stored.empty()) return kUsuarioNaoCadastrado;
  // SenhaMD5 gives upper-case digits and the comparison is exact, so a stored digest matches only
  // in that same form.
  return Trim(digest) == stored ? kLoginOk : kSenhaInvalida;
}

std::string TConexaoVex::ValidarLogin(std::string_view PassCode, std::string_view Cpf, std::string Senha) {
  Conectar(kControllerName);
  if (!Conn || !Conn->Connected()) return kNaoValidou;
  // Both lookups run while Conn still points at the controller database. They must come before
  // Conn is moved to the customer's database.
  const std::string dataBase = getDataBaseName(PassCode);
  if (dataBase.empty()) return kBancoNaoEncontrado;
  Senha = korvan::controller::CortarSenhaAux(Senha, Trim(getSenhaAux(PassCode)));
  try {
    // Conectar shows its own message box before raising. Every failure of the move therefore ends
    // as kBancoIndisponivel after the user has seen it.
    Conectar(dataBase);
    Conn->ExecSQL(UseStatement(dataBase));
  } catch (const std::exception&) {
    return kBancoIndisponivel;
  }
  // Set only once the customer database accepted the USE, so a failed move leaves the earlier
  // value.
  ServerDatabase = dataBase;
  // Only now that the customer database answered: the master password opens
  // no installation whose database is missing.
  if (IsSenhaGeral(Senha)) return kLoginOk;
  return ValidarLogin(*Conn, Cpf, Senha);
}

bool TConexaoVex::Cnpj_Ja_Registrado(std::string_view Cnpj) {
  Conectar(kControllerName);
  return HasRows(*Conn, "Select Id from Login WITH (NOLOCK) where Cnpj = " + QuotedStr(Cnpj));
}

bool TConexaoVex::DbExiste(std::string_view Cnpj) {
  Conectar(kControllerName);
  return HasRows(*Conn, "Select ID from LOGIN WITH (NOLOCK) Where CNPJ = " + QuotedStr(Cnpj));
}

std::string TConexaoVex::DeletePassCode(std::string_view PassCode, std::string_view Senha) {
  // Checked before connecting, so a wrong operator password touches no database.
  if (Senha != korvan::config::OperatorPassword) return kSenhaOperadorErrada;
  Conectar(kControllerName);
  // Two statements, each taking effect by itself: entries removed by the
  // first stay removed when the second fails.
  Conn->ExecSQL(
      "Delete from Login_Conexoes where Login_id in ( Select Top 1 Id from Login WITH (NOLOCK) where "
      "PassCode = " +
      QuotedStr(PassCode) + ")");
  Conn->ExecSQL("Delete from Login where PassCode = " + QuotedStr(PassCode));
  return "";
}
