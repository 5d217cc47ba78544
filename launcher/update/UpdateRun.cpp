#include "launcher/update/UpdateRun.h"

#include <exception>
#include <utility>

#include "launcher/UserTexts.h"
#include "launcher/storage/FetchFailure.h"
#include "launcher/storage/Integrity.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Error.h"
#include "platform/PathText.h"
#include "shared/TextRules.h"

namespace korvan::update {
namespace {

constexpr std::chrono::milliseconds kClosingPause{300};

}  // namespace

bool IsArchive(std::string_view path) {
  return plat::path::EqualsNoCaseAscii(plat::path::ExtensionOf(path), ".zip");
}

UpdateRun::UpdateRun(Controller& controller, Storage& storage, Installation& files, Progress progress,
                     RunSettings settings)
    : controller_(controller),
      storage_(storage),
      files_(files),
      progress_(std::move(progress)),
      settings_(std::move(settings)) {}

void UpdateRun::Run() {
  try {
    HandleRows();
  } catch (...) {
    // The run ends quietly; the client is started all the same.
    progress_.QuietFailure(std::current_exception());
  }
  try {
    controller_.Close();
  } catch (...) {
    progress_.QuietFailure(std::current_exception());
  }
  progress_.Line(texts::kDownloadDone);
  progress_.Pause(kClosingPause);
}

void UpdateRun::HandleRows() {
  const std::int32_t mark = files_.ReadMark();

  try {
    Connect();
  } catch (const std::exception& e) {
    // The run goes on: the folder query tries the connection once more, and
    // a failed lookup leaves the login id as it was.
    progress_.MarkRed(" - ", e.what());
  }

  for (const std::string& folder : controller_.Folders()) {
    // An empty path names no folder (it would resolve to the current one): it
    // ends the run before any download.
    if (folder.empty()) throw plat::Exception("Unable to create directory: the path is empty");
    files_.MakeFolder(folder);
  }

  const std::vector<DownloadRow> rows = controller_.DownloadsAfter(mark, settings_.LoginId);
  if (rows.empty()) progress_.Line(texts::kNothingNew);
  progress_.RowsListed(rows.size());
  std::vector<FetchAhead::Row> list;
  list.reserve(rows.size());
  for (const DownloadRow& row : rows) {
    std::string path = Trim(row.NomeArquivo);
    std::string key = FileNamePart(path);
    list.push_back({row.Id, std::move(path), std::move(key)});
  }
  // Later rows are fetched while earlier ones are handled; each is handled in
  // its turn exactly as if it had only now been fetched. What ends the run
  // ends it here: the rows fetched ahead are stopped and their files go.
  FetchAhead ahead(storage_, files_, progress_, settings_.Ahead, list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& path = list[i].Path;
    progress_.Line(texts::kFetchingPrefix + path);
    progress_.RowStarted(path);
    CommitFetched(path, ahead.Await(i));
    ahead.Committed(i);
    // Also after a fetch that was passed over: the unpack then reports that
    // the archive is missing.
    if (IsArchive(path)) {
      FetchAhead::Pause pause(ahead);
      // The archive is sound but the disk failed it: the row stays for the
      // next run rather than leave the package half unpacked for good.
      if (!UnpackArchive(path))
        throw plat::Exception("The unpacking of " + path +
                              " was interrupted; the row is left for the next run.");
    }
    // The row is handled: later runs start after it.
    files_.WriteMark(list[i].Id);
  }
  ahead.Finish();
}

void UpdateRun::Connect() {
  progress_.Line(texts::kConnectingToController);
  progress_.Connecting(true);
  try {
    controller_.Connect();
  } catch (...) {
    progress_.Connecting(false);
    throw;
  }
  progress_.Connecting(false);
  progress_.Line(texts::kControllerConnected);
  if (settings_.PassCode.empty()) return;
  settings_.LoginId = controller_.LoginIdOf(settings_.PassCode);
}

void UpdateRun::CommitFetched(const std::string& path, FetchedRow& fetched) {
  // The download went beside its target and replaces it only when complete,
  // so a failed fetch never leaves the installation without its file or with
  // half of it. A folder that is missing or closed to us matters only when
  // there is a file to store: a status other than 200 is reported and passed
  // over all the same.
  ScratchFile& scratch = fetched.Scratch;
  // Nothing of a failed fetch stays, unless the row stays for the next run and
  // what was kept of a large object is on record: that run fetches the rest.
  auto discard = [&](bool rowStays) {
    if (!scratch.File) return;
    scratch.File->Close();
    if (rowStays && fetched.Resumable) return;
    files_.Delete(scratch.Path);
    if (!scratch.Record.empty()) files_.Delete(scratch.Record);
  };

  const FetchResult& answer = fetched.Answer;
  try {
    try {
      if (fetched.Error) std::rethrow_exception(fetched.Error);
      if (answer.StatusCode == 200 && !answer.Published.empty()) {
        // A sound signature of an older publication is still refused: it
        // would take back a fix the installation has.
        const std::string installed = files_.PublishedAt(path);
        if (!installed.empty() && answer.Published < installed)
          throw storage::UntrustedDownload(
              storage::SignatureVerdict::Older, path,
              "it was published " + answer.Published + ", before the file in place (" + installed + ")");
      }
    } catch (const storage::UntrustedDownload&) {
      // Not what the vendor signed for this path: never put in place, and
      // the row stays for the next run, like a corrupt download.
      progress_.MarkRed(" - ", texts::kInvalidSignature);
      throw;
    } catch (const storage::CorruptDownload&) {
      // Bytes that are not the object's are never put in place; the row stays
      // for the next run, and the log keeps both digests.
      progress_.MarkRed(" - ", texts::kCorruptDownload);
      throw;
    }
    if (answer.StatusCode == 200) {
      if (fetched.CannotStore) std::rethrow_exception(fetched.CannotStore);
      // Its worker flushed it to stable storage.
      scratch.File->Close();
      files_.Replace(scratch.Path, path);
      if (!answer.Published.empty()) files_.RecordPublished(path, answer.Published);
      if (!scratch.Record.empty()) files_.Delete(scratch.Record);
      // Once per row, whatever the attempts that brought it.
      if (!answer.NotCheckable.empty())
        progress_.Note("The download of " + path + " cannot be checked: " + answer.NotCheckable);
      return;
    }
  } catch (...) {
    discard(true);
    throw;
  }

  const bool rowStays = storage::WorthRetrying(answer.StatusCode, answer.ErrorHead);
  discard(rowStays);
  if (rowStays) {
    // The storage failed, not the object: the row stays for the next run
    // instead of being passed over for good.
    progress_.Message(answer.StatusMessage);
    throw plat::Exception("The storage answered " + std::to_string(answer.StatusCode) + " " +
                          answer.StatusMessage + "; the row is left for the next run.");
  }
  // An older archive at that path must not be unpacked in place of the one that failed.
  if (IsArchive(path)) files_.Delete(path);
  progress_.Message(answer.StatusMessage);
}

bool UpdateRun::UnpackArchive(const std::string& path) {
  bool interrupted = false;
  try {
    progress_.Line(texts::kUnpackingPrefix + path);
    try {
      files_.Unpack(path);
      files_.Delete(path);
    } catch (const UnpackInterrupted& e) {
      interrupted = true;
      progress_.MarkRed("", e.what());
    } catch (const std::exception& e) {
      // The entries unpacked so far stay, and so does the archive.
      progress_.MarkRed("", e.what());
    }
  } catch (...) {
    // Nothing from here may stop the update run.
    progress_.QuietFailure(std::current_exception());
  }
  return !interrupted;
}

}  // namespace korvan::update
