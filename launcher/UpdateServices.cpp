#include "UpdateServices.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "TextRules.h"
#include "extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/PendingFile.h"
#include "state/Mark.h"

namespace korvan::launcher {
namespace {

constexpr const char* kBucket = "zeridizer";
constexpr std::size_t kErrorHeadLimit = 4096;

// A scratch file being written. A new one stays a pending file until the run
// takes it over at Close, naming it by its path from then on (to replace the
// target, to delete it, or to keep it for a later run); one the run drops
// before is removed. One that an earlier run kept is only extended.
class DiskFile final : public update::OutputFile {
 public:
  explicit DiskFile(plat::fs::PendingFile pending) : pending_(std::move(pending)), file_(pending_->Out()) {}
  explicit DiskFile(plat::fs::File kept) : kept_(std::move(kept)), file_(kept_) {}
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  void Write(const char* data, std::size_t size) override { file_.Write(data, size); }
  void Flush() override { file_.Flush(); }
  void Close() override {
    if (pending_)
      pending_->Release();
    else
      file_.Close();
  }
  void Truncate(std::uint64_t size) override { file_.Truncate(size); }
  void ReadBack(std::uint64_t size, const std::function<void(const char*, std::size_t)>& into) override {
    const std::uint64_t end = file_.Size();
    file_.Seek(0);
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t left = size; left > 0;) {
      const std::size_t got =
          file_.Read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
      if (got == 0) throw plat::Exception("The kept part of a download is shorter than its record");
      into(buffer.data(), got);
      left -= got;
    }
    file_.Seek(end);
  }

 private:
  std::optional<plat::fs::PendingFile> pending_;
  plat::fs::File kept_;
  plat::fs::File& file_;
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
  if (linkNote_ && vex_.Conn && vex_.Conn->Connected()) {
    linkNote_(vex_.Conn->Encrypted() ? "Controller link encrypted"
                                     : "Controller link not encrypted: the server offers no TLS");
  }
  if (query_) query_->Close();
  query_.reset();
  if (vex_.Conn && vex_.Conn->Connected()) vex_.Conn->Close();
}

update::FetchResult BucketStorage::Fetch(const std::string& key, const update::ResumeFrom& from,
                                         const update::BodySink& sink, update::FetchControl& control) {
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
  options.Resume.Offset = static_cast<long long>(from.Offset);
  options.Resume.ETag = from.ETag;
  options.Resume.ReadKept = from.ReadKept;

  update::FetchResult result;
  bool first = true;
  storage::TCloudResponseInfo response;
  storage::GetObject(
      *session, *info, kBucket, key,
      [&](const char* data, std::size_t size) {
        if (first) {
          first = false;
          update::BodyStart start;
          start.StatusCode = response.StatusCode;
          start.Length = transfer.AnnouncedLength();
          start.Offset = static_cast<std::uint64_t>(response.Offset);
          start.Total = response.ObjectSize;
          start.ETag = response.ETag;
          control.Announce(std::move(start));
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

namespace {

std::string RecordName(const std::string& target, std::int32_t rowId) {
  return RowName(target, rowId) + ".~kr";
}

constexpr std::string_view kRecordHead = "korvan-resume 1";

struct Record {
  std::string key, etag;
  std::uint64_t bytes = 0;
};

// "korvan-resume 1", the key, the ETag and the byte count, a line each; none
// when the file is missing or says anything else.
std::optional<Record> ReadRecord(const std::string& path) {
  if (!plat::fs::FileExists(path)) return std::nullopt;
  std::string text;
  try {
    text = plat::fs::ReadWholeFile(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;  // a record always ends in a newline
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 4 || lines[0] != kRecordHead || lines[2].empty() || lines[3].empty() ||
      lines[3].size() > 18 || lines[3].find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  Record r{lines[1], lines[2], std::stoull(lines[3])};
  if (r.bytes == 0) return std::nullopt;
  return r;
}

}  // namespace

update::ScratchFile InstallationFiles::OpenScratch(const std::string& target, std::int32_t rowId,
                                                   const std::string& key) {
  const std::string fixed = plat::fs::FixedScratchNameOf(RowName(target, rowId)),
                    record = RecordName(target, rowId);
  if (const auto kept = ReadRecord(record); kept && kept->key == key) {
    try {
      plat::fs::File file = plat::fs::File::OpenWrite(fixed);
      if (file.Size() >= kept->bytes) {
        // What lies past the record was never made durable: it goes.
        file.Truncate(kept->bytes);
        return {fixed, record, std::make_unique<DiskFile>(std::move(file)), kept->bytes, kept->etag};
      }
    } catch (const std::exception&) {
      // Not usable: fetched from zero.
    }
  }
  plat::fs::DeleteFile(record);
  // Its name is fixed: a run stopped mid-download leaves it behind, and the
  // next run, which fetches the same row again, clears it or goes on with it.
  plat::fs::PendingFile pending(RowName(target, rowId));
  const std::string path = pending.Path();
  // A leftover that could not be cleared pushed it to another name, and a
  // target too long for the suffix has a short one: no record points to either.
  const bool recorded = path == fixed && fixed == RowName(target, rowId) + ".~kz";
  return {path, recorded ? record : std::string(), std::make_unique<DiskFile>(std::move(pending)), 0, {}};
}

void InstallationFiles::KeepScratch(update::ScratchFile& scratch, const std::string& key,
                                    const std::string& etag, std::uint64_t durable) {
  if (scratch.Record.empty()) return;
  if (durable == 0 || key.find('\n') != std::string::npos || etag.find('\n') != std::string::npos) {
    plat::fs::DeleteFile(scratch.Record);
    return;
  }
  // The bytes first: the record never vouches for more than the disk holds.
  scratch.File->Flush();
  plat::fs::WriteFileAtomic(scratch.Record, std::string(kRecordHead) + "\n" + key + "\n" + etag + "\n" +
                                                std::to_string(durable) + "\n");
}

void InstallationFiles::ClearScratch(const std::string& target, std::int32_t rowId) {
  // Under the platform's rule, which gives a target too long for the suffix a
  // short name of its own.
  const std::string path = plat::fs::FixedScratchNameOf(RowName(target, rowId)),
                    record = RecordName(target, rowId);
  // A later run resumes what a record vouches for.
  if (const auto kept = ReadRecord(record);
      kept && plat::fs::FileSizeOf(path) >= static_cast<std::int64_t>(kept->bytes))
    return;
  plat::fs::DeleteFile(path);
  plat::fs::DeleteFile(record);
}

void InstallationFiles::Replace(const std::string& from, const std::string& to) {
  plat::fs::ReplaceFile(from, to);
}

bool InstallationFiles::Delete(const std::string& path) { return plat::fs::DeleteFile(path); }

void InstallationFiles::Unpack(const std::string& archive) {
  extraction::ExtractAll(archive, extraction::DestinationFolderOf(archive), entryDone_);
}

}  // namespace korvan::launcher
