#include "launcher/UpdateServices.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "delta/Rules.h"
#include "launcher/extraction/ZipReader.h"
#include "launcher/state/Mark.h"
#include "launcher/state/Publications.h"
#include "launcher/state/ResumeRecord.h"
#include "launcher/storage/Delta.h"
#include "launcher/update/UpdateRun.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/PendingFile.h"
#include "shared/TextRules.h"

namespace korvan::launcher {
namespace {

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
  void Flush() override {
    if (mapped_.Data()) {
      mapped_.Flush();
      mapped_.Close();
    }
    file_.Flush();
  }
  char* Map(std::uint64_t size) override {
    mapped_ = plat::fs::MappedFile::MapForWrite(file_, size);
    return mapped_.WritableData();
  }
  void Close() override {
    // The view goes first: a mapped file cannot be renamed on Windows.
    mapped_.Close();
    if (pending_)
      pending_->Release();
    else
      file_.Close();
  }
  void Truncate(std::uint64_t size) override {
    mapped_.Close();
    file_.Truncate(size);
  }
  void ReadBack(std::uint64_t size, const storage::BodySink& into) override {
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
  plat::fs::MappedFile mapped_;  // while a delta is rebuilt into it
};

std::string MarkPath() { return std::string(state::kArqController); }

}  // namespace

void VexController::Connect() { vex_.Conectar(""); }

std::int32_t VexController::LoginIdOf(const std::string& passCode) {
  odbc::Query login(*vex_.Conn);
  // Bound, never pasted into the text: the pass code comes from a file any
  // user of the machine may write.
  login.SetSQL("Select Id from Login where PassCode = ?");
  login.SetParams({odbc::Parameter::Text(passCode)});
  login.Open();
  const std::int32_t id = login.IsEmpty() ? 0 : login.FieldByName("ID").AsInteger();
  login.Close();
  return id;
}

odbc::Query& VexController::Query() {
  if (!query_) {
    // After a failed connection the query's first opening tries it once more.
    if (!vex_.Conn) throw plat::Exception("No controller connection");
    query_ = std::make_unique<odbc::Query>(*vex_.Conn);
  }
  return *query_;
}

std::vector<std::string> VexController::Folders() {
  odbc::Query& query = Query();
  query.SetSQL("Select * from Diretorios");
  query.Open();
  std::vector<std::string> folders;
  for (query.First(); !query.Eof(); query.Next())
    folders.push_back(query.FieldByName("Diretorio").AsString());
  query.Close();
  return folders;
}

std::vector<update::DownloadRow> VexController::DownloadsAfter(std::int32_t mark, std::int32_t loginId) {
  odbc::Query& query = Query();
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
    linkNote_("Controller link " + vex_.Conn->EncryptionText());
  }
  if (query_) query_->Close();
  query_.reset();
  if (vex_.Conn && vex_.Conn->Connected()) vex_.Conn->Close();
}

update::FetchResult BucketStorage::Fetch(const std::string& key, const update::ResumeFrom& from,
                                         const update::AnswerSink& sink, update::FetchControl& control) {
  storage::CloudResponse response;
  return Get(key, from, sink, control, trustedKeys_, response);
}

update::FetchResult BucketStorage::FetchDelta(const std::string& key, const std::string& baseSha256Hex,
                                              const update::AnswerSink& sink,
                                              const std::function<delta::Rebuilt()>& rebuilt,
                                              update::FetchControl& control) {
  // The delta's own bytes are checked by the bucket's checksums; the vendor's
  // signature is of the file it rebuilds, checked once that is whole.
  storage::CloudResponse response;
  update::AnswerSink checked = sink;
  checked.Head = [&](const update::BodyStart& head) {
    update::BodyStart told = head;
    if (head.StatusCode == 200) {
      // What it rebuilds, and with trusted keys the vendor's statement of it,
      // before a byte is decoded: the size tells the decoder how far it may write.
      const std::uint64_t size = storage::RebuiltSize(response.Headers, key);
      if (!trustedKeys_.empty())
        storage::CheckRebuilt(response.Headers, key, size,
                              plat::http::HeaderValue(response.Headers, storage::kMetaTargetSha256),
                              trustedKeys_);
      told.Total = static_cast<long long>(size);
    }
    sink.Head(told);
  };
  update::FetchResult result = Get(storage::DeltaKey(key, baseSha256Hex), {}, checked, control, {}, response);
  if (result.StatusCode != 200) return result;
  const delta::Rebuilt made = rebuilt();
  result.Published = storage::CheckRebuilt(response.Headers, key, made.Size, made.Sha256Hex, trustedKeys_);
  // The file's digest was checked against the one the delta names.
  result.NotCheckable.clear();
  return result;
}

update::FetchResult BucketStorage::Get(const std::string& key, const update::ResumeFrom& from,
                                       const update::AnswerSink& sink, update::FetchControl& control,
                                       const std::vector<std::string>& trustedKeys,
                                       storage::CloudResponse& response) {
  // Held for the call: a run that stops waiting for it may end before it does.
  const auto session = session_;
  const auto info = info_;
  plat::http::CallControl transfer;
  control.OnStop([&transfer] { transfer.Cancel(); });
  struct ForgetOnReturn {
    update::FetchControl& control;
    ~ForgetOnReturn() { control.OnStop({}); }
  } forget{control};
  storage::FetchOptions options;
  options.Control = &transfer;
  options.Resume = from;
  options.Head = sink.Head;
  options.TrustedKeys = trustedKeys;

  update::FetchResult result;
  storage::GetObject(
      *session, *info, std::string(storage::kUpdateBucket), key,
      [&](const char* data, std::size_t size) {
        sink.Body(data, size);
        // Only an error document is worth keeping: a 200 body is the object's.
        std::string& head = result.ErrorHead;
        if (response.StatusCode != 200 && head.size() < kErrorHeadLimit)
          head.append(data, std::min(size, kErrorHeadLimit - head.size()));
      },
      response, options);
  result.StatusCode = response.StatusCode;
  result.StatusMessage = response.StatusMessage;
  result.NotCheckable = response.NotCheckable;
  result.Published = response.Published;
  return result;
}

std::int32_t InstallationFiles::ReadMark() { return state::ReadAndNormaliseMark(MarkPath()); }

void InstallationFiles::WriteMark(std::int32_t id) { state::WriteMark(MarkPath(), id); }

std::string InstallationFiles::PublishedAt(const std::string& target) {
  return state::PublishedAt(std::string(state::kArqPublications), target);
}

std::string InstallationFiles::KeyPublishedAt(const std::string& key) {
  return state::KeyPublishedAt(std::string(state::kArqPublications), key);
}

void InstallationFiles::RecordPublished(const std::vector<std::string>& targets, const std::string& key,
                                        const std::string& published) {
  state::RecordPublished(std::string(state::kArqPublications), targets, key, published);
}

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

}  // namespace

update::ScratchFile InstallationFiles::OpenScratch(const std::string& target, std::int32_t rowId,
                                                   const std::string& key) {
  const std::string fixed = plat::fs::FixedScratchNameOf(RowName(target, rowId)),
                    record = RecordName(target, rowId);
  if (auto kept = state::ReadResumeRecord(record); kept && kept->Key == key) {
    try {
      // Never through a link, nor anything but a plain file: what is found on
      // disk is cut and written to.
      plat::fs::File file = plat::fs::File::OpenWrite(fixed);
      if (file.Size() >= kept->Bytes) {
        // What lies past the record was never made durable: it goes.
        file.Truncate(kept->Bytes);
        return {fixed, record, std::make_unique<DiskFile>(std::move(file)), std::move(*kept)};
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
  return {path, recorded ? record : std::string(), std::make_unique<DiskFile>(std::move(pending)), {}};
}

bool InstallationFiles::KeepScratch(update::ScratchFile& scratch, const state::ResumeRecord& kept) {
  if (scratch.Record.empty()) return false;
  if (kept.Bytes == 0 || !state::FormatResumeRecord(kept)) {
    plat::fs::DeleteFile(scratch.Record);
    return false;
  }
  // The bytes first: the record never vouches for more than the disk holds.
  scratch.File->Flush();
  return state::WriteResumeRecord(scratch.Record, kept);
}

void InstallationFiles::ClearScratch(const std::string& target, std::int32_t rowId) {
  // Under the platform's rule, which gives a target too long for the suffix a
  // short name of its own.
  const std::string path = plat::fs::FixedScratchNameOf(RowName(target, rowId)),
                    record = RecordName(target, rowId);
  // A later run resumes what a record vouches for.
  if (const auto kept = state::ReadResumeRecord(record);
      kept && plat::fs::FileSizeOf(path) >= static_cast<std::int64_t>(kept->Bytes))
    return;
  plat::fs::DeleteFile(path);
  plat::fs::DeleteFile(record);
}

plat::fs::MappedFile InstallationFiles::DeltaBase(const std::string& target) {
  const std::int64_t size = plat::fs::FileSizeOf(target);
  if (size < 0 || !delta::Patchable(static_cast<std::uint64_t>(size), update::IsArchive(target))) return {};
  try {
    return plat::fs::MappedFile::OpenRead(target);
  } catch (const std::exception&) {
    return {};  // held by another program, say: the new file comes whole
  }
}

void InstallationFiles::Replace(const std::string& from, const std::string& to) {
  plat::fs::ReplaceFile(from, to);
}

bool InstallationFiles::Delete(const std::string& path) { return plat::fs::DeleteFile(path); }

std::vector<std::string> InstallationFiles::ArchiveTargets(const std::string& archive) {
  return extraction::ZipReader(archive).Targets(extraction::DestinationFolderOf(archive));
}

void InstallationFiles::Unpack(const std::string& archive, const std::vector<std::string>& leave) {
  try {
    extraction::ZipReader reader(archive);
    reader.ExtractAll(extraction::DestinationFolderOf(archive), entryDone_,
                      [&leave](const std::string& target) {
                        return std::find(leave.begin(), leave.end(), target) == leave.end();
                      });
  } catch (const extraction::ExtractionError& e) {
    if (e.DiskAtFault()) throw update::UnpackInterrupted(e.what());
    throw;
  }
}

}  // namespace korvan::launcher
