#include "UpdateServices.h"

#include <algorithm>

#include "TextRules.h"
#include "extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "state/TextFile.h"

namespace korvan::launcher {
namespace {

constexpr const char* kBucket = "zeridizer";
constexpr std::size_t kErrorHeadLimit = 4096;

class DiskFile final : public update::OutputFile {
 public:
  explicit DiskFile(plat::fs::File file) : file_(std::move(file)) {}
  void Write(const char* data, std::size_t size) override { file_.Write(data, size); }
  void Flush() override { file_.Flush(); }
  void Close() override { file_.Close(); }

 private:
  plat::fs::File file_;
};

std::string MarkPath() { return std::string(state::kArqController); }

}  // namespace

void VexController::Connect() { vex_.Conectar(""); }

std::int32_t VexController::LoginIdOf(const std::string& passCode) {
  TQuery login(*vex_.Conn);
  login.SetSQL("Select Id from Login where PassCode = " + QuotedSql(passCode));
  login.Open();
  const std::int32_t id = login.IsEmpty() ? 0 : login.FieldByName("ID").AsInteger();
  login.Close();
  return id;
}

TQuery& VexController::Query() {
  if (!query_) {
    // After a failed connection the query's first opening tries it once more.
    if (!vex_.Conn) throw plat::Exception("No controller connection");
    query_ = std::make_unique<TQuery>(*vex_.Conn);
  }
  return *query_;
}

std::vector<std::string> VexController::Folders() {
  TQuery& query = Query();
  query.SetSQL("Select * from Diretorios");
  query.Open();
  std::vector<std::string> folders;
  for (query.First(); !query.Eof(); query.Next())
    folders.push_back(query.FieldByName("Diretorio").AsString());
  query.Close();
  return folders;
}

std::vector<update::DownloadRow> VexController::DownloadsAfter(std::int32_t mark, std::int32_t loginId) {
  TQuery& query = Query();
  query.SetSQL("Select * from Downloads_Client where Id > " + std::to_string(mark) +
               " and ((Id_Login = 0) or (Id_Login = " + std::to_string(loginId) + "))" + " order by ID ");
  query.Open();
  std::vector<update::DownloadRow> rows;
  for (query.First(); !query.Eof(); query.Next())
    rows.push_back({query.FieldByName("Id").AsInteger(), query.FieldByName("NomeArquivo").AsString()});
  return rows;
}

void VexController::Close() {
  if (query_) query_->Close();
  query_.reset();
  if (vex_.Conn && vex_.Conn->Connected()) vex_.Conn->Close();
}

update::FetchResult BucketStorage::Fetch(const std::string& key, const update::BodySink& sink,
                                         update::FetchControl& control) {
  // Held for the call: a run that stops waiting for it may end before it does.
  const auto session = session_;
  const auto info = info_;
  plat::http::TControl transfer;
  control.OnStop([&transfer] { transfer.Cancel(); });
  struct TForget {
    update::FetchControl& control;
    ~TForget() { control.OnStop({}); }
  } forget{control};
  storage::TFetchOptions options;
  options.Control = &transfer;

  update::FetchResult result;
  bool first = true;
  storage::TCloudResponseInfo response;
  storage::GetObject(
      *session, *info, kBucket, key,
      [&](const char* data, std::size_t size) {
        if (first) {
          first = false;
          control.Announce(transfer.AnnouncedLength());
        }
        sink(data, size);
        std::string& head = result.ErrorHead;
        if (head.size() < kErrorHeadLimit) head.append(data, std::min(size, kErrorHeadLimit - head.size()));
      },
      response, options);
  result.StatusCode = response.StatusCode;
  result.StatusMessage = response.StatusMessage;
  result.NotCheckable = response.NotCheckable;
  return result;
}

std::int32_t InstallationFiles::ReadMark() { return state::ReadAndNormaliseMark(MarkPath()); }

void InstallationFiles::WriteMark(std::int32_t id) { state::WriteMark(MarkPath(), id); }

void InstallationFiles::MakeFolder(const std::string& path) {
  if (!plat::fs::DirectoryExists(path)) plat::fs::ForceDirectories(path);
}

namespace {

// "<target>.<row>": each row has its own scratch file, even beside the same target.
std::string RowName(const std::string& target, std::int32_t rowId) {
  return target + "." + std::to_string(rowId);
}

}  // namespace

update::ScratchFile InstallationFiles::OpenScratch(const std::string& target, std::int32_t rowId) {
  // Its name is fixed: a run stopped mid-download leaves it behind, and the
  // next run, which fetches the same row again, clears it.
  std::string path = plat::fs::ScratchNameFor(RowName(target, rowId));
  auto file = std::make_unique<DiskFile>(plat::fs::File::CreateNew(path));
  return {std::move(path), std::move(file)};
}

void InstallationFiles::ClearScratch(const std::string& target, std::int32_t rowId) {
  plat::fs::DeleteFile(RowName(target, rowId) + ".~kz");
}

void InstallationFiles::Replace(const std::string& from, const std::string& to) {
  plat::fs::ReplaceFile(from, to);
}

bool InstallationFiles::Delete(const std::string& path) { return plat::fs::DeleteFile(path); }

void InstallationFiles::Unpack(const std::string& archive) {
  extraction::ExtractAll(archive, extraction::DestinationFolderOf(archive));
}

}  // namespace korvan::launcher
