// Reference data that the controller keeps for every customer: cities and
// the regional servers of a place.
#include <string>

#include "controller/UConexao_VEX_Server.h"
#include "controller/UControllerLogin.h"
#include "controller/odbc/SqlText.h"

namespace odbc = korvan::odbc;

using korvan::controller::kControllerName;
using korvan::odbc::QuotedStr;

std::int32_t TConexaoVex::PesquisarCidade(std::string_view Cidade, std::string_view UF) {
  Conectar(kControllerName);
  odbc::Query query(*Conn);
  // The collation belongs to the quoted name: the name matches whatever its
  // letter case and accents; the state follows its column's own collation.
  query.SetSQL(" Select ID from Cidades WITH (NOLOCK)  where NOME = " + QuotedStr(Cidade) +
               " COLLATE Latin1_General_CI_AI " + " AND UF = " + QuotedStr(UF));
  query.Open();
  if (query.IsEmpty()) return 0;
  query.First();
  return query.FieldByName("ID").AsInteger();
}

void TConexaoVex::CopiarCidades() {
  // The source stays open while this object lives; a later copy opens a new
  // one and lets the earlier go.
  oConnCidades = Conectar2();
  Conectar(kControllerName);

  odbc::Query source(*oConnCidades);
  source.SetSQL("Select * from Cidades WITH (NOLOCK)  where Id <> 5208707 order By Id");
  source.Open();
  if (source.IsEmpty()) return;

  odbc::Query target(*Conn);
  target.SetSQL("Select * from Cidades WITH (NOLOCK) ");
  target.Open();
  // No transaction: every posted row is inserted by itself, and the rows
  // copied before an error stay. ID is left to the target database.
  for (source.First(); !source.Eof(); source.Next()) {
    target.Append();
    for (const char* column : {"NOME", "UF", "CODIGO_MUNICIPAL"}) {
      target.FieldByName(column).SetValue(source.FieldByName(column).Value());
    }
    target.Post();
  }
}

odbc::DataPacket TConexaoVex::GetServidorUrl(std::string_view UF, std::int32_t id_Cidade,
                                             std::int32_t id_Pais) {
  Conectar(kControllerName);
  odbc::Query query(*Conn);
  // Each level replaces the result of the one before: the packet never mixes
  // the rows of two levels.
  bool found = false;
  if (id_Cidade > 0) {
    query.SetSQL("Select * from Servidores WITH (NOLOCK) where CIDADE_ID = " + std::to_string(id_Cidade));
    query.Open();
    found = !query.IsEmpty();
  }
  if (!found && !UF.empty()) {
    query.SetSQL("Select * from Servidores WITH (NOLOCK) where UF = " + QuotedStr(UF));
    query.Open();
    found = !query.IsEmpty();
  }
  if (!found) {
    query.SetSQL("Select * from Servidores WITH (NOLOCK) where PAIS = " + std::to_string(id_Pais));
    query.Open();
  }
  return SaveToDataPacket(query);
}
