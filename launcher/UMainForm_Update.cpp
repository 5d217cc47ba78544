// The update run: which files are new for this installation, fetched one by
// one in Id order, archives unpacked, the high-water mark moved past each.
#include <algorithm>
#include <exception>
#include <optional>

#include "TextRules.h"
#include "UMainForm.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "state/TextFile.h"
#include "storage/FetchFailure.h"

namespace {
constexpr const char* kBucket = "zeridizer";
constexpr std::size_t kErrorHeadLimit = 4096;

// The text from the last dot, when that dot lies in the file-name part.
std::string Extensao(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto sep = path.find_last_of("\\:");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  return path.substr(dot);
}
}  // namespace

void TFormMain::ConectarController() {
  Label0 = &NewLabel("Conectando ao Controller");
  oVex->Conectar("");
  Label0 = &NewLabel("Controller Conectado");
  if (gPassCode.empty()) return;
  TQuery login(*oVex->Conn);
  login.SetSQL("Select Id from Login where PassCode = " + korvan::QuotedSql(gPassCode));
  login.Open();
  gId_Login = login.IsEmpty() ? 0 : login.FieldByName("ID").AsInteger();
  login.Close();
}

void TFormMain::BaixarArquivo() {
  const bool isZip = korvan::LowerAscii(Extensao(Arquivo)) == ".zip";
  // The download goes beside its target and replaces it only when complete, so
  // a failed fetch never leaves the installation without its file or with half of it.
  // Its name is fixed: a run stopped mid-download leaves it behind, and the next
  // run, which fetches the same row again, clears it.
  const std::string temp = plat::fs::ScratchNameFor(Arquivo);
  // A folder that is missing or closed to us matters only when there is a file
  // to store: a status other than 200 is reported and passed over all the same.
  std::optional<plat::fs::File> out;
  std::exception_ptr cannotStore;
  try {
    out.emplace(plat::fs::File::CreateNew(temp));
  } catch (const std::exception&) {
    cannotStore = std::current_exception();
  }
  // Nothing of a failed fetch stays: the scratch file goes.
  auto discard = [&] {
    if (!out) return;
    out->Close();
    plat::fs::DeleteFile(temp);
  };
  korvan::storage::TCloudResponseInfo response;
  std::string errorHead;  // the start of the body: an error document says what failed
  bool ok = false;
  try {
    ok = korvan::storage::GetObject(
        AmazonConnectionInfo1, kBucket, korvan::FileNamePart(Arquivo),
        [&out, &errorHead](const char* data, std::size_t size) {
          if (out) out->Write(data, size);
          if (errorHead.size() < kErrorHeadLimit)
            errorHead.append(data, std::min(size, kErrorHeadLimit - errorHead.size()));
        },
        response);
    if (ok) {
      if (cannotStore) std::rethrow_exception(cannotStore);
      out->Flush();
      out->Close();
      plat::fs::ReplaceFile(temp, Arquivo);
      return;
    }
  } catch (...) {
    discard();
    throw;
  }
  discard();
  if (korvan::storage::WorthRetrying(response.StatusCode, errorHead)) {
    // The storage failed, not the object: the row stays for the next run
    // instead of being passed over for good.
    Mensagem(response.StatusMessage);
    throw plat::Exception("The storage answered " + std::to_string(response.StatusCode) + " " +
                          response.StatusMessage + "; the row is left for the next run.");
  }
  // An older archive at that path must not be unpacked in place of the one that failed.
  if (isZip) plat::fs::DeleteFile(Arquivo);
  Mensagem(response.StatusMessage);
}

void TFormMain::BaixarAtualizacoes() {
  const std::string marca(korvan::state::kArqController);
  std::unique_ptr<TQuery> query;
  try {
    const std::int32_t ultimoId = korvan::state::ReadAndNormaliseMark(marca);

    try {
      ConectarController();
    } catch (const std::exception& e) {
      MarcarErro(" - ", e.what());
    }

    // After a failed connection the query's first opening tries it once more.
    if (!oVex->Conn) throw plat::Exception("No controller connection");
    query = std::make_unique<TQuery>(*oVex->Conn);

    query->SetSQL("Select * from Diretorios");
    query->Open();
    for (query->First(); !query->Eof(); query->Next()) {
      const std::string pasta = query->FieldByName("Diretorio").AsString();
      // An empty path names no folder (it would resolve to the current one):
      // creating it fails and ends the run before any download.
      if (pasta.empty() || !plat::fs::DirectoryExists(pasta)) plat::fs::ForceDirectories(pasta);
    }
    query->Close();

    query->SetSQL("Select * from Downloads_Client where Id > " + std::to_string(ultimoId) +
                  " and ((Id_Login = 0) or (Id_Login = " + std::to_string(gId_Login) + "))" +
                  " order by ID ");
    query->Open();
    query->Last();
    if (query->IsEmpty()) {
      Label0 = &NewLabel("Nenhum novo arquivo para Download.");
    } else {
      for (query->First(); !query->Eof(); query->Next()) {
        Arquivo = korvan::Trim(query->FieldByName("NomeArquivo").AsString());
        Label0 = &NewLabel("Baixando " + Arquivo);
        plat::ui::app::ProcessMessages();
        BaixarArquivo();
        if (korvan::LowerAscii(Extensao(Arquivo)) == ".zip") ExtrairZip(Arquivo);
        korvan::state::WriteMark(marca, query->FieldByName("Id").AsInteger());
      }
    }
  } catch (...) {
    // The run ends quietly; the client is started all the same.
    LogQuietFailure(std::current_exception());
  }

  try {
    if (query) query->Close();
    query.reset();
    if (oVex->Conn && oVex->Conn->Connected()) oVex->Conn->Close();
  } catch (...) {
    LogQuietFailure(std::current_exception());
  }
  NewLabel("Download Completo.");
  plat::process::SleepMs(300);
}
